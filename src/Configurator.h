// The run configuration: every setting of the command line, the settings
// derived from them, the platform records and the clock-test results.
#ifndef MIVO_CONFIGURATOR_H_
#define MIVO_CONFIGURATOR_H_

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CacheReach.h"
#include "CpuInfo.h"
#include "HmatInfo.h"
#include "MemInfo.h"
#include "Interleave.h"
#include "MixList.h"
#include "NumaInfo.h"
#include "PageSize.h"
#include "common.h"

namespace mivo {

using cpu_ctx = NumaInfo::cpu_ctx;

class Configurator {
 public:
  Configurator();
  Configurator(const Configurator&) = default;
  ~Configurator() = default;

  void Usage();
  void UsageBW();
  void UsageBWLocal();
  void UsageLat();
  void UsageLoadedLat();
  // The command line read and checked against the platform, then the clock
  // test; between the two the caller runs the checks of the measurements,
  // which need only what ReadArguments settled.
  void InputArguments(int argc, char** argv);
  void ReadArguments(int argc, char** argv);
  void MeasureClock();
  // The version "-v" prints.
  static const char* Version();

  // The stages of InputArguments, callable on their own so tests can run
  // them against a staged topology without the real platform or clock test.
  void HelpPass(int argc, char** argv);
  void DiscoverPlatform();
  void ParseOptions(int argc, char** argv);
  void ValidateOptions();
  void ApplyModelRules();

  // The time-stamp-counter rate the clock test stores in cpu_freq: the
  // largest of three rates, each timed over at least 10 ms of the steady clock.
  static double MeasureCpuFreq();
  // The same from any clock (ns) and counter, so a test can supply a pair of
  // known rate. Defined in ClockTest.h.
  template <typename NowNs, typename Ticks>
  static double TickRate(NowNs now_ns, Ticks ticks);
  // The cost of one clock read: the mean gap between two reads in a row over
  // `pairs` pairs, after as many pairs of warm-up. Defined in ClockTest.h.
  template <typename NowNs>
  static double ClockOverhead(NowNs now_ns, int64_t pairs);

  /// Memory targets to measure; -M/-f/-g set 1, otherwise the rules derive it.
  int32_t cnt_mem;
  /// Physical base address per target; read by the benches, never filled: -p/-b are refused.
  std::vector<int64_t> base_addrs;
  /// Buffer bytes per target (-m); -1 until set, the latency rules default it to 2 GiB.
  int64_t mem_size;
  /// Log file prefix: -o NAME gives "NAME_"; empty without -o.
  std::string filename;
  /// Iterations (-i); the rules add warm-up passes (bandwidth: counted 1 s samples).
  int32_t iter;
  /// Load width of the latency chase (-c).
  chunk_size_t chunk_size;
  /// Mean cost of one clock_gettime pair in ns; set by the clock test.
  double clock_overhead;
  /// Memory node per target; from -M, -A's memory-only nodes, or {0} unbound.
  std::vector<int32_t> mem_nodes;
  /// Processor node per target (-1: any); derived from -M, -C, -k or the node's nearest.
  std::vector<int32_t> cpu_nodes;
  /// Processors of each node, indexed by node; filled by the option rules.
  std::vector<std::vector<cpu_ctx>> cpu_lists;
  /// -C node; -1 without it.
  int32_t bind_cpu_node;
  /// -M node; -1 without it.
  int32_t bind_mem_node;
  /// Output level (-V): 0 terminal only, 1 log files, 2 debug figures too.
  int32_t verbose;
  /// Stride of the pointer chain in bytes (-s), 64..8192.
  int32_t stride;
  /// -k processor of the latency chase; cpu_id -1 without it.
  cpu_ctx lat_cpu_ctx;
  /// -l processors of the bandwidth traffic.
  std::vector<cpu_ctx> load_cpu_ctxs;
  /// Cycles each worker runs under -z (default 500).
  uint64_t bw_n_cycle;
  /// -B or -T given.
  bool do_bw;
  /// -L, -X or -Y given.
  bool do_lat;
  /// -Z given.
  bool do_loaded_lat;
  /// 16-byte loads and stores; -F clears it for 64-byte ones.
  bool do_partial;
  /// -L or -X: the delayed chase.
  bool do_delayed_lat;
  /// -L or -Y: the burst chase.
  bool do_burst_lat;
  /// Spinning helper threads in loaded latency; off on processor models that stall on them.
  bool do_spin;
  /// -a: the six basic mixes.
  bool do_all_workload;
  /// Physical-memory mode; only the constructor sets it (false), nothing reads it.
  bool use_devmem;
  /// -f given; only set, nothing reads it (mem_type does the work).
  bool use_devdax;
  /// -g given; only set, nothing reads it (mem_type does the work).
  bool use_pmem;
  /// No memory binding: neither -M, -A, -f nor -g given.
  bool no_mem_bind;
  /// -A given: the targets are every memory-only node.
  bool auto_targets = false;
  /// -z: protocol-analyzer capture.
  bool use_bw_mask;
  /// Where buffers come from: node memory, -f device-DAX or -g persistent-memory file.
  mem_type_t mem_type;
  /// Read ratio of the mix (-r); the rules make 0:0 into 1:0.
  int32_t r;
  /// Write ratio of the mix (-w).
  int32_t w;
  /// -n: non-temporal writes.
  bool non_temp_write;
  /// Threads of a bandwidth run (-j); -1 without it.
  int32_t n_thread;
  /// Pause between loads of the delayed chase in ns (-d), 100..10000.
  int32_t delay;
  /// 0 for -B, 1 for -T (and -C): the processors of one node.
  int32_t bw_mode;
  /// Injection delay of the traffic (-D); -1 lets loaded latency search it.
  int32_t bw_delay;
  /// Vector width of the load kernels in bits: 128, 256 or 512 (--width).
  int32_t width;
  /// Time-stamp-counter rate in Hz; set by the clock test.
  double cpu_freq;
  /// Device or file of -f / -g.
  std::string mem_path;
  /// --json FILE: where the result document goes; empty without the option.
  std::string json_path;
  /// A --json anywhere on the command line, for -I, which reads nothing after it.
  std::string system_info_json;
  // --csv or --prometheus, where given: -I measures nothing to export.
  std::string system_info_export;
  /// -I with --json: the options end at -I and main writes the topology document.
  bool system_info_only = false;
  /// --no-progress: no progress line even when standard error is a terminal.
  bool no_progress = false;
  /// --page-size: the pages of node-memory buffers; kDefault without the option.
  PageSize page_size = PageSize::kDefault;
  /// --placement: print where each target's buffers lie.
  bool show_placement = false;
  /// Prefixed to the hugetlb pool files read; tests stage a tree there.
  std::string sysfs_root;
  /// --matrix: every processor node against every memory node.
  bool matrix = false;
  /// --firmware: the firmware's figures beside -I and the measured ones.
  bool show_firmware = false;
  /// --sweep[=FROM:TO]: latency against working-set size instead of one buffer.
  bool sweep = false;
  /// The sweep's smallest working set, and its largest (-1: -m, else from the caches).
  int64_t sweep_from = 4096;
  int64_t sweep_to = -1;
  /// --mixes: the loaded-latency search once per mix, in order; empty: -r/-w/-n.
  std::vector<MixEntry> mixes;
  /// Whether -r, -w or -n was given, which --mixes replaces.
  bool ratio_given = false;
  /// --scaling: bandwidth with 1, 2, ... load workers instead of all of them.
  bool scaling = false;
  /// --scaling=all: every count even past 16 load cores.
  bool scaling_all = false;
  /// --repeat=N: every measurement taken N times; 1 without it.
  int32_t repeat = 1;
  /// --wait-idle[=SECONDS]: the longest wait for quiet measured processors; 0 without it.
  int32_t wait_idle_s = 0;
  /// --csv and --prometheus: the figures written to these files at the end; "" without.
  std::string csv_path;
  std::string prometheus_path;
  /// --interleave: every node-memory buffer spread over these nodes by weight.
  std::vector<InterleaveWeight> interleave;
  /// --interleave-sweep A,B: the two nodes whose ratios are swept; empty without it.
  std::vector<int32_t> interleave_sweep;
  /// Set by --interleave-sweep for its own latency runs: the random chain only,
  /// with a tenth of the usual hops.
  bool few_latency_hops = false;
  /// Set by --survey for its short loaded-latency curves: these delays in
  /// place of the search; empty without it.
  std::vector<uint32_t> loaded_delays;
  /// --survey[=DIR]: the whole machine within --budget; the directory ("": a
  /// name from the host and the time).
  bool survey = false;
  std::string survey_dir;
  /// --budget=DURATION: the survey's time in seconds (10 min without it).
  double budget_s = 600;
  /// -l given, so that the survey can hand it to its measurements.
  std::string load_cpus_text;
  /// --c2c: cache-line handoff latency between every two processors.
  bool c2c = false;
  /// --c2c-every=N and --c2c-per-core: which processors --c2c pairs.
  int32_t c2c_every = 1;
  bool c2c_one_per_core = false;
  /// --c2c=all: every processor even past 64, where a sample is the default.
  bool c2c_all = false;
  /// --c2c-mode: "line" or "message", how a pair's handoff is timed; "" without.
  std::string c2c_mode;
  /// --cache-groups=FILE: the caches a core-to-core document measured; the
  /// cache warnings and the plan size by what the processors reach. Empty without.
  MeasuredCaches cache_groups;
  /// -m given: composites that size their own buffers keep it.
  bool mem_size_given = false;
  /// --plan: print the run's steps and their expected times instead of measuring.
  bool plan = false;
  /// Set by the checks of the measurements when -Z can have no load worker
  /// and the user was told.
  bool without_load_told = false;
  /// The processors this process may run on (its affinity when it started, as
  /// a batch allocation or taskset leaves it); read by DiscoverPlatform,
  /// staged by tests. Empty: no limit. The processors mivo chooses itself
  /// stay within it; those -k and -l name are taken as given.
  std::vector<int> allowed_cpus;
  /// Whether cpu is among allowed_cpus (every processor when that is empty).
  bool MayRunOn(int32_t cpu) const;
  /// The processor the clock test pins the main thread to: the first one,
  /// or the lowest allowed one when the first is not allowed.
  int32_t MainProcessor() const;
  /// Processor vendor, model and vector width; read by DiscoverPlatform.
  CpuInfo cpu_info_;
  /// The short options' long names (33 rows, then zeros); set by the constructor.
  struct option l_opts[40];
  /// The firmware's SRAT memory ranges; read by DiscoverPlatform.
  MemInfo mem_info_;
  /// Nodes and processors; read by DiscoverPlatform, staged by tests.
  NumaInfo numa_info_;
  /// The firmware's stated memory figures; read by DiscoverPlatform.
  HmatInfo hmat_info_;
  /// clock_gettime pairs the clock test times.
  const int32_t kClockIter = 50000000;
  /// Overhead in ns above which the clock test refuses the clock.
  const double kMaxClockOverhead = 1000.0;

 private:
  // Each stage's bodies live in a file named for its job: ClockTest.cc,
  // CommandLine.cc, OptionRules.cc, SystemInfo.cc and Usage.cc.
  void ClockTest();
  void PrintVersion() const;
  void PrintSystemInfo();
  // l_opts followed by the extension options, ready for getopt_long.
  std::vector<struct option> AllOptions() const;
  void ApplyOption(int opt, const char* arg);
  // Each applies the options of its kind and returns false for any other.
  bool ApplyCommand(int opt);
  bool ApplyTargetOption(int opt, const char* arg);
  bool ApplyMixOption(int opt, const char* arg);
  void ApplyCpuNode(const std::string& arg);
  void ApplyMemPath(mem_type_t kind, const std::string& path);
  void ApplyLatencyCpu(const char* arg);
  void ApplyLoadCpus(const std::string& arg);
  void CheckProcessorChoice();
  // Drops the processors outside allowed_cpus from cpu_lists and says so once.
  void NarrowToAllowedProcessors();
  void CheckMemNode();
  void CheckWidth();
  void CheckPageSize();
  void DeriveSizes();
  void DeriveMemTargets();
  void RejectWithUsage(const std::string& message);
};

}  // namespace mivo

#endif  // MIVO_CONFIGURATOR_H_
