/*
 * Checks how one thread's run time, wait time, context switches and migrations are read from /proc
 * text, subtracted, and matched against the CPU clocks. The parsing tests write files below a
 * temporary root through FakeProc, then hand that root to ReadThreadTimes; the others use
 * hand-built values or live threads. Two kinds of gap are kept apart: damage to schedstat or
 * status clears valid, while an unknown migration count or CPU time is -1.
 */
#include "ThreadTimes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <ctime>
#include <thread>
#include <fstream>
#include <string>

namespace mivo {
namespace {

// A fake /proc with one thread whose files hold what a test writes.
struct FakeProc {
  FakeProc() {
    // mkdtemp overwrites the X characters in place, so the name must be a writable array.
    char name[] = "/tmp/mivo_procXXXXXX";
    root = mkdtemp(name) ? name : "";
    std::filesystem::create_directories(Dir());
  }
  ~FakeProc() { std::filesystem::remove_all(root); }
  // The path fixes the thread id, so tests must ask ReadThreadTimes for 42.
  std::string Dir() const { return root + "/self/task/42/"; }
  // The temporary stream closes at the end of the statement, so the file is complete before a test
  // reads it.
  void Put(const std::string& file, const std::string& text) const {
    std::ofstream(Dir() + file) << text;
  }
  std::string root;
};

// The first key is also the tail of the second, so a bare substring search could take the wrong
// line; the unequal counts 7 and 3 would show it.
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
  // A fresh directory per row keeps an earlier row's file from standing in for one this row leaves
  // out.
  for (const auto& c : cases) {
    FakeProc proc;
    if (c.schedstat) proc.Put("schedstat", c.schedstat);
    if (c.status) proc.Put("status", c.status);
    EXPECT_FALSE(ReadThreadTimes(42, proc.root).valid)
        << (c.schedstat ? c.schedstat : "(none)") << " / " << (c.status ? c.status : "(none)");
  }
}

TEST(ThreadTimes, DifferenceIsPerFieldAndKeepsUnknownMigrations) {
  // The third field is involuntary and the fourth voluntary: 4 - 1 = 3 and 2 - 2 = 0. Subtracting
  // migrations blindly would give -1 - 3 = -4 instead of -1.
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

int64_t OwnCpuNs() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The clock built from a thread id is the thread's own CPU-time clock: read
// between two readings of CLOCK_THREAD_CPUTIME_ID it lies between them, and
// it moves with every reading, not by scheduler ticks.
TEST(ThreadTimes, CpuClockByThreadIdIsTheThreadsOwn) {
  const pid_t self = CurrentThreadId();
  int64_t last = -1;
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = OwnCpuNs();
    const int64_t by_id = ThreadCpuNs(self);
    const int64_t after = OwnCpuNs();
    ASSERT_LE(before, by_id);
    ASSERT_LE(by_id, after);
    ASSERT_GT(by_id, last);
    last = by_id;
  }
  // Another thread of the process, readable while it lives.
  std::atomic<pid_t> tid{0};
  // Keeps the second thread alive while its clock is read; it must be set before the join, which
  // would otherwise wait forever.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    tid = CurrentThreadId();
    while (!stop.load()) std::this_thread::yield();
  });
  while (tid.load() == 0) std::this_thread::yield();
  EXPECT_GE(ThreadCpuNs(tid), 0);
  stop = true;
  other.join();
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
