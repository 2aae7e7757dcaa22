/*
 * Checks how a sample window is judged disturbed by other load and what follows from the verdict.
 * A WindowWatch takes the clock and each thread's waiting time at Begin and End and hands on the
 * differences, WindowDisturbed holds such figures against the bounds, and a WindowTally decides
 * from the verdict whether the window is left out and taken again. The figures, clock readings and
 * verdicts are all scripted, so the results do not depend on the load of the machine running the
 * tests.
 */
#include "SampleWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace mivo {
namespace {

// One window's figures and the expected verdict. An intended length of 0 means none was planned,
// and a wait of -1 that it is not known.
struct DisturbedCase {
  const char* name;
  int64_t intended_ns;
  int64_t wall_ns;
  std::vector<int64_t> wait_ns;
  bool disturbed;
};

// 2 % of a one-second window is 20 ms of waiting, or 20 ms late.
TEST(WindowDisturbed, AThreadWaitingOrAWindowRunningLongPastTheBound) {
  // A single thread past the bound is enough. Against the wall time of 1010 ms the bound is 20.2
  // ms, so 20.1 ms passes, though it is over 2 % of the intended second. With no intended length
  // only the waits count: 200 ms of 400 ms is far above 8 ms. An empty window has no share to take
  // and is never disturbed.
  const std::vector<DisturbedCase> cases = {
      {"QuietThreads", 1000000000, 1000400000, {1000000, 0, 30000}, false},
      {"OneWorkerWaitedThreePerCent", 1000000000, 1000000000, {0, 30000000}, true},
      {"WaitAtTheBoundCounts", 1000000000, 1000000000, {20000000}, false},
      {"WaitJustPastTheBound", 1000000000, 1000000000, {20000001}, true},
      // The bound is a share of the window the thread was in, not of the intended one.
      {"WaitMeasuredAgainstTheWallTime", 1000000000, 1010000000, {20100000}, false},
      {"UnknownWaitIsNoFinding", 1000000000, 1000000000, {-1, -1}, false},
      {"RanThreePerCentLong", 1000000000, 1030000000, {0}, true},
      {"RanOneAndAHalfPerCentLong", 1000000000, 1015000000, {0}, false},
      {"NoIntendedLengthNeverRunsLong", 0, 5000000000, {0}, false},
      {"LatencyProbeWaitedHalfItsWindow", 0, 400000000, {0, 200000000}, true},
      {"EmptyWindow", 1000000000, 0, {5}, false},
  };
  for (const DisturbedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowDisturbed({c.intended_ns, c.wall_ns, c.wait_ns}), c.disturbed);
  }
}

// Threads 11 and 12 and a clock, each reading scripted: wait_ns of a
// thread's n-th reading, and the clock's n-th reading.
TEST(WindowWatch, TakesEachThreadsWaitAndTheWallTimeOfTheWindow) {
  // The readings are running totals, so a window's wait is the difference of two: 700 - 500 = 200
  // for thread 11, 5000040 - 40 = 5000000 for thread 12.
  std::map<pid_t, std::vector<int64_t>> waits = {{11, {500, 700, 900, 900}}, {12, {40, 5000040, 0}}};
  std::map<pid_t, size_t> reads;
  std::vector<int64_t> clock = {1000, 1001000, 2000000, 2500000};
  size_t ticks = 0;
  WindowWatch watch({[&] { return clock[ticks++]; },
                     [&](pid_t tid) {
                       ThreadTimes t;
                       // Each call uses up one reading, so one call too many would shift all later
                       // figures. Thread 0 has no readings at all, and asking for it would index
                       // an empty vector.
                       t.wait_ns = waits[tid][reads[tid]++];
                       t.valid = true;
                       return t;
                     }});
  watch.Begin({11, 12, 0}, 1000000);
  // Waits handed to End are appended behind those of the watched threads.
  WindowFigures first = watch.End({77});
  EXPECT_EQ(first.intended_ns, 1000000);
  EXPECT_EQ(first.wall_ns, 1000000);
  // Thread 0 was never started: its wait is unknown, and it is not read.
  EXPECT_EQ(first.wait_ns, (std::vector<int64_t>{200, 5000000, -1, 77}));
  watch.Begin({11}, 0);
  WindowFigures second = watch.End();
  // The second window starts afresh from its own Begin: 2500000 - 2000000, and 900 - 900 for the
  // thread.
  EXPECT_EQ(second.wall_ns, 500000);
  EXPECT_EQ(second.wait_ns, (std::vector<int64_t>{0}));
}

// One Drop call is made for each entry of "disturbed", and the entry of "dropped" at the same
// place is its expected answer.
struct TallyCase {
  const char* name;
  int32_t max_repeats;
  std::vector<bool> disturbed;  // each window as it ends
  std::vector<bool> dropped;    // the verdict on each
  int32_t kept_disturbed;
  const char* note;
  bool warning;
};

// Only a disturbed window uses up a repeat. With two repeats and four disturbed windows the first
// two are dropped and the last two kept and counted, so a busy machine cannot keep the measurement
// going for ever.
TEST(WindowTally, DropsDisturbedWindowsUntilTheRepeatsAreSpent) {
  const std::vector<TallyCase> cases = {
      {"AllQuiet", 3, {false, false, false}, {false, false, false}, 0, "", false},
      {"TwoTakenAgain",
       3,
       {false, true, false, true, false},
       {false, true, false, true, false},
       0,
       "M: 2 disturbed samples (a measuring thread waited to run for more than 2 % of one, or it "
       "ran 2 % long) left out and taken again\n",
       false},
      {"ABusyMachineStillFinishes",
       2,
       {true, true, true, true},
       {true, true, false, false},
       2,
       "M: 2 disturbed samples (a measuring thread waited to run for more than 2 % of one, or it "
       "ran 2 % long) left out and taken again; 2 more counted when no repeat was left: the "
       "figures may be off\n",
       true},
      {"NoRepeatsAllowed", 0, {true, false}, {false, false}, 1,
       "M: 0 disturbed samples (a measuring thread waited to run for more than 2 % of one, or it "
       "ran 2 % long) left out and taken again; 1 more counted when no repeat was left: the "
       "figures may be off\n",
       true},
  };
  for (const TallyCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowTally tally(c.max_repeats);
    std::vector<bool> dropped;
    for (bool d : c.disturbed) dropped.push_back(tally.Drop(d));
    EXPECT_EQ(dropped, c.dropped);
    const int32_t n_dropped = static_cast<int32_t>(std::count(dropped.begin(), dropped.end(), true));
    EXPECT_EQ(tally.dropped(), n_dropped);
    EXPECT_EQ(tally.repeated(), n_dropped);
    EXPECT_EQ(tally.kept_disturbed(), c.kept_disturbed);
    // Starts as the opposite of the expected value, so the check fails if Note leaves it unset.
    bool warning = !c.warning;
    EXPECT_EQ(tally.Note("M", "samples", &warning), c.note);
    EXPECT_EQ(warning, c.warning);
  }
}

TEST(WindowTally, AbsorbsTheCountsOfEachSample) {
  // Each sample spends its own two repeats: the first drops one, the second drops two and keeps
  // its third. The sum of 3 may exceed the curve's own limit, since absorbing adds counts and
  // spends nothing.
  WindowTally curve(2), first(2), second(2);
  first.Drop(true);
  second.Drop(true);
  second.Drop(true);
  second.Drop(true);
  curve.Absorb(first);
  curve.Absorb(second);
  EXPECT_EQ(curve.dropped(), 3);
  EXPECT_EQ(curve.kept_disturbed(), 1);
}

}  // namespace
}  // namespace mivo
