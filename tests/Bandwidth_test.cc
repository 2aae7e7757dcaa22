#include "Bandwidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "TextReporter.h"
#include "test_support.h"

namespace mivo {
namespace {

struct tm March7() {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 30;
  return local;
}

struct NameCase {
  std::string filename;
  uint32_t id;
  int32_t r;
  int32_t w;
  bool non_temp_write;
  std::string name;
};

TEST(BandwidthResultName, CarriesPrefixMixAndTimeStamp) {
  const NameCase cases[] = {
      {"", 0, 1, 0, false, "mem0_BW_result_1r_2024-3-7-9-5-30.txt"},
      {"", 1, 2, 1, true, "mem1_BW_result_2r1wn_2024-3-7-9-5-30.txt"},
      {"", 0, 0, 1, true, "mem0_BW_result_1wn_2024-3-7-9-5-30.txt"},
      {"", 0, 3, 1, false, "mem0_BW_result_3r1w_2024-3-7-9-5-30.txt"},
      // -o run is stored as "run_"; the report adds one more "_".
      {"run_", 0, 2, 1, true, "run__2r1wn_2024-3-7-9-5-30.txt"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(Bandwidth::ResultName(c.filename, c.id, c.r, c.w, c.non_temp_write, March7()),
              c.name);
}

TEST(BandwidthAutoMemSize, SharesFreeSpaceInWhole2MiBRegions) {
  const int64_t gib10 = 10LL << 30;
  EXPECT_EQ(Bandwidth::AutoMemSize(gib10, 5), 1073741824);
  EXPECT_EQ(Bandwidth::AutoMemSize(gib10, 3), 1788870656);  // 1789569706 lowered
  EXPECT_EQ(Bandwidth::AutoMemSize(0, 3), 104857600);       // unknown free space
}

std::vector<cpu_ctx> Node(int node, std::vector<int> cpus) {
  std::vector<cpu_ctx> list;
  for (int cpu : cpus) list.push_back(cpu_ctx{true, cpu, cpu, node});
  return list;
}

struct SpinCase {
  const char* what;
  std::vector<int> load_nodes;
  int main_cpu;
  std::vector<int> spinners;
};

TEST(BandwidthSpinnerNodes, IdleNodesBelowTheHighestLoadNodeSpin) {
  // Four nodes with processors and a memory-only node 4 between them and node 5.
  const std::vector<std::vector<cpu_ctx>> lists = {
      Node(0, {0, 1}), Node(1, {2, 3}), Node(2, {4, 5}), Node(3, {6, 7}), {}, Node(5, {8, 9})};
  const SpinCase cases[] = {
      {"local run on node 1", {1}, 2, {0}},
      {"load on nodes 0 and 2", {0, 2}, 0, {1}},
      {"memory-only node skipped", {5}, 8, {0, 1, 2, 3}},
      {"main thread keeps node 0 busy", {1}, 0, {}},
      {"every node loaded", {0, 1, 2, 3, 5}, 0, {}},
  };
  for (const SpinCase& c : cases)
    EXPECT_EQ(Bandwidth::SpinnerNodes(lists, c.load_nodes, c.main_cpu), c.spinners) << c.what;
}

class SpinningBandwidth : public Bandwidth {
 public:
  SpinningBandwidth(Configurator config, std::vector<int32_t> used_cpus) : Bandwidth(config) {
    used_cpus_ = std::move(used_cpus);
  }
  using Bandwidth::SpinnerProcessors;
};

// The spinner of a node runs on its first processor, and only when spinning is on.
TEST(BandwidthSpinnerProcessors, FirstProcessorOfEachSpinnerNode) {
  Configurator config;
  config.cpu_lists = {Node(0, {0, 1}), Node(1, {5, 3}), Node(2, {7, 6})};
  config.do_spin = true;
  EXPECT_EQ(SpinningBandwidth(config, {6, 7}).SpinnerProcessors({2}), std::vector<int32_t>({0, 5}));
  config.do_spin = false;
  EXPECT_TRUE(SpinningBandwidth(config, {6, 7}).SpinnerProcessors({2}).empty());
}

// A configuration for one memory target without a node binding, over the
// given processors of node 0.
Configurator OneTarget(std::vector<int> cpus, int64_t mem_size) {
  Configurator config;
  config.do_bw = true;
  config.cnt_mem = 1;
  config.mem_nodes = {0};
  config.cpu_nodes = {-1};
  config.cpu_lists = {Node(0, cpus)};
  config.mem_size = mem_size;
  config.iter = 5;
  config.r = 1;
  return config;
}

TEST(BandwidthRunDeath, RefusesASingleProcessor) {
  EXPECT_EXIT(Bandwidth(OneTarget({0}, 128 << 20)).Run(), ::testing::ExitedWithCode(1),
              "at least two processors");
}

TEST(BandwidthRunDeath, RefusesRegionsSmallerThanOneCycleBeforeAnyThreadStarts) {
  // 4 KiB is far below the 256 KiB an R1 cycle reads. In the basic-workload
  // series 256 KiB + 10 bytes is cut to whole lines, enough for R1 but not for
  // the 512 KiB read advance of 3r1w.
  EXPECT_EXIT(Bandwidth(OneTarget({0, 1}, 4096)).Run(), ::testing::ExitedWithCode(1),
              "Memory size per load region is too small: 4096 bytes");
  Configurator all = OneTarget({0, 1}, 256 * 1024 + 10);
  all.do_all_workload = true;
  EXPECT_EXIT(Bandwidth(all).Run(), ::testing::ExitedWithCode(1),
              "too small: 262144 bytes. With read ratio 3, write ratio 1");
}

TEST(BandwidthRunDeath, RefusesAnInterleaveThePagesCannotKeepBeforeAnyMix) {
  // Whatever the free space makes of the regions, a buffer below 1 GiB is one
  // page, wholly on node 0.
  Configurator config = OneTarget({0, 1}, 128 << 20);
  config.no_mem_bind = true;
  config.interleave = {{0, 1}, {63, 1}};
  config.page_size = PageSize::k1G;
  const mivo_test::Captured run = mivo_test::RunCaptured([&] { Bandwidth(config).Run(); });
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("made of 1 GiB pages (--page-size 1g): a page lies wholly on one node, "
                         "so node 0 would hold 100.00 % (weight 1 asks for 50.00 %) and node 63 "
                         "0.00 %"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("Read Ratio"), std::string::npos) << "no mix began";
}

// Processor choice is printed before the sizes are checked; a region too
// small for one cycle then stops the run before any thread starts.
struct ChoiceCase {
  const char* what;
  int32_t bw_mode;
  int32_t n_thread;
  std::vector<cpu_ctx> load_cpus;
  std::string out;  // expected console lines
  std::string err;  // expected thread-count warning, "" = none
};

TEST(BandwidthRun, ChoosesMainThreadAndLoadThreads) {
  const std::vector<cpu_ctx> explicit_list = {cpu_ctx{true, 5, 5, 1}, cpu_ctx{true, 2, 2, 0},
                                              cpu_ctx{true, 3, 3, 0}};
  // clang-format off
  const ChoiceCase cases[] = {
      {"system-wide", 0, -1, {},
       "BW threads cpu-numa_id: 0-1\nBW threads cpu_id: 1-15\nmain thread cpu_id: 0\n", ""},
      {"local, four threads", 1, 4, {},
       "BW threads cpu-numa_id: 1\nBW threads cpu_id: 9-11\nmain thread cpu_id: 8\n", ""},
      {"local, more threads than processors", 1, 20, {},
       "BW threads cpu-numa_id: 1\nBW threads cpu_id: 9-15\nmain thread cpu_id: 8\n",
       "The number of online cpu is less than -j (--thread) argument\n"
       "                Maximum online cpu: 8\n"},
      {"explicit list, sorted", 0, -1, explicit_list,
       "BW threads cpu-numa_id: 0-1\nBW threads cpu_id: 3,5\nmain thread cpu_id: 2\n", ""},
  };
  // clang-format on
  for (const ChoiceCase& c : cases) {
    Configurator config = OneTarget({}, 4096);
    config.cpu_lists = {Node(0, {0, 1, 2, 3, 4, 5, 6, 7}), Node(1, {8, 9, 10, 11, 12, 13, 14, 15})};
    config.cpu_nodes = {1};
    config.bw_mode = c.bw_mode;
    config.n_thread = c.n_thread;
    config.load_cpu_ctxs = c.load_cpus;
    const mivo_test::Captured run = mivo_test::RunCaptured([&] { Bandwidth(config).Run(); });
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.what << "\n" << run.out;
    EXPECT_NE(run.err.find("too small"), std::string::npos) << c.what << "\n" << run.err;
    const bool warned = run.err.find("less than -j") != std::string::npos;
    EXPECT_EQ(warned, !c.err.empty()) << c.what << "\n" << run.err;
    if (warned) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << "\n" << run.err;
    }
  }
}

// A load group whose workers never run, over no memory.
std::unique_ptr<LoadGroup> IdleGroup(size_t n) {
  return std::make_unique<LoadGroup>(Configurator(), TrafficMix(), std::vector<int32_t>(n, 0),
                                     std::vector<void*>(n, nullptr), 0, false);
}

// A bandwidth benchmark whose load workers never run: a fake clock and wait
// drive the sampling, and each wait credits the workers with known bytes.
class DrivenBandwidth : public Bandwidth {
 public:
  // bytes[j] is what worker j moves per sample, times scale[i] in sample i;
  // `mixes` measurements share the scale list in equal runs of samples.
  DrivenBandwidth(std::vector<uint64_t> bytes, std::vector<double> scale, size_t mixes = 1)
      : Bandwidth(Configurator()), group_(IdleGroup(bytes.size())) {
    sink_ = &text_;
    config_.iter = static_cast<int32_t>(scale.size() / mixes);
    n_thread_ = static_cast<int32_t>(bytes.size()) + 1;
    total_bw_.assign(scale.size(), 0.0);
    now_ns_ = [this] { return time_ns_; };
    group_->now_ns = now_ns_;
    // Each wait wakes a second late, so samples lie two seconds apart.
    wait_until_ = [this, bytes, scale](int64_t deadline) {
      time_ns_ = deadline + 1000000000;
      for (size_t j = 0; j < group_->size(); ++j)
        group_->worker(j).total_memory += static_cast<uint64_t>(bytes[j] * scale[sample_]);
      ++sample_;
    };
  }
  void Sample(DisturbanceWatch* watch = nullptr) {
    Bandwidth::Sample(*group_, TrafficMix::Of(config_), sum_bw, max_bw, min_bw, watch);
  }
  // One more mix on the same target, begun as a measurement begins it.
  void SampleNextMix() {
    record_ = BandwidthRecord();
    sum_bw = 0;
    max_bw = 0;
    min_bw = 10000000000.0;
    Sample();
  }
  using Bandwidth::config_;
  using Bandwidth::n_thread_;
  using Bandwidth::record_;
  using Bandwidth::window_sources_;
  LoadGroup& group() { return *group_; }
  using Bandwidth::ReportProtocolAnalyzer;
  using Bandwidth::total_bw_;
  using Bandwidth::used_cpus_;

  double sum_bw = 0, max_bw = 0, min_bw = 10000000000.0;

 private:
  TextReporter text_{0, ""};
  std::unique_ptr<LoadGroup> group_;
  int64_t time_ns_ = 0;
  size_t sample_ = 0;
};

TEST(BandwidthSample, IsTheSumOfAllWorkersInMegabytesPerSecond) {
  // Three workers move 1, 3 and 4 GB per two-second sample: 4000 MB/s in all
  // (MB = 10^6 bytes), scaled per sample; the four warm-up samples are
  // inflated a hundredfold and must not count.
  DrivenBandwidth bench({1000000000, 3000000000, 4000000000}, {100, 100, 100, 100, 1, 1.25, 0.5});
  ::testing::internal::CaptureStdout();
  std::cout << std::fixed << std::setprecision(2);
  bench.Sample();
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::cout << std::defaultfloat << std::setprecision(6);
  EXPECT_EQ(out, "#1: 4000.00 MB/s\n#2: 5000.00 MB/s\n#3: 2000.00 MB/s\n");
  EXPECT_NEAR(bench.sum_bw, 11000.0, 1e-6);
  EXPECT_NEAR(bench.max_bw, 5000.0, 1e-6);
  EXPECT_NEAR(bench.min_bw, 2000.0, 1e-6);
  EXPECT_NEAR(bench.total_bw_[6], 2000.0, 1e-6);
}

TEST(BandwidthSample, EachMixOfTheSeriesCountsOnlyItsOwnBytes) {
  // Two workers move 1 and 3 GB per two-second sample: 2000 MB/s. The first
  // mix runs at 1x, 1.25x and 0.5x after its warm-up, the second at 0.75x, 1x
  // and 1.25x; neither mix's warm-up nor the first mix's figures may reach the second.
  DrivenBandwidth bench({1000000000, 3000000000},
                        {100, 100, 100, 100, 1, 1.25, 0.5, 100, 100, 100, 100, 0.75, 1, 1.25}, 2);
  ::testing::internal::CaptureStdout();
  bench.Sample();
  bench.SampleNextMix();
  ::testing::internal::GetCapturedStdout();
  const std::vector<double> second = bench.record_.samples_mbps;
  ASSERT_EQ(second.size(), 3u);
  EXPECT_DOUBLE_EQ(second[0], 1500.0);
  EXPECT_DOUBLE_EQ(second[1], 2000.0);
  EXPECT_DOUBLE_EQ(second[2], 2500.0);
  EXPECT_DOUBLE_EQ(bench.sum_bw, 6000.0);
  EXPECT_DOUBLE_EQ(bench.min_bw, 1500.0);
  EXPECT_DOUBLE_EQ(bench.max_bw, 2500.0);
  EXPECT_DOUBLE_EQ(bench.record_.average_mbps, 2000.0);
}

struct DisturbedSampleCase {
  const char* name;
  std::vector<double> scale;     // per window, as DrivenBandwidth takes it
  std::vector<bool> disturbed;   // per window: worker 1 waited half of it
  std::vector<double> expected;  // the counted samples, MB/s
  int32_t dropped;
  const char* err;               // what standard error must hold; "" for nothing
  double off_cpu_pct;            // the watched windows' share lost, dropped ones left out
};

// The disturbance watch's scripted clocks: the wall clock and each worker's
// CPU-time clock, which the window sources below advance at a window's end.
int64_t watch_wall = 0;
std::map<pid_t, int64_t> watch_cpu;
int64_t WatchWall() { return watch_wall; }
int64_t WatchCpu(pid_t tid) { return watch_cpu[tid]; }
ThreadTimes WatchRead(pid_t, const std::string&) {
  ThreadTimes t;
  t.valid = true;
  return t;
}

// Two workers move 1 and 3 GB per two-second window (2000 MB/s at scale 1);
// four windows warm up, four count, and at most two are taken again.
TEST(BandwidthSample, DisturbedSamplesAreTakenAgainUpToABound) {
  const std::vector<double> w = {100, 100, 100, 100};
  auto with = [&w](std::vector<double> more) {
    std::vector<double> all = w;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<DisturbedSampleCase> cases = {
      {"QuietRunKeepsEverySample", with({1, 1.25, 0.5, 1}),
       {true, false, false, false, false, false, false, false},  // a warm-up window does not count
       {2000, 2500, 1000, 2000}, 0, "", 0},
      {"OneDisturbedSampleIsReplaced", with({1, 0.1, 1.25, 0.5, 1}),
       {false, false, false, false, false, true, false, false, false},
       {2000, 2500, 1000, 2000}, 1,
       "Memory #0 bandwidth 1R0W: 1 disturbed samples", 0},
      // The third sample (7.5x) has no machine behind it: dropped after the
      // others and taken again in its place.
      {"AnImpossibleSampleIsReplaced", with({1, 1.25, 7.5, 1, 0.75}),
       std::vector<bool>(9, false), {2000, 2500, 1500, 2000}, 1,
       "Memory #0 bandwidth 1R0W: 1 disturbed samples", 0},
      {"ABusyMachineKeepsItsSamplesAndWarns", with({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}),
       std::vector<bool>(10, true), {600, 800, 1000, 1200}, 2,
       "4 more counted when no repeat was left", 50},
  };
  for (const DisturbedSampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenBandwidth bench({1000000000, 3000000000}, c.scale);
    bench.config_.iter = 8;
    bench.config_.r = 1;
    bench.group().worker(0).tid = 101;
    bench.group().worker(1).tid = 102;
    // Each window reads both workers at its start and end, and the clock
    // around them: half a second of wall time, of which worker 102 waited
    // all in a disturbed window.
    size_t reads = 0;
    int64_t clock = 0;
    const std::vector<bool> disturbed = c.disturbed;
    bench.window_sources_ = {[&clock] { return clock += 250000000; },
                             [&reads, disturbed](pid_t tid) {
                               const size_t window = reads / 4;
                               if (reads % 4 == 2) {  // the window's end
                                 watch_wall += 1000000000;
                                 watch_cpu[101] += 1000000000;
                                 watch_cpu[102] += disturbed[window] ? 500000000 : 1000000000;
                               }
                               const bool end = reads++ % 4 >= 2;
                               ThreadTimes t;
                               t.valid = true;
                               t.wait_ns = end && tid == 102 && disturbed[window] ? 500000000 : 0;
                               return t;
                             }};
    watch_wall = 0;
    watch_cpu.clear();
    DisturbanceWatch watch({3, 4}, {WatchWall, WatchRead, "/nonexistent", 100, WatchCpu, "", 0});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    bench.Sample(&watch);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(bench.record_.samples_mbps, c.expected);
    // The figures are the kept samples' alone.
    double sum = 0;
    for (double mbps : c.expected) sum += mbps;
    EXPECT_DOUBLE_EQ(bench.record_.average_mbps, sum / c.expected.size());
    EXPECT_DOUBLE_EQ(bench.record_.max_mbps, *std::max_element(c.expected.begin(), c.expected.end()));
    EXPECT_DOUBLE_EQ(bench.record_.min_mbps, *std::min_element(c.expected.begin(), c.expected.end()));
    const DisturbanceRecord d = watch.Figures();
    EXPECT_EQ(d.wall_ns, 4000000000);  // the four kept windows
    EXPECT_NEAR(d.off_cpu_pct, c.off_cpu_pct, 1e-9);
    EXPECT_EQ(d.disturbed, c.off_cpu_pct > kDisturbanceBoundPct);
    EXPECT_EQ(bench.record_.windows_dropped, c.dropped);
    EXPECT_EQ(bench.record_.windows_repeated, c.dropped);
    EXPECT_EQ(reads, 4 * (8 + static_cast<size_t>(c.dropped)));
    if (*c.err == '\0')
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

TEST(BandwidthProtocolAnalyzer, ReportsEachWorkerAndTheirSum) {
  DrivenBandwidth bench({0, 0}, {});
  bench.used_cpus_ = {0, 3, 12};
  std::unique_ptr<LoadGroup> group = IdleGroup(2);
  group->worker(0).bw = 1234.5;
  group->worker(1).bw = 765.25;
  ::testing::internal::CaptureStdout();
  std::cout << std::fixed << std::setprecision(2);
  bench.ReportProtocolAnalyzer(*group, TrafficMix());
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::cout << std::defaultfloat << std::setprecision(6);
  EXPECT_EQ(out,
            "Thread  3 BW: 1234.50 MB/s\nThread 12 BW: 765.25 MB/s\n\nSum of BW: 1999.75 MB/s\n");
}

}  // namespace
}  // namespace mivo
