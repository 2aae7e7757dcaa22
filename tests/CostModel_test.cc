#include "CostModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace mivo {
namespace {

TEST(CostModelTest, HopsFollowTheWorkersCounts) {
  struct Row {
    const char* name;
    ChaseShape shape;
    ChaseHops hops;
  };
  const std::vector<Row> rows = {
      // 64 MiB at 64 bytes, two passes asked: raised to 29 for 30 million samples.
      {"small buffer", {1048576, 2, 20000000, 30000000.0, false}, {1048576, 20000000, 29360128}},
      {"2 GiB", {33554432, 2, 20000000, 30000000.0, false}, {33554432, 33554432, 33554432}},
      // A loaded-latency probe: a sixteenth of the untimed floor, for each phase.
      {"loaded", {16777216, 2, 20000000, 30000000.0, true}, {1250000, 1250000, 1250000}},
      {"no slots", {0, 2, 20000000, 30000000.0, false}, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    const ChaseHops hops = HopsOf(row.shape);
    EXPECT_EQ(hops.warm, row.hops.warm) << row.name;
    EXPECT_EQ(hops.untimed, row.hops.untimed) << row.name;
    EXPECT_EQ(hops.timed, row.hops.timed) << row.name;
  }
}

TEST(CostModelTest, ChaseSecondsAddsPauseLayingHopsAndWaits) {
  MachineFigures machine;
  machine.hop_ns = 100;
  machine.lay_ns_per_slot = 10;
  machine.sample_ns = 20;
  // 16 MiB at a 256-byte stride: 65536 slots, raised to 458 passes, 457 of
  // them timed (29949952 samples).
  const ChaseShape shape{65536, 2, 20000000, 30000000.0, false};
  // 1 s pause + 65536 slots x 10 ns + 65536 hops x 100 ns + 100000 waits x
  // 2 us + 20e6 hops x 2.1 us + 29949952 x 2.12 us.
  EXPECT_NEAR(ChaseSeconds(machine, shape, true, 2000, 100000, 1.0),
              1 + 0.00065536 + 0.0065536 + 0.2 + 42 + 63.49389824, 1e-9);
  // Burst: no waits and no calibration.
  EXPECT_NEAR(ChaseSeconds(machine, shape, false, 2000, 100000, 1.0),
              1 + 0.00065536 + 0.0065536 + 2 + 29949952 * 120e-9, 1e-9);
}

TEST(CostModelTest, TouchAndLoadSteps) {
  MachineFigures machine;
  machine.touch_ns_per_byte = 0.25;
  machine.hop_ns = 100;
  machine.lay_ns_per_slot = 10;
  machine.sample_ns = 20;
  // 8 GiB over 4 threads at 0.25 ns a byte.
  EXPECT_NEAR(TouchSeconds(machine, 8LL << 30, 4), 0.536870912, 1e-12);
  EXPECT_DOUBLE_EQ(BandwidthSeconds(14), 14.1);
  // A point beside two workers: 5 s warm-up, 0.1 s stop, 8388608 slots laid
  // at twice 10 ns, then 1.25 million hops in each phase at twice the idle
  // 100 ns, the timed ones with 20 ns of counter reads.
  const ChaseShape shape{8388608, 2, 20000000, 30000000.0, true};
  EXPECT_NEAR(LoadedPointSeconds(machine, shape, 5.0, 2),
              5.1 + 0.16777216 + 2500000 * 200e-9 + 1250000 * 220e-9, 1e-9);
  // Thirteen workers: 7.5 times the idle laying and hops.
  EXPECT_NEAR(LoadedPointSeconds(machine, shape, 5.0, 13),
              5.1 + 0.6291456 + 2500000 * 750e-9 + 1250000 * 770e-9, 1e-9);
}

TEST(CostModelTest, AssumedBandwidthHalvesAtTwiceTheKnee) {
  EXPECT_DOUBLE_EQ(AssumedBandwidth(0, 16), 1.0);
  EXPECT_DOUBLE_EQ(AssumedBandwidth(16, 16), 1.0);
  EXPECT_DOUBLE_EQ(AssumedBandwidth(32, 16), 0.5);
  EXPECT_DOUBLE_EQ(AssumedBandwidth(320, 16), 0.05);
}

TEST(CostModelTest, TotalAddsEveryStep) {
  std::vector<PlanStep> steps(3);
  steps[0].seconds = 5;
  steps[1].seconds = 1.5;
  steps[2].seconds = 100;
  EXPECT_DOUBLE_EQ(TotalSeconds(steps), 106.5);
}

}  // namespace
}  // namespace mivo
