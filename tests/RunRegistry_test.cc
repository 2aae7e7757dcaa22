/*
 * Checks how runs that measure on one machine find each other through files in a common directory,
 * and how a run waits for its processors to be quiet. A claim is a file named by the pid, listing
 * its processors and locked while the run lives; asking for others reads those files and drops the
 * ones without a lock holder. The registry tests work on real files under a temporary directory,
 * while the wait test replaces the machine and the clock by a script, so it spends no real time.
 */
#include "RunRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace mivo {
namespace {

// Holds one test's directory from construction to destruction. Declared first in a test, it is
// destroyed last, after the registries that keep files in it.
struct TempDir {
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/mivo_runsXXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// Two registries on one directory stand for two runs: flock conflicts between
// open files, not between processes, so one process shows both sides.
TEST(RunRegistry, AClaimIsSeenWhereProcessorsMeetAndGoneOnRelease) {
  TempDir dir;
  const std::string runs = dir.path + "/runs";
  RunRegistry first(runs), second(runs);
  // The pid is an argument, so one process can file claims under two numbers.
  ASSERT_TRUE(first.Claim(5678, {0, 1}));
  ASSERT_TRUE(second.Claim(1234, {1}));
  // Asked through the second registry, whose own claim on 1 must not count: {1} and {0, 2} each
  // share a processor with {0, 1}, {2, 3} shares none.
  const struct {
    std::vector<int32_t> cpus;
    size_t found;
  } cases[] = {{{1}, 1}, {{0, 2}, 1}, {{2, 3}, 0}};
  for (const auto& c : cases) {
    const std::vector<RunningMeasurement> others = second.Others(c.cpus);
    ASSERT_EQ(others.size(), c.found) << c.cpus.size();
    if (c.found == 0) continue;
    EXPECT_EQ(others[0].pid, 5678);
    // The whole claim comes back, not just the shared part: asking for {1} still gives {0, 1}.
    EXPECT_EQ(others[0].cpus, (std::vector<int32_t>{0, 1}));
  }
  EXPECT_EQ(first.Others({1}).at(0).pid, 1234) << "each sees the other, not itself";
  EXPECT_EQ(RunClauses(second.Others({1})),
            "another mivo run, pid 5678, measures on processors 0-1");
  first.Release();
  // Releasing twice must do no harm.
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(runs + "/5678"));
  EXPECT_TRUE(second.Others({0, 1}).empty());
}

// A killed run leaves its file but not its lock: the next look removes it.
TEST(RunRegistry, AFileNobodyHoldsIsADeadRunsAndIsRemoved) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete and nobody
  // holds a lock on it.
  std::ofstream(dir.path + "/4242") << "cpus 1\n";
  std::ofstream(dir.path + "/4243.new") << "cpus 1\n";  // a claim being written
  RunRegistry look(dir.path);
  EXPECT_TRUE(look.Others({1}).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/4242"));
  // It is not locked either, yet it must neither be removed nor reported, although it names
  // processor 1.
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/4243.new"));
  // Nobody, root included, can create a directory in /proc.
  EXPECT_FALSE(RunRegistry("/proc/none").Claim(1, {0})) << "no directory, no claim";
}

// Another user who made the directory, or a symlink in its place, could
// point the claim's scratch name at any file of this user's.
TEST(RunRegistry, AClaimWritesOnlyIntoAPrivateDirectoryOfItsOwnAndThroughNoSymlink) {
  TempDir dir;
  const std::string victim = dir.path + "/victim";
  std::ofstream(victim) << "precious\n";
  const std::string mine = dir.path + "/mine";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  const struct {
    const char* what;
    // An empty result means that the directory could not be set up.
    std::function<std::string()> plant;  // makes the registry directory, returns it
    bool claimed;
  } cases[] = {
      {"another user's directory",
       [&] {
         const std::string runs = dir.path + "/theirs";
         // Mode 0755 lets no other user write, so only the owner can be the reason for the
         // refusal.
         mkdir(runs.c_str(), 0755);
         if (chown(runs.c_str(), 65534, 65534) != 0) return std::string();
         return runs;
       },
       false},
      {"a symlink to a directory of this user's",
       [&] {
         // The target is a directory that the last case accepts, so only the link itself can be
         // the reason.
         symlink(mine.c_str(), (dir.path + "/link").c_str());
         return dir.path + "/link";
       },
       false},
      {"a directory others may write",
       [&] {
         const std::string runs = dir.path + "/open";
         mkdir(runs.c_str(), 0777);
         // The umask cuts the mode given to mkdir, 0777 to 0755 under 022; chmod sets it in full.
         chmod(runs.c_str(), 0777);
         return runs;
       },
       false},
      {"this user's own private directory", [&] { return mine; }, true},
  };
  for (const auto& c : cases) {
    const std::string runs = c.plant();
    if (runs.empty() && geteuid() != 0) continue;  // only root can give a directory away
    ASSERT_FALSE(runs.empty()) << c.what;
    // Planted as the owner of the directory would, if it were someone else.
    std::filesystem::remove(runs + "/4242.new");
    // The symlink case plants this name inside "mine" too, and the last case uses that directory
    // again, hence the removal just before.
    symlink(victim.c_str(), (runs + "/4242.new").c_str());
    RunRegistry registry(runs);
    // In the private directory the claim must succeed in spite of the planted link, and still
    // leave the victim's text as it was.
    EXPECT_EQ(registry.Claim(4242, {1}), c.claimed) << c.what;
    EXPECT_EQ(mivo_test::SlurpFile(victim), "precious\n") << c.what;
    registry.Release();
  }
  struct stat st;
  // Neither "a" nor "runs" exists yet, so the claim has to make both levels.
  RunRegistry fresh(dir.path + "/a/runs");
  ASSERT_TRUE(fresh.Claim(4242, {1}));
  ASSERT_EQ(stat((dir.path + "/a/runs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a new registry directory is private";
}

// A scripted machine: each sample pops the next state; time passes only in sleeps.
struct Script {
  std::vector<std::pair<std::vector<RunningMeasurement>, std::vector<RunnableTask>>> states;
  // Index of the next sample; past the end the last state repeats, so a script ends in the state
  // that lasts.
  size_t at = 0;
  int64_t now = 0;
  IdleProbe Probe() {
    // Only the task reading advances the script. A sample must therefore ask for the runs first
    // and the tasks second, or the two halves come from different states.
    return {[this] { return states[std::min(at, states.size() - 1)].first; },
            [this] { return states[std::min(at++, states.size() - 1)].second; },
            [this](int32_t ms) { now += ms; }, [this] { return now; }};
  }
};

// Quiet means three quiet samples in a row, a second apart. In the second case the samples at 0, 1
// and 2 s are busy and those at 3, 4 and 5 s quiet, which gives 5 s; the opening line names only
// what the first sample found.
TEST(RunRegistry, WaitIdleEndsWhenQuietOrAtItsBound) {
  const RunningMeasurement other{5678, {1}};
  const RunnableTask busy{4711, 4711, 1, "sh"};
  const struct {
    const char* name;
    std::vector<std::pair<std::vector<RunningMeasurement>, std::vector<RunnableTask>>> states;
    int32_t bound_s;
    bool quiet;
    std::string text;
  } cases[] = {
      {"quiet from the start: three samples, two seconds",
       {{{}, {}}},
       300,
       true,
       "Waiting up to 300 s for the measured processor 1 to be quiet\n"
       "Waited 2 s: the measured processor 1 is quiet\n"},
      {"the other run ends, then a task runs once more",
       {{{other}, {busy}}, {{other}, {}}, {{}, {busy}}, {{}, {}}},
       300,
       true,
       "Waiting up to 300 s for the measured processor 1 to be quiet (another mivo run, pid "
       "5678, measures on processor 1; pid 4711 \"sh\" runnable on processor 1)\n"
       "Waited 5 s: the measured processor 1 is quiet\n"},
      {"never quiet",
       {{{}, {busy}}},
       4,
       false,
       "Waiting up to 4 s for the measured processor 1 to be quiet (pid 4711 \"sh\" runnable on "
       "processor 1)\n\033[1;33m[MIVO Warning] \033[0mWaited 4 s, the bound of --wait-idle, and "
       "the processor 1 is not quiet (pid 4711 \"sh\" runnable on processor 1): measuring "
       "anyway\n"},
  };
  for (const auto& c : cases) {
    Script script{c.states};
    std::ostringstream out;
    // False tells only that the bound was reached; the caller goes on to measure either way, as
    // the warning says.
    EXPECT_EQ(WaitIdle(script.Probe(), {1}, c.bound_s, out), c.quiet) << c.name;
    EXPECT_EQ(out.str(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace mivo
