#include "ThreadTimes.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "sysfs_file.h"

namespace mivo {
namespace {

// The number after "name:" on its own line of a "name: value" listing; -1 when absent.
int64_t FieldAfter(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, name.size(), name) != 0) continue;
    size_t colon = line.find(':', name.size());
    if (colon == std::string::npos) continue;
    if (line.find_first_not_of(" \t", name.size()) != colon) continue;
    // Counters outgrow the sysfs figure bound, so a plain whole number is read.
    const std::string value = line.substr(colon + 1);
    size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos || !isdigit(static_cast<unsigned char>(value[first]))) return -1;
    return std::strtoll(value.c_str() + first, nullptr, 10);
  }
  return -1;
}

}  // namespace

ThreadTimes ReadThreadTimes(pid_t tid, const std::string& proc_root) {
  const std::string dir = proc_root + "/self/task/" + std::to_string(tid) + "/";
  ThreadTimes times;
  std::string schedstat, status, sched;
  if (!ReadSmallFile(dir + "schedstat", schedstat) || !ReadSmallFile(dir + "status", status))
    return times;
  std::istringstream fields(schedstat);
  long long run = -1, wait = -1;
  if (!(fields >> run >> wait) || run < 0 || wait < 0) return times;
  times.run_ns = run;
  times.wait_ns = wait;
  times.involuntary_switches = FieldAfter(status, "nonvoluntary_ctxt_switches");
  times.voluntary_switches = FieldAfter(status, "voluntary_ctxt_switches");
  if (times.involuntary_switches < 0 || times.voluntary_switches < 0) return ThreadTimes{};
  // The sched file is a debug listing that kernels without it lack.
  times.migrations = ReadSmallFile(dir + "sched", sched, 1 << 16)
                         ? FieldAfter(sched, "se.nr_migrations") : -1;
  times.valid = true;
  return times;
}

int64_t ThreadCpuNs(pid_t tid) {
  // The kernel's per-thread scheduler clock: the bitwise complement of the id,
  // shifted past the three type bits, "per thread" (4) and "scheduler time" (2).
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 4 | 2);
  struct timespec ts;
  if (tid <= 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

ThreadTimes operator-(const ThreadTimes& later, const ThreadTimes& earlier) {
  ThreadTimes d;
  if (!later.valid || !earlier.valid) return d;
  d.run_ns = later.run_ns - earlier.run_ns;
  d.wait_ns = later.wait_ns - earlier.wait_ns;
  d.involuntary_switches = later.involuntary_switches - earlier.involuntary_switches;
  d.voluntary_switches = later.voluntary_switches - earlier.voluntary_switches;
  d.migrations = later.migrations < 0 || earlier.migrations < 0
                     ? -1 : later.migrations - earlier.migrations;
  d.cpu_ns = later.cpu_ns < 0 || earlier.cpu_ns < 0 ? -1 : later.cpu_ns - earlier.cpu_ns;
  d.valid = true;
  return d;
}

}  // namespace mivo
