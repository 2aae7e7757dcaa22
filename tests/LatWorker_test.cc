#include "LatWorker.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <thread>

#include "SweepChain.h"
#include "TextReporter.h"
#include "asm_code.h"
#include "test_support.h"

namespace mivo {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Configurator MakeConfig(int64_t mem_size) {
  Configurator config;
  config.mem_size = mem_size;
  config.stride = 64;
  config.iter = 2;
  config.delay = 100;
  config.chunk_size = CHUNK_128b;
  config.cpu_freq = 1e9;  // one tick is one nanosecond
  config.clock_overhead = 20.5;
  config.mem_type = SYSMEM;
  config.no_mem_bind = false;
  config.mem_nodes = {0};
  config.lat_cpu_ctx = {true, 1, 1, 0};
  return config;
}

// An anonymous buffer that is only touched where a test writes or flushes it.
class Mapping {
 public:
  explicit Mapping(int64_t size) : size_(size) {
    mem_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                -1, 0);
  }
  ~Mapping() { munmap(mem_, size_); }
  void* mem() const { return mem_; }

 private:
  void* mem_;
  int64_t size_;
};

struct CountCase {
  int32_t iter;
  bool is_loaded_lat;
  uint64_t entry;
  uint64_t none_qos_entry;
  uint32_t expected_iter;
};

TEST(LatWorkerInit, DerivesHopCountsAndPasses) {
  // 64 MiB at stride 64: 1,048,576 slots.
  const CountCase cases[] = {
      {2, false, 1048576, 20000000, 29},   // 1 timed pass is too few samples: raised
      {30, false, 1048576, 20000000, 30},  // 29 passes give 30,408,704 samples: kept
      {2, true, 1250000, 1250000, 2},      // loaded mode: one pass of the untimed length / 16
  };
  Mapping mapping(64 << 20);
  for (const CountCase& c : cases) {
    SCOPED_TRACE("iter " + std::to_string(c.iter) + (c.is_loaded_lat ? " loaded" : ""));
    Configurator config = MakeConfig(64 << 20);
    config.iter = c.iter;
    LatWorker worker(config);
    worker.SetMem(mapping.mem());
    worker.InitParameter(NONE, 0, 0, c.is_loaded_lat);
    EXPECT_EQ(worker.entry_, c.entry);
    EXPECT_EQ(worker.none_qos_entry_, c.none_qos_entry);
    EXPECT_EQ(worker.iter_, c.expected_iter);
  }
}

TEST(LatWorkerInit, RebuildsTheChainInfoEachTime) {
  Mapping mapping(1 << 20);
  LatWorker worker(MakeConfig(1 << 20));
  worker.SetMem(mapping.mem());
  worker.InitParameter(SEQUENTIAL, 0, 1, false);
  worker.InitParameter(SEQUENTIAL, 3, 1, false);
  EXPECT_EQ(worker.info_str_, "(Sequential)");

  LatWorker quiet(MakeConfig(1 << 20));
  quiet.SetMem(mapping.mem());
  quiet.InitParameter(RANDOM, 2, 0, false);
  EXPECT_EQ(quiet.info_str_, "(Random)");
}

// The engine hands the chain in; the worker's configuration copy stays as built.
TEST(LatWorkerInit, BuildsTheChainTheHandedSettingsName) {
  Mapping mapping(1 << 20);
  LatWorker worker(MakeConfig(100));  // too small for a chain: the settings must win
  ChaseSettings chase = ChaseSettings::Of(worker.config_, MemoryTarget{});
  chase.buffer_bytes = 1 << 20;
  chase.stride = 256;
  chase.iterations = 30;
  worker.SetChase(chase);
  worker.SetMem(mapping.mem());
  worker.InitParameter(SEQUENTIAL, 0, 0, false);
  EXPECT_EQ(worker.entry_, 4096u);
  EXPECT_EQ(worker.iter_, 7325u);  // 29 passes of 4096 hops are too few samples: raised
  EXPECT_EQ(worker.config_.mem_size, 100);
  EXPECT_EQ(worker.config_.stride, 64);
}

TEST(LatWorkerInitDeath, RejectsABufferOfFewerThanTwoSlots) {
  Mapping mapping(4096);
  Configurator config = MakeConfig(100);
  LatWorker worker(config);
  worker.SetMem(mapping.mem());
  EXPECT_EXIT(worker.InitParameter(SEQUENTIAL, 0, 0, false), ::testing::ExitedWithCode(1),
              "at least two slots");
}

TEST(LatWorkerSimple, AveragesOverAllHops) {
  Mapping mapping(64 << 10);
  LatWorker worker(MakeConfig(64 << 10));
  worker.SetMem(mapping.mem());
  worker.InitParameter(RANDOM, 0, 0, false);
  worker.Simple();
  EXPECT_GT(worker.result_.avg, 0.0);
  EXPECT_LT(worker.result_.avg, 1000.0);
}

// A clock that moves on by the next step at every reading after the first
// and counts its readings.
struct StepClock {
  std::vector<int64_t> steps;
  size_t readings = 0;
  int64_t now = 0;
  int64_t Read() {
    if (readings > 0 && readings - 1 < steps.size()) now += steps[readings - 1];
    ++readings;
    return now;
  }
};

struct BurstBlockCase {
  const char* name;
  uint64_t hops;               // the untimed phase
  std::vector<int64_t> steps;  // ns of each block, the length-finding ones first
  double expected_ns;
};

// The burst average is the median of the blocks' latencies: a block that holds
// a stall (here 3 ms off the processor) is dropped, where the whole phase's
// mean counted every stalled microsecond as latency.
TEST(LatWorkerBurst, AverageIsTheMedianOfItsBlocks) {
  const int64_t q = 256 * 200;  // a quiet block of 256 hops at 200 ns
  const int64_t stalled = q + 3000000;
  const std::vector<BurstBlockCase> cases = {
      // 51.2 us is long enough: 20 blocks of 256 follow, 6 of them stalled
      // (whole-phase mean: 200 + 6 * 3e6 / 5376 = 3548 ns).
      {"StallsInAMinorityOfBlocks",
       256 * 21,
       {q, q, stalled, q, q, stalled, q, q, q, stalled, q, q, q, stalled, q, q, stalled, q, q,
        stalled, q},
       200.0},
      // Blocks of 190..209 ns: the middle two are 199 and 200.
      {"QuietBlocksGiveTheirMiddle",
       256 * 21,
       {q,         256 * 209, 256 * 190, 256 * 208, 256 * 191, 256 * 207, 256 * 192,
        256 * 206, 256 * 193, 256 * 205, 256 * 194, 256 * 204, 256 * 195, 256 * 203,
        256 * 196, 256 * 202, 256 * 197, 256 * 201, 256 * 198, 256 * 200, 256 * 199},
       199.5},
      // 256 and 512 hops end below 50 us, 1024 hops above it: five blocks of
      // 1024 follow, at 50, 50, 51, 52 and 700 ns. With the length-finding
      // blocks (156.25, 87.89, 58.59 ns) the median would be 55.3 ns.
      {"LengthFindingBlocksStayOut",
       256 + 512 + 1024 + 5 * 1024,
       {40000, 45000, 60000, 1024 * 50, 1024 * 700, 1024 * 51, 1024 * 50, 1024 * 52},
       51.0},
      // Too short for a block of 50 us: 39.0625 and 58.59375 ns.
      {"ShortPhaseTakesTheLengthFindingBlocks", 256 + 512, {10000, 30000}, 48.828125},
      // 770 hops after the first block: blocks of 257, 257 and 256.
      {"RestSplitsEvenly", 256 + 770, {q, 257 * 100, 257 * 300, 256 * 100}, 100.0},
  };
  for (const BurstBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mapping mapping(16 << 10);
    LatWorker worker(MakeConfig(16 << 10));
    worker.SetMem(mapping.mem());
    worker.InitParameter(RANDOM, 0, -1, false);
    worker.iter_ = 2;
    worker.none_qos_entry_ = c.hops;
    StepClock clock{c.steps};
    worker.now_ns = [&clock] { return clock.Read(); };
    StartGate gate;
    gate.Open();
    worker.Burst(gate);
    EXPECT_DOUBLE_EQ(worker.result_.avg, c.expected_ns);
    EXPECT_EQ(clock.readings, c.steps.size() + 1);
  }
}

TEST(LatWorkerHistogram, OutOfRangeDifferencesLandInTheOverflowEntry) {
  std::vector<int64_t> bucket(LatWorker::kOverflowBucket + 1, 0);
  histogram_add(bucket.data(), 5, LatWorker::kOverflowBucket);
  histogram_add(bucket.data(), LatWorker::kOverflowBucket, LatWorker::kOverflowBucket);
  histogram_add(bucket.data(), 7000000, LatWorker::kOverflowBucket);
  histogram_add(bucket.data(), static_cast<uint64_t>(-3), LatWorker::kOverflowBucket);
  EXPECT_EQ(bucket[5], 1);
  EXPECT_EQ(bucket[LatWorker::kOverflowBucket], 3);
}

struct RunCase {
  bool delayed;
  bool release_before_wait;  // the gate opens before the worker reaches it
  chunk_size_t chunk;
};

class LatWorkerRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(LatWorkerRun, TimesEveryHopOfEveryPassSilently) {
  const RunCase& c = GetParam();
  Configurator config = MakeConfig(64 << 10);
  config.chunk_size = c.chunk;
  Mapping mapping(64 << 10);
  LatWorker worker(config);
  worker.SetMem(mapping.mem());
  worker.InitParameter(SEQUENTIAL, 0, -1, false);
  worker.iter_ = 3;  // two timed passes of the 1024 slots
  worker.none_qos_entry_ = 20000;
  StartGate gate;
  ::testing::internal::CaptureStdout();
  if (c.release_before_wait) gate.Open();
  std::thread thread(c.delayed ? &LatWorker::Delayed : &LatWorker::Burst, &worker, std::ref(gate));
  if (!c.release_before_wait) {
    gate.WaitForArrivals(1);
    EXPECT_EQ(std::accumulate(worker.lat_bucket_.begin(), worker.lat_bucket_.end(), 0LL), 0);
    gate.Open();
  }
  thread.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  int64_t samples = std::accumulate(worker.lat_bucket_.begin(), worker.lat_bucket_.end(), 0LL);
  EXPECT_EQ(samples, 2 * 1024);
  if (!c.delayed) {
    EXPECT_GT(worker.result_.avg, 0.0);
  } else {
    // Each timed sample holds a wait of at least 100 ns, that is at least 100
    // ticks of any counter of 1 GHz or more.
    int64_t below_delay =
        std::accumulate(worker.lat_bucket_.begin(), worker.lat_bucket_.begin() + 100, 0LL);
    EXPECT_EQ(below_delay, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, LatWorkerRun,
                         ::testing::Values(RunCase{false, false, CHUNK_64b},
                                           RunCase{false, true, CHUNK_256b},
                                           RunCase{true, false, CHUNK_128b},
                                           RunCase{true, true, CHUNK_64b}),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           const RunCase& c = info.param;
                           return std::string(c.delayed ? "Delayed" : "Burst") +
                                  (c.release_before_wait ? "_LateWaiter" : "_Waiting") + "_Chunk" +
                                  std::to_string(8 * c.chunk);
                         });

// Time-stamp-counter ticks per second, against the monotonic clock.
double MeasuredTscHz() {
  int64_t first_ns = monotonic_ns();
  uint64_t first = rdtsc();
  while (monotonic_ns() - first_ns < 50000000) {
  }
  return (rdtsc() - first) * 1e9 / (monotonic_ns() - first_ns);
}

// Interrupts a thread every `period_us` with a signal whose handler keeps its
// processor for `length_us`, as a host or a device interrupt would.
class Interrupter {
 public:
  Interrupter(pthread_t target, int period_us, int length_us) {
    length_ns_ = length_us * 1000;
    struct sigaction action = {};
    action.sa_handler = [](int) {
      int64_t start = monotonic_ns();
      while (monotonic_ns() - start < length_ns_) {
      }
    };
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, &old_);
    thread_ = std::thread([this, target, period_us] {
      while (!stop_) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(period_us));
      }
    });
  }
  ~Interrupter() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  static inline std::atomic<int64_t> length_ns_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  struct sigaction old_;
};

struct Cached {
  lat_result result;
  double gap_ns = 0;  // a delayed run's calibrated gap
};

Cached MeasureCached(bool delayed, bool interrupted) {
  Configurator config = MakeConfig(16 << 10);
  config.cpu_freq = MeasuredTscHz();
  config.delay = 1000;
  Mapping mapping(16 << 10);
  LatWorker worker(config);
  worker.SetMem(mapping.mem());
  worker.InitParameter(RANDOM, 0, -1, false);
  worker.iter_ = 201;  // 200 timed laps of the 256 slots
  worker.none_qos_entry_ = delayed ? 200000 : 4000000;
  StartGate gate;
  std::thread thread(delayed ? &LatWorker::Delayed : &LatWorker::Burst, &worker, std::ref(gate));
  {
    std::unique_ptr<Interrupter> interrupter;
    if (interrupted) interrupter = std::make_unique<Interrupter>(thread.native_handle(), 1000, 300);
    gate.Open();
    thread.join();
  }
  return {worker.result_, worker.gap_ns_};
}

// The best of three runs: a machine that preempts the test evicts the
// cached chain meanwhile, which only ever adds latency.
Cached Quietest(bool delayed, bool interrupted) {
  Cached best = MeasureCached(delayed, interrupted);
  for (int run = 0; run < 2; ++run) {
    Cached next = MeasureCached(delayed, interrupted);
    if (next.result.avg < best.result.avg) best = next;
  }
  return best;
}

// The delayed figures of a cache-resident chain equal its burst figures: the
// pause only keeps the memory idle, and a cached load has nothing to queue
// behind. Interruptions that take a fifth of the delayed run must not move
// them. Each bound lies below the fault it is there to catch:
// - average: the smallest fault is the calibrated gap (the wait's loop and
//   the clock reads its own interval misses) left on each hop, which adds the
//   whole gap: 34.5 ns on the machine this was set on (1048 ns waits), where
//   the best-of-three delayed and burst averages differ by 3 to 7 ns. A
//   fixed 30 ns let it pass wherever clock reads are cheaper; half the gap
//   this run calibrated catches it on every machine. Interruptions charged
//   to the loads add a fifth of hop plus wait, about 200 ns.
// - median: the wait left in the timed samples adds the wait, 1000 ns; 30 ns
//   leaves room for the wait's own jitter and a busy neighbour, which moves
//   the cost of fences and clock reads between calibration and chase by up
//   to about 15 ns. (Interruptions in the shift pull the median to 0, which a
//   cached chain's 1 ns cannot tell apart; the shift's bounds below catch that.)
TEST(LatWorkerDelayed, CachedChainReadsAsItsBurstFiguresDespiteInterruptions) {
  const lat_result burst = Quietest(false, false).result;
  const Cached delayed_run = Quietest(true, true);
  const lat_result& delayed = delayed_run.result;
  ASSERT_GT(delayed_run.gap_ns, 0.0);
  EXPECT_NEAR(delayed.avg, burst.avg, delayed_run.gap_ns / 2)
      << "burst " << burst.avg << ", gap " << delayed_run.gap_ns;
  EXPECT_NEAR(delayed.median, burst.median, 30.0) << "burst " << burst.median;
  EXPECT_LT(delayed.qos99, burst.qos99 + 150) << "burst " << burst.qos99;
  // The delayed shift exceeds the burst one by the wait of 1000 ns and its
  // clock reads, not by the interruptions (about 300 ns more if counted).
  double extra_shift = delayed.overhead - burst.overhead;
  EXPECT_GT(extra_shift, 1000.0);
  EXPECT_LT(extra_shift, 1100.0);
}

// A sweep's delayed chase waits outside its timed samples and their empty
// pairs. A pause of 5 us is 5000 ticks or more at any counter of 1 GHz or
// faster: inside the pairs, it put every one of them in the last entry of
// their histogram (kPairOverflow ticks), and the sweep took that bound off
// its percentiles. Without it a cached hop and two counter reads remain.
TEST(LatWorkerLaidChain, DelayedPairsAndSamplesHoldNoWait) {
  Configurator config = MakeConfig(16 << 10);
  config.delay = 5000;
  Mapping mapping(16 << 10);
  ASSERT_EQ(MakeCycleChain(mapping.mem(), 16 << 10, 64, 1), "");
  LatWorker worker(config);
  worker.SetMem(mapping.mem());
  worker.InitLaidChain(256, 1000, 1);
  StartGate gate;
  gate.Open();
  std::thread thread(&LatWorker::Delayed, &worker, std::ref(gate));
  thread.join();
  const int64_t pairs =
      std::accumulate(worker.pair_bucket_.begin(), worker.pair_bucket_.end(), 0LL);
  ASSERT_EQ(pairs, 256);
  EXPECT_LT(worker.pair_bucket_[LatWorker::kPairOverflow], pairs / 4);
  EXPECT_FALSE(worker.result_.counter_share_unknown);
  int64_t below = 0;  // samples shorter than the pause
  for (uint64_t i = 0; i < 5000; ++i) below += worker.lat_bucket_[i];
  EXPECT_GT(below, pairs / 2);
}

// Summary on a hand-filled histogram, in a scratch working directory.
class LatWorkerSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/mivo_lat_XXXXXX";
    dir_ = mkdtemp(name);
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof(cwd));
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    for (const std::string& file : Files()) unlink(file.c_str());
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    rmdir(dir_.c_str());
  }
  std::vector<std::string> Files() { return mivo_test::ListFiles(dir_); }
  std::string OnlyLog() {
    std::vector<std::string> files = Files();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return "";
    std::ifstream in(files[0]);
    std::stringstream body;
    body << in.rdbuf();
    return body.str();
  }
  // A worker as Delayed leaves it before Summary: histogram and untimed average.
  std::unique_ptr<LatWorker> Worker(int32_t verbose, double normal_avg,
                                    std::vector<std::pair<uint64_t, int64_t>> entries,
                                    Configurator config = MakeConfig(64 << 20)) {
    auto worker = std::make_unique<LatWorker>(config);
    texts_.push_back(std::make_unique<TextReporter>(verbose, config.filename));
    worker->SetSink(texts_.back().get());
    worker->verbose_ = verbose;
    worker->access_type_ = SEQUENTIAL;
    worker->id_ = 0;
    worker->delayed_ = true;
    worker->normal_avg_ = normal_avg;
    for (auto& [ticks, count] : entries) worker->lat_bucket_[ticks] = count;
    return worker;
  }
  std::string Run(LatWorker& worker) {
    ::testing::internal::CaptureStdout();
    worker.Summary();
    return ::testing::internal::GetCapturedStdout();
  }

  std::string dir_;
  std::string old_cwd_;
  std::vector<std::unique_ptr<TextReporter>> texts_;  // the console and log of each worker
};

TEST_F(LatWorkerSummary, OneEntryPlacesEveryShiftedPercentileOnTheUntimedMean) {
  auto worker = Worker(0, 100.0, {{120, 1000}});
  std::string out = Run(*worker);
  EXPECT_EQ(out,
            "\nSample: 1000\nAvg.  : 100.00 ns\nMedian: 100 ns\n99th  : 100 ns\n"
            "99.9th: 100 ns\n");
  EXPECT_DOUBLE_EQ(worker->result_.avg, 100.0);
  EXPECT_DOUBLE_EQ(worker->result_.overhead, 20.0);
  EXPECT_EQ(worker->result_.qos01, 120u);  // the low percentiles stay unshifted
  EXPECT_EQ(worker->result_.qos1, 120u);
  EXPECT_TRUE(Files().empty()) << "verbose 0 writes no log";
}

TEST_F(LatWorkerSummary, ThousandSamplesPickTheSampleAboveEachThreshold) {
  std::vector<std::pair<uint64_t, int64_t>> entries;
  for (uint64_t ns = 1; ns <= 1000; ++ns) entries.push_back({ns, 1});
  auto worker = Worker(-1, 500.5, entries);  // the timed mean: no shift
  EXPECT_EQ(Run(*worker), "");
  EXPECT_EQ(worker->result_.qos01, 2u);
  EXPECT_EQ(worker->result_.qos1, 11u);
  EXPECT_EQ(worker->result_.median, 501u);
  EXPECT_EQ(worker->result_.qos99, 991u);
  EXPECT_EQ(worker->result_.qos999, 1000u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(LatWorkerSummary, OverflowEntryCountsAsItsIndex) {
  auto worker = Worker(-1, 1099.9, {{100, 999}, {LatWorker::kOverflowBucket, 1}});
  Run(*worker);
  EXPECT_NEAR(worker->result_.overhead, 0.0, 1e-9);
  EXPECT_EQ(worker->result_.median, 100u);
  EXPECT_EQ(worker->result_.qos999, 1000000u);
}

TEST_F(LatWorkerSummary, LatencyBelowZeroAfterTheShiftReadsZero) {
  auto worker = Worker(-1, 0.5, {{10, 11}, {2000, 9}});
  Run(*worker);
  EXPECT_EQ(worker->result_.median, 0u);  // 10 ns shifted by -905 ns
  EXPECT_EQ(worker->result_.qos01, 10u);
  EXPECT_EQ(worker->result_.qos999, 1095u);
}

// A delayed run: 980 clean samples of wait 2000 + 190 ticks and 20 samples
// that a 30 us interruption lengthened. The shift comes from the clean mean
// (2190 - 150 = 2040), so the median reads the untimed mean, and the
// interrupted 2 % are no percentile. With all samples the mean would be
// 2746.2, the median 2190 - 2596.2 (below zero) and the 99th 27403.
TEST_F(LatWorkerSummary, DelayedShiftLeavesOutInterruptedSamples) {
  const std::vector<std::pair<uint64_t, int64_t>> entries = {{2190, 980}, {30000, 20}};
  auto delayed = Worker(-1, 150.0, entries);
  delayed->wait_ns_ = 2000;
  Run(*delayed);
  EXPECT_DOUBLE_EQ(delayed->result_.overhead, 2040.0);
  EXPECT_EQ(delayed->result_.median, 150u);
  EXPECT_EQ(delayed->result_.qos99, 150u);
  EXPECT_EQ(delayed->result_.qos999, 150u);

  auto burst = Worker(-1, 150.0, entries);  // no wait: every sample counts
  Run(*burst);
  EXPECT_NEAR(burst->result_.overhead, 2596.2, 1e-9);
  EXPECT_EQ(burst->result_.median, 0u);
  EXPECT_EQ(burst->result_.qos99, 27403u);  // 30000 - 2596.2, truncated
}

// A laid chain's shift is the typical empty counter pair (ranks 250..749:
// half at 29, half at 30 ticks), so a cache hit of 31 ticks reads 1 ns. The
// difference of the means (55.94 - 2 ticks) would have put the median and
// the 99th at 0 ns.
TEST_F(LatWorkerSummary, LaidChainShiftsByTheTypicalEmptyPair) {
  auto worker = Worker(-1, 2.0, {});
  worker->InitLaidChain(1, 1, 1);
  worker->normal_avg_ = 2.0;
  for (auto [ticks, count] : std::vector<std::pair<uint64_t, int64_t>>{{31, 900}, {32, 95}, {5000, 5}})
    worker->lat_bucket_[ticks] = count;
  for (auto [ticks, count] : std::vector<std::pair<uint64_t, int64_t>>{{29, 500}, {30, 480}, {3000, 20}})
    worker->pair_bucket_[ticks] = count;
  Run(*worker);
  EXPECT_DOUBLE_EQ(worker->result_.overhead, 29.5);
  EXPECT_DOUBLE_EQ(worker->result_.avg, 2.0);
  EXPECT_EQ(worker->result_.median, 1u);
  EXPECT_EQ(worker->result_.qos99, 2u);
  EXPECT_EQ(worker->result_.qos999, 4970u);  // an interruption stays in the tail
}

// Keeps the record a measurement hands its sink.
class KeptRecord : public Reporter {
 public:
  void Done(const Record& done) override { record = std::get<LatencyRecord>(done); }
  LatencyRecord record;
};

// The same latencies in nanoseconds at counters of several rates: at 1 GHz
// a tick is a nanosecond, and a missing or inverted conversion goes unseen.
class LatWorkerSummaryAtClock : public LatWorkerSummary,
                                public ::testing::WithParamInterface<double> {
 protected:
  double Hz() const { return GetParam(); }
  // Every latency below is a multiple of 10 ns: whole ticks at each rate.
  uint64_t Ticks(double ns) const { return static_cast<uint64_t>(std::llround(ns * Hz() / 1e9)); }
  std::unique_ptr<LatWorker> WorkerAtClock(double normal_avg) {
    Configurator config = MakeConfig(64 << 20);
    config.cpu_freq = Hz();
    auto worker = Worker(-1, normal_avg, {}, config);
    worker->SetSink(&kept_);
    return worker;
  }
  void FillNs(std::vector<int64_t>& bucket, std::vector<std::pair<double, int64_t>> entries) {
    for (auto [ns, count] : entries) bucket[Ticks(ns)] = count;
  }
  KeptRecord kept_;
};

// 990 hops of 100 ns and 10 of 400 ns, timed mean 103 ns, untimed mean
// 90.5 ns: the shift is 12.5 ns, the median 87 ns and the 99th 387 ns.
TEST_P(LatWorkerSummaryAtClock, PercentilesAndHistogramInNanoseconds) {
  auto worker = WorkerAtClock(90.5);
  FillNs(worker->lat_bucket_, {{100, 990}, {400, 10}});
  Run(*worker);
  EXPECT_NEAR(worker->result_.overhead, 12.5, 1e-9);
  EXPECT_EQ(worker->result_.qos01, 100u);  // unshifted
  EXPECT_EQ(worker->result_.median, 87u);
  EXPECT_EQ(worker->result_.qos99, 387u);
  EXPECT_EQ(worker->result_.qos999, 387u);
  EXPECT_NEAR(kept_.record.timed_average_ns, 103.0, 1e-9);
  EXPECT_EQ(kept_.record.histogram_ns, (std::vector<HistogramRow>{{87, 990}, {387, 10}}));
}

// A sweep's laid chain: empty pairs of 30 ns (625) and 40 ns (355) put the
// middle half (ranks 250..749) at 375 x 30 and 125 x 40, a shift of 32.5 ns;
// the pair interrupted for 1 us stays out of it. Hops of 40, 50 and 5000 ns
// read 7, 17 and 4967 ns. A delayed sweep's samples hold no wait, so they
// read as the burst ones: no slow hop is set aside as interrupted.
TEST_P(LatWorkerSummaryAtClock, LaidChainShiftsByTheTypicalEmptyPair) {
  for (double wait_ns : {0.0, 2000.0}) {
    SCOPED_TRACE(wait_ns > 0 ? "delayed" : "burst");
    auto worker = WorkerAtClock(8.0);
    worker->InitLaidChain(1, 1, 1);
    worker->normal_avg_ = 8.0;
    worker->wait_ns_ = wait_ns;
    FillNs(worker->lat_bucket_, {{40, 900}, {50, 95}, {5000, 5}});
    FillNs(worker->pair_bucket_, {{30, 625}, {40, 355}, {1000, 20}});
    Run(*worker);
    EXPECT_FALSE(worker->result_.counter_share_unknown);
    EXPECT_NEAR(worker->result_.overhead, 32.5, 1e-9);
    EXPECT_EQ(worker->result_.samples, 1000u);
    EXPECT_EQ(worker->result_.median, 7u);
    EXPECT_EQ(worker->result_.qos99, 17u);
    EXPECT_EQ(worker->result_.qos999, 4967u);
  }
}

// Pairs in the last entry took at least kPairOverflow ticks, how much longer
// is unknown: with 300 of 1000 there, the middle half's mean (436.5 ticks at
// 1 GHz) is a bound's, and a shift by it put the median at 0. Nothing is
// taken off, and the result says so.
TEST_P(LatWorkerSummaryAtClock, PairsInTheLastEntryShiftNothing) {
  auto worker = WorkerAtClock(8.0);
  worker->InitLaidChain(1, 1, 1);
  worker->normal_avg_ = 8.0;
  FillNs(worker->lat_bucket_, {{40, 900}, {50, 95}, {5000, 5}});
  FillNs(worker->pair_bucket_, {{30, 700}});
  worker->pair_bucket_[LatWorker::kPairOverflow] = 300;
  Run(*worker);
  EXPECT_TRUE(worker->result_.counter_share_unknown);
  EXPECT_EQ(worker->result_.overhead, 0.0);
  EXPECT_EQ(worker->result_.median, 40u);
  EXPECT_EQ(worker->result_.qos99, 50u);
  EXPECT_EQ(worker->result_.qos999, 5000u);
}

// 980 clean delayed samples of 2190 ns (a wait of 2000 ns) and 20 that an
// interruption lengthened to 30 us, as DelayedShiftLeavesOutInterruptedSamples
// at 1 GHz: the bound between them is found in ticks from nanoseconds.
TEST_P(LatWorkerSummaryAtClock, DelayedShiftLeavesOutInterruptedSamples) {
  auto worker = WorkerAtClock(150.0);
  worker->wait_ns_ = 2000;
  FillNs(worker->lat_bucket_, {{2190, 980}, {30000, 20}});
  Run(*worker);
  EXPECT_NEAR(worker->result_.overhead, 2040.0, 1e-9);
  EXPECT_EQ(worker->result_.median, 150u);
  EXPECT_EQ(worker->result_.qos999, 150u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, LatWorkerSummaryAtClock, ::testing::Values(1e9, 2.5e9, 0.8e9),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param / 1e6)) + "MHz";
                         });

TEST_F(LatWorkerSummary, LogBodyAtVerboseOne) {
  auto worker = Worker(1, 100.0, {{120, 1000}});
  const mode_t umask_before = umask(027);
  Run(*worker);
  umask(umask_before);
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("mem0_seq_delayed-lat_", 0), 0u) << files[0];
  struct stat st;
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the umask applies, and nothing widens it";
  EXPECT_EQ(OnlyLog(),
            "Delayed Latency (Sequential)\n\n"
            "memory size: 64 MiB\n"
            "chunk size : 16 Byte\n"
            "stride size: 64 Byte\n"
            "cpu-numa_id: 0\n"
            "cpu-id     : 1\n"
            "mem-numa_id: 0\n"
            "\n"
            "Sample: 1000\n"
            "Avg.  : 100.00 ns\n"
            "Median: 100 ns\n"
            "99th  : 100 ns\n"
            "99.9th: 100 ns\n");
}

TEST_F(LatWorkerSummary, LogNameTakesTheUserPrefixAndTheLoadDelay) {
  Configurator config = MakeConfig(64 << 20);
  config.filename = "out_";
  config.bw_delay = 100;
  auto worker = Worker(1, 100.0, {{120, 10}}, config);
  Run(*worker);
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  const std::string& name = files[0];
  EXPECT_EQ(name.rfind("out_delay100_", 0), 0u) << name;
  // year-month-day-hour-minute-second without leading zeros, then ".txt"
  std::string stamp = name.substr(13, name.size() - 13 - 4);
  EXPECT_EQ(std::count(stamp.begin(), stamp.end(), '-'), 5) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  EXPECT_NE(OnlyLog().find("Delayed Latency (Sequential)\n\ndelay      : 100\n"),
            std::string::npos);
}

struct MemoryLineCase {
  mem_type_t mem_type;
  bool no_mem_bind;
  access_type_t access_type;
  std::string expected;
};

TEST_F(LatWorkerSummary, LogNamesTheMemoryOfEveryKind) {
  const MemoryLineCase cases[] = {
      {SYSMEM, true, SEQUENTIAL, "mem-numa_id: none (follow the system allocation)\n"},
      {DEVDAX, false, RANDOM, "mem_path: /dev/dax0.0\n"},
      {PMEM, false, NONE, "mem_path: /dev/dax0.0\n"},
      {DEVMEM, false, SEQUENTIAL, "base addr  : 0x1f0000000\n"},
  };
  for (const MemoryLineCase& c : cases) {
    Configurator config = MakeConfig(64 << 20);
    config.mem_type = c.mem_type;
    config.no_mem_bind = c.no_mem_bind;
    config.mem_path = "/dev/dax0.0";
    config.base_addrs = {0x1f0000000};
    auto worker = Worker(1, 100.0, {{120, 10}}, config);
    worker->access_type_ = c.access_type;
    Run(*worker);
    std::string body = OnlyLog();
    EXPECT_NE(body.find("cpu-id     : 1\n" + c.expected + "\n"), std::string::npos) << body;
    EXPECT_EQ(body.find(c.access_type == SEQUENTIAL ? "(Sequential)" : "(Random)"), 16u) << body;
    for (const std::string& file : Files()) unlink(file.c_str());
  }
}

TEST_F(LatWorkerSummary, LogNamesTheProcessorAndMemoryOfTheHandedSettings) {
  auto worker = Worker(1, 100.0, {{120, 10}});
  ChaseSettings chase = worker->chase();
  chase.cpu = {true, 7, 3, 1};
  chase.target.node = 2;
  worker->SetChase(chase);
  Run(*worker);
  EXPECT_NE(OnlyLog().find("cpu-numa_id: 1\ncpu-id     : 7\nmem-numa_id: 2\n"), std::string::npos)
      << OnlyLog();
}

TEST_F(LatWorkerSummary, DebugSectionEndsAtTheHighestShiftedLatency) {
  auto worker = Worker(2, 100.0, {{50, 500}, {140, 500}});  // timed mean 95, shift +5
  worker->real_delay_ = 7;
  std::string out = Run(*worker);
  EXPECT_NE(out.find("overhead: "), std::string::npos);
  std::string body = OnlyLog();
  EXPECT_NE(body.find(std::string(63, '=') +
                      "\n\nDebug Logs\nSystem Information\n"
                      "    clock overhead: 20.50 ns\n    cpu frequency : 1000 MHz\n"
                      "Latency Information\n"
                      "    QoS Avg. (latency + overhead): 88.00 ns\n"
                      "    none-QoS Avg. (latency)      : 100.00 ns\n"
                      "    overhead: -12.00 ns\n"
                      "Delayed Latency Information\n    input delay: 100 ns\n"
                      "    real delay : 7 ns\n\n\nLatency Histogram [ns]\n< 0: 0\n1: 0\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\n54: 0\n55: 500\n56: 0\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(body, "\n143: 0\n144: 0\n145: 500\n")) << body.substr(body.size() - 40);
}

TEST_F(LatWorkerSummary, DebugHistogramCollectsTheExtremes) {
  // Everything at or below 0 ns in "< 0", everything from 500000 ns on in ">= 500000".
  auto high = Worker(2, 10.0, {{10, 1000}, {900000, 1}});  // shift about -899 ns
  Run(*high);
  std::string body = OnlyLog();
  EXPECT_TRUE(EndsWith(body, "\n499999: 0\n>= 500000: 1\n")) << body.substr(body.size() - 40);
  EXPECT_NE(body.find("< 0: 1000\n1: 0\n"), std::string::npos);
  unlink(Files()[0].c_str());

  auto low = Worker(2, 0.2, {{1, 4}});
  Run(*low);
  body = OnlyLog();
  EXPECT_TRUE(EndsWith(body, "\nLatency Histogram [ns]\n< 0: 4\n")) << body;
}

}  // namespace
}  // namespace mivo
