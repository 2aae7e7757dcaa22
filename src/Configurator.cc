#include "Configurator.h"

#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "JsonReporter.h"
#include "Matrix.h"
#include "asm_code.h"

namespace mivo {

namespace {

// Extensions are long options only, with values no short option can have.
constexpr int kWidthOption = 0x100;
constexpr int kOptionJson = 0x101;
constexpr int kOptionNoProgress = 0x102;
constexpr int kOptionPageSize = 0x120;
constexpr int kOptionPlacement = 0x121;
constexpr int kOptionMatrix = 0x110;
constexpr int kOptionFirmware = 0x111;
const struct option kExtensionOptions[] = {
    {"width", 1, nullptr, kWidthOption},
    {"json", 1, nullptr, kOptionJson},
    {"no-progress", 0, nullptr, kOptionNoProgress},
    {"page-size", 1, nullptr, kOptionPageSize},
    {"placement", 0, nullptr, kOptionPlacement},
    {"matrix", 0, nullptr, kOptionMatrix},
    {"firmware", 0, nullptr, kOptionFirmware},
};

}  // namespace

Configurator::Configurator()
    : cnt_mem(0),
      mem_size(-1),
      iter(0),
      chunk_size(CHUNK_128b),
      clock_overhead(0.0),
      bind_cpu_node(-1),
      bind_mem_node(-1),
      verbose(1),
      stride(64),
      lat_cpu_ctx{false, -1, -1, 0},
      bw_n_cycle(500),
      do_bw(false),
      do_lat(false),
      do_loaded_lat(false),
      do_partial(true),
      do_delayed_lat(false),
      do_burst_lat(false),
      do_spin(true),
      do_all_workload(false),
      use_devmem(false),
      use_devdax(false),
      use_pmem(false),
      no_mem_bind(true),
      use_bw_mask(false),
      mem_type(SYSMEM),
      r(0),
      w(0),
      non_temp_write(false),
      n_thread(-1),
      delay(2000),
      bw_mode(0),
      bw_delay(-1),
      width(128),
      cpu_freq(0.0) {
  static const struct option kOptions[] = {
      {"version", 0, nullptr, 'v'},         {"help", 0, nullptr, 'h'},
      {"system_info", 0, nullptr, 'I'},     {"bandwidth", 0, nullptr, 'B'},
      {"latency", 0, nullptr, 'L'},         {"delayed_latency", 0, nullptr, 'X'},
      {"burst_latency", 0, nullptr, 'Y'},   {"loaded_latency", 0, nullptr, 'Z'},
      {"bandwidth_local", 0, nullptr, 'T'}, {"mem_size", 1, nullptr, 'm'},
      {"output", 1, nullptr, 'o'},          {"chunk", 1, nullptr, 'c'},
      {"cpunode", 1, nullptr, 'C'},         {"memnode", 1, nullptr, 'M'},
      {"verbose", 1, nullptr, 'V'},         {"stride", 1, nullptr, 's'},
      {"iter", 1, nullptr, 'i'},            {"auto", 0, nullptr, 'A'},
      {"physical", 0, nullptr, 'p'},        {"base_addr", 1, nullptr, 'b'},
      {"basic_workload", 0, nullptr, 'a'},  {"read", 1, nullptr, 'r'},
      {"write", 1, nullptr, 'w'},           {"stream", 0, nullptr, 'n'},
      {"thread", 1, nullptr, 'j'},          {"full", 0, nullptr, 'F'},
      {"delay", 1, nullptr, 'd'},           {"bw_delay", 1, nullptr, 'D'},
      {"devdax", 1, nullptr, 'f'},          {"pmem", 1, nullptr, 'g'},
      {"latency_cpu", 1, nullptr, 'k'},     {"load_cpu", 1, nullptr, 'l'},
      {"use_pa", 2, nullptr, 'z'},
  };
  static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == 33, "33 options");
  memset(l_opts, 0, sizeof(l_opts));
  memcpy(l_opts, kOptions, sizeof(kOptions));
}


// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

static const char kVersion[] = "2.2.3";

const char* Configurator::Version() { return kVersion; }
static const char kShortOptions[] = "vhIBLXYZTm:o:c:C:M:V:s:i:Apb:ar:w:nj:Fd:D:f:g:k:l:z::";
static const int64_t kMinBandwidthMemSize = 104857600;  // 100 MiB
static const int64_t kDefaultLatencyMemSize = 2147483648;  // 2 GiB

void Configurator::InputArguments(int argc, char** argv) {
  lat_cpu_ctx.cpu_id = -1;
  if (argc == 1) {
    Usage();
    exit(0);
  }
  HelpPass(argc, argv);
  DiscoverPlatform();
  ParseOptions(argc, argv);
  ValidateOptions();
  ClockTest();
  ApplyModelRules();
}

void Configurator::HelpPass(int argc, char** argv) {
  bool asked = false;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) asked = true;
  }
  if (!asked) return;
  // Help was asked for: option errors are beside the point, so keep getopt quiet.
  optind = 0;
  opterr = 0;
  int opt;
  const std::vector<struct option> options = AllOptions();
  while ((opt = getopt_long(argc, argv, "hBLXYZT", options.data(), nullptr)) == 'h') {
  }
  switch (opt) {
    case 'B': UsageBW(); break;
    case 'L': case 'X': case 'Y': UsageLat(); break;
    case 'Z': UsageLoadedLat(); break;
    case 'T': UsageBWLocal(); break;
    default: Usage(); break;
  }
  exit(0);
}

void Configurator::DiscoverPlatform() {
  mem_info_.Parse();
  numa_info_.Parse();
  cpu_info_.GetCpuInfo();
  std::vector<int32_t> nodes;
  for (size_t n = 0; n < numa_info_.numa_list.size(); ++n) {
    if (numa_info_.numa_list[n].is_online) nodes.push_back(static_cast<int32_t>(n));
  }
  hmat_info_.Parse("", nodes);
}

std::vector<struct option> Configurator::AllOptions() const {
  std::vector<struct option> options;
  for (const struct option& row : l_opts) {
    if (row.name != nullptr) options.push_back(row);
  }
  for (const struct option& row : kExtensionOptions) options.push_back(row);
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

void Configurator::ParseOptions(int argc, char** argv) {
  // getopt keeps its position in globals; a fresh scan must start from zero.
  optind = 0;
  opterr = 1;
  int opt;
  const std::vector<struct option> options = AllOptions();
  // -I prints as soon as it is read; it must know of a --firmware after it.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--firmware") == 0) show_firmware = true;
  }
  while ((opt = getopt_long(argc, argv, kShortOptions, options.data(), nullptr)) != -1) {
    ApplyOption(opt, optarg);
  }
}

// Checks that `arg` passes is_number (else fails with `not_number`) and that
// it converts to a 32-bit integer.
static int32_t numeric_arg(const char* arg, const std::string& what) {
  std::string text = arg ? arg : "";
  if (!is_number(text)) fail("Invalid " + what + ": " + text);
  return to_int32(text, what);
}

void Configurator::ApplyOption(int opt, const char* optarg_text) {
  std::string arg = optarg_text ? optarg_text : "";
  switch (opt) {
    case 'v':
      std::cout << "\nMIVO ver." << kVersion << std::endl;
      exit(0);
    case 'h':
      break;
    case 'I':
      mem_info_.PrintInfo();
      numa_info_.PrintInfo();
      if (show_firmware) hmat_info_.PrintInfo(std::cout);
      exit(0);
    case 'B': do_bw = true; bw_mode = 0; break;
    case 'L': do_lat = do_delayed_lat = do_burst_lat = true; break;
    case 'X': do_lat = do_delayed_lat = true; break;
    case 'Y': do_lat = do_burst_lat = true; break;
    case 'Z': do_loaded_lat = true; break;
    case 'T': do_bw = true; bw_mode = 1; break;
    case 'm':
      mem_size = get_bytes(arg);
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
      bind_mem_node = numeric_arg(optarg_text, "memnode");
      cnt_mem = 1;
      no_mem_bind = false;
      break;
    case 'V':
      verbose = numeric_arg(optarg_text, "verbose");
      if (verbose < 0 || verbose > 2) fail("Invalid verbose (0 <= verbose <= 2): " + arg);
      break;
    case 's': {
      int64_t bytes = get_bytes(arg);
      if (bytes < 64 || bytes > 8192 || bytes % 64 != 0)
        fail("Invalid stride. Should be aligned to 64 byte. (64 <= stride <= 8192): " +
             std::to_string(bytes));
      stride = static_cast<int32_t>(bytes);
      break;
    }
    case 'i':
      iter = numeric_arg(optarg_text, "iter");
      if (iter <= 0) fail("Invalid iter. (iter > 0): " + arg);
      break;
    case 'A': no_mem_bind = false; break;
    case 'a': do_all_workload = true; break;
    case 'r':
      r = numeric_arg(optarg_text, "read");
      if (r < 0) fail("Invalid read. (read >= 0): " + arg);
      break;
    case 'w':
      w = numeric_arg(optarg_text, "write");
      if (w < 0) fail("Invalid write. (write >= 0): " + arg);
      break;
    case 'n': non_temp_write = true; break;
    case 'j': {
      n_thread = numeric_arg(optarg_text, "thread");
      long online = sysconf(_SC_NPROCESSORS_ONLN);
      if (n_thread < 2 || n_thread > online)
        fail("Invalid thread. (2 <= thread <= " + std::to_string(online) + "): " + arg);
      break;
    }
    case 'F': do_partial = false; break;
    case 'd':
      delay = numeric_arg(optarg_text, "delay");
      if (delay < 100 || delay > 10000) fail("Invalid delay. (100 <= delay <= " + std::to_string(10000) + ")");
      break;
    case 'D':
      bw_delay = numeric_arg(optarg_text, "bw_delay");
      if (bw_delay < 0) fail("Invalid bw_delay. (bw_delay >= 0): " + std::to_string(bw_delay));
      break;
    case 'f': ApplyMemPath(DEVDAX, arg); break;
    case 'g': ApplyMemPath(PMEM, arg); break;
    case 'k': {
      int32_t cpu = numeric_arg(optarg_text, "latency_cpu");
      int64_t count = numa_info_.cpu_list.size();
      if (cpu < 0 || cpu >= count)
        fail("Invalid latency_cpu (0 <= latency_cpu < " + std::to_string(count) + "): " + std::to_string(cpu));
      lat_cpu_ctx = numa_info_.cpu_list[cpu];
      break;
    }
    case 'l': ApplyLoadCpus(arg); break;
    case 'z':
      use_bw_mask = true;
      if (optarg_text) {
        if (!is_number(arg)) fail("Invalid use_pa: " + arg);
        bw_n_cycle = to_uint64(arg, "use_pa");
        if (bw_n_cycle == 0) fail("Invalid use_pa (use_pa > 0): " + std::to_string(bw_n_cycle));
      }
      break;
    case kWidthOption:
      width = numeric_arg(optarg_text, "width");
      if (width != 128 && width != 256 && width != 512)
        fail("Invalid width. (128, 256 or 512): " + arg);
      break;
    case kOptionJson: {
      const std::string problem = JsonReporter::PathProblem(arg);
      if (!problem.empty()) fail("Cannot write the JSON result to '" + arg + "': " + problem);
      json_path = arg;
      break;
    }
    case kOptionNoProgress:
      no_progress = true;
      break;
    case kOptionPageSize:
      if (!ParsePageSize(arg, &page_size)) fail("Invalid page-size. (4k, 2m, 1g or thp): " + arg);
      break;
    case kOptionPlacement:
      show_placement = true;
      break;
    case kOptionMatrix:
      matrix = true;
      break;
    case kOptionFirmware:
      show_firmware = true;
      break;
    default:  // 'p', 'b' and whatever getopt_long could not match ('?')
      fail(std::string("Unsupported argument: ") + static_cast<char>(opt));
  }
}

void Configurator::ApplyCpuNode(const std::string& arg) {
  int64_t node = -1;
  if (is_number(arg)) {
    char* end = nullptr;
    errno = 0;
    node = strtoll(arg.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') node = -1;
  }
  const auto& nodes = numa_info_.numa_list;
  if (node < 0 || node >= static_cast<int64_t>(nodes.size()) || !nodes[node].is_online ||
      !nodes[node].has_cpu)
    fail("Invalid cpunode: " + arg);
  bind_cpu_node = static_cast<int32_t>(node);
}

void Configurator::ApplyMemPath(mem_type_t kind, const std::string& path) {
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
  std::vector<int> cpus = str_range_to_vector(arg);
  if (cpus.size() < 2) fail("Invalid load_cpu. load_cpu option needs more than 2 cores.\n");
  int64_t count = numa_info_.cpu_list.size();
  for (int cpu : cpus) {
    if (cpu < 0 || cpu >= count)
      fail("Invalid load_cpu (0 <= load_cpu < " + std::to_string(count) + "): " + std::to_string(cpu));
    if (!numa_info_.cpu_list[cpu].is_online)
      fail("Invalid load_cpu. cpu" + std::to_string(cpu) + " is offline.\n");
    load_cpu_ctxs.push_back(numa_info_.cpu_list[cpu]);
  }
}

// ---------------------------------------------------------------------------
// Cross-option rules and derived settings
// ---------------------------------------------------------------------------

void Configurator::RejectWithUsage(const std::string& message) {
  std::cerr << MIVO_ERROR << message;
  std::cerr.flush();
  Usage();
  std::cout.flush();
  exit(1);
}

void Configurator::ValidateOptions() {
  if (!do_bw && !do_lat && !do_loaded_lat) RejectWithUsage("Invalid options. (No command)\n");
  if (matrix) {
    const std::string problem = Matrix::Problem(*this);
    if (!problem.empty()) fail(problem);
  }
  CheckProcessorChoice();
  CheckMemNode();
  CheckWidth();
  DeriveSizes();
  DeriveMemTargets();
  CheckPageSize();
  if (bind_cpu_node != -1) {
    for (int32_t i = 0; i < cnt_mem; ++i) cpu_nodes[i] = bind_cpu_node;
    bw_mode = 1;
  }
  cpu_lists.clear();
  for (const auto& node : numa_info_.numa_list) {
    std::vector<cpu_ctx> list;
    if (node.has_cpu) {
      for (int32_t cpu : node.cpus) {
        if (cpu >= 0 && static_cast<size_t>(cpu) < numa_info_.cpu_list.size())
          list.push_back(numa_info_.cpu_list[cpu]);
      }
    }
    cpu_lists.push_back(list);
  }
  if ((do_bw || do_loaded_lat) && mem_type == DEVDAX) fail("devdax mode can't measure bandwidth.\n");
  if (lat_cpu_ctx.cpu_id != -1) {
    for (int32_t i = 0; i < cnt_mem; ++i) cpu_nodes[i] = lat_cpu_ctx.numa_id;
  }
  std::cout << std::fixed << std::setprecision(2);
}

void Configurator::CheckProcessorChoice() {
  bool has_lat_cpu = lat_cpu_ctx.cpu_id != -1;
  bool has_load_cpus = !load_cpu_ctxs.empty();
  if (bind_cpu_node != -1 || n_thread != -1 || bw_mode == 1) {
    if (has_lat_cpu) RejectWithUsage("Invalid option. -C/-T/-j and -k can't be used together.\n");
    if (has_load_cpus) RejectWithUsage("Invalid option. -C/-T/-j and -l can't be used together.\n");
    return;
  }
  if (!do_loaded_lat || (!has_lat_cpu && !has_load_cpus)) return;
  if (has_lat_cpu != has_load_cpus) fail("--loaded_latency need both lat_cpu and load_cpu.");
  for (const cpu_ctx& load : load_cpu_ctxs) {
    if (load.cpu_id == lat_cpu_ctx.cpu_id)
      fail("lat_cpu and load_cpu can't use same cpu_id. lat_cpu: " +
           std::to_string(lat_cpu_ctx.cpu_id) + ", load_cpu: " + std::to_string(load.cpu_id));
    if (load.core_id == lat_cpu_ctx.core_id && load.numa_id == lat_cpu_ctx.numa_id) {
      warn(std::cerr,
           "lat_cpu and load_cpu use same physical core. It is recommended that use another "
           "physical core.\n                lat_cpu : " +
               std::to_string(lat_cpu_ctx.cpu_id) +
               ", core_id: " + std::to_string(lat_cpu_ctx.core_id) +
               "\n                load_cpu: " + std::to_string(load.cpu_id) +
               ", core_id: " + std::to_string(load.core_id) + "\n");
      break;
    }
  }
}

void Configurator::CheckMemNode() {
  if (bind_mem_node == -1) return;
  const auto& nodes = numa_info_.numa_list;
  if (bind_mem_node < 0 || bind_mem_node >= static_cast<int32_t>(nodes.size()))
    RejectWithUsage("Invalid memnode.\n");
  if (!nodes[bind_mem_node].is_online)
    RejectWithUsage("Invalid memnode. Check if memory node is online.\n");
  if (mem_type == DEVDAX || mem_type == PMEM)
    RejectWithUsage("-M option can't be used together with -f or -g option.\n");
  mem_nodes.push_back(bind_mem_node);
  cpu_nodes.push_back(nodes[bind_mem_node].local_id);
}

void Configurator::CheckWidth() {
  if (width <= cpu_info_.vector_width) return;
  fail("Unsupported width " + std::to_string(width) + ": " +
       (width == 512 ? "512-bit moves need AVX-512F" : "256-bit moves need AVX") +
       " with its register state enabled by the operating system; this processor offers " +
       std::to_string(cpu_info_.vector_width) + " bits.");
}

// Hugetlb pages come from per-node pools: one without a free page is refused
// here, before the clock test; a short one once the buffers are sized.
void Configurator::CheckPageSize() {
  if (page_size == PageSize::kDefault) return;
  if (mem_type != SYSMEM)
    fail(std::string("--page-size ") + PageSizeName(page_size) +
         " applies to node memory only; it can't be used with -f or -g.");
  if (!IsHugetlb(page_size)) return;
  // Only a latency run knows its buffer now: the -m size, 2 GiB without it.
  const bool exact = do_lat && !do_bw && !do_loaded_lat;
  const int64_t needed = exact ? HugePagesFor({mem_size}, page_size) : 1;
  for (int32_t i = 0; i < cnt_mem; ++i) {
    const int32_t node =
        no_mem_bind || i >= static_cast<int32_t>(mem_nodes.size()) ? -1 : mem_nodes[i];
    const std::string problem = EmptyHugePoolProblem(sysfs_root, node, page_size, needed, exact);
    if (!problem.empty()) fail(problem);
  }
}

void Configurator::DeriveSizes() {
  // The added passes must not push a huge -i past the 32-bit range.
  auto add_iter = [this](int32_t base, int32_t extra) {
    int64_t value = iter == 0 ? base : static_cast<int64_t>(iter) + extra;
    if (value > INT32_MAX) fail("Invalid iter. Too large: " + std::to_string(iter));
    iter = static_cast<int32_t>(value);
  };
  if (do_bw || do_loaded_lat) {
    add_iter(14, 4);
    if (mem_size != -1 && mem_size < kMinBandwidthMemSize) {
      warn(std::cerr,
           "Memory size is not enough to measure bandwidth\n"
           "                It is recommended to set memory size to 100MiB\n");
    }
    if (r == 0 && w == 0) {
      r = 1;
    } else if (!non_temp_write && r < w) {
      RejectWithUsage(
          "Invalid r/w ratio. If not use non-temporal-write, read ratio must be larger than "
          "write ratio\n");
    }
    if (bw_mode == 1 && no_mem_bind && !matrix) RejectWithUsage("Invalid options. -T need memory bind (-M)\n");
    return;
  }
  add_iter(2, 1);
  if (mem_size == -1) {
    mem_size = kDefaultLatencyMemSize;
  } else if (mem_size < kDefaultLatencyMemSize) {
    warn(std::cerr,
         "Memory size is not enough to measure latency\n"
         "                It is recommended to set memory size to 2GiB\n");
  }
}

void Configurator::DeriveMemTargets() {
  if (cnt_mem != 0) return;
  if (no_mem_bind) {
    cnt_mem = 1;
    mem_nodes = {0};
    cpu_nodes = {-1};
    return;
  }
  const auto& nodes = numa_info_.numa_list;
  for (size_t n = 0; n < nodes.size(); ++n) {
    if (nodes[n].is_online && !nodes[n].has_cpu) {
      mem_nodes.push_back(static_cast<int32_t>(n));
      cpu_nodes.push_back(nodes[n].local_id);
      ++cnt_mem;
    }
  }
  if (cnt_mem == 0) fail("Failed to find heterogenous memory devices\n");
}

void Configurator::ApplyModelRules() {
  if (cpu_info_.cpu_model == CpuInfo::EMR && cpu_info_.cpu_stepping <= 2) do_spin = false;
}

// ---------------------------------------------------------------------------
// Clock test
// ---------------------------------------------------------------------------

void Configurator::ClockTest() {
  struct timespec res, begin, end;
  clock_getres(CLOCK_MONOTONIC, &res);
  if (timespec_to_ns(res) > 1) fail("Clock resolution is not enough to measure latency\n");
  // Without a topology there is no processor to pin to; say so instead of guessing.
  if (numa_info_.cpu_list.empty())
    fail("No processor information. Check /sys/devices/system/node and /sys/devices/system/cpu\n");
  set_cpu_affinity(numa_info_.cpu_list[0].cpu_id);
  for (int32_t i = 0; i < kClockIter; ++i) {
    clock_gettime(CLOCK_MONOTONIC, &begin);
    clock_gettime(CLOCK_MONOTONIC, &end);
  }
  for (int32_t i = 0; i < kClockIter; ++i) {
    clock_gettime(CLOCK_MONOTONIC, &begin);
    clock_gettime(CLOCK_MONOTONIC, &end);
    clock_overhead += static_cast<double>(timespec_to_ns(end) - timespec_to_ns(begin));
  }
  clock_overhead /= kClockIter;
  if (clock_overhead >= kMaxClockOverhead) fail("clock is not work\n");
  cpu_freq = std::max(cpu_freq, MeasureCpuFreq());
}

double Configurator::MeasureCpuFreq() {
  auto steady_ns = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  return TickRate(steady_ns, [] { return rdtsc(); });
}

// ---------------------------------------------------------------------------
// Usage texts
// ---------------------------------------------------------------------------

namespace {

struct HelpRow {
  const char* short_form;
  const char* long_form;
  const char* text;
  const char* continuation;  // second line, or nullptr
};

void PrintHeader() { std::cout << "\nMIVO ver." << kVersion << std::endl; }

void PrintRows(const std::vector<HelpRow>& rows) {
  for (const HelpRow& row : rows) {
    std::cout << "    " << std::left << std::setw(17) << row.short_form << ": " << std::setw(30)
              << row.long_form << std::right << "| " << row.text << "\n";
    if (row.continuation) std::cout << std::string(53, ' ') << "| " << row.continuation << "\n";
  }
}

}  // namespace

void Configurator::Usage() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [command] [options]\n" << std::endl;
  std::cout << "COMMANDS\n";
  PrintRows({
      {"-v", "--version", "print version", nullptr},
      {"-h", "--help", "print this help", nullptr},
      {"-I", "--system_info", "show system information (node, memory devices)", nullptr},
      {"-B", "--bandwidth", "measure bandwidth", nullptr},
      {"-L", "--latency", "measure delayed and burst latency (prefer sudo)", nullptr},
      {"-X", "--delayed_latency", "measure delayed latency (prefer sudo)", nullptr},
      {"-Y", "--burst_latency", "measure burst latency (prefer sudo)", nullptr},
      {"-Z", "--loaded_latency", "measure loaded latency (prefer sudo)", nullptr},
      {"-T", "--bandwidth_local", "measure bandwidth on local cpu-node", nullptr},
  });
  std::cout << std::endl << "OPTIONS\n";
  PrintRows({
      {"-m <size>", "--mem_size=<size>", "memory size[byte]. (g/G: GB, m/M: MB, k/K: KB)", nullptr},
      {"-o <filename>", "--output=<filename>", "log filename", nullptr},
      {"-c <chunk>", "--chunk=<chunk>", "chunk size. Default=1 (16byte)", nullptr},
      {"-C <node>", "--cpunode=<node>", "bind cpu-node", nullptr},
      {"-M <node>", "--memnode=<node>", "bind memory-node", nullptr},
      {"-V <verbose>", "--verbose=<verbose>", "1: save log file, 0: only print on terminal. Default=1",
       nullptr},
      {"-s <size>", "--stride=<size>", "stride size[byte]. Default=64", nullptr},
      {"-i <iter>", "--iter=<iter>", "test iterations.", nullptr},
      {"-k <cpu_id>", "--latency_cpu=<cpu_id>", "use cpu binding to measure latency.", nullptr},
      {"-l <cpu_id_list>", "--load_cpu=<cpu_id_list>",
       "use cpu binding to meausre bandwidth. (ex. -l1-2,5-8)", nullptr},
      {"-A", "--auto", "test all memory devices w/o DIMM. Default=False", nullptr},
      {"-f <path>", "--devdax=<path>", "use devdax mode. Only latency mode", nullptr},
      {"-g <path>", "--pmem=<path>", "use persistent memory", nullptr},
  });
  std::cout << std::endl << "BW CONFIGS\n";
  PrintRows({
      {"-a", "--basic_workload", "Test each workloads: 1R, 1W(non-temporal write),",
       "3R1W, 2R1W, 1R1W 2R1W(non-temporal write)"},
      {"-r <ratio>", "--read=<ratio>", "read ratio", nullptr},
      {"-w <ratio>", "--write=<ratio>", "write ratio", nullptr},
      {"-n", "--stream", "use non-temporal write (bypass cache)", nullptr},
      {"-j <number>", "--thread=<number>", "the number of threads. Min=2 (Main thread use 1 thread)",
       nullptr},
      {"-F", "--full", "use full(64byte) load/store instruction.", "Default=False (16byte)"},
      {"-D <delay>", "--bw_delay=<delay>", "utilize bandwidth (injection delay in load/store)",
       "measure loaded_latency at specific delay"},
      {"-z <n_cycle>", "--use_pa=<n_cycle>", "protocol analyzer capture option (n_cycle: optional)",
       nullptr},
  });
  std::cout << std::endl;
  std::cout << "If not use sudo, MIVO can't disable prefetcher. Then, MIVO can't measure sequential "
               "latency.\n"
            << "So, It is recommended to give root privileges.\n"
            << "<chunk> is 0 (8byte), 1 (16byte) or 2 (32byte)\n"
            << "If system doesn't support 16byte instructions, MIVO will generate 8 byte "
               "chunk-size\n"
            << "chunk config supports only latency mode.\n"
            << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C', '-M' and '-b' options\n"
            << "'-C, -T, -j' option can't use with '-l' and '-k' options\n";
  std::cout << std::endl << "example) sudo ./mivo --burst_latency -C0 -M0\n" << std::endl;
}

void Configurator::UsageBW() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-B | --bandwidth] options ... \n" << std::endl;
  std::cout
      << "Options:           [-C | --cpunode= <node>] [-M | --memnode= <node>]\n"
      << "                   [-a | --basic_workload] [-r | --read= <ratio>] [-w | --write= <ratio>] "
         "[-n | --stream]\n"
      << "                   [-i | --iter= <iter>] [-j | --thread= <number>] [-F | --full]\n"
      << "                   [-m | --mem_size= <size>] [-o | --output= <filename>] [-V | "
         "--verbose= <verbose>]\n"
      << "                   [-A | --auto] [-D | --bw_delay] [-g | --pmem=<path>] [-l | "
         "--load_cpu=<cpu_id_list>]\n"
      << std::endl;
  std::cout << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C' and '-M' options\n"
            << "example Stream-Triad) sudo ./mivo -B -C0 -M1 -r2 -w1 -n\n"
            << "'D' option: measure bandwidth at a specific bandwidth utilization\n";
}

void Configurator::UsageBWLocal() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-T | --bandwidth_local] [-M | --memnode= <node>] options ... \n"
            << std::endl;
  std::cout
      << "Options:           [-a | --basic_workload] [-r | --read= <ratio>] [-w | --write= "
         "<ratio>] [-n | --stream]\n"
      << "                   [-i | --iter= <iter>] [-j | --thread= <number>] [-F | --full] [-m | "
         "--mem_size= <size>]  \n"
      << "                   [-o | --output= <filename>] [-V | --verbose= <verbose>] [-D | "
         "--bw_delay] [-g | --pmem=<path>]\n"
      << std::endl;
  std::cout << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C' and '-M' options\n"
            << "example Stream-Triad) sudo ./mivo -T -M1 -r2 -w1 -n\n"
            << "'D' option: measure local bandwidth at a specific bandwidth utilization\n";
}

void Configurator::UsageLat() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-L | --latency] options ... \n"
            << "       sudo ./mivo [-X | --delayed_latency] options ... \n"
            << "       sudo ./mivo [-Y | --burst_latency] options ... \n"
            << "       sudo ./mivo [-Y | --burst_latency] [-f | --devdax=<path>] options ... \n"
            << "       sudo ./mivo [-Y | --burst_latency] [-g | --pmem=<path>] options ... \n"
            << std::endl;
  std::cout << "Options:           [-C | --cpunode= <node>] [-M | --memnode= <node>] [-i | --iter= "
               "<iter>]\n"
            << "                   [-m | --mem_size= <size>] [-o | --output= <filename>] [-c | "
               "--chunk= <chunk>]\n"
            << "                   [-V | --verbose= <verbose>] [-s | --stride= <size>] [-A | "
               "--auto]\n"
            << "                   [-k | --latency_cpu=<cpu_id>]\n"
            << std::endl;
  std::cout << "If not use sudo, MIVO can't disable prefetcher. Then, MIVO can't measure sequential "
               "latency.\n"
            << "So, It is recommended to give root privileges.\n"
            << "<chunk> is 0 (8byte), 1 (16byte) or 2 (32byte)\n"
            << "If system doesn't support 16byte instructions, MIVO will generate 8 byte "
               "chunk-size\n"
            << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C', '-M' and '-b' options\n"
            << "example) sudo ./mivo -L -M2\n"
            << "example) sudo ./mivo -X -A\n";
}

void Configurator::UsageLoadedLat() {
  PrintHeader();
  std::cout << "Usage: sudo ./mivo [-Z | --loaded_latency] options ... \n" << std::endl;
  std::cout << "Options:           [-C | --cpunode= <node>] [-M | --memnode= <node>]\n"
            << "                   [-r | --read= <ratio>] [-w | --write= <ratio>] [-n | --stream]\n"
            << "                   [-j | --thread= <number>] [-F | --full] [-m | --mem_size= "
               "<size>]\n"
            << "                   [-o | --output= <filename>] [-V | --verbose= <verbose>]\n"
            << "                   [-A | --auto] [-D | --bw_delay] [-g | --pmem=<path>]\n"
            << "                   [-k | --latency_cpu=<cpu_id>] [-l | --load_cpu=<cpu_id_list>]\n"
            << std::endl;
  std::cout << "<size> can have k/K (KiB), m/M (MiB), g/G (GiB)\n"
            << "'-A' option can't use with '-C' and '-M' options\n"
            << "example Stream-Triad) sudo ./mivo -Z -C0 -M1 -r2 -w1 -n\n"
            << "'D' option: measure loaded latency at a specific bandwidth utilization\n";
}

}  // namespace mivo
