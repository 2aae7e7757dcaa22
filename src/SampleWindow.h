// Sampling windows that other work took part of. A load thread that waited to
// run for a tenth of a second moved a tenth less data in it, and a latency
// probe that waited read high: such a window says more of the other work
// than of the memory. It is dropped and taken again, up to a bound, so that
// a machine that stays busy still finishes (then the windows count and the
// note says so).
#ifndef MIVO_SAMPLEWINDOW_H_
#define MIVO_SAMPLEWINDOW_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ThreadTimes.h"

namespace mivo {

// The share of a window a measuring thread may wait to run, and by which the
// window may outlast its intended length. Quiet windows here lose well under
// a tenth of that (timer ticks, the odd kernel thread).
constexpr double kWindowBoundPct = 2.0;

struct WindowFigures {
  int64_t intended_ns = 0;       ///< the length the window was meant to have; 0: none
  int64_t wall_ns = 0;           ///< the length it had
  std::vector<int64_t> wait_ns;  ///< each measuring thread's run-queue wait in it; -1 unknown
};

// A thread waited more than `bound_pct` of the wall time, or the window ran
// past its intended length by more than that share.
bool WindowDisturbed(const WindowFigures& window, double bound_pct = kWindowBoundPct);

// Reads the measuring threads' scheduler figures and the clock around a window.
class WindowWatch {
 public:
  struct Sources {
    std::function<int64_t()> now_ns;
    std::function<ThreadTimes(pid_t)> read;
    static Sources System();
  };
  explicit WindowWatch(Sources sources = Sources::System()) : sources_(std::move(sources)) {}

  void Begin(const std::vector<pid_t>& tids, int64_t intended_ns = 0);
  // While the threads still live. `more_wait_ns` adds the waits of threads
  // that timed their own window (a latency probe that ends with it).
  WindowFigures End(const std::vector<int64_t>& more_wait_ns = {});

 private:
  Sources sources_;
  std::vector<pid_t> tids_;
  std::vector<ThreadTimes> first_;
  int64_t begin_ns_ = 0;
  int64_t intended_ns_ = 0;
};

// Keeps count of the windows of one measurement.
class WindowTally {
 public:
  explicit WindowTally(int32_t max_repeats) : max_repeats_(max_repeats) {}
  // True when the finished window is dropped and another is taken in its
  // place; false when it counts, a disturbed one too once the repeats are spent.
  bool Drop(bool disturbed);
  // Adds the counts of another measurement's windows (a sample of a curve).
  void Absorb(const WindowTally& other);
  int32_t dropped() const { return dropped_; }
  int32_t repeated() const { return dropped_; }
  int32_t kept_disturbed() const { return kept_disturbed_; }
  // The console line on a measurement `what` whose windows are `windows`
  // ("samples"): "" when every window was quiet. `warning` tells whether
  // disturbed windows were kept.
  std::string Note(const std::string& what, const std::string& windows, bool* warning) const;

 private:
  int32_t max_repeats_;
  int32_t dropped_ = 0;
  int32_t kept_disturbed_ = 0;
};

}  // namespace mivo

#endif  // MIVO_SAMPLEWINDOW_H_
