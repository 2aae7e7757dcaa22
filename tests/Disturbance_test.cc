#include "Disturbance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fake_proc.h"

namespace mivo {
namespace {

using mivo_test::FakeProc;
using mivo_test::FakeStat;
using mivo_test::Times;

// A histogram of tick counts from (ticks, samples) pairs.
std::vector<int64_t> Histogram(std::initializer_list<std::pair<size_t, int64_t>> rows,
                               size_t size = 400001) {
  std::vector<int64_t> h(size, 0);
  for (const auto& row : rows) h[row.first] += row.second;
  return h;
}

TEST(Disturbance, CounterGapsLieFarBeyondTheMedian) {
  // 2 ticks per ns: the 50 us floor is 100000 ticks.
  struct Case {
    const char* name;
    std::vector<int64_t> histogram;
    int64_t gaps;
    double pct;
  } cases[] = {
      {"quiet: 100 ns loads, a 5 us interrupt", Histogram({{200, 1000}, {10000, 1}}), 0, 0},
      // timed 1000*200 + 2*200000 = 600000 ticks; lost 2*(200000-200) = 399600.
      {"two 100 us preemptions", Histogram({{200, 1000}, {200000, 2}}), 2, 100.0 * 399600 / 600000},
      {"at the floor is no gap", Histogram({{200, 1000}, {100000, 3}}), 0, 0},
      // Median 2000 ticks (1 us): 100 medians = 200000 ticks rule, not the floor.
      {"slow loads raise the bound", Histogram({{2000, 100}, {150000, 1}, {300000, 1}}), 1,
       100.0 * (300000 - 2000) / (100 * 2000 + 150000 + 300000)},
      // The last entry holds everything from its own length on, counted as that length.
      {"overflow counts as its bound", Histogram({{200, 10}, {1000, 0}}, 1001), 0, 0},
      {"no samples", Histogram({}), 0, 0},
  };
  for (const Case& c : cases) {
    const CounterGaps gaps = FindCounterGaps(c.histogram, 2.0);
    EXPECT_EQ(gaps.count, c.gaps) << c.name;
    EXPECT_NEAR(gaps.pct(), c.pct, 1e-9) << c.name;
  }
  // A small histogram: the overflow entry (1000 ticks = 500 ns) is no gap at 2 GHz,
  // but past 100 medians at 0.001 ticks per ns, where the floor is 50 ticks.
  const CounterGaps slow_clock = FindCounterGaps(Histogram({{5, 10}, {1000, 1}}, 1001), 0.001);
  EXPECT_EQ(slow_clock.count, 1);
  EXPECT_NEAR(slow_clock.pct(), 100.0 * 995 / 1050, 1e-9);
  // Points of a sweep add up: gaps, lost and timed time alike.
  CounterGaps both = FindCounterGaps(Histogram({{200, 1000}, {200000, 2}}), 2.0);
  both += slow_clock;
  EXPECT_EQ(both.count, 3);
  EXPECT_NEAR(both.pct(), 100.0 * (399600 + 995) / (600000 + 1050), 1e-9);
}

TEST(Disturbance, FiguresTakeTheThreadThatLostMost) {
  struct Case {
    const char* name;
    std::vector<ThreadWindow> threads;
    CounterGaps gaps;
    int64_t wall, run, wait;
    double off, lost;
    int64_t switches, migrations;
    bool disturbed;
  } cases[] = {
      {"a busy loop took a third",
       {{3000000000, Times(2000000000, 990000000, 300, 0)}},
       {},
       3000000000, 2000000000, 990000000, 100.0 / 3, 100.0 / 3, 300, 0, true},
      {"quiet: run a tick past wall is no loss",
       {{1000000000, Times(1000000400, 0, 2, 0)}},
       {},
       1000000000, 1000000400, 0, 0, 0, 2, 0, false},
      {"the worse of two threads; switches summed, one unknown migration count",
       {{1000000000, Times(990000000, 1000, 5, 1)}, {1000000000, Times(900000000, 9000, 7, -1)}},
       {},
       1000000000, 900000000, 9000, 10, 10, 12, -1, true},
      {"gaps dominate off-processor time (a host took it)",
       {{1000000000, Times(999000000, 0, 0, 0)}},
       {4, 6.5, 100},
       1000000000, 999000000, 0, 0.1, 6.5, 0, 0, true},
      {"at the bound is not disturbed",
       {{1000000000, Times(980000000, 0, 1, 0)}},
       {},
       1000000000, 980000000, 0, 2, 2, 1, 0, false},
      {"unreadable times", {{1000000000, ThreadTimes{}}}, {}, 1000000000, -1, -1, 0, 0, 0, -1, false},
  };
  for (const Case& c : cases) {
    const DisturbanceRecord d = MakeDisturbance(c.threads, c.gaps, 0, {});
    EXPECT_EQ(d.wall_ns, c.wall) << c.name;
    EXPECT_EQ(d.run_ns, c.run) << c.name;
    EXPECT_EQ(d.wait_ns, c.wait) << c.name;
    EXPECT_NEAR(d.off_cpu_pct, c.off, 1e-9) << c.name;
    EXPECT_NEAR(d.lost_pct, c.lost, 1e-9) << c.name;
    EXPECT_EQ(d.involuntary_switches, c.switches) << c.name;
    EXPECT_EQ(d.migrations, c.migrations) << c.name;
    EXPECT_EQ(d.disturbed, c.disturbed) << c.name;
    EXPECT_EQ(d.bound_pct, kDisturbanceBoundPct) << c.name;
  }
}

TEST(Disturbance, ScanFindsOtherRunnableTasksOnTheMeasuredProcessors) {
  FakeProc proc;
  proc.Task(100, 100, "mivo", 'R', 1);        // this run's own measuring thread
  proc.Task(200, 200, "sh", 'S', 1);          // sleeping
  proc.Task(200, 201, "busy) R 1 (x", 'R', 1);  // a name that fakes fields
  proc.Task(300, 300, "make", 'R', 0);        // not a measured processor
  proc.Task(400, 401, "mivo", 'R', 1);
  std::filesystem::create_directories(proc.root + "/self");
  std::filesystem::create_directories(proc.root + "/500/task/500");  // exited: no stat
  std::vector<RunnableTask> tasks = ScanRunnable(proc.root, {1, 2}, 100);
  std::sort(tasks.begin(), tasks.end(),
            [](const RunnableTask& a, const RunnableTask& b) { return a.tid < b.tid; });
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].pid, 200);
  EXPECT_EQ(tasks[0].tid, 201);
  EXPECT_EQ(tasks[0].cpu, 1);
  EXPECT_EQ(tasks[0].comm, "busy) R 1 (x");
  EXPECT_EQ(tasks[1].pid, 400);
  EXPECT_EQ(tasks[1].comm, "mivo");
  EXPECT_TRUE(ScanRunnable(proc.root + "/missing", {1}, 100).empty());
}

TEST(Disturbance, StealReadsPerProcessorLessOneTickOfTheFile) {
  FakeProc proc;
  FakeStat stat(proc);
  stat.Put({{0, 50}, {4, 7}, {12, 1000000000000}});
  const std::map<int32_t, int64_t> ticks = ReadStealTicks(stat.path);
  EXPECT_EQ(ticks, (std::map<int32_t, int64_t>{{0, 50}, {4, 7}, {12, 1000000000000}}));
  EXPECT_TRUE(ReadStealTicks(proc.root + "/missing").empty());
  // 10 ms ticks. Processor 4: 33 ticks in 10 s, 320 ms counted, 3.2 %;
  // processor 5's single tick is within the reading's uncertainty.
  const StealShare share = LargestSteal({{4, {33, 10000000000}}, {5, {1, 100000000}}, {6, {3, 20000000000}}}, 1e7);
  EXPECT_EQ(share.cpu, 4);
  EXPECT_EQ(share.ns, 320000000);
  EXPECT_EQ(share.wall_ns, 10000000000);
  EXPECT_EQ(LargestSteal({{5, {1, 100000000}}}, 1e7).cpu, -1);
}

}  // namespace
}  // namespace mivo
