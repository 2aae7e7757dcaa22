#include "DisturbanceReporter.h"

#include "common.h"

namespace mivo {

void DisturbanceReporter::Warn(const std::string& what, const std::optional<DisturbanceRecord>& d,
                               const char* reads) {
  if (!d || !d->disturbed) return;
  warn(err_, DisturbanceWarning(what, *d, reads));
}

std::string DisturbanceReporter::Name(const LatencyRecord& r) {
  return "Latency of memory #" + std::to_string(r.target.index) + " (" +
         (r.delayed ? "delayed" : "burst") + ", " +
         (r.pattern == SEQUENTIAL ? "sequential" : "random") + ")";
}

std::string DisturbanceReporter::Name(const BandwidthRecord& r) {
  return "Bandwidth of memory #" + std::to_string(r.target.index) + " (read " +
         std::to_string(r.read) + " : write " + std::to_string(r.write) +
         (r.non_temporal ? " non-temporal" : "") + ") on processor" +
         (r.worker_cpus.size() == 1 ? " " : "s ") + CpuRanges(r.worker_cpus);
}

void DisturbanceReporter::BandwidthDone(const BandwidthRecord& record) {
  ForwardingReporter::BandwidthDone(record);
  Warn(Name(record), record.disturbance, "low");
}

void DisturbanceReporter::LatencyDone(const LatencyRecord& record) {
  ForwardingReporter::LatencyDone(record);
  Warn(Name(record), record.disturbance, "high");
}

void DisturbanceReporter::LoadedLatencyDone(const LoadedLatencyRecord& r) {
  ForwardingReporter::LoadedLatencyDone(r);
  Warn("Loaded latency of memory #" + std::to_string(r.target.index), r.disturbance,
       "high and the bandwidths low");
}

void DisturbanceReporter::SweepDone(const SweepRecord& r) {
  ForwardingReporter::SweepDone(r);
  Warn("Latency sweep of memory #" + std::to_string(r.target.index) + " (" +
           (r.delayed ? "delayed" : "burst") + ")",
       r.disturbance, "high");
}

void DisturbanceReporter::C2cDone(const C2cRecord& r) {
  ForwardingReporter::C2cDone(r);
  Warn("Core-to-core handoff latency", r.disturbance, "high");
}

}  // namespace mivo
