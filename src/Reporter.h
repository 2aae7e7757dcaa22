// Reporters receive the records of measurements; the entry point composes
// them into one list. Measurements hold only this interface, never a
// concrete reporter.
#ifndef MIVO_REPORTER_H_
#define MIVO_REPORTER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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
  // One counted sample of a bandwidth measurement under way; `number` counts from 1.
  virtual void BandwidthSample(const BandwidthRecord&, int32_t /*number*/, double /*mbps*/) {}
  // The sizes and the mix of a loaded-latency target, before its first point.
  virtual void LoadedLatencySetUp(const LoadedLatencyRecord&) {}
  // One point of the delay search; `record` holds the points so far.
  virtual void LoadedLatencyPoint(const LoadedLatencyRecord& /*record*/,
                                  const mivo::LoadedLatencyPoint& /*point*/) {}
  // A finished measurement of any kind.
  virtual void Done(const Record& record) = 0;
};

// Hands every event to each of its reporters in order (null ones are left
// out). `amend`, when given, completes a finished record once before any
// reporter sees it.
class ReporterList : public Reporter {
 public:
  explicit ReporterList(std::vector<Reporter*> reporters,
                        std::function<void(Record&)> amend = nullptr);

  void MeasurementBegins(const std::string& what, int32_t step, int32_t total) override;
  void StepWeights(const std::vector<double>& seconds) override;
  void TargetBegins(const TargetHeader& header) override;
  void BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) override;
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override;
  void LoadedLatencyPoint(const LoadedLatencyRecord& record,
                          const mivo::LoadedLatencyPoint& point) override;
  void Done(const Record& record) override;

 private:
  template <class Event>
  void Each(const Event& event) {
    for (Reporter* reporter : reporters_) event(*reporter);
  }
  std::vector<Reporter*> reporters_;
  std::function<void(Record&)> amend_;
};

}  // namespace mivo

#endif  // MIVO_REPORTER_H_
