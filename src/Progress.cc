// The progress line and the ticker thread that refreshes its times.
#include "Progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common.h"

namespace mivo {

namespace {

// Back to the line's start and clear it: what the line leaves behind when erased.
const char kErase[] = "\r\033[K";

}  // namespace

Progress::Progress(bool terminal, std::function<void(const std::string&)> write,
                   std::function<int64_t()> now_ns)
    : terminal_(terminal),
      write_(std::move(write)),
      now_ns_(now_ns ? std::move(now_ns) : std::function<int64_t()>(monotonic_ns)) {}

// Sets the flag under the lock but joins after releasing it: Tick needs the mutex to wake and see
// stopping_, so joining with it held would deadlock. Without a ticker there is nothing to join.
Progress::~Progress() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

// Built on the first call, with drawing off. The text goes straight to descriptor 2 without stdio
// buffering, and a failed write is ignored because the line is only decoration.
Progress& Progress::Get() {
  static Progress progress(false, [](const std::string& text) {
    ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
  });
  return progress;
}

// Changes only what later Begin calls do; a line already shown stays and keeps ticking until End.
void Progress::Enable(bool on) {
  Progress& progress = Get();
  std::lock_guard<std::mutex> lock(progress.mutex_);
  progress.terminal_ = on;
}

std::string Progress::Line(const std::string& what, int32_t step, int32_t total, double elapsed_s,
                           double left_s) {
  std::string line = what + ": step " + std::to_string(step);
  if (total > 0) line += " of " + std::to_string(total);
  line += ", " + std::to_string(static_cast<int64_t>(elapsed_s)) + " s elapsed";
  if (total > 0 && left_s >= 0)
    line += ", about " + std::to_string(static_cast<int64_t>(left_s + 0.5)) + " s left";
  return line;
}

double Progress::SecondsLeft(const std::vector<double>& weights, int32_t step, int32_t total,
                             double done_s, double step_s) {
  if (total <= 0 || step < 1 || step > total) return -1;
  const bool weighted = weights.size() == static_cast<size_t>(total);
  double done = 0, rest = 0;
  for (int32_t i = 0; i < total; ++i) (i < step - 1 ? done : rest) += weighted ? weights[i] : 1.0;
  // The weights are seconds: before any step is done they are taken as they
  // are; after, scaled by what the done steps really took.
  double scale = weighted ? 1.0 : -1.0;
  if (done > 0 && done_s > 0) scale = done_s / done;
  if (scale < 0) return -1;
  return std::max(0.0, scale * rest - step_s);
}

void Progress::NewSeries() {
  std::lock_guard<std::mutex> lock(mutex_);
  series_started_ = false;
}

void Progress::SetWeights(std::vector<double> seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  weights_ = std::move(seconds);
}

void Progress::Begin(const std::string& what, int32_t step, int32_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!terminal_) return;
  const int64_t now = now_ns_();
  // Step 1 starts a new series: its times say nothing about the last one's.
  if (step <= 1 || !series_started_) series_start_ns_ = now;
  series_started_ = true;
  what_ = what;
  step_ = step;
  total_ = total;
  step_start_ns_ = now;
  shown_ = true;
  Draw();
  if (!ticker_.joinable()) ticker_ = StartThread(&Progress::Tick, this);
}

void Progress::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_) return;
  shown_ = false;
  write_(kErase);
}

// Steps before this one are done, whether or not each was drawn and erased:
// a bandwidth run's warm-up samples begin one after another.
void Progress::Draw() {
  const int64_t now = now_ns_();
  const double elapsed = (now - series_start_ns_) / 1e9;
  const double left = SecondsLeft(weights_, step_, total_, (step_start_ns_ - series_start_ns_) / 1e9,
                                  (now - step_start_ns_) / 1e9);
  write_(std::string(kErase) + Line(what_, step_, total_, elapsed, left));
}

void Progress::Redraw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) Draw();
}

// Wakes once a second so the times move while a step runs for minutes.
void Progress::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Releases the mutex while waiting. An early or spurious wake-up does no harm, as both flags
    // are tested again under the lock.
    wake_.wait_for(lock, std::chrono::seconds(1));
    if (!stopping_ && shown_) Draw();
  }
}

ProgressReporter::ProgressReporter(Progress& progress) : progress_(progress) {}

void ProgressReporter::MeasurementBegins(const std::string& what, int32_t step, int32_t total) {
  progress_.Begin(what, step, total);
}

void ProgressReporter::StepWeights(const std::vector<double>& seconds) {
  progress_.SetWeights(seconds);
}

void ProgressReporter::TargetBegins(const TargetHeader&) { progress_.End(); }

void ProgressReporter::BandwidthSample(const BandwidthRecord&, int32_t, double) {
  progress_.End();
}

void ProgressReporter::LoadedLatencySetUp(const LoadedLatencyRecord&) { progress_.End(); }

void ProgressReporter::LoadedLatencyPoint(const LoadedLatencyRecord&,
                                          const mivo::LoadedLatencyPoint&) {
  progress_.End();
}

void ProgressReporter::Done(const Record&) { progress_.End(); }

}  // namespace mivo
