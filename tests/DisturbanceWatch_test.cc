#include "DisturbanceWatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_proc.h"

namespace mivo {
namespace {

using mivo_test::FakeProc;
using mivo_test::FakeStat;
using mivo_test::Times;

// Scripted sources: the clock advances by what the test sets, the thread
// times come from a table by call.
int64_t fake_now = 0;
std::vector<ThreadTimes> fake_reads;
size_t fake_read_at = 0;
int64_t FakeNow() { return fake_now; }
ThreadTimes FakeRead(pid_t, const std::string&) { return fake_reads.at(fake_read_at++); }

TEST(DisturbanceWatch, WatchAddsWindowsAndCountsWhatScansSaw) {
  FakeProc proc;
  proc.Task(200, 201, "stress", 'R', 1);
  proc.Task(300, 300, "kworker/1:0", 'R', 1);
  fake_now = 0;
  fake_read_at = 0;
  // Two windows of one thread: 1 s wall, 0.8 s run; then 1 s wall, 0.9 s run.
  fake_reads = {Times(0, 0, 0, 0), Times(800000000, 200000000, 40, 0),
                Times(800000000, 200000000, 40, 0), Times(1700000000, 300000000, 50, 1)};
  DisturbanceWatch watch({1}, {FakeNow, FakeRead, proc.root, 100, nullptr, "", 0});
  watch.Begin(7);
  watch.Scan();
  fake_now = 1000000000;
  watch.End(7);
  std::filesystem::remove_all(proc.root + "/300");
  fake_now = 5000000000;  // time between windows is no part of the measurement
  watch.Begin(7);
  watch.Scan();
  fake_now = 6000000000;
  watch.End(7);
  watch.AddGaps({2, 1, 100});
  watch.AddGaps({1, 0, 100});
  const DisturbanceRecord d = watch.Figures();
  EXPECT_EQ(d.wall_ns, 2000000000);
  EXPECT_EQ(d.run_ns, 1700000000);
  EXPECT_EQ(d.wait_ns, 300000000);
  EXPECT_NEAR(d.off_cpu_pct, 15.0, 1e-9);
  EXPECT_EQ(d.involuntary_switches, 50);
  EXPECT_EQ(d.migrations, 1);
  EXPECT_EQ(d.counter_gaps, 3);
  EXPECT_NEAR(d.gap_pct, 0.5, 1e-9);
  EXPECT_NEAR(d.lost_pct, 15.0, 1e-9);
  EXPECT_TRUE(d.disturbed);
  EXPECT_EQ(d.others_runnable, 2);
  ASSERT_EQ(d.causes.size(), 2u);
  EXPECT_EQ(d.causes[0].pid, 200);  // seen twice, so first
  EXPECT_EQ(d.causes[0].seen, 2);
  EXPECT_EQ(d.causes[0].comm, "stress");
  EXPECT_EQ(d.causes[1].pid, 300);
  EXPECT_EQ(d.cpus, std::vector<int32_t>{1});
  watch.Reset();
  EXPECT_EQ(watch.Figures().wall_ns, 0);
  EXPECT_EQ(watch.Figures().counter_gaps, 0);
  EXPECT_TRUE(watch.Figures().causes.empty());
}

// A sweep's points run one thread after another: under one slot their windows
// add up, where each thread on its own would report only the worst point.
TEST(DisturbanceWatch, ThreadsInTurnShareASlot) {
  fake_now = 0;
  fake_read_at = 0;
  fake_reads = {Times(0, 0, 0, 0), Times(900000000, 0, 1, 0),  // point 1: 10 % off
                Times(50, 0, 0, 0), Times(1000000050, 0, 0, 0)};  // point 2: none off
  DisturbanceWatch watch({3}, {FakeNow, FakeRead, "/nonexistent", 100, nullptr, "", 0});
  watch.Begin(21, 0);
  fake_now += 1000000000;
  watch.End(21, 0);
  watch.SetCpus({5, 3});  // a later pair's processors join the record's list
  watch.Begin(22, 0);
  fake_now += 1000000000;
  watch.End(22, 0);
  const DisturbanceRecord d = watch.Figures();
  EXPECT_EQ(d.wall_ns, 2000000000);
  EXPECT_EQ(d.run_ns, 1900000000);
  EXPECT_NEAR(d.off_cpu_pct, 5.0, 1e-9);
  EXPECT_EQ(d.involuntary_switches, 1);
  EXPECT_EQ(d.cpus, (std::vector<int32_t>{3, 5}));
}

// Scripted CPU-time clock: by thread, the value its next reading returns.
std::map<pid_t, int64_t> fake_cpu;
int64_t FakeCpu(pid_t tid) { return fake_cpu.at(tid); }

// A thread that ran the whole window: schedstat's run time lags it by what
// the last tick left (here 2 ms of a 10 ms window), the CPU-time clock does
// not, and the wall window holds the CPU window read beside it.
TEST(DisturbanceWatch, CpuClockNotTheStaleRunTimeMeasuresAQuietWindow) {
  fake_now = 0;
  fake_read_at = 0;
  fake_reads = {Times(0, 0, 0, 0), Times(8000000, 0, 0, 0)};
  fake_cpu = {{7, 500}};
  DisturbanceWatch watch({1}, {FakeNow, FakeRead, "/nonexistent", 100, FakeCpu, "", 0});
  watch.Begin(7);
  fake_now = 10000000;
  fake_cpu[7] = 10000500;
  watch.End(7);
  const DisturbanceRecord d = watch.Figures();
  EXPECT_EQ(d.run_ns, 10000000);
  EXPECT_EQ(d.off_cpu_pct, 0);
  EXPECT_FALSE(d.disturbed);
  // Without the clock the stale run time reads a fifth lost, as it did.
  fake_read_at = 0;
  fake_now = 0;
  DisturbanceWatch stale({1}, {FakeNow, FakeRead, "/nonexistent", 100, nullptr, "", 0});
  stale.Begin(7);
  fake_now = 10000000;
  stale.End(7);
  EXPECT_NEAR(stale.Figures().off_cpu_pct, 20, 1e-9);
  EXPECT_TRUE(stale.Figures().disturbed);
}

// The host took a share of processor 4 in the windows; what it took between
// them counts nowhere.
TEST(DisturbanceWatch, WatchCountsTheHostsStealInTheWindows) {
  FakeProc proc;
  FakeStat stat(proc);
  fake_now = 0;
  fake_read_at = 0;
  fake_reads = std::vector<ThreadTimes>(4, Times(0, 0, 0, 0));
  fake_cpu = {{7, 0}};
  DisturbanceWatch watch({3, 4}, {FakeNow, FakeRead, proc.root, 100, FakeCpu, stat.path, 1e7});
  stat.Put({{3, 100}, {4, 200}});
  watch.Begin(7);
  fake_now = 1000000000;
  fake_cpu[7] = 1000000000;
  stat.Put({{3, 100}, {4, 221}});  // 21 ticks
  watch.End(7);
  stat.Put({{3, 100}, {4, 900}});  // between windows
  watch.Begin(7);
  fake_now = 2000000000;
  fake_cpu[7] = 2000000000;
  stat.Put({{3, 101}, {4, 910}});  // 10 more: 31 ticks, 30 less one counted, 300 ms of 2 s
  watch.End(7);
  const DisturbanceRecord d = watch.Figures();
  EXPECT_EQ(d.steal_cpu, 4);
  EXPECT_EQ(d.steal_ns, 300000000);
  EXPECT_NEAR(d.steal_pct, 15.0, 1e-9);
  EXPECT_NEAR(d.lost_pct, 15.0, 1e-9);
  EXPECT_TRUE(d.disturbed);
}

// A window dropped and taken again leaves neither its time, its gaps, its
// scans nor its steal in the figures; a kept one stays.
TEST(DisturbanceWatch, DroppedWindowsLeaveNothing) {
  FakeProc proc;
  FakeStat stat(proc);
  fake_now = 0;
  fake_read_at = 0;
  fake_reads = std::vector<ThreadTimes>(6, Times(0, 0, 0, 0));
  fake_cpu = {{7, 0}};
  DisturbanceWatch watch({1}, {FakeNow, FakeRead, proc.root, 100, FakeCpu, stat.path, 1e7});
  stat.Put({{1, 0}});
  auto window = [&](int64_t ran_ns, int64_t steal) {
    watch.Begin(7);
    fake_now += 1000000000;
    fake_cpu[7] += ran_ns;
    stat.Put({{1, steal}});
    watch.End(7);
  };
  window(1000000000, 0);  // quiet, kept
  watch.Keep();
  proc.Task(200, 201, "stress", 'R', 1);
  watch.Scan();
  window(500000000, 60);  // half lost, the host took more: dropped
  watch.AddGaps({5, 50, 100});
  watch.Drop();
  std::filesystem::remove_all(proc.root + "/200");
  window(1000000000, 60);  // quiet again, left pending: counts
  const DisturbanceRecord d = watch.Figures();
  EXPECT_EQ(d.wall_ns, 2000000000);
  EXPECT_EQ(d.run_ns, 2000000000);
  EXPECT_EQ(d.counter_gaps, 0);
  EXPECT_EQ(d.others_runnable, 0);
  EXPECT_TRUE(d.causes.empty());
  EXPECT_EQ(d.steal_cpu, -1);
  EXPECT_FALSE(d.disturbed);
}

}  // namespace
}  // namespace mivo
