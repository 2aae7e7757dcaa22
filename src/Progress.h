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

#include "Reporter.h"

namespace mivo {

class Progress {
 public:
  /// `terminal`: whether the line may be drawn (standard error is a terminal
  /// and --no-progress was not given). `write` receives every byte drawn.
  Progress(bool terminal, std::function<void(const std::string&)> write);
  ~Progress();

  // Shows "WHAT: step I of N, 12 s elapsed, about 30 s left" (N <= 0: unknown,
  // no estimate) and refreshes the times once a second until End.
  void Begin(const std::string& what, int32_t step, int32_t total);
  // Erases the line; a no-op when none is shown.
  void End();
  // Forgets the timing of earlier steps: a new series of steps starts.
  void NewSeries();

  // The text of the line at `elapsed_s` into the step, given the mean of
  // earlier steps (0 when none finished).
  static std::string Line(const std::string& what, int32_t step, int32_t total, double elapsed_s,
                          double mean_step_s);

  // The process-wide line, drawn to standard error; off until Enable.
  static Progress& Get();
  static void Enable(bool on);

 private:
  void Draw();  // with mutex_ held
  void Tick();

  bool terminal_;
  std::function<void(const std::string&)> write_;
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
  int32_t steps_done_ = 0;
};

// The head of the reporter chain: draws the line while a measurement step runs
// and erases it before any record reaches the console, then passes everything on.
class ProgressReporter : public ForwardingReporter {
 public:
  explicit ProgressReporter(Reporter* next, Progress& progress = Progress::Get());

  void MeasurementBegins(const std::string& what, int32_t step, int32_t total) override;
  void TargetBegins(const TargetHeader& header) override;
  void LatencyDone(const LatencyRecord& record) override;
  void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) override;
  void BandwidthDone(const BandwidthRecord& record) override;
  void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                          const mivo::LoadedLatencyPoint& point) override;
  void LoadedLatencyDone(const LoadedLatencyRecord& record) override;
  void MatrixDone(const MatrixRecord& record) override;
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override;
  void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord& record) override;

 private:
  Progress& progress_;
};

}  // namespace mivo

#endif  // MIVO_PROGRESS_H_
