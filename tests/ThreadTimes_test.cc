#include "ThreadTimes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <fstream>
#include <string>

namespace mivo {
namespace {

// A fake /proc with one thread whose files hold what a test writes.
struct FakeProc {
  FakeProc() {
    char name[] = "/tmp/mivo_procXXXXXX";
    root = mkdtemp(name) ? name : "";
    std::filesystem::create_directories(Dir());
  }
  ~FakeProc() { std::filesystem::remove_all(root); }
  std::string Dir() const { return root + "/self/task/42/"; }
  void Put(const std::string& file, const std::string& text) const {
    std::ofstream(Dir() + file) << text;
  }
  std::string root;
};

const char* kStatus = "Name:\tmivo\nvoluntary_ctxt_switches:\t7\nnonvoluntary_ctxt_switches:\t3\n";

TEST(ThreadTimes, ReadsRunWaitSwitchesAndMigrations) {
  FakeProc proc;
  proc.Put("schedstat", "1500000000000 250000000 12\n");  // past 10^12: 25 min of run time
  proc.Put("status", kStatus);
  proc.Put("sched", "mivo (42, #threads: 3)\n-----\nse.nr_migrations          :          5\n"
                    "nr_switches                      :           10\n");
  ThreadTimes t = ReadThreadTimes(42, proc.root);
  ASSERT_TRUE(t.valid);
  EXPECT_EQ(t.run_ns, 1500000000000);
  EXPECT_EQ(t.wait_ns, 250000000);
  EXPECT_EQ(t.voluntary_switches, 7);
  EXPECT_EQ(t.involuntary_switches, 3);
  EXPECT_EQ(t.migrations, 5);
}

TEST(ThreadTimes, MissingDebugListingLeavesMigrationsUnknown) {
  FakeProc proc;
  proc.Put("schedstat", "10 20 1\n");
  proc.Put("status", kStatus);
  ThreadTimes t = ReadThreadTimes(42, proc.root);
  ASSERT_TRUE(t.valid);
  EXPECT_EQ(t.migrations, -1);
}

TEST(ThreadTimes, DamagedOrMissingFilesAreInvalid) {
  const struct {
    const char* schedstat;
    const char* status;
  } cases[] = {
      {nullptr, kStatus},
      {"10 20 1\n", nullptr},
      {"ten twenty\n", kStatus},
      {"-5 20 1\n", kStatus},
      {"10 20 1\n", "Name:\tmivo\n"},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    if (c.schedstat) proc.Put("schedstat", c.schedstat);
    if (c.status) proc.Put("status", c.status);
    EXPECT_FALSE(ReadThreadTimes(42, proc.root).valid)
        << (c.schedstat ? c.schedstat : "(none)") << " / " << (c.status ? c.status : "(none)");
  }
}

TEST(ThreadTimes, DifferenceIsPerFieldAndKeepsUnknownMigrations) {
  ThreadTimes a{100, 10, 1, 2, 3, true}, b{350, 60, 4, 2, -1, true};
  ThreadTimes d = b - a;
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(d.run_ns, 250);
  EXPECT_EQ(d.wait_ns, 50);
  EXPECT_EQ(d.involuntary_switches, 3);
  EXPECT_EQ(d.voluntary_switches, 0);
  EXPECT_EQ(d.migrations, -1);
  EXPECT_FALSE((b - ThreadTimes{}).valid);
}

// Another thread's CPU-time clock moves while it spins, to the nanosecond, not by ticks.
TEST(ThreadTimes, CpuClockOfAnotherThreadOfThisProcess) {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    tid = CurrentThreadId();
    while (!stop.load()) {
    }
  });
  while (tid.load() == 0) std::this_thread::yield();
  const int64_t first = ThreadCpuNs(tid);
  int64_t later = first;
  std::set<int64_t> seen;
  while (later - first < 20000000) seen.insert(later = ThreadCpuNs(tid));
  stop = true;
  spinner.join();
  EXPECT_GE(first, 0);
  // A tick-bound reading (4 ms at 250 Hz) would show a handful of values in 20 ms.
  EXPECT_GT(seen.size(), 100u);
  EXPECT_EQ(ThreadCpuNs(tid), -1);  // gone
  EXPECT_EQ(ThreadCpuNs(0), -1);
  ThreadTimes a{100, 10, 1, 2, 3, true, 40}, b{350, 60, 4, 2, 3, true, 90};
  EXPECT_EQ((b - a).cpu_ns, 50);
  b.cpu_ns = -1;
  EXPECT_EQ((b - a).cpu_ns, -1);
}

TEST(ThreadTimes, ReadsThisThreadFromTheRealProc) {
  ThreadTimes t = ReadThreadTimes(CurrentThreadId());
  ASSERT_TRUE(t.valid);
  EXPECT_GT(t.run_ns, 0);
}

}  // namespace
}  // namespace mivo
