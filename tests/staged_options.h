// Parsing a command line against the staged topology, as the option tests do.
#ifndef MIVO_TESTS_STAGED_OPTIONS_H_
#define MIVO_TESTS_STAGED_OPTIONS_H_

#include <string>
#include <vector>

#include "Configurator.h"
#include "NumaInfo.h"
#include "test_support.h"

namespace mivo_test {

// Parses and validates `args` (without the program name) against `topology`,
// without the platform readers and without the clock test.
inline void ParseStaged(mivo::Configurator& config, std::vector<std::string> args,
                        const mivo::NumaInfo& topology = StagedTopology()) {
  config.numa_info_.cpu_list = topology.cpu_list;
  config.numa_info_.numa_list = topology.numa_list;
  config.numa_info_.cnt_numa = topology.cnt_numa;
  config.numa_info_.success_flag = topology.success_flag;
  config.lat_cpu_ctx.cpu_id = -1;
  args.insert(args.begin(), "mivo");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  config.ParseOptions(static_cast<int>(args.size()), argv.data());
  config.ValidateOptions();
}

}  // namespace mivo_test

#endif  // MIVO_TESTS_STAGED_OPTIONS_H_
