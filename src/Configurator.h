// The run configuration: every setting of the command line, the settings
// derived from them, the platform records and the clock-test results.
#ifndef MIVO_CONFIGURATOR_H_
#define MIVO_CONFIGURATOR_H_

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CpuInfo.h"
#include "HmatInfo.h"
#include "MemInfo.h"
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
  void InputArguments(int argc, char** argv);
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
  // known rate.
  template <typename NowNs, typename Ticks>
  static double TickRate(NowNs now_ns, Ticks ticks);

  int32_t cnt_mem;
  std::vector<int64_t> base_addrs;
  int64_t mem_size;
  std::string filename;
  int32_t iter;
  chunk_size_t chunk_size;
  double clock_overhead;
  std::vector<int32_t> mem_nodes;
  std::vector<int32_t> cpu_nodes;
  std::vector<std::vector<cpu_ctx>> cpu_lists;
  int32_t bind_cpu_node;
  int32_t bind_mem_node;
  int32_t verbose;
  int32_t stride;
  cpu_ctx lat_cpu_ctx;
  std::vector<cpu_ctx> load_cpu_ctxs;
  uint64_t bw_n_cycle;
  bool do_bw;
  bool do_lat;
  bool do_loaded_lat;
  bool do_partial;
  bool do_delayed_lat;
  bool do_burst_lat;
  bool do_spin;
  bool do_all_workload;
  bool use_devmem;
  bool use_devdax;
  bool use_pmem;
  bool no_mem_bind;
  bool use_bw_mask;
  mem_type_t mem_type;
  int32_t r;
  int32_t w;
  bool non_temp_write;
  int32_t n_thread;
  int32_t delay;
  int32_t bw_mode;
  int32_t bw_delay;
  int32_t width;  // vector width of the load kernels in bits: 128, 256 or 512 (--width)
  double cpu_freq;
  std::string mem_path;
  /// --json FILE: where the result document goes; empty without the option.
  std::string json_path;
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
  CpuInfo cpu_info_;
  struct option l_opts[40];
  MemInfo mem_info_;
  NumaInfo numa_info_;
  HmatInfo hmat_info_;
  const int32_t kClockIter = 50000000;
  const double kMaxClockOverhead = 1000.0;

 private:
  void ClockTest();
  // l_opts followed by the extension options, ready for getopt_long.
  std::vector<struct option> AllOptions() const;
  void ApplyOption(int opt, const char* arg);
  void ApplyCpuNode(const std::string& arg);
  void ApplyMemPath(mem_type_t kind, const std::string& path);
  void ApplyLoadCpus(const std::string& arg);
  void CheckProcessorChoice();
  void CheckMemNode();
  void CheckWidth();
  void CheckPageSize();
  void DeriveSizes();
  void DeriveMemTargets();
  void RejectWithUsage(const std::string& message);
};

template <typename NowNs, typename Ticks>
double Configurator::TickRate(NowNs now_ns, Ticks ticks) {
  constexpr int64_t kWindowNs = 10000000;
  double rate = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    const int64_t time0 = now_ns();
    const uint64_t ticks0 = ticks();
    int64_t time1;
    uint64_t ticks1;
    do {
      time1 = now_ns();
      ticks1 = ticks();
    } while (time1 < time0 + kWindowNs);
    const double seconds = static_cast<double>(time1 - time0) * 1e-9;
    rate = std::max(rate, static_cast<double>(ticks1 - ticks0) / seconds);
  }
  return rate;
}

}  // namespace mivo

#endif  // MIVO_CONFIGURATOR_H_
