#include "BandwidthSweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "BandwidthSweepText.h"
#include "CacheReach.h"
#include "fake_platform.h"

namespace mivo {
namespace {

TrafficMix Mix(int32_t r, int32_t w) {
  TrafficMix mix;
  mix.read = r;
  mix.write = w;
  mix.partial = false;
  return mix;
}

// Runs one worker's passes on this machine: opens both gates at once and
// raises the exit flag, so the worker runs its minimum steps and stops.
void RunWorker(LoadWorker& worker, const LoadWorker::WorkingSet& set, uint64_t min_steps) {
  StartGate start;
  StartGate timed;
  std::thread thread(&LoadWorker::RunPasses, &worker, std::ref(start), std::ref(timed), set,
                     min_steps, int64_t{0});
  start.WaitForArrivals(1);
  start.Open();
  timed.WaitForArrivals(1);
  worker.exit_flag.store(true);
  timed.Open();
  thread.join();
}

// A store and a copy kernel write their working set's written part and not
// a byte past it, however many passes and part-cycles they run; the bytes
// credited are the steps' (a regular store counts its line's read too).
TEST(LoadWorkerRunPasses, WritesExactlyTheSetsWrittenPartAndCreditsItsSteps) {
  const struct {
    int32_t r, w;
    uint64_t steps;           // a pass; above kRepeat it takes two cycles
    uint64_t read_per_step;   // bytes
    uint64_t write_per_step;
    uint64_t credit_per_step;
  } cases[] = {
      {1, 1, 5, 0, 256, 512},     // store: 1280 bytes
      {2, 1, 3, 256, 256, 768},   // copy: read part, then the written part
      {1, 1, 1500, 0, 256, 512},  // a pass of one whole and one part cycle
  };
  for (const auto& c : cases) {
    const TrafficMix mix = Mix(c.r, c.w);
    EXPECT_EQ(LoadWorker::SetBytesPerStep(mix), c.read_per_step + c.write_per_step);
    const size_t read = c.steps * c.read_per_step;
    const size_t written = c.steps * c.write_per_step;
    std::vector<unsigned char> buffer(read + written + 4096 + 64, 0xAA);
    unsigned char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
    LoadWorker worker(Configurator(), mix);
    char* set = reinterpret_cast<char*>(base);
    RunWorker(worker, {set, set + read, c.steps}, 3 * c.steps + 1);
    SCOPED_TRACE(std::to_string(c.r) + "r" + std::to_string(c.w) + "w, " +
                 std::to_string(c.steps) + " steps");
    for (size_t i = 0; i < read + written + 4096; ++i) {
      const unsigned char expected = i >= read && i < read + written ? 0 : 0xAA;
      ASSERT_EQ(base[i], expected) << "byte " << i;
    }
    EXPECT_EQ(worker.timed_bytes % c.credit_per_step, 0u);
    EXPECT_GE(worker.timed_bytes, (3 * c.steps + 1) * c.credit_per_step);
    EXPECT_GT(worker.timed_ns, 0);
    EXPECT_DOUBLE_EQ(worker.bw, worker.timed_bytes * 1e-6 / (worker.timed_ns * 1e-9));
  }
}

TEST(BandwidthSweepCurves, OneCoreAndAllOrEveryScalingCount) {
  Configurator config;
  EXPECT_EQ(BandwidthSweep::CurveCounts(1, config), std::vector<int32_t>({1}));
  EXPECT_EQ(BandwidthSweep::CurveCounts(14, config), std::vector<int32_t>({1, 14}));
  config.scaling = true;
  EXPECT_EQ(BandwidthSweep::CurveCounts(3, config), std::vector<int32_t>({1, 2, 3}));
  EXPECT_EQ(BandwidthSweep::CurveCounts(20, config),
            std::vector<int32_t>({1, 2, 4, 8, 16, 20}));
}

TEST(BandwidthSweepLargestSet, SweepEndThenMemSizeThenCachesWithinEachWorkersShare) {
  const std::vector<CacheLevel> caches = {{1, 48 << 10, "0"}, {3, 128 << 20, "0-14"}};
  Configurator config;
  EXPECT_EQ(BandwidthSweep::LargestSet(config, caches, 0, 4), int64_t{512} << 20);  // 4 x LLC
  EXPECT_EQ(BandwidthSweep::LargestSet(config, {}, 0, 4), int64_t{1} << 30);
  config.mem_size = 64 << 20;
  EXPECT_EQ(BandwidthSweep::LargestSet(config, caches, 0, 4), 64 << 20);
  config.sweep_to = 32 << 20;
  EXPECT_EQ(BandwidthSweep::LargestSet(config, caches, 0, 4), 32 << 20);
  // 1 GiB free over 64 workers: 16 MiB each, in whole 2 MiB pages per half.
  EXPECT_EQ(BandwidthSweep::LargestSet(config, caches, int64_t{1} << 30, 64), 2 * (8 << 20));
}

// Levels per worker: a cache shared by k of the workers holds 1/k of itself
// for each; hyperthreads share their core's caches too.
TEST(BandwidthSweepLevels, ASharedCacheHoldsItsShareForEachWorker) {
  auto caches_of = [](int32_t cpu) -> std::vector<CacheLevel> {
    const std::string core = std::to_string(cpu / 2 * 2) + "-" + std::to_string(cpu / 2 * 2 + 1);
    return {{1, 48 << 10, core}, {2, 1 << 20, core}, {3, 32 << 20, "0-7"}};
  };
  const struct {
    std::vector<int32_t> cpus;
    int64_t l1, l2, l3;
  } cases[] = {
      {{2}, 48 << 10, 1 << 20, 32 << 20},
      {{2, 4}, 48 << 10, 1 << 20, 16 << 20},
      {{2, 3, 4, 6}, 24 << 10, 512 << 10, 8 << 20},  // 2 and 3 are siblings
  };
  for (const auto& c : cases) {
    const std::vector<HierarchyLevel> levels = BandwidthSweep::WorkerLevels(c.cpus, caches_of);
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[0].bytes, c.l1) << ::testing::PrintToString(c.cpus);
    EXPECT_EQ(levels[1].bytes, c.l2) << ::testing::PrintToString(c.cpus);
    EXPECT_EQ(levels[2].name, "L3");
    EXPECT_EQ(levels[2].bytes, c.l3) << ::testing::PrintToString(c.cpus);
    EXPECT_EQ(levels[3].name, "memory");
  }
  EXPECT_TRUE(BandwidthSweep::WorkerLevels({1}, [](int32_t) { return std::vector<CacheLevel>(); })
                  .empty());
}

// This machine: sysfs gives processors 0-14 one 32 MiB cache, the handoffs
// measured five groups of three; workers 1-14 share a cache with at most two
// others, not thirteen.
TEST(BandwidthSweepLevels, MeasuredGroupsShareTheLastLevelAmongFewerWorkers) {
  MeasuredCaches groups;
  groups.groups = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}};
  std::vector<int32_t> workers;
  for (int32_t cpu = 1; cpu < 15; ++cpu) workers.push_back(cpu);
  auto sysfs = [](int32_t cpu) -> std::vector<CacheLevel> {
    return {{2, 1 << 20, std::to_string(cpu)}, {3, 32 << 20, "0-14"}};
  };
  EXPECT_EQ(BandwidthSweep::WorkerLevels(workers, sysfs)[1].bytes, (32 << 20) / 14);
  const std::vector<HierarchyLevel> measured = BandwidthSweep::WorkerLevels(
      workers, [&](int32_t cpu) { return MeasuredSharing(sysfs(cpu), cpu, groups); });
  EXPECT_EQ(measured[0].bytes, 1 << 20);
  EXPECT_EQ(measured[1].bytes, (32 << 20) / 3);
  // A processor no group holds keeps sysfs's sharing.
  EXPECT_EQ(MeasuredSharing(sysfs(20), 20, groups)[1].shared_cpus, "0-14");
}

class Keeping : public Reporter {
 public:
  void Done(const Record& record) override {
    if (const auto* sweep = std::get_if<BandwidthSweepRecord>(&record)) records.push_back(*sweep);
  }
  std::vector<BandwidthSweepRecord> records;
};

// Points of known rates: 100 GB/s per core up to 32 KiB, a quarter of it
// beyond; the third point measured is disturbed once.
class KnownSweep : public BandwidthSweep {
 public:
  using BandwidthSweep::BandwidthSweep;
  std::vector<std::pair<int64_t, size_t>> asked;  // size, cores

 protected:
  PointRate MeasurePoint(const TrafficMix&, const std::vector<int32_t>& cpus, int64_t set_bytes,
                         DisturbanceWatch&) override {
    asked.emplace_back(set_bytes, cpus.size());
    const double per_core = set_bytes <= 32768 ? 100000 : 25000;
    return {per_core * static_cast<double>(cpus.size()), asked.size() == 3};
  }
};

TEST(BandwidthSweepRun, OneCurvePerCountEverySizeRatedAndLevelsFoundFromTheCurve) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 3) GTEST_SKIP() << "needs three processors";
  testing::TempTree tree;  // sysfs without caches
  Configurator config;
  config.do_bw = true;
  config.cnt_mem = 1;
  config.mem_nodes = {0};
  config.cpu_nodes = {-1};
  config.cpu_lists = {{{true, 0, 0, 0}, {true, 1, 1, 0}, {true, 2, 2, 0}}};
  config.r = 2;
  config.w = 1;
  config.do_partial = false;
  config.do_spin = false;
  config.sweep = true;
  config.sweep_from = 16384;
  config.sweep_to = 65536;
  config.sysfs_root = tree.root();
  Keeping keeping;
  KnownSweep sweep(config, &keeping);
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  sweep.Run();
  sched_setaffinity(0, sizeof(before), &before);
  // Copy sets are whole 512-byte steps.
  const std::vector<int64_t> sizes = {16384, 19456, 23040, 27136, 32768,
                                      38912, 46080, 54784, 65536};
  ASSERT_EQ(keeping.records.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const BandwidthSweepRecord& record = keeping.records[k];
    EXPECT_EQ(record.cores, static_cast<int32_t>(k + 1));
    EXPECT_EQ(record.main_cpu, 0);
    const std::vector<int32_t> workers = k == 0 ? std::vector<int32_t>{1} : std::vector<int32_t>{1, 2};
    EXPECT_EQ(record.worker_cpus, workers);
    EXPECT_EQ(record.mix.read, 2);
    EXPECT_FALSE(record.mix.partial);
    EXPECT_EQ(record.windows_dropped, k == 0 ? 1 : 0);
    EXPECT_FALSE(record.levels_from_sysfs);
    EXPECT_EQ(record.curve_steps, std::vector<int64_t>({32768}));
    ASSERT_EQ(record.points.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      const BandwidthSweepPoint& point = record.points[i];
      const double per_core = sizes[i] <= 32768 ? 100000 : 25000;
      EXPECT_EQ(point.bytes, sizes[i]);
      EXPECT_DOUBLE_EQ(point.mbps, per_core * record.cores);
      EXPECT_DOUBLE_EQ(point.mbps_per_core, per_core);
      EXPECT_EQ(point.level, sizes[i] <= 32768 ? "level 1 (found from the curve)"
                                               : "level 2 (found from the curve)");
    }
  }
  // The disturbed third point was measured again at once.
  EXPECT_EQ(sweep.asked.size(), 2 * sizes.size() + 1);
  EXPECT_EQ(sweep.asked[3].first, sizes[2]);
}

TEST(BandwidthSweepText, HeadingLevelsAndOneRowPerSize) {
  BandwidthSweepRecord record;
  record.mix = Mix(1, 0);
  record.mix.width = 512;
  record.cores = 2;
  record.worker_cpus = {1, 2};
  record.levels_from_sysfs = true;
  record.levels = {{"L1", 48 << 10}, {"L3", 16 << 20}, {"memory", -1}};
  record.points = {{4096, 400000, 200000, "L1"}, {1 << 30, 30000.5, 15000.25, "memory"}};
  std::ostringstream out;
  PrintBandwidthSweepTable(out, record);
  EXPECT_EQ(out.str(),
            "\nBandwidth sweep (2 load cores on 1-2, read 1 : write 0, 512 bit, whole lines, "
            "page size default)\n"
            "Levels     : L1 up to 48.00 KiB, L3 up to 16.00 MiB, then memory per load worker\n"
            "        Size          MB/s     MB/s/core  Level\n"
            "    4.00 KiB     400000.00     200000.00  L1\n"
            "    1.00 GiB      30000.50      15000.25  memory\n");
}

}  // namespace
}  // namespace mivo
