// Helpers shared by the unit tests: running code that may end the process in
// a child with both streams captured, and a staged NUMA topology.
#ifndef MIVO_TESTS_TEST_SUPPORT_H_
#define MIVO_TESTS_TEST_SUPPORT_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DisturbanceWatch.h"
#include "NumaInfo.h"
#include "common.h"

namespace mivo_test {

struct Captured {
  int exit_code;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

inline std::string SlurpFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names in `path` other than the dot entries.
inline std::vector<std::string> ListFiles(const std::string& path) {
  std::vector<std::string> files;
  DIR* dir = opendir(path.c_str());
  if (!dir) return files;
  while (struct dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') files.push_back(entry->d_name);
  closedir(dir);
  return files;
}

// Runs `body` in a forked child with stdout and stderr sent to files; the
// child exits 0 if `body` returns.
inline Captured RunCaptured(const std::function<void()>& body) {
  char out_path[] = "/tmp/mivo_test_out_XXXXXX";
  char err_path[] = "/tmp/mivo_test_err_XXXXXX";
  int out_fd = mkstemp(out_path);
  int err_fd = mkstemp(err_path);
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    body();
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  Captured result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, SlurpFile(out_path),
                  SlurpFile(err_path)};
  unlink(out_path);
  unlink(err_path);
  return result;
}

// Five node ids: 0 (cpus 0,1 on one core each), 1 offline, 2 (cpus 2,3),
// 3 memory-only nearest to 0, 4 memory-only equidistant (no unique nearest).
// Processor 4 exists but is offline.
inline mivo::NumaInfo StagedTopology() {
  using mivo::NumaInfo;
  NumaInfo info;
  info.cpu_list = {
      {true, 0, 0, 0}, {true, 1, 1, 0}, {true, 2, 0, 2}, {true, 3, 1, 2}, {false, 4, 2, 0}};
  info.numa_list = {
      {true, true, 0, {0, 1}}, {false, false, -1, {}}, {true, true, 2, {2, 3}},
      {true, false, 0, {}},    {true, false, -1, {}},
  };
  info.cnt_numa = 4;
  info.success_flag = true;
  return info;
}

// Scripted disturbance sources of a quiet processor: every thread ran the
// whole wall time (its CPU-time clock is the wall clock), no other task is
// runnable and the host takes nothing. What an engine's windows then lose is
// how they read the clocks, which must come to nothing.
inline int64_t QuietWall() { return ::monotonic_ns(); }
inline int64_t QuietCpu(pid_t) { return ::monotonic_ns(); }
inline mivo::ThreadTimes QuietFiles(pid_t, const std::string&) {
  mivo::ThreadTimes t;
  t.valid = true;
  return t;
}
inline mivo::DisturbanceWatch::Sources QuietSources() {
  return {QuietWall, QuietFiles, "/nonexistent", 1, QuietCpu, "", 1e7};
}

// A record of a quiet run: off the processor for no measurable share, and
// disturbed only by its own timed samples' gaps (real interruptions of this
// machine, which a quiet script does not reach).
inline void ExpectQuiet(const std::optional<mivo::DisturbanceRecord>& d, const std::string& what) {
  if (!d) {
    ADD_FAILURE() << what << ": no disturbance";
    return;
  }
  EXPECT_GT(d->wall_ns, 0) << what;
  EXPECT_LT(d->off_cpu_pct, 0.05) << what;
  EXPECT_EQ(d->steal_cpu, -1) << what;
  EXPECT_EQ(d->disturbed, d->gap_pct > d->bound_pct) << what;
}

}  // namespace mivo_test

#endif  // MIVO_TESTS_TEST_SUPPORT_H_
