// How much of a measurement's time other work took: the measuring threads'
// time off their processors, interruptions seen as gaps between timed
// samples, the host's steal time, and the other tasks found runnable on the
// measured processors. A figure taken while half of its wall time went to
// another task reads high by that half, so every record carries these. This
// holds the figures and what they are read from; the watch that gathers them
// during a measurement is DisturbanceWatch, the warning DisturbanceText.
#ifndef MIVO_DISTURBANCE_H_
#define MIVO_DISTURBANCE_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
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

}  // namespace mivo

#endif  // MIVO_DISTURBANCE_H_
