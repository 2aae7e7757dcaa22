#include "Disturbance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace mivo {
namespace {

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

ThreadTimes Times(int64_t run, int64_t wait, int64_t involuntary, int64_t migrations) {
  ThreadTimes t;
  t.run_ns = run;
  t.wait_ns = wait;
  t.involuntary_switches = involuntary;
  t.migrations = migrations;
  t.valid = true;
  return t;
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

// A fake /proc of a few processes, each thread with its stat line.
struct FakeProc {
  FakeProc() {
    char name[] = "/tmp/mivo_procXXXXXX";
    root = mkdtemp(name) ? name : "";
  }
  ~FakeProc() { std::filesystem::remove_all(root); }
  void Task(int pid, int tid, const std::string& comm, char state, int cpu) const {
    const std::string dir = root + "/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::filesystem::create_directories(dir);
    std::string line = std::to_string(tid) + " (" + comm + ") " + state;
    for (int field = 4; field <= 52; ++field)
      line += " " + std::to_string(field == 39 ? cpu : field);
    std::ofstream(dir + "/stat") << line << "\n";
  }
  std::string root;
};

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

// Scripted sources: the clock advances by what the test sets, the thread
// times come from a table by call.
int64_t fake_now = 0;
std::vector<ThreadTimes> fake_reads;
size_t fake_read_at = 0;
int64_t FakeNow() { return fake_now; }
ThreadTimes FakeRead(pid_t, const std::string&) { return fake_reads.at(fake_read_at++); }

TEST(Disturbance, WatchAddsWindowsAndCountsWhatScansSaw) {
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
TEST(Disturbance, ThreadsInTurnShareASlot) {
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
TEST(Disturbance, CpuClockNotTheStaleRunTimeMeasuresAQuietWindow) {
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

// A /proc/stat whose steal figures (the eighth of each line) the test sets.
struct FakeStat {
  explicit FakeStat(const FakeProc& proc) : path(proc.root + "/stat") {}
  void Put(const std::map<int, int64_t>& steal) const {
    std::ofstream out(path);
    out << "cpu  1 2 3 4 5 6 7 999 0 0\n";
    for (const auto& cpu : steal) out << "cpu" << cpu.first << " 10 0 5 900 1 0 2 " << cpu.second << " 0 0\n";
    out << "intr 12345 0 0\nctxt 999\n";
  }
  std::string path;
};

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

// The host took a share of processor 4 in the windows; what it took between
// them counts nowhere, and the warning names the host.
TEST(Disturbance, WatchCountsTheHostsStealInTheWindows) {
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
  EXPECT_EQ(DisturbanceWarning("X", d),
            "X: 15.0 % of the measuring time was lost to other work (the host took 15.0 % of "
            "processor 4); the figures may read high\n");
}

// A window dropped and taken again leaves neither its time, its gaps, its
// scans nor its steal in the figures; a kept one stays.
TEST(Disturbance, DroppedWindowsLeaveNothing) {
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

TEST(Disturbance, WarningNamesTheCauses) {
  DisturbanceRecord d;
  d.lost_pct = 31.54;
  d.disturbed = true;
  d.cpus = {1};
  d.causes = {{1, 1234, "stress", false, 9}, {1, 5678, "mivo", true, 4}};
  EXPECT_EQ(DisturbanceWarning("Latency of memory #0 (burst, random)", d),
            "Latency of memory #0 (burst, random): 31.5 % of the measuring time was lost to "
            "other work (pid 1234 \"stress\" runnable on processor 1; another mivo run, pid 5678, "
            "on processor 1); the figures may read high\n");
  d.causes.push_back({1, 9, "a", false, 1});
  d.causes.push_back({1, 10, "b", false, 1});
  EXPECT_NE(DisturbanceWarning("X", d, "low").find("pid 9 \"a\" runnable on processor 1; 1 more); "
                                                   "the figures may read low\n"),
            std::string::npos);
  DisturbanceRecord host;
  host.lost_pct = 4.0;
  host.disturbed = true;
  host.counter_gaps = 12;
  host.cpus = {2, 3};
  EXPECT_EQ(DisturbanceWarning("X", host),
            "X: 4.0 % of the measuring time was lost to other work (no other task seen runnable "
            "on processors 2-3; 12 interruptions of the timed samples); the figures may read high\n");
  host.disturbed = false;
  EXPECT_EQ(DisturbanceWarning("X", host), "");
}

}  // namespace
}  // namespace mivo
