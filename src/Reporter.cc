/*
 * Fans each measurement event out to the reporters in list order, on the caller's thread. Finished
 * records alone pass through the optional amend step; samples and points go out as they came.
 */
#include "Reporter.h"

#include <algorithm>

namespace mivo {

ReporterList::ReporterList(std::vector<Reporter*> reporters, std::function<void(Record&)> amend)
    : reporters_(std::move(reporters)), amend_(std::move(amend)) {
  // Each dereferences every pointer, so nulls must go here. The list does not delete its
  // reporters; they have to outlive it.
  reporters_.erase(std::remove(reporters_.begin(), reporters_.end(), nullptr), reporters_.end());
}

void ReporterList::MeasurementBegins(const std::string& what, int32_t step, int32_t total) {
  Each([&](Reporter& r) { r.MeasurementBegins(what, step, total); });
}

void ReporterList::StepWeights(const std::vector<double>& seconds) {
  Each([&](Reporter& r) { r.StepWeights(seconds); });
}

void ReporterList::TargetBegins(const TargetHeader& header) {
  Each([&](Reporter& r) { r.TargetBegins(header); });
}

void ReporterList::BandwidthSample(const BandwidthRecord& record, int32_t number, double mbps) {
  Each([&](Reporter& r) { r.BandwidthSample(record, number, mbps); });
}

void ReporterList::LoadedLatencySetUp(const LoadedLatencyRecord& record) {
  Each([&](Reporter& r) { r.LoadedLatencySetUp(record); });
}

// The point's type needs its namespace, since inside this class the plain name means the method.
void ReporterList::LoadedLatencyPoint(const LoadedLatencyRecord& record,
                                      const mivo::LoadedLatencyPoint& point) {
  Each([&](Reporter& r) { r.LoadedLatencyPoint(record, point); });
}

void ReporterList::Done(const Record& record) {
  if (!amend_) {
    Each([&](Reporter& r) { r.Done(record); });
    return;
  }
  // The caller's record is const, so amend works on one copy and all reporters see the same
  // completed record.
  Record amended = record;
  amend_(amended);
  Each([&](Reporter& r) { r.Done(amended); });
}

}  // namespace mivo
