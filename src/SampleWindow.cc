/*
 * Measures how long the threads of a sampling window waited to run, judges whether that spoiled
 * the window, and limits how many are retaken. WindowWatch reads times in Begin and subtracts them
 * in End, WindowDisturbed judges the result, and WindowTally decides whether to drop it.
 */
#include "SampleWindow.h"

#include <sstream>

#include "common.h"

namespace mivo {

bool WindowDisturbed(const WindowFigures& window, double bound_pct) {
  if (window.wall_ns <= 0) return false;
  const double bound_ns = bound_pct / 100.0 * static_cast<double>(window.wall_ns);
  // With 2 percent of a 100 ms window the bound is 2 ms, so a wait of 2.5 ms disturbs it. An
  // unknown wait of -1 never exceeds the bound.
  for (int64_t wait : window.wait_ns)
    if (wait > bound_ns) return true;
  if (window.intended_ns <= 0) return false;
  return static_cast<double>(window.wall_ns - window.intended_ns) >
         bound_pct / 100.0 * static_cast<double>(window.intended_ns);
}

WindowWatch::Sources WindowWatch::Sources::System() {
  return {monotonic_ns, [](pid_t tid) { return ReadThreadTimes(tid); }};
}

void WindowWatch::Begin(const std::vector<pid_t>& tids, int64_t intended_ns) {
  tids_ = tids;
  intended_ns_ = intended_ns;
  first_.clear();
  // The clock is read before the threads here and after them in End, so the wall time encloses the
  // waits it is compared with.
  begin_ns_ = sources_.now_ns();
  for (pid_t tid : tids_) first_.push_back(tid > 0 ? sources_.read(tid) : ThreadTimes{});
}

WindowFigures WindowWatch::End(const std::vector<int64_t>& more_wait_ns) {
  WindowFigures window;
  window.intended_ns = intended_ns_;
  for (size_t i = 0; i < tids_.size(); ++i) {
    const ThreadTimes d =
        (tids_[i] > 0 ? sources_.read(tids_[i]) : ThreadTimes{}) - first_[i];
    window.wait_ns.push_back(d.valid ? d.wait_ns : -1);
  }
  window.wait_ns.insert(window.wait_ns.end(), more_wait_ns.begin(), more_wait_ns.end());
  window.wall_ns = sources_.now_ns() - begin_ns_;
  return window;
}

bool WindowTally::Drop(bool disturbed) {
  if (!disturbed) return false;
  // With max_repeats_ of 2, the first two disturbed windows are dropped and a third is kept and
  // counted.
  if (dropped_ < max_repeats_) {
    ++dropped_;
    return true;
  }
  ++kept_disturbed_;
  return false;
}

void WindowTally::Absorb(const WindowTally& other) {
  // Absorbed drops also use up this tally's own repeats if Drop is called afterwards.
  dropped_ += other.dropped_;
  kept_disturbed_ += other.kept_disturbed_;
}

std::string WindowTally::Note(const std::string& what, const std::string& windows,
                              bool* warning) const {
  *warning = kept_disturbed_ > 0;
  if (dropped_ == 0 && kept_disturbed_ == 0) return "";
  // A stream prints the bound as "2", where std::to_string would give "2.000000".
  std::ostringstream pct;
  pct << kWindowBoundPct;
  const std::string bound = pct.str();
  std::string note = what + ": " + std::to_string(dropped_) + " disturbed " + windows +
                     " (a measuring thread waited to run for more than " + bound +
                     " % of one, or it ran " + bound + " % long) left out and taken again";
  if (kept_disturbed_ > 0)
    note += "; " + std::to_string(kept_disturbed_) +
            " more counted when no repeat was left: the figures may be off";
  return note + "\n";
}

}  // namespace mivo
