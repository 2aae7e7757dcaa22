#include "LoadedLatency.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "TextReporter.h"
#include "common.h"

namespace mivo {
namespace {

using Delays = std::vector<uint32_t>;

// The arguments are processor, core and node. A core number counts within its node, so two
// processors share a core when both core and node agree.
cpu_ctx Cpu(int32_t cpu, int32_t core, int32_t node) { return cpu_ctx{true, cpu, core, node}; }

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

// A private directory, removed with everything in it.
struct TempDir {
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal. If it fails, the path stays empty.
    char name[] = "/tmp/mivo_llXXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// The benchmark with its sample replaced by a model of delay -> bandwidth and
// latency, so the search can be driven without workers.
class ModelLoadedLatency : public LoadedLatency {
 public:
  explicit ModelLoadedLatency(Configurator config) : LoadedLatency(config) {}

  // The search code reaches this override through the virtual call. It notes the delay first, so
  // measured keeps the order of the visits, and then passes the sample to Record as the
  // bookkeeping expects: later steps compare against the results and the highest bandwidth kept
  // there.
  Result Measure(uint32_t delay) override {
    measured.push_back(delay);
    const double lat = latency ? latency(delay) : 100.0;
    // The values are delay, bandwidth, average latency, median, 99th and 99.9th percentile, and
    // overhead. Delay, bandwidth and average latency follow the model; the others are constants.
    const Result sample{static_cast<double>(delay), bandwidth(delay), lat, 90, 300, 900, 7.0};
    Record(sample);
    return sample;
  }

  // Flat by default, so a test that sets no curve sees a search without any bandwidth change. An
  // empty latency function stands for a constant 100 ns.
  std::function<double(uint32_t)> bandwidth = [](uint32_t) { return 10000.0; };
  std::function<double(uint32_t)> latency;
  std::vector<uint32_t> measured;

  using LoadedLatency::bw_mem_size_;
  using LoadedLatency::chk;
  using LoadedLatency::ChooseProcessors;
  using LoadedLatency::config_;
  using LoadedLatency::free_space_;
  using LoadedLatency::id_;
  using LoadedLatency::lat_cpu_;
  using LoadedLatency::lat_mem_size_;
  using LoadedLatency::load_numas_;
  using LoadedLatency::max_bw_;
  using LoadedLatency::n_thread_;
  using LoadedLatency::PrintResult;
  using LoadedLatency::RecursiveLat;
  using LoadedLatency::RefineLatency;
  using LoadedLatency::results_;
  using LoadedLatency::Search;
  using LoadedLatency::SizeBuffers;
  using LoadedLatency::SpinnerProcessors;
  using LoadedLatency::used_cpus_;
  using LoadedLatency::used_cpus_str_;
  using LoadedLatency::used_numas_str_;
  using LoadedLatency::sink_;

  // The result file and its name, as the text reporter makes them of this target.
  void WriteResultFile(const std::string& name) const {
    // The reporter is built at the time of the call, so it sees the verbosity and file name a test
    // has put into config_ after constructing the benchmark.
    TextReporter(config_.verbose, config_.filename).WriteLoadedLatencyFile(MakeRecord(), name);
  }
  std::string ResultFileName(const std::string& stamp) const {
    return TextReporter(config_.verbose, config_.filename).LoadedLatencyFileName(MakeRecord(), stamp);
  }
};

// The real sample on this machine: latency on processor 1, at most one load
// worker on processor 0, small buffers and a short warm-up.
class SampleLoadedLatency : public LoadedLatency {
 public:
  // Fills in what ChooseProcessors and SizeBuffers would otherwise decide. n_thread counts the
  // main thread as well: 1 means no load worker, 2 means one. Both entries of used_cpus_ name
  // processor 0, the first for the main thread and the second for the load worker.
  explicit SampleLoadedLatency(uint32_t n_thread) : LoadedLatency(Configurator()) {
    config_.r = 1;
    n_thread_ = n_thread;
    used_cpus_ = {0, 0};
    lat_cpu_ = Cpu(1, 1, 0);
    lat_mem_size_ = 16 * kMiB;
    bw_mem_size_ = kMiB;
    mem_pool_.assign(n_thread_, nullptr);
    AllocMem(mem_pool_[0], lat_mem_size_, 0);
    // A load worker reads from one region and writes to the one behind it, so its buffer is twice
    // bw_mem_size_. Slot 0 of the pool holds the latency buffer.
    if (n_thread_ > 1) AllocMem(mem_pool_[1], 2 * bw_mem_size_, 0);
  }
  ~SampleLoadedLatency() { ReleaseBuffers(); }

  using LoadedLatency::config_;
  using LoadedLatency::Measure;
  using LoadedLatency::results_;
  using LoadedLatency::warm_up_;
  using LoadedLatency::watch_;
  using LoadedLatency::window_sources_;
  using LoadedLatency::windows_;
};

// Scripted CPU-time clocks for real threads: every thread ran the whole
// time but for what a test takes off them all.
std::atomic<int64_t> taken_ns{0};
int64_t RanAll(pid_t) { return monotonic_ns() - taken_ns.load(); }
int64_t Wall() { return monotonic_ns(); }
ThreadTimes NoFiles(pid_t, const std::string&) {
  ThreadTimes t;
  t.valid = true;
  return t;
}

class LoadedLatencySample : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip comes before the captures begin. TearDown relies on this and returns early for a
    // skipped test, because there is no capture to end.
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs processors 0 and 1";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    // Ends the captures a test has left open, for example after a failed assertion. The flag
    // prevents ending them twice.
    if (!captured_) Captured();
  }
  // Ends the capture: stdout followed by stderr.
  std::string Captured() {
    captured_ = true;
    const std::string err = ::testing::internal::GetCapturedStderr();
    return ::testing::internal::GetCapturedStdout() + err;
  }

 private:
  bool captured_ = false;
};

// No warm-up at all: the latency thread may reach its wait only after the
// release, and must still start.
TEST_F(LoadedLatencySample, UnloadedBandwidthIsTheLatencyTerm) {
  // With one thread there is no load worker, so the bandwidth has to come from the latency thread
  // alone: 64 bytes per hop, or 64000 / latency in MB/s. At 100 ns this would be 640 MB/s.
  SampleLoadedLatency bench(1);
  bench.warm_up_ = std::chrono::milliseconds(0);
  const LoadedLatency::Result sample = bench.Measure(0);
  const std::string out = Captured();
  ASSERT_GT(sample.lat_avg, 0.0);
  // The tolerance is relative to the figure itself, so it absorbs rounding but no extra traffic.
  EXPECT_NEAR(sample.bw_avg, 64000.0 / sample.lat_avg, 1e-9 * sample.bw_avg);
  EXPECT_EQ(bench.results_.size(), 1u);
  // Without a register device the chain turns random with 256-byte slots.
  if (!std::filesystem::exists("/dev/cpu/1/msr")) {
    EXPECT_NE(out.find("Using random access pattern to measure latency.\n"), std::string::npos);
    EXPECT_NE(
        out.find("64 Byte stride is not enough to measure latency so increase to 256 Byte.\n"),
        std::string::npos)
        << out;
  }
}

// The load of each sample as it is made: its mix is what the workers run.
class MixSeenLoadedLatency : public SampleLoadedLatency {
 public:
  using SampleLoadedLatency::SampleLoadedLatency;
  mutable std::vector<TrafficMix> mixes;

 protected:
  std::unique_ptr<LoadGroup> MakeLoadGroup(const TrafficMix& mix) const override {
    mixes.push_back(mix);
    return SampleLoadedLatency::MakeLoadGroup(mix);
  }
};

// However busy the machine, a worker that ran at all moved some bytes, and
// the sample's delay reaches the workers through their mix. That the delay
// throttles a worker is the kernel's, timed in its own processor time
// (LoadWorkerThrottle).
TEST_F(LoadedLatencySample, LoadWorkerAddsTrafficThrottledByDelay) {
  MixSeenLoadedLatency bench(2);
  bench.warm_up_ = std::chrono::milliseconds(50);
  const LoadedLatency::Result fast = bench.Measure(0);
  const LoadedLatency::Result slow = bench.Measure(20000);
  ASSERT_GT(fast.lat_avg, 0.0);
  EXPECT_GT(fast.bw_avg, 64000.0 / fast.lat_avg)
      << "at delay 0 the load worker added nothing to the latency thread's own traffic: "
      << fast.bw_avg << " MB/s at " << fast.lat_avg << " ns";
  ASSERT_EQ(bench.mixes.size(), 2u) << "a load per sample";
  EXPECT_EQ(bench.mixes[0].delay, 0) << "the first sample's workers ran another delay";
  EXPECT_EQ(bench.mixes[1].delay, 20000) << "the second sample's workers ran another delay";
  EXPECT_EQ(slow.delay, 20000.0);
  EXPECT_EQ(bench.config_.bw_delay, -1);  // the delay travels in the mix, not the configuration
  EXPECT_EQ(bench.results_.size(), 2u);
}

struct ProbeWindowCase {
  const char* name;
  std::vector<int64_t> waits;  // wait_ns of each scheduler reading in turn, the last repeated
  int32_t dropped;
  int32_t kept_disturbed;
};

// One load worker: each window reads the worker, then the probe thread at
// its start and its end, then the worker again. Every window takes some
// milliseconds, so a wait of a second is past any bound.
TEST_F(LoadedLatencySample, DisturbedWindowIsTakenAgainWithAFreshProbe) {
  const int64_t s = 1000000000;
  const std::vector<ProbeWindowCase> cases = {
      {"QuietWindowCounts", {0}, 0, 0},
      // The worker waited a second in the first window; the second was quiet.
      {"OneDisturbedWindow", {0, 0, 0, s, s}, 1, 0},
      // The probe waited in the first two windows: the third counts, disturbed too.
      {"EveryWindowDisturbed", {0, 0, s, s, s, s, 2 * s, 2 * s, 2 * s, 2 * s, 3 * s, 3 * s}, 2, 1},
  };
  for (const ProbeWindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    SampleLoadedLatency bench(2);
    bench.warm_up_ = std::chrono::milliseconds(0);
    std::atomic<size_t> reads{0};
    const std::vector<int64_t> waits = c.waits;
    // The windows dropped lost a second of every thread, read at the probe's end.
    taken_ns = 0;
    bench.watch_ = std::make_unique<DisturbanceWatch>(
        std::vector<int32_t>{0, 1},
        DisturbanceWatch::Sources{Wall, NoFiles, "/nonexistent", 100, RanAll, "", 0});
    const size_t dropped = static_cast<size_t>(c.dropped);
    bench.window_sources_.read = [&reads, waits, dropped](pid_t) {
      const size_t n = reads++;
      if (n % 4 == 2 && n / 4 < dropped) taken_ns += 1000000000;
      ThreadTimes t;
      t.valid = true;
      t.wait_ns = waits[std::min(n, waits.size() - 1)];
      return t;
    };
    const LoadedLatency::Result sample = bench.Measure(0);
    EXPECT_GT(sample.lat_avg, 0.0);
    EXPECT_EQ(reads.load(), 4u * (1 + c.dropped));
    EXPECT_EQ(bench.windows_.dropped(), c.dropped);
    EXPECT_EQ(bench.windows_.kept_disturbed(), c.kept_disturbed);
    EXPECT_EQ(bench.results_.size(), 1u);
    // The windows taken again leave nothing in the disturbance.
    const DisturbanceRecord d = bench.watch_->Figures();
    EXPECT_GT(d.wall_ns, 0);
    EXPECT_LT(d.off_cpu_pct, 0.1);
  }
}

// The figure of a sample window: the latency thread's 64 bytes per hop plus
// every load worker's bytes over its own interval, in MB/s.
struct WindowLoadedLatency : LoadedLatency {
  using LoadedLatency::WindowBandwidth;
};

TEST(LoadedLatencyWindow, SumsTheLatencyThreadAndEveryLoadWorker) {
  TrafficMix mix;
  mix.read = 1;
  // The group is never launched, so null buffers and a region size of 0 are enough. The counters
  // are raised by hand and the clock is replaced, which makes the rates exact.
  LoadGroup group(Configurator(), mix, {0, 0, 0}, {nullptr, nullptr, nullptr}, 0, false);
  int64_t now = 1000000000;
  group.now_ns = [&now] { return now; };
  // Marks the start of the interval at 1 s. It has to precede the additions, because bytes counted
  // before the mark do not belong to the window.
  group.MarkWindow();
  group.worker(0).total_memory += 1000000000;
  group.worker(1).total_memory += 3000000000;
  group.worker(2).total_memory += 6000000000;
  now = 3000000000;
  // 64e9 / 100 ns = 640 MB/s; the workers 500, 1500 and 3000 MB/s over 2 s.
  EXPECT_DOUBLE_EQ(WindowLoadedLatency::WindowBandwidth(group, 100.0), 5640.0);
  // A latency of 0 drops the latency thread's term instead of dividing by it; the sum of the three
  // workers remains.
  EXPECT_DOUBLE_EQ(WindowLoadedLatency::WindowBandwidth(group, 0.0), 5000.0);
}

class LoadedLatencySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    // Three threads mean two load workers. With a single thread Search would stop after one sample
    // and there would be no sweep to observe.
    bench.n_thread_ = 3;
  }
  void TearDown() override { ::testing::internal::GetCapturedStdout(); }
  ModelLoadedLatency bench{Configurator()};
};

TEST_F(LoadedLatencySearch, WithoutLoadWorkersOneSampleIsTaken) {
  bench.n_thread_ = 1;
  // The curve would look like a steep change at delays such as 4 and 12. Without load workers such
  // a change is mere noise, so the search must not follow it.
  bench.bandwidth = [](uint32_t delay) { return delay % 8 ? 5000.0 : 10000.0; };  // noise
  bench.Search();
  EXPECT_EQ(bench.measured, Delays({0}));
}

TEST_F(LoadedLatencySearch, ConfiguredDelayTakesOneSample) {
  // A configured delay replaces the sweep; -1 is the value that leaves the sweep on.
  bench.config_.bw_delay = 300;
  bench.Search();
  EXPECT_EQ(bench.measured, Delays({300}));
}

// Flat bandwidth doubles the step after every sample up to 16384 and runs to 200000.
TEST_F(LoadedLatencySearch, FlatBandwidthDoublesStepUntilEnd) {
  bench.Search();
  // The steps 4, 8, 16 up to 8192 add up to 16380. From there the step stays at 16384, and the
  // last delay below 200000 is 32764 + 10 x 16384 = 196604.
  Delays expected = {0, 4, 12, 28, 60, 124, 252, 508, 1020, 2044, 4092, 8188, 16380};
  for (uint32_t delay = 32764; delay < 200000; delay += 16384) expected.push_back(delay);
  EXPECT_EQ(bench.measured, expected);
}

// A 20 % drop between 60 and 124 is bisected down to a width below 4, and the
// search then goes on from 124 with the same step.
TEST_F(LoadedLatencySearch, StrongChangeIsBisected) {
  // The halving goes 92 (high), 108 (low), 100 (low), 96 (high), 98, which leaves 98 to 100, a
  // width of 2. The sweep resumes at 124 + 64 = 188: the step that met the change is kept, not
  // doubled.
  bench.bandwidth = [](uint32_t delay) { return delay < 100 ? 10000.0 : 8000.0; };
  bench.Search();
  const Delays head(bench.measured.begin(), bench.measured.begin() + 12);
  EXPECT_EQ(head, Delays({0, 4, 12, 28, 60, 124, 92, 108, 100, 96, 98, 188}));
}

// At the first step nothing is bisected; the step stays 4 until bandwidth settles.
TEST_F(LoadedLatencySearch, ChangeAtFirstStepIsNotBisected) {
  // The drop from 0 to 4 is as strong as the one in the test above, yet 8 follows directly. The
  // samples at 4 and 8 agree, so the step doubles to 8 and then to 16, giving 16 and 32.
  bench.bandwidth = [](uint32_t delay) { return delay < 4 ? 10000.0 : 8000.0; };
  bench.Search();
  const Delays head(bench.measured.begin(), bench.measured.begin() + 5);
  EXPECT_EQ(head, Delays({0, 4, 8, 16, 32}));
}

// A sample below 5 % of the highest bandwidth ends the search after its bisection.
TEST_F(LoadedLatencySearch, StopsBelowFivePercentOfHighest) {
  // 400 is 4 % of 10000, so the sample at 1020 is the last of the sweep. The change is still
  // bisected between 508 and 1020, which gives the eight delays after it.
  bench.bandwidth = [](uint32_t delay) { return delay < 1000 ? 10000.0 : 400.0; };
  bench.Search();
  EXPECT_EQ(bench.measured, Delays({0, 4, 12, 28, 60, 124, 252, 508, 1020, 764, 892, 956, 988, 1004,
                                    996, 1000, 998}));
}

TEST_F(LoadedLatencySearch, SamplesAreKeptAndHighestBandwidthTracked) {
  // The peak lies at a single delay in the middle, so neither the first nor the last sample can
  // supply the maximum.
  bench.bandwidth = [](uint32_t delay) { return delay == 12 ? 12000.0 : 10000.0; };
  bench.config_.bw_delay = -1;
  bench.Search();
  EXPECT_EQ(bench.results_.size(), bench.measured.size());
  EXPECT_DOUBLE_EQ(bench.max_bw_, 12000.0);
}

// A latency curve with the delays RecursiveLat should visit, in order, and the value of chk
// afterwards, which is true once a sample has fallen inside the window.
struct WindowCase {
  std::string name;
  std::function<double(uint32_t)> latency;
  std::vector<uint32_t> measured;
  bool chk;
};
// Makes GoogleTest show the case name in its messages instead of the raw bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class RecursiveLatWindows : public ::testing::TestWithParam<WindowCase> {};

// Refining (0, 64) with the window 30..70 of a 100 ns reference latency.
TEST_P(RecursiveLatWindows, VisitsExpectedDelays) {
  ::testing::internal::CaptureStdout();
  ModelLoadedLatency bench{Configurator()};
  bench.latency = GetParam().latency;
  // The first sample is the midpoint, 32. The bounds 0 and 64 themselves are not measured.
  bench.RecursiveLat(0, 64, 30.0, 70.0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bench.measured, GetParam().measured);
  EXPECT_EQ(bench.chk, GetParam().chk);
}

// A miss above the window sends the search to the right half, one below it to the left. In the
// second case 32 gives 10 ns (left), 16 gives 100 ns (right), 24 and 20 give 10 ns (left) and 18
// gives 100 ns, leaving 18 to 20. In the third case the window shrinks from 30..70 to 15..35 and
// then to 7.5..17.5, and the 100 ns at 8 end it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecursiveLatWindows,
    ::testing::Values(
        // 50 ns at 32 is a hit; the left half's window becomes 15..35, 16 misses and ends it.
        WindowCase{"HitThenMiss",
                   [](uint32_t d) { return d < 10 ? 100.0 : (d < 40 ? 50.0 : 10.0); },
                   {32, 16},
                   true},
        // Misses walk toward the drop at 20 until the interval is narrower than 4.
        WindowCase{"MissesFollowTheDrop",
                   [](uint32_t d) { return d < 20 ? 100.0 : 10.0; },
                   {32, 16, 24, 20, 18},
                   false},
        // Hits keep halving leftwards with windows relative to the newest hit.
        WindowCase{"HitsNarrowLeft",
                   [](uint32_t d) { return d >= 32 ? 50.0 : (d >= 16 ? 25.0 : 100.0); },
                   {32, 16, 8},
                   true}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

// chk is cleared once per pass: a hit in the first steep gap makes the first
// miss of the second gap end its refinement at once.
TEST_F(LoadedLatencySearch, RefinementStopsLaterGapAfterEarlierHit) {
  // The gaps 200 to 80 ns and 60 to 20 ns are steep and get refined; 80 to 60 ns is not.
  const std::vector<std::pair<uint32_t, double>> samples = {
      {0, 200.0}, {100, 80.0}, {200, 60.0}, {300, 20.0}};
  for (const auto& [delay, lat] : samples)
    bench.results_.push_back({static_cast<double>(delay), 1000.0, lat, 0, 0, 0, 0.0});
  // In the first gap the window is 60..140, so 100 ns at 50 is a hit. The next window is 30..70,
  // and 150 ns at 25 misses it. In the gap from 200 to 300 the window is 18..42, so 50 ns at 250
  // is a miss; with chk still set the search stops there instead of trying 275.
  bench.latency = [](uint32_t d) { return d == 50 ? 100.0 : (d == 25 ? 150.0 : 50.0); };
  bench.RefineLatency();
  EXPECT_EQ(bench.measured, Delays({50, 25, 250}));
  // Four samples given plus three measured: refinement appends to the results and does not replace
  // them.
  EXPECT_EQ(bench.results_.size(), 7u);
}

class LoadedLatencyReport : public ::testing::Test {
 protected:
  LoadedLatencyReport() {
    // Processor 2 is the main thread and 8 and 9 carry the load, which is why the two strings
    // below name only 8-9 and node 1. ChooseProcessors does not run in this fixture, so the fields
    // have to agree with each other by hand.
    bench.used_cpus_ = {2, 8, 9};
    bench.used_cpus_str_ = "8-9";
    bench.used_numas_str_ = "1";
    bench.lat_cpu_ = Cpu(1, 1, 0);
    bench.n_thread_ = 3;
    bench.bw_mem_size_ = 512 * kMiB;
    bench.config_.r = 2;
    bench.config_.w = 1;
    bench.config_.mem_type = SYSMEM;
    bench.config_.no_mem_bind = false;
    bench.config_.mem_nodes = {1};
    // Delay 8 is stored after 12, as a bisection would leave it, so the report has something to
    // sort. Bandwidth falls by 100 MB/s per unit of delay, and the shares are relative to the 8000
    // set below.
    for (double delay : {0.0, 4.0, 12.0, 8.0})
      bench.results_.push_back({delay, 8000.0 - delay * 100, 150.4, 140, 300, 900, 12.6});
    bench.max_bw_ = 8000.0;
  }
  std::string Report() {
    TextReporter text(bench.config_.verbose, bench.config_.filename);
    // The sink points at a local reporter, so it is cleared again before this function returns and
    // the reporter goes out of scope.
    bench.sink_ = &text;
    ::testing::internal::CaptureStdout();
    bench.PrintResult();
    bench.sink_ = nullptr;
    return ::testing::internal::GetCapturedStdout();
  }
  ModelLoadedLatency bench{Configurator()};
};

TEST_F(LoadedLatencyReport, ConsoleBlockSortedByDelayWithShares) {
  bench.config_.verbose = 0;
  const std::string out = Report();
  // The heading with its two line breaks is 15 characters long; the same offset is used below to
  // find the first block.
  EXPECT_EQ(out.substr(0, 15), "\nFinal Results\n");
  const std::string expected_first =
      "Delay: 0\nBandwidth: 8000.00 MB/s (100.00 %) \nLatency: \n"
      "    Avg.  : 150 ns\n    Median: 140 ns\n    99th  : 300 ns\n    99.9th: 900 ns\n";
  // The average of 150.4 ns appears as 150: latencies are printed without decimals, bandwidth with
  // two.
  EXPECT_EQ(out.substr(15, expected_first.size()), expected_first);
  std::vector<size_t> at;
  for (const char* delay : {"Delay: 0\n", "Delay: 4\n", "Delay: 8\n", "Delay: 12\n"})
    at.push_back(out.find(delay));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << out;
  // Delay 8 has 8000 - 8 x 100 = 7200 MB/s, which is 90 % of the highest bandwidth.
  EXPECT_NE(out.find("Bandwidth: 7200.00 MB/s (90.00 %) \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("overhead"), std::string::npos);
}

TEST_F(LoadedLatencyReport, OverheadLineOnlyAtDebugLevel) {
  bench.config_.verbose = 2;
  TempDir dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  // At this verbosity PrintResult also writes a result file under a relative name. The working
  // directory belongs to the whole process, so it is switched back before the checks and before
  // the temporary directory is removed.
  std::filesystem::current_path(dir.path);
  const std::string out = Report();
  std::filesystem::current_path(cwd);
  // The overhead of 12.6 is rounded to 13 and closes the block, directly before the next delay.
  EXPECT_NE(out.find("    99.9th: 900 ns\noverhead: 13 ns\nDelay: 4\n"), std::string::npos) << out;
  // The result file lands in the working directory.
  EXPECT_FALSE(std::filesystem::is_empty(dir.path));
}

TEST_F(LoadedLatencyReport, ResultFileHasHeaderAndFixedBlocks) {
  bench.config_.verbose = 2;
  bench.config_.do_partial = false;
  TempDir dir;
  const std::string path = dir.path + "/result.txt";
  std::stable_sort(bench.results_.begin(), bench.results_.end(),
                   [](const auto& a, const auto& b) { return a.delay < b.delay; });
  const mode_t umask_before = umask(027);
  bench.WriteResultFile(path);
  umask(umask_before);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the umask applies, and nothing widens it";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string expected_head =
      "Loaded-Latency\nUsing Full Instruction\n\n"
      "memory size (for latency)  : 2048MiB\n"
      "memory size (for bandwidth): 512MiB/thread\n"
      "chunk size : 16 Byte\n"
      "stride size: 64 Byte\n"
      "latency thread cpu-numa_id: 0\n"
      "latency thread cpu_id : 1\n"
      "BW threads cpu-numa_id: 1\n"
      "BW threads cpu_id: 8-9\n"
      "main thread cpu_id: 2\n"
      "mem-numa_id: 1\n"
      "the number of BW threads: 2\n"
      "\nRead Ratio: 2\nWrite Ratio: 1\n"
      "\nResults\n"
      "Delay: 0\nBandwidth: 8000.00 MB/s (100.00 %) \nLatency: \n"
      "    Avg.  : 150 ns\n    Median: 140 ns\n    99th  : 300 ns\n    99.9th: 900 ns\n"
      "overhead: 13 ns\n\nDelay: 4\n";
  EXPECT_EQ(text.str().substr(0, expected_head.size()), expected_head);
}

TEST_F(LoadedLatencyReport, ResultFileNamesAWidthOtherThan128AfterTheRatios) {
  bench.config_.non_temp_write = true;
  bench.config_.width = 512;
  TempDir dir;
  const std::string path = dir.path + "/result.txt";
  bench.WriteResultFile(path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The match starts at the ratios and ends at the results heading, so it also fixes the order of
  // the two optional lines and the absence of anything between them.
  EXPECT_NE(text.str().find("\nRead Ratio: 2\nWrite Ratio: 1\nUsing non-temporal write\n"
                            "Vector width: 512 bit\n\nResults\n"),
            std::string::npos)
      << text.str();
}

TEST_F(LoadedLatencyReport, UnopenableFileIsSkippedSilently) {
  ::testing::internal::CaptureStderr();
  bench.WriteResultFile("/nonexistent-dir/result.txt");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The inputs that shape a result file name. An empty filename gives the prefix
// mem<id>_loaded-lat_result_; a given one replaces this prefix completely, so the id no longer
// appears.
struct NameCase {
  std::string filename;
  uint32_t id;
  int32_t r;
  int32_t w;
  bool non_temp;
  std::string expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.expected; }

class ResultFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResultFileNames, FollowTargetAndMix) {
  ModelLoadedLatency bench{Configurator()};
  bench.config_.filename = GetParam().filename;
  bench.id_ = GetParam().id;
  bench.config_.r = GetParam().r;
  bench.config_.w = GetParam().w;
  bench.config_.non_temp_write = GetParam().non_temp;
  // The time stamp is passed in as text, which keeps the expected names constant.
  EXPECT_EQ(bench.ResultFileName("2024-3-7-9-5-30"), GetParam().expected);
}

// A ratio of 0 is left out of the name, as in 1r and 1wn. The n for non-temporal stores belongs to
// the write part, so the 1:0 mix shows none although the flag is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultFileNames,
    ::testing::Values(NameCase{"", 0, 2, 1, true,
                               "mem0_loaded-lat_result_2r1wn_2024-3-7-9-5-30.txt"},
                      NameCase{"", 3, 1, 0, true, "mem3_loaded-lat_result_1r_2024-3-7-9-5-30.txt"},
                      NameCase{"", 0, 0, 1, true, "mem0_loaded-lat_result_1wn_2024-3-7-9-5-30.txt"},
                      // -o stores the name with one "_"; this report adds none after it.
                      NameCase{"run_", 1, 2, 1, false, "run_2r1w_2024-3-7-9-5-30.txt"}));

// cpu_lists holds one list per node. load_cpus is an explicit choice of processors, empty for
// none, and an n_thread of -1 sets no limit. In used_cpus the first entry is the main thread and
// the rest carry load; numas_str covers the load processors only.
struct ProcessorCase {
  std::string name;
  std::vector<std::vector<cpu_ctx>> cpu_lists;
  cpu_ctx lat_cpu;
  std::vector<cpu_ctx> load_cpus;
  int32_t n_thread;
  int32_t bw_mode;
  std::vector<int32_t> cpu_nodes;
  std::vector<int> used_cpus;
  std::string numas_str;
  std::string warning;  // empty: no warning expected
};
void PrintTo(const ProcessorCase& c, std::ostream* os) { *os << c.name; }

class ProcessorChoice : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(ProcessorChoice, KeepsSortsAndSplitsProcessors) {
  const ProcessorCase& c = GetParam();
  ModelLoadedLatency bench{Configurator()};
  bench.config_.cpu_lists = c.cpu_lists;
  bench.config_.load_cpu_ctxs = c.load_cpus;
  bench.config_.n_thread = c.n_thread;
  bench.config_.bw_mode = c.bw_mode;
  bench.config_.cpu_nodes = c.cpu_nodes;
  bench.lat_cpu_ = c.lat_cpu;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bench.ChooseProcessors();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bench.used_cpus_, c.used_cpus);
  // The thread count is taken from the processors that were kept, main thread included, and not
  // from the number requested.
  EXPECT_EQ(bench.n_thread_, c.used_cpus.size());
  EXPECT_EQ(bench.used_numas_str_, c.numas_str);
  if (c.warning.empty())
    EXPECT_EQ(err, "");
  else
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
}

// Processors 0 and 3 share core 0 of node 0. Processor 8 also has core 0, but on node 1, so it is
// a different core.
const std::vector<std::vector<cpu_ctx>> kTwoNodes = {
    {Cpu(0, 0, 0), Cpu(1, 1, 0), Cpu(2, 2, 0), Cpu(3, 0, 0)},
    {Cpu(8, 0, 1), Cpu(9, 1, 1), Cpu(10, 2, 1)}};

// In MoreThreadsThanCandidates the local mode limits the choice to node 0. Processor 0 measures
// and 3 shares its core, so 1 and 2 remain of the four requested and the warning gives 2 as the
// maximum. In OnlyMainThreadLeft there is no load processor at all, so the node string is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorChoice,
    ::testing::Values(
        // -j keeps the first three given (8, 9, 2); the main thread takes the lowest.
        ProcessorCase{"LoadListCutThenSorted",
                      kTwoNodes,
                      Cpu(1, 1, 0),
                      {Cpu(8, 0, 1), Cpu(9, 1, 1), Cpu(2, 2, 0), Cpu(3, 0, 0)},
                      3,
                      0,
                      {0},
                      {2, 8, 9},
                      "1",
                      ""},
        ProcessorCase{"MoreThreadsThanCandidates",
                      kTwoNodes,
                      Cpu(0, 0, 0),
                      {},
                      4,
                      1,
                      {0},
                      {1, 2},
                      "0",
                      "                Maximum online cpu: 2\n"},
        // Processor 3 shares the latency processor's core.
        ProcessorCase{"SystemWideSkipsLatencyCore",
                      {kTwoNodes[0]},
                      Cpu(0, 0, 0),
                      {},
                      -1,
                      0,
                      {-1},
                      {1, 2},
                      "0",
                      ""},
        // Local mode without a bound node takes the memory target's processor node.
        ProcessorCase{
            "LocalModeUsesTargetsNode", kTwoNodes, Cpu(8, 0, 1), {}, -1, 1, {1}, {9, 10}, "1", ""},
        // Two processors, one of them measuring: the main thread alone, no load.
        ProcessorCase{"OnlyMainThreadLeft",
                      {{Cpu(0, 0, 0), Cpu(1, 1, 0)}},
                      Cpu(1, 1, 0),
                      {},
                      -1,
                      0,
                      {-1},
                      {0},
                      "",
                      "latency is measured without load"}),
    [](const ::testing::TestParamInfo<ProcessorCase>& info) { return info.param.name; });

// Local mode with neither -C nor a known node: the memory target's node is
// found by the latency probe first, never taken from index -1.
TEST(ProcessorChoiceProbe, LocalModeResolvesUnknownNode) {
  ModelLoadedLatency bench{Configurator()};
  // Both processors are on node 0, so the probe has one possible answer whatever latencies it
  // measures.
  bench.config_.cpu_lists = {{Cpu(0, 0, 0), Cpu(1, 1, 0)}};
  bench.config_.bw_mode = 1;
  bench.config_.cpu_nodes = {-1};
  bench.free_space_ = 8 * kMiB;  // keeps the probe quick
  bench.lat_cpu_ = Cpu(1, 1, 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bench.ChooseProcessors();
  ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("===== Find Local CPU node ====="), std::string::npos) << out;
  // The node found is written back into the configuration. Processor 1 measures, which leaves 0
  // for the main thread.
  EXPECT_EQ(bench.config_.cpu_nodes[0], 0);
  EXPECT_EQ(bench.used_cpus_, std::vector<int>({0}));
}

TEST(ProcessorChoiceDeath, NoProcessorBesidesLatencyCore) {
  ModelLoadedLatency bench{Configurator()};
  // Processor 1 is online but shares core 0 with the latency processor, so it is excluded and not
  // even the main thread has a place.
  bench.config_.cpu_lists = {{Cpu(0, 0, 0), Cpu(1, 0, 0)}};
  bench.config_.cpu_nodes = {-1};
  bench.lat_cpu_ = Cpu(0, 0, 0);
  EXPECT_EXIT(bench.ChooseProcessors(), ::testing::ExitedWithCode(1),
              "No processor is left for the load threads besides the latency processor.");
}

// used_cpus and load_numas are what ChooseProcessors would have left behind; spinners lists the
// expected processors in node order, at most one per node.
struct SpinnerCase {
  std::string name;
  std::vector<std::vector<cpu_ctx>> cpu_lists;
  cpu_ctx lat_cpu;
  std::vector<int> used_cpus;
  std::vector<int> load_numas;
  std::vector<int32_t> spinners;
};
void PrintTo(const SpinnerCase& c, std::ostream* os) { *os << c.name; }

class Spinners : public ::testing::TestWithParam<SpinnerCase> {};

TEST_P(Spinners, StayOffProcessorsInUse) {
  ModelLoadedLatency bench{Configurator()};
  bench.config_.cpu_lists = GetParam().cpu_lists;
  bench.lat_cpu_ = GetParam().lat_cpu;
  bench.used_cpus_ = GetParam().used_cpus;
  bench.load_numas_ = GetParam().load_numas;
  EXPECT_EQ(bench.SpinnerProcessors(), GetParam().spinners);
}

// Two cores per node, so a node whose first processor is taken by the latency thread still has a
// second one to offer.
const std::vector<std::vector<cpu_ctx>> kFourNodes = {{Cpu(0, 0, 0), Cpu(1, 1, 0)},
                                                      {Cpu(2, 0, 1), Cpu(3, 1, 1)},
                                                      {Cpu(4, 0, 2), Cpu(5, 1, 2)},
                                                      {Cpu(6, 0, 3), Cpu(7, 1, 3)}};

// With load on node 2, node 0 offers processor 1 because 0 measures, node 1 offers 2, node 2 is
// busy with load and node 3 lies above it: {1, 2}. In NodeFullyBusy the sole processor of node 0
// measures and both of node 1 are in use, so the list is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Spinners,
    ::testing::Values(
        // Nodes above the highest load node stay without spinner.
        SpinnerCase{"IdleNodesBelowLoad", kFourNodes, Cpu(0, 0, 0), {4, 5}, {2}, {1, 2}},
        // The latency processor's node gets its spinner on another core.
        SpinnerCase{"NotOnLatencyCore", kFourNodes, Cpu(0, 0, 0), {6, 7}, {3}, {1, 2, 4}},
        // No load worker: every node may spin where a processor is free.
        SpinnerCase{"NoLoadNodes",
                    {{Cpu(0, 0, 0), Cpu(1, 1, 0)}, {Cpu(2, 0, 1)}},
                    Cpu(1, 1, 0),
                    {0},
                    {},
                    {2}},
        SpinnerCase{"NodeFullyBusy",
                    {{Cpu(0, 0, 0)}, {Cpu(2, 0, 1), Cpu(3, 1, 1)}},
                    Cpu(0, 0, 0),
                    {2, 3},
                    {1},
                    {}}),
    [](const ::testing::TestParamInfo<SpinnerCase>& info) { return info.param.name; });

// mem_size is the requested region size per load worker, -1 for automatic. The two expected sizes
// are the latency buffer and one region; a load worker takes two such regions, one to read and one
// to write.
struct SizeCase {
  std::string name;
  int64_t free_space;
  uint32_t n_thread;
  int64_t mem_size;
  bool no_mem_bind;
  int32_t r;
  int32_t w;
  bool non_temp;
  int64_t lat_mem_size;
  int64_t bw_mem_size;
  std::string warning;  // on either stream; empty: none
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class BufferSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BufferSizes, SplitFreeSpace) {
  const SizeCase& c = GetParam();
  ModelLoadedLatency bench{Configurator()};
  bench.free_space_ = c.free_space;
  bench.n_thread_ = c.n_thread;
  bench.bw_mem_size_ = c.mem_size;
  bench.config_.no_mem_bind = c.no_mem_bind;
  bench.config_.r = c.r;
  bench.config_.w = c.w;
  bench.config_.non_temp_write = c.non_temp;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bench.SizeBuffers();
  // Joins both streams, so the case table need not say on which of them a warning is printed.
  const std::string out =
      ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bench.lat_mem_size_, c.lat_mem_size);
  EXPECT_EQ(bench.bw_mem_size_, c.bw_mem_size);
  if (c.warning.empty())
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  else
    EXPECT_NE(out.find(c.warning), std::string::npos) << out;
}

// With 10 GiB and four load workers, 2 GiB go to latency and the other 8 GiB are split into 4 x 2
// regions of 1 GiB. In the second case 340 MiB plus four regions of 170 MiB make 1020 of the 1024
// MiB. Four workers with regions of 4 GiB would need 32 GiB, so the size is chosen automatically.
// Without binding, the given size is not checked against free space. The last case drops 36 of the
// extra 100 bytes to end on a whole line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferSizes,
    ::testing::Values(
        SizeCase{"AutoFromTenGiB", 10 * kGiB, 5, -1, false, 1, 0, false, 2 * kGiB, kGiB, ""},
        // 1 GiB over three threads: 340 MiB for latency, 2 MiB-aligned both.
        SizeCase{"SmallFreeSplitsLatencyToo", kGiB, 3, -1, false, 1, 0, false, 170 * 2 * kMiB,
                 85 * 2 * kMiB, "Total memory is larger than free space."},
        SizeCase{"OversizedFallsBackToAuto", 10 * kGiB, 5, 4 * kGiB, false, 1, 0, false, 2 * kGiB,
                 kGiB, "Total memory is larger than free space."},
        SizeCase{"UnboundKeepsGivenSize", 4 * kGiB, 5, 4 * kGiB, true, 1, 0, false, 2 * kGiB,
                 4 * kGiB, ""},
        SizeCase{"NoLoadWorkerNoDivision", kGiB, 1, -1, false, 1, 0, false, kGiB, 0,
                 "Total memory is larger than free space."},
        SizeCase{"RegionCutToWholeLines", 4 * kGiB, 2, kMiB + 100, true, 1, 0, false, 2 * kGiB,
                 kMiB + 64, ""}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// Three read streams advance 768 KiB per cycle: 100000 bytes (cut to whole
// lines) cannot hold one.
TEST(BufferSizesDeath, RegionBelowOneCycleIsRefused) {
  ModelLoadedLatency bench{Configurator()};
  bench.free_space_ = 4 * kGiB;
  bench.n_thread_ = 2;
  // 100000 / 64 is 1562.5, so the size is cut to 1562 x 64 = 99968 bytes before the check. The
  // message therefore shows the cut size and not the one requested.
  bench.bw_mem_size_ = 100000;
  bench.config_.r = 3;
  bench.config_.w = 1;
  bench.config_.non_temp_write = true;
  EXPECT_EXIT(bench.SizeBuffers(), ::testing::ExitedWithCode(1),
              "Memory size per load region is too small: 99968 bytes");
}

}  // namespace
}  // namespace mivo
