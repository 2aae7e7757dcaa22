// The whole command line, parsed and checked in-process up to the clock
// test; the arguments are the NUL-separated pieces of the input.
#include <cstring>

#include "Configurator.h"
#include "fuzz_support.h"

namespace {

// Options that print and exit with a status of their own (help, version,
// system information) leave the harness; so does --json, whose check creates
// and removes a file in whatever directory the input names.
bool Leaves(const std::string& arg) {
  if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
    const std::string name = arg.substr(2, arg.find('=') - 2);
    for (const char* option : {"help", "version", "system_info", "json"})
      if (!name.empty() && std::strncmp(option, name.c_str(), name.size()) == 0) return true;
    return false;
  }
  return arg.size() > 1 && arg[0] == '-' && arg.find_first_of("hvI") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo_fuzz::Setup();
  static const mivo::Configurator discovered = [] {
    mivo::Configurator config;
    config.DiscoverPlatform();
    return config;
  }();
  const std::string text = mivo_fuzz::Text(data, size);
  std::vector<std::string> args{"mivo"};
  for (size_t at = 0; at <= text.size() && args.size() < 16;) {
    const size_t end = std::min(text.find('\0', at), text.size());
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const std::string& arg : args)
    if (Leaves(arg)) return 0;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  mivo::Configurator config = discovered;
  try {
    config.ParseOptions(static_cast<int>(args.size()), argv.data());
    if (config.do_bw || config.do_lat || config.do_loaded_lat) config.ValidateOptions();
  } catch (const mivo_fuzz::Rejected&) {
  }
  return 0;
}
