// How much of a measurement's time other work took: the measuring threads'
// time off their processors, interruptions seen as gaps between timed
// samples, and the other tasks found runnable on the measured processors. A
// figure taken while half of its wall time went to another task reads high
// by that half, so every record carries these and a warning names them.
#ifndef MIVO_DISTURBANCE_H_
#define MIVO_DISTURBANCE_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ThreadTimes.h"

namespace mivo {

// The share of time lost past which a measurement is called disturbed. Quiet
// runs here lose well under 0.5 % (timer ticks, the odd kernel thread); a busy
// loop sharing the measuring processor takes a third to a half.
constexpr double kDisturbanceBoundPct = 2.0;

// A timed sample counts as an interruption above this many medians and this
// many ns: a loaded DRAM hop stays within a few medians, a cache miss on a
// page walk within ten, while a preemption or a host exit lasts 50 us or more.
constexpr double kGapMedians = 100;
constexpr double kGapMinimumNs = 50000;

// Another task seen runnable on a measured processor.
struct DisturbanceCause {
  int32_t cpu = -1;
  int32_t pid = 0;
  std::string comm;
  bool mivo = false;  ///< another mivo run
  int32_t seen = 0;   ///< scans that found it, the most frequent first
};

struct DisturbanceRecord {
  int64_t wall_ns = 0;  ///< wall time of the measuring windows of the thread that lost most
  int64_t run_ns = 0;   ///< that thread on its processor in them (its CPU-time clock); -1 unknown
  int64_t wait_ns = 0;  ///< that thread runnable but waiting in them; -1 likewise
  double off_cpu_pct = 0;  ///< 100 * (wall - run) / wall
  int64_t involuntary_switches = 0;  ///< all measuring threads together
  int64_t migrations = 0;            ///< likewise; -1 when the kernel does not say
  int64_t counter_gaps = 0;          ///< timed samples beyond the gap bound
  double gap_pct = 0;                ///< share of the timed time inside them
  int32_t others_runnable = 0;       ///< most other runnable tasks one scan found
  // The host's share of the measured processor that lost most to it (steal
  // time, which the guest's own accounting of its threads may not show).
  int32_t steal_cpu = -1;            ///< that processor; -1 when no steal was counted
  int64_t steal_ns = 0;              ///< its steal time counted in the windows
  double steal_pct = 0;              ///< 100 * steal_ns / the windows' wall time on it
  double lost_pct = 0;               ///< max(off_cpu_pct, gap_pct, steal_pct)
  double bound_pct = kDisturbanceBoundPct;
  bool disturbed = false;  ///< lost_pct > bound_pct
  std::vector<DisturbanceCause> causes;
  std::vector<int32_t> cpus;  ///< the measured processors
};

// One measuring thread's windows together: their wall time and what the
// scheduler says of the thread over them.
struct ThreadWindow {
  int64_t wall_ns = 0;
  ThreadTimes times;
};

struct CounterGaps {
  int64_t count = 0;
  double lost_ticks = 0;   ///< the gaps' lengths less the median each
  double timed_ticks = 0;  ///< all timed samples together
  double pct() const { return timed_ticks > 0 ? 100.0 * lost_ticks / timed_ticks : 0; }
  CounterGaps& operator+=(const CounterGaps& more);
};

// What the host took of one processor over windows: steal ticks of
// /proc/stat (USER_HZ, 10 ms here) and the windows' wall time.
struct StealSpan {
  int64_t ticks = 0;
  int64_t wall_ns = 0;
  StealSpan& operator+=(const StealSpan& more);
};

// Each processor's steal time in ticks from a /proc/stat listing at `path`
// (the eighth figure of a "cpuN" line); empty when the file is unreadable.
std::map<int32_t, int64_t> ReadStealTicks(const std::string& path);

// The processor the host took the largest share of. A reading moves by whole
// ticks, so one tick of it is taken off as the reading's uncertainty: a
// window of 100 ms that a tick boundary happens to cross does not read 10 %.
struct StealShare {
  int32_t cpu = -1;
  int64_t ns = 0;
  int64_t wall_ns = 0;
};
StealShare LargestSteal(const std::map<int32_t, StealSpan>& spans, double tick_ns);

// Gaps in a histogram of timed samples (entry i holds the samples of i
// ticks; the last entry everything from its own length on, which counts as
// that length). A gap's lost time is its length less the median.
CounterGaps FindCounterGaps(const std::vector<int64_t>& ticks_histogram, double ticks_per_ns);

// The figures of windows, gaps, scans and steal; `bound_pct` decides
// `disturbed`. A window's time on the processor is its CPU-time clock where
// read, else schedstat's run time.
DisturbanceRecord MakeDisturbance(const std::vector<ThreadWindow>& threads, const CounterGaps& gaps,
                                  int32_t others_runnable, std::vector<DisturbanceCause> causes,
                                  double bound_pct = kDisturbanceBoundPct,
                                  const StealShare& steal = {});

struct RunnableTask {
  int32_t pid = 0;
  int32_t tid = 0;
  int32_t cpu = -1;
  std::string comm;
};

// Tasks of other processes that `proc_root` shows in state R on one of
// `cpus` (a task's last processor, field 39 of its stat line).
std::vector<RunnableTask> ScanRunnable(const std::string& proc_root,
                                       const std::vector<int32_t>& cpus, int32_t self_pid);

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

// Scans a watch every `interval_ms` on a thread of its own, kept off the
// measured processors where others are allowed, until it goes out of scope.
// A scan reads a stat file per task, milliseconds on a busy machine, so it
// must neither run on a measured processor nor inside a timed loop.
// The scanner thread's name, as /proc/PID/task/TID/comm shows it.
constexpr const char* kScannerThreadName = "mivo-scan";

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

// "1-3,5": processors as ranges.
std::string CpuRanges(const std::vector<int32_t>& cpus);

// The console warning for a disturbed measurement named `what`, whose figures
// then read `reads` ("high" for times, "low" for rates); "" when it is not disturbed.
std::string DisturbanceWarning(const std::string& what, const DisturbanceRecord& d,
                               const char* reads = "high");

}  // namespace mivo

#endif  // MIVO_DISTURBANCE_H_
