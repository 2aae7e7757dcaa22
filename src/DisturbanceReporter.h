// Warns on the console of every measurement that other work disturbed, for
// every command, with or without a document; undisturbed records pass silently.
#ifndef MIVO_DISTURBANCEREPORTER_H_
#define MIVO_DISTURBANCEREPORTER_H_

#include <ostream>
#include <string>

#include "Reporter.h"

namespace mivo {

class DisturbanceReporter : public Reporter {
 public:
  explicit DisturbanceReporter(std::ostream& err) : err_(err) {}
  void Done(const Record& record) override;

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
