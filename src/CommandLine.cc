// The command line: the help pass, the getopt scan and what each option sets.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CommandWords.h"
#include "Configurator.h"
#include "ExtensionOptions.h"
#include "common.h"

namespace mivo {

namespace {

// One colon marks a required value, two an optional one that must be attached: -z8 carries a
// value, while in -z 8 the 8 is a separate word. CommandWordsProblem reads the same string, so the
// check and the scan agree on the letters.
const char kShortOptions[] = "vhIBLXYZTm:o:c:C:M:V:s:i:Apb:ar:w:nj:Fd:D:f:g:k:l:z::";

}  // namespace

// Looks for the help words anywhere in argv, even where one stands as another option's value, and
// returns without touching getopt's state when there are none. Otherwise it prints one text and
// ends the program.
void Configurator::HelpPass(int argc, char** argv) {
  bool asked = false;
  bool long_form = false;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) asked = true;
    if (strcmp(argv[i], "--help") == 0) long_form = true;
  }
  if (!asked) return;
  // Help was asked for: option errors are beside the point, so keep getopt quiet.
  optind = 0;
  opterr = 0;
  int opt;
  const std::vector<struct option> options = AllOptions();
  // Skips each 'h' and stops at the first other result, which picks the text: -h -B gives 'B' and
  // the bandwidth help. A short option missing from this brief list, such as -m, gives '?' and so
  // the general text.
  while ((opt = getopt_long(argc, argv, "hBLXYZT", options.data(), nullptr)) == 'h') {
  }
  // The spelled-out --help adds the extensions that apply to the text's command.
  unsigned commands = kEveryCommand;
  switch (opt) {
    case 'B': UsageBW(); commands = kBandwidthCommand; break;
    case 'L': case 'X': case 'Y': UsageLat(); commands = kLatencyCommand; break;
    case 'Z': UsageLoadedLat(); commands = kLoadedLatencyCommand; break;
    case 'T': UsageBWLocal(); commands = kBandwidthCommand; break;
    default: Usage(); break;
  }
  if (long_form) {
    std::cout << "\n";
    PrintExtensionHelp(std::cout, commands);
  }
  std::cout.flush();
  exit(0);
}

std::vector<struct option> Configurator::AllOptions() const {
  std::vector<struct option> options;
  // The null row that ends l_opts is left out, since getopt_long would stop there and miss the
  // extension rows; one new terminator closes the joined list.
  for (const struct option& row : l_opts) {
    if (row.name != nullptr) options.push_back(row);
  }
  AppendExtensionOptions(options);
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// Works in three passes: a look ahead for what -I needs, a check of the words for slips, then the
// getopt scan that applies the options one by one from left to right.
void Configurator::ParseOptions(int argc, char** argv) {
  // getopt keeps its position in globals; a fresh scan must start from zero.
  optind = 0;
  opterr = 1;
  int opt;
  const std::vector<struct option> options = AllOptions();
  // -I prints as soon as it is read; it must know of a --firmware or a --json after it.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) break;
    if (strcmp(argv[i], "--firmware") == 0) show_firmware = true;
    const bool json_next = strcmp(argv[i], "--json") == 0 && i + 1 < argc;
    // Takes the value from the next word or from behind the equals sign, where 7 is the length of
    // "--json=". A --json as the last word has no value and leaves the field alone.
    if (json_next || strncmp(argv[i], "--json=", 7) == 0)
      system_info_json = json_next ? argv[i + 1] : argv[i] + 7;
    for (const char* name : {"--csv", "--prometheus"}) {
      const size_t n = strlen(name);
      // The character after the name must end the word or start a value, so a longer option that
      // merely begins with --csv does not match.
      if (strncmp(argv[i], name, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '='))
        system_info_export = name;
    }
  }
  // getopt_long would only say "unrecognized" and go on past stray words; the
  // words are read first so a slip is named, with what was probably meant.
  const std::string problem =
      CommandWordsProblem(std::vector<std::string>(argv + 1, argv + argc), options, kShortOptions);
  if (!problem.empty()) fail(problem);
  // An -I that also has a document to write sets system_info_only, and the options after it are
  // then not applied.
  while (!system_info_only &&
         (opt = getopt_long(argc, argv, kShortOptions, options.data(), nullptr)) != -1) {
    ApplyOption(opt, optarg);
  }
}

// The chain stops at the first handler that returns true, so the built-in letters win over the
// extensions.
void Configurator::ApplyOption(int opt, const char* optarg_text) {
  if (ApplyCommand(opt) || ApplyTargetOption(opt, optarg_text) || ApplyMixOption(opt, optarg_text) ||
      ApplyExtensionOption(*this, opt, optarg_text))
    return;
  // 'p', 'b' and whatever getopt_long could not match ('?')
  fail(std::string("Unsupported argument: ") + static_cast<char>(opt));
}

// The options without an argument.
bool Configurator::ApplyCommand(int opt) {
  switch (opt) {
    case 'v':
      PrintVersion();
      exit(0);
    case 'h':
      break;
    case 'I':
      // The document's path is checked before anything is printed.
      if (!system_info_export.empty())
        fail(system_info_export +
             " exports measured figures, and -I measures none: it can't be used with -I "
             "(--json writes the topology).");
      // The --json found by the look-ahead is applied here, since getopt has not reached it yet if
      // it stands after -I.
      if (!system_info_json.empty())
        ApplyExtensionOption(*this, JsonOptionValue(), system_info_json.c_str());
      PrintSystemInfo();
      // Without a document path the printed text is the whole result; with one, control returns to
      // the caller of ParseOptions.
      if (json_path.empty()) exit(0);
      system_info_only = true;
      break;
    // The command flags add up, so -B -Z asks for both; bw_mode is a single value, and the later
    // of -B and -T decides it.
    case 'B': do_bw = true; bw_mode = 0; break;
    case 'L': do_lat = do_delayed_lat = do_burst_lat = true; break;
    case 'X': do_lat = do_delayed_lat = true; break;
    case 'Y': do_lat = do_burst_lat = true; break;
    case 'Z': do_loaded_lat = true; break;
    case 'T': do_bw = true; bw_mode = 1; break;
    case 'A': no_mem_bind = false; auto_targets = true; break;
    case 'a': do_all_workload = true; break;
    case 'n': non_temp_write = ratio_given = true; break;
    case 'F': do_partial = false; break;
    default: return false;
  }
  return true;
}

// What is measured where: buffers, nodes, processors, output.
bool Configurator::ApplyTargetOption(int opt, const char* optarg_text) {
  std::string arg = optarg_text ? optarg_text : "";
  switch (opt) {
    case 'm':
      mem_size = get_bytes(arg);
      mem_size_given = true;
      if (mem_size <= 0) fail("Invalid memory-size. (mem_size > 0): " + std::to_string(mem_size));
      break;
    case 'o':
      if (arg.empty()) fail("Invalid output\n");
      filename = arg + "_";
      break;
    case 'c':
      if (arg == "0") chunk_size = CHUNK_64b;
      else if (arg == "1") chunk_size = CHUNK_128b;
      else if (arg == "2") chunk_size = CHUNK_256b;
      else fail("Invalid chunk-size: " + arg);
      break;
    case 'C': ApplyCpuNode(arg); break;
    case 'M':
      bind_mem_node = NumericOption(optarg_text, "memnode");
      cnt_mem = 1;
      no_mem_bind = false;
      break;
    case 'V':
      verbose = NumericOption(optarg_text, "verbose");
      if (verbose < 0 || verbose > 2) fail("Invalid verbose (0 <= verbose <= 2): " + arg);
      break;
    case 's': {
      int64_t bytes = get_bytes(arg);
      // Whole multiples of 64 pass: 128 does, 96 does not. The upper limit also makes the
      // narrowing to int32_t below lossless.
      if (bytes < 64 || bytes > 8192 || bytes % 64 != 0)
        fail("Invalid stride. Should be aligned to 64 byte. (64 <= stride <= 8192): " +
             std::to_string(bytes));
      stride = static_cast<int32_t>(bytes);
      break;
    }
    case 'i':
      iter = NumericOption(optarg_text, "iter");
      if (iter <= 0) fail("Invalid iter. (iter > 0): " + arg);
      break;
    case 'f': ApplyMemPath(DEVDAX, arg); break;
    case 'g': ApplyMemPath(PMEM, arg); break;
    case 'k': ApplyLatencyCpu(optarg_text); break;
    case 'l': ApplyLoadCpus(arg); break;
    default: return false;
  }
  return true;
}

// The traffic: mix, threads, delays and the analyzer capture.
bool Configurator::ApplyMixOption(int opt, const char* optarg_text) {
  std::string arg = optarg_text ? optarg_text : "";
  switch (opt) {
    case 'r':
      ratio_given = true;
      r = NumericOption(optarg_text, "read");
      if (r < 0) fail("Invalid read. (read >= 0): " + arg);
      break;
    case 'w':
      ratio_given = true;
      w = NumericOption(optarg_text, "write");
      if (w < 0) fail("Invalid write. (write >= 0): " + arg);
      break;
    case 'j': {
      n_thread = NumericOption(optarg_text, "thread");
      // sysconf gives -1 when it cannot tell, and then no thread count passes the range test.
      long online = sysconf(_SC_NPROCESSORS_ONLN);
      if (n_thread < 2 || n_thread > online)
        fail("Invalid thread. (2 <= thread <= " + std::to_string(online) + "): " + arg);
      break;
    }
    case 'd':
      delay = NumericOption(optarg_text, "delay");
      if (delay < 100 || delay > 10000) fail("Invalid delay. (100 <= delay <= " + std::to_string(10000) + ")");
      break;
    case 'D':
      bw_delay = NumericOption(optarg_text, "bw_delay");
      if (bw_delay < 0) fail("Invalid bw_delay. (bw_delay >= 0): " + std::to_string(bw_delay));
      break;
    case 'z':
      use_bw_mask = true;
      // A bare -z turns the mask on and leaves bw_n_cycle as it was; a value must be a number
      // above zero.
      if (optarg_text) {
        if (!is_number(arg)) fail("Invalid use_pa: " + arg);
        bw_n_cycle = to_uint64(arg, "use_pa");
        if (bw_n_cycle == 0) fail("Invalid use_pa (use_pa > 0): " + std::to_string(bw_n_cycle));
      }
      break;
    default: return false;
  }
  return true;
}

void Configurator::ApplyLatencyCpu(const char* optarg_text) {
  int32_t cpu = NumericOption(optarg_text, "latency_cpu");
  // A signed count keeps the comparison with a negative cpu correct. The number given is a
  // position in cpu_list.
  int64_t count = numa_info_.cpu_list.size();
  if (cpu < 0 || cpu >= count)
    fail("Invalid latency_cpu (0 <= latency_cpu < " + std::to_string(count) + "): " + std::to_string(cpu));
  lat_cpu_ctx = numa_info_.cpu_list[cpu];
}

void Configurator::ApplyCpuNode(const std::string& arg) {
  int64_t node = -1;
  if (is_number(arg)) {
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so it is zeroed
    // first; a number too large then ends as -1 and is refused like any other bad node.
    errno = 0;
    node = strtoll(arg.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') node = -1;
  }
  const auto& nodes = numa_info_.numa_list;
  // Both bounds are tested before nodes[node] is read. A node that is offline or has no processor
  // is refused too.
  if (node < 0 || node >= static_cast<int64_t>(nodes.size()) || !nodes[node].is_online ||
      !nodes[node].has_cpu)
    fail("Invalid cpunode: " + arg);
  bind_cpu_node = static_cast<int32_t>(node);
}

void Configurator::ApplyMemPath(mem_type_t kind, const std::string& path) {
  // The same kind may be given again, but -f after -g, or the reverse, is refused.
  if (mem_type != SYSMEM && mem_type != kind) fail("-p, -f and -g can't use together.\n");
  if (access(path.c_str(), F_OK) != 0)
    fail(kind == DEVDAX ? "Invalid devdax path. Check the path.\n"
                        : "Invalid pmem path. Check the path.\n");
  cnt_mem = 1;
  mem_type = kind;
  (kind == DEVDAX ? use_devdax : use_pmem) = true;
  no_mem_bind = false;
  mem_path = path;
  cpu_nodes.push_back(-1);
}

void Configurator::ApplyLoadCpus(const std::string& arg) {
  load_cpus_text = arg;
  std::vector<int> cpus = str_range_to_vector(arg);
  if (cpus.size() < 2) fail("Invalid load_cpu. load_cpu option needs more than 2 cores.\n");
  int64_t count = numa_info_.cpu_list.size();
  for (int cpu : cpus) {
    // Must come before the lookup below, which indexes cpu_list without a check of its own.
    if (cpu < 0 || cpu >= count)
      fail("Invalid load_cpu (0 <= load_cpu < " + std::to_string(count) + "): " + std::to_string(cpu));
    if (!numa_info_.cpu_list[cpu].is_online)
      fail("Invalid load_cpu. cpu" + std::to_string(cpu) + " is offline.\n");
    load_cpu_ctxs.push_back(numa_info_.cpu_list[cpu]);
  }
}

}  // namespace mivo
