#include "DisturbanceReporter.h"

#include "DisturbanceText.h"
#include "common.h"
#include "text_format.h"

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
         std::to_string(r.mix.read) + " : write " + std::to_string(r.mix.write) +
         (r.mix.non_temporal ? " non-temporal" : "") + ") on processor" +
         (r.worker_cpus.size() == 1 ? " " : "s ") + CpuRanges(r.worker_cpus);
}

void DisturbanceReporter::Done(const Record& record) {
  std::visit(
      Overloaded{
          [this](const LatencyRecord& r) { Warn(Name(r), r.disturbance, "high"); },
          [this](const BandwidthRecord& r) { Warn(Name(r), r.disturbance, "low"); },
          [this](const LoadedLatencyRecord& r) {
            Warn("Loaded latency of memory #" + std::to_string(r.target.index), r.disturbance,
                 "high and the bandwidths low");
          },
          [this](const SweepRecord& r) {
            Warn("Latency sweep of memory #" + std::to_string(r.target.index) + " (" +
                     (r.delayed ? "delayed" : "burst") + ")",
                 r.disturbance, "high");
          },
          [this](const C2cRecord& r) {
            Warn("Core-to-core handoff latency", r.disturbance, "high");
          },
          // The composites warn through the measurements they are made of.
          [](const auto&) {},
      },
      record);
}

}  // namespace mivo
