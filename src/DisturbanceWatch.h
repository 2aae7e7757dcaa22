// Gathers what other work took of one measurement while it runs: windows
// around the measuring threads, the gaps their timed samples show, steal, and
// scans for other runnable tasks on a thread of its own. The engines hold a
// watch; the figures it gives are Disturbance's.
#ifndef MIVO_DISTURBANCE_WATCH_H_
#define MIVO_DISTURBANCE_WATCH_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Disturbance.h"
#include "ThreadTimes.h"

namespace mivo {

// Gathers one measurement's windows and scans. The measuring threads (or the
// thread that drives them) open and close windows; the controlling thread
// scans between them, never inside a timed loop. What came since the last
// Keep or Drop (windows, gaps, scans, steal) is pending: a sample that is
// dropped and taken again leaves nothing in the figures, and Figures counts
// what is still pending as kept. Every call is thread-safe.
class DisturbanceWatch {
 public:
  struct Sources {
    int64_t (*now_ns)();
    ThreadTimes (*read)(pid_t tid, const std::string& proc_root);
    std::string proc_root;
    int32_t self_pid;
    // Unset, windows take schedstat's run time and no steal is read.
    int64_t (*cpu_ns)(pid_t tid) = nullptr;
    std::string stat_path;   ///< /proc/stat
    double stat_tick_ns = 0;  ///< the length of its ticks
    static Sources System();
  };
  explicit DisturbanceWatch(std::vector<int32_t> cpus, Sources sources = Sources::System());

  // Forgets the windows, gaps and scans of an earlier measurement.
  void Reset();
  // A window of thread `tid`, counted under `slot` (the thread id when -1):
  // threads that measure one after another (a sweep's points) share a slot,
  // so that the figures are their windows together, not the worst one alone.
  void Begin(pid_t tid, int64_t slot = -1);
  void End(pid_t tid, int64_t slot = -1);
  void AddGaps(const CounterGaps& gaps);
  // The pending part counts, or goes (open windows with it). Keep names the
  // part it kept, so that a sample found wrong later can be forgotten.
  int32_t Keep();
  void Drop();
  void Forget(int32_t kept);
  // The processors later scans look at (a core-to-core pair's two).
  void SetCpus(std::vector<int32_t> cpus);
  // One scan of the measured processors for other runnable tasks.
  void Scan();
  DisturbanceRecord Figures() const;

 private:
  struct Open {
    int64_t wall_ns = 0;
    ThreadTimes times;
  };
  struct Part {
    std::map<int64_t, ThreadWindow> closed;  // by slot
    CounterGaps gaps;
    int32_t most_runnable = 0;
    std::map<std::pair<int32_t, int32_t>, DisturbanceCause> seen;  // by (pid, cpu)
    std::map<int32_t, StealSpan> steal;                             // by processor
    Part& operator+=(const Part& more);
  };
  std::vector<int32_t> cpus_;
  Sources sources_;
  mutable std::mutex mutex_;
  std::map<int64_t, Open> open_;
  std::vector<Part> kept_;
  Part pending_;
  std::vector<int32_t> all_cpus_;  // every processor measured, for the record
  // Steal is read when the first window opens and when the last one closes.
  bool steal_open_ = false;
  int64_t steal_begin_ns_ = 0;
  std::map<int32_t, int64_t> steal_begin_;  // ticks of the processors measured then
};

// The scanner thread's name, as /proc/PID/task/TID/comm shows it.
constexpr const char* kScannerThreadName = "mivo-scan";

// Scans a watch every `interval_ms` on a thread of its own, kept off the
// measured processors where others are allowed, until it goes out of scope.
// A scan reads a stat file per task, milliseconds on a busy machine, so it
// must neither run on a measured processor nor inside a timed loop.
class DisturbanceScanner {
 public:
  DisturbanceScanner(DisturbanceWatch& watch, const std::vector<int32_t>& measured,
                     int32_t interval_ms = 250);
  ~DisturbanceScanner();
  DisturbanceScanner(const DisturbanceScanner&) = delete;
  DisturbanceScanner& operator=(const DisturbanceScanner&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace mivo

#endif  // MIVO_DISTURBANCE_WATCH_H_
