// The progress line: one line on standard error while a long step runs,
// erased when the step ends. Nothing is drawn unless standard error is a
// terminal, so captured output stays as it was.
#ifndef MIVO_PROGRESS_H_
#define MIVO_PROGRESS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Reporter.h"

namespace mivo {

class Progress {
 public:
  /// `terminal`: whether the line may be drawn (standard error is a terminal
  /// and --no-progress was not given). `write` receives every byte drawn;
  /// `now_ns` is the clock (tests pass their own).
  Progress(bool terminal, std::function<void(const std::string&)> write,
           std::function<int64_t()> now_ns = nullptr);
  ~Progress();

  // Shows "WHAT: step I of N, 12 s elapsed, about 30 s left" (N <= 0: unknown,
  // no estimate) and refreshes the times once a second until End.
  void Begin(const std::string& what, int32_t step, int32_t total);
  // Erases the line; a no-op when none is shown.
  void End();
  // Draws the line again with the times now; what the ticker does each second.
  void Redraw();
  // Forgets the timing of earlier steps: a new series of steps starts.
  void NewSeries();
  // The expected seconds of each step of the series; they apply while the
  // series has as many steps, and equal steps are assumed otherwise.
  void SetWeights(std::vector<double> seconds);

  // The text of the line `elapsed_s` into the series; `left_s` below 0
  // shows no estimate.
  static std::string Line(const std::string& what, int32_t step, int32_t total, double elapsed_s,
                          double left_s);
  // Seconds left in step `step` of `total`, `step_s` into it, the earlier
  // steps having taken `done_s`: the weights still to come, scaled by how
  // the done steps' time compares with their weights. -1 when nothing tells:
  // no weights and no step done yet.
  static double SecondsLeft(const std::vector<double>& weights, int32_t step, int32_t total,
                            double done_s, double step_s);

  // The process-wide line, drawn to standard error; off until Enable.
  static Progress& Get();
  static void Enable(bool on);

 private:
  void Draw();  // with mutex_ held
  void Tick();

  bool terminal_;
  std::function<void(const std::string&)> write_;
  std::function<int64_t()> now_ns_;
  std::vector<double> weights_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool stopping_ = false;
  bool shown_ = false;
  std::string what_;
  int32_t step_ = 0;
  int32_t total_ = 0;
  int64_t step_start_ns_ = 0;
  int64_t series_start_ns_ = 0;
  bool series_started_ = false;
};

// The first reporter of the list: draws the line while a measurement step
// runs and erases it before any line of a record reaches the console.
class ProgressReporter : public Reporter {
 public:
  explicit ProgressReporter(Progress& progress = Progress::Get());

  void MeasurementBegins(const std::string& what, int32_t step, int32_t total) override;
  void StepWeights(const std::vector<double>& seconds) override;
  void TargetBegins(const TargetHeader& header) override;
  void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) override;
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override;
  void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                          const mivo::LoadedLatencyPoint& point) override;
  void Done(const Record& record) override;

 private:
  Progress& progress_;
};

}  // namespace mivo

#endif  // MIVO_PROGRESS_H_
