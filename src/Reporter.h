// Reporters receive the records of measurements; the entry point chains them.
// Measurements hold only this interface, never a concrete reporter.
#ifndef MIVO_REPORTER_H_
#define MIVO_REPORTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Result.h"

namespace mivo {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // A measurement step starts: `what` names it, the `step`th of `total` (0: total unknown).
  virtual void MeasurementBegins(const std::string&, int32_t, int32_t) {}
  // The expected seconds of each step of the series about to begin (or under
  // way, as its first steps teach better figures); a series of another
  // length ignores them.
  virtual void StepWeights(const std::vector<double>&) {}
  // A memory target's turn starts, before its set-up lines.
  virtual void TargetBegins(const TargetHeader&) {}
  virtual void LatencyDone(const LatencyRecord& record) = 0;
  // One counted sample of a bandwidth measurement under way; `number` counts from 1.
  virtual void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) = 0;
  virtual void BandwidthDone(const BandwidthRecord& record) = 0;
  // One point of the delay search; `record` holds the points so far.
  virtual void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                                  const mivo::LoadedLatencyPoint& point) = 0;
  virtual void LoadedLatencyDone(const LoadedLatencyRecord& record) = 0;
  virtual void MatrixDone(const MatrixRecord&) {}
  virtual void SweepDone(const SweepRecord&) {}
  virtual void BandwidthSweepDone(const BandwidthSweepRecord&) {}
  virtual void C2cDone(const C2cRecord&) {}
  virtual void ScalingDone(const ScalingRecord&) {}
  virtual void InterleaveSweepDone(const InterleaveSweepRecord&) {}
  // The sizes and the mix of a loaded-latency target, before its first point.
  virtual void LoadedLatencySetUp(const LoadedLatencyRecord&) {}
  virtual void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord&) {}
};

// Passes every record on to `next` (which may be null); a reporter that looks
// at some records derives from it and overrides only those.
class ForwardingReporter : public Reporter {
 public:
  explicit ForwardingReporter(Reporter* next) : next_(next) {}
  void MeasurementBegins(const std::string& what, int32_t step, int32_t total) override {
    if (next_ != nullptr) next_->MeasurementBegins(what, step, total);
  }
  void StepWeights(const std::vector<double>& seconds) override {
    if (next_ != nullptr) next_->StepWeights(seconds);
  }
  void TargetBegins(const TargetHeader& header) override {
    if (next_ != nullptr) next_->TargetBegins(header);
  }
  void LatencyDone(const LatencyRecord& record) override {
    if (next_ != nullptr) next_->LatencyDone(record);
  }
  void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) override {
    if (next_ != nullptr) next_->BandwidthSample(record, number, mbps);
  }
  void BandwidthDone(const BandwidthRecord& record) override {
    if (next_ != nullptr) next_->BandwidthDone(record);
  }
  void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                          const mivo::LoadedLatencyPoint& point) override {
    if (next_ != nullptr) next_->LoadedLatencyPoint(record, point);
  }
  void LoadedLatencyDone(const LoadedLatencyRecord& record) override {
    if (next_ != nullptr) next_->LoadedLatencyDone(record);
  }
  void MatrixDone(const MatrixRecord& record) override {
    if (next_ != nullptr) next_->MatrixDone(record);
  }
  void SweepDone(const SweepRecord& record) override {
    if (next_ != nullptr) next_->SweepDone(record);
  }
  void BandwidthSweepDone(const BandwidthSweepRecord& record) override {
    if (next_ != nullptr) next_->BandwidthSweepDone(record);
  }
  void C2cDone(const C2cRecord& record) override {
    if (next_ != nullptr) next_->C2cDone(record);
  }
  void ScalingDone(const ScalingRecord& record) override {
    if (next_ != nullptr) next_->ScalingDone(record);
  }
  void InterleaveSweepDone(const InterleaveSweepRecord& record) override {
    if (next_ != nullptr) next_->InterleaveSweepDone(record);
  }
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override {
    if (next_ != nullptr) next_->LoadedLatencySetUp(record);
  }
  void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord& record) override {
    if (next_ != nullptr) next_->ProtocolAnalyzerDone(record);
  }

 private:
  Reporter* next_;
};

}  // namespace mivo

#endif  // MIVO_REPORTER_H_
