#include "Sweep.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RecordJson.h"
#include "JsonReporter.h"
#include "SweepText.h"
#include "fake_platform.h"
#include "test_support.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

TEST(SweepHops, AboutAQuarterOfASecondAPointWithinBounds) {
  const struct {
    int64_t slots;
    bool delayed;
    double previous_ns;
    uint64_t warm, untimed;
    uint32_t passes;
    uint64_t gap;
  } cases[] = {
      {64, false, 0, 65536, 4194304, 16, 15},           // the first set: the most hops
      {64, false, 1.2, 65536, 4194304, 16, 15},         // cached: the most hops still
      {16777216, false, 0, 1048576, 4194304, 1, 15},    // a pass of a million
      {100000, false, 0, 100000, 4194304, 11, 15},      // passes round up
      {32768, false, 20, 65536, 4194304, 8, 9},         // 500000 samples of 10 hops and 100 ns
      {16777216, false, 400, 300000, 262144, 1, 0},     // memory: no gap, the fewest untimed
      {16777216, false, 100, 500000, 1000000, 1, 1},    // 0.15 s of samples of 300 ns
      {16777216, false, 5000, 262144, 262144, 1, 0},    // never below the fewest
      {1048576, true, 0, 32768, 131072, 1, 0},          // delayed: a thirty-second, no gap
  };
  for (const auto& c : cases) {
    const SweepHops hops = SweepHops::For(c.slots, c.delayed, c.previous_ns);
    EXPECT_EQ(hops.warm, c.warm) << c.slots << " " << c.previous_ns;
    EXPECT_EQ(hops.untimed, c.untimed) << c.slots << " " << c.previous_ns;
    EXPECT_EQ(hops.passes, c.passes) << c.slots << " " << c.previous_ns;
    EXPECT_EQ(hops.gap, c.gap) << c.slots << " " << c.previous_ns;
  }
}

SweepRecord ThreePoints() {
  SweepRecord record;
  record.stride_bytes = 64;
  record.page_size = "default";
  record.levels_from_sysfs = true;
  record.levels = {{"L1", 32768}, {"L2", 1048576}, {"memory", -1}};
  record.points = {{4096, 1048576, 1.234, 1, 3, 5, "L1"},
                   {1048576, 1048576, 4.5, 4, 9, 20, "L2"},
                   {1073741824, 1048576, 123.456, 118, 260, 900, "memory"}};
  record.curve_steps = {1048576};
  record.counter_step_ns = 12.5;
  return record;
}

// A counter that moves 12.5 ns at a time resolves no percentile below it:
// "<13", never a bare 0; a counter of a nanosecond or finer leaves the figures be.
TEST(SweepTable, PercentilesBelowTheCounterStepReadAsBelowIt) {
  const struct {
    int64_t ns;
    double step;
    const char* text;
  } cases[] = {{0, 12.5, "<13"}, {12, 12.5, "<13"}, {13, 12.5, "13"}, {0, 10.01, "<10"},
               {10, 10.01, "10"}, {0, 0.35, "0"}, {0, 1.0, "0"}, {7, 0, "7"}};
  for (const auto& c : cases)
    EXPECT_EQ(PercentileText(c.ns, c.step), c.text) << c.ns << " at " << c.step;
}

TEST(SweepTable, SizesFiguresAndLevels) {
  std::ostringstream out;
  PrintSweepTable(out, ThreePoints());
  EXPECT_EQ(out.str(),
            "\nLatency sweep (burst, a random cycle over each working set, stride 64 Byte, page "
            "size default)\n"
            "Levels     : L1 up to 32.00 KiB, L2 up to 1.00 MiB, then memory\n"
            "        Size   Samples   Avg. ns    Median    99th  Level\n"
            "    4.00 KiB   1048576      1.23       <13     <13  L1\n"
            "    1.00 MiB   1048576      4.50       <13     <13  L2\n"
            "    1.00 GiB   1048576    123.46       118     260  memory\n");
  SweepRecord found = ThreePoints();
  found.levels_from_sysfs = false;
  found.levels = LevelsFromSteps({30000});
  EXPECT_EQ(SweepLevelsLine(found),
            "level 1 (found from the curve) up to 29.30 KiB, then level 2 (found from the curve)");
}

TEST(SweepJson, EveryPointAndTheLastLevelOpenEnded) {
  const nlohmann::json json = ToJson(ThreePoints());
  EXPECT_EQ(json["kind"], "sweep");
  EXPECT_EQ(json["mode"], "burst");
  EXPECT_EQ(json["levels_from"], "sysfs");
  EXPECT_FALSE(json.contains("delay_ns"));
  EXPECT_EQ(json["levels"][1]["bytes"], 1048576);
  EXPECT_TRUE(json["levels"][2]["bytes"].is_null());
  ASSERT_EQ(json["points"].size(), 3u);
  EXPECT_EQ(json["points"][2]["bytes"], 1073741824);
  EXPECT_DOUBLE_EQ(json["points"][2]["average_ns"].get<double>(), 123.456);
  EXPECT_EQ(json["points"][2]["p99_ns"], 260);
  EXPECT_EQ(json["points"][2]["p999_ns"], 900);
  EXPECT_EQ(json["points"][0]["level"], "L1");
  EXPECT_EQ(json["curve_steps"], nlohmann::json::array({1048576}));
  EXPECT_DOUBLE_EQ(json["counter_step_ns"].get<double>(), 12.5);
}

class Keeping : public Reporter {
 public:
  void Done(const Record& record) override {
    if (const auto* sweep = std::get_if<SweepRecord>(&record)) records.push_back(*sweep);
  }
  std::vector<SweepRecord> records;
};

Configurator SmallSweep(const std::string& sysfs_root) {
  Configurator config;
  config.cnt_mem = 1;
  config.mem_type = SYSMEM;
  config.no_mem_bind = false;
  config.mem_nodes = {0};
  config.cpu_nodes = {0};
  config.cpu_lists = {{{true, 0, 0, 0}, {true, 1, 1, 0}}};
  config.lat_cpu_ctx = config.cpu_lists[0][1];
  config.stride = 64;
  config.cpu_freq = 2e9;
  config.do_spin = false;
  config.do_lat = config.do_burst_lat = true;
  config.sweep = true;
  config.sweep_from = 4096;
  config.sweep_to = 16384;
  config.sysfs_root = sysfs_root;
  return config;
}

// A sweep over cache-resident sets from processor 1, whose staged caches
// are an 8 KiB first and a 12 KiB second level: every size once, a lap of
// timed hops per point, and each size named by the level that holds it.
// A point's hops follow from the average of the point before, which the
// record holds; how fast this machine ran them does not matter.
TEST(SweepRun, EverySizeMeasuredAndNamedByItsLevel) {
  TempTree tree;
  const std::string cache = "sys/devices/system/cpu/cpu1/cache/";
  tree.Write(cache + "index0/level", "1\n");
  tree.Write(cache + "index0/type", "Data\n");
  tree.Write(cache + "index0/size", "8K\n");
  tree.Write(cache + "index1/level", "1\n");
  tree.Write(cache + "index1/type", "Instruction\n");
  tree.Write(cache + "index1/size", "64K\n");
  tree.Write(cache + "index2/level", "2\n");
  tree.Write(cache + "index2/type", "Unified\n");
  tree.Write(cache + "index2/size", "12K\n");
  Keeping keeping;
  Sweep sweep(SmallSweep(tree.root()), &keeping);
  sweep.SetWatchSources(mivo_test::QuietSources());
  cpu_set_t before, allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  sweep.Run();
  // The chains were laid from processor 1, the one that walked them.
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  sched_setaffinity(0, sizeof(before), &before);
  EXPECT_EQ(CPU_COUNT(&allowed), 1);
  EXPECT_TRUE(CPU_ISSET(1, &allowed));
  ASSERT_EQ(keeping.records.size(), 1u);
  const SweepRecord& record = keeping.records[0];
  EXPECT_EQ(record.cpu_id, 1);
  EXPECT_FALSE(record.delayed);
  EXPECT_TRUE(record.levels_from_sysfs);
  const std::vector<int64_t> sizes = {4096, 4864, 5760, 6848, 8192, 9728, 11584, 13760, 16384};
  const char* levels[] = {"L1", "L1", "L1", "L1", "L1", "L2", "L2", "memory", "memory"};
  ASSERT_EQ(record.points.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const SweepPoint& point = record.points[i];
    EXPECT_EQ(point.bytes, sizes[i]);
    EXPECT_EQ(point.level, levels[i]) << sizes[i];
    const double previous_ns = i == 0 ? 0 : record.points[i - 1].average_ns;
    const SweepHops hops = SweepHops::For(sizes[i] / 64, false, previous_ns);
    EXPECT_EQ(point.samples, hops.warm * hops.passes) << sizes[i];
    // Cache-resident: well under a memory access, but never nothing.
    EXPECT_GT(point.average_ns, 0.0) << sizes[i];
    EXPECT_LT(point.average_ns, 50.0) << sizes[i];
    EXPECT_LE(point.median_ns, point.p99_ns) << sizes[i];
  }
  // Steps come from the curve whatever names the levels, each a measured size.
  for (int64_t step : record.curve_steps)
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), step), sizes.end()) << step;
  // Whatever the host's counter does, a step is a whole number of ticks at 2 GHz.
  EXPECT_GT(record.counter_step_ns, 0.0);
  EXPECT_NEAR(record.counter_step_ns * 2, std::round(record.counter_step_ns * 2), 1e-9);
  // Nine points of milliseconds each, read as they were on a quiet processor.
  mivo_test::ExpectQuiet(record.disturbance, "sweep");
}

}  // namespace
}  // namespace mivo
