// Warns on the console of every measurement that other work disturbed, for
// every command, with or without a document; undisturbed records pass silently.
#ifndef MIVO_DISTURBANCEREPORTER_H_
#define MIVO_DISTURBANCEREPORTER_H_

#include <ostream>
#include <string>

#include "Reporter.h"

namespace mivo {

class DisturbanceReporter : public ForwardingReporter {
 public:
  DisturbanceReporter(Reporter* next, std::ostream& err) : ForwardingReporter(next), err_(err) {}
  void LatencyDone(const LatencyRecord& record) override;
  void BandwidthDone(const BandwidthRecord& record) override;
  void LoadedLatencyDone(const LoadedLatencyRecord& record) override;
  void SweepDone(const SweepRecord& record) override;
  void C2cDone(const C2cRecord& record) override;

  // "Latency of memory #0 (burst, random)": how a warning names the record.
  static std::string Name(const LatencyRecord& record);
  // "Bandwidth of memory #0 (read 1 : write 0) on processors 2-5".
  static std::string Name(const BandwidthRecord& record);

 private:
  void Warn(const std::string& what, const std::optional<DisturbanceRecord>& d, const char* reads);
  std::ostream& err_;
};

}  // namespace mivo

#endif  // MIVO_DISTURBANCEREPORTER_H_
