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

void DisturbanceReporter::LatencyDone(const LatencyRecord& record) {
  ForwardingReporter::LatencyDone(record);
  Warn(Name(record), record.disturbance, "high");
}

}  // namespace mivo
