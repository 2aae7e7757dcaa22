// Puts the firmware's figures beside the measured ones: attaches them to each
// record before the reporters see it and, when asked, prints them with the
// deviation and warns where the measurement strays far from them. Each
// record kind names its path (FirmwarePath in Result.h).
#ifndef MIVO_FIRMWAREREPORTER_H_
#define MIVO_FIRMWAREREPORTER_H_

#include <ostream>
#include <vector>

#include "HmatInfo.h"
#include "Reporter.h"

namespace mivo {

class FirmwareReporter : public Reporter {
 public:
  /// `cpu_nodes`: the node of each processor id. `print`: lines and warnings
  /// to `out` and standard error.
  FirmwareReporter(const HmatInfo& hmat, std::vector<int32_t> cpu_nodes, bool print,
                   std::ostream& out);

  // Sets the stated figures of the record's path, where the firmware states any.
  void Attach(Record& record) const;
  // Prints the stated figures of an attached record, when asked to.
  void Done(const Record& record) override;

  // The one node of all worker processors; -1 when they span several.
  int32_t WorkerNode(const std::vector<int32_t>& cpus) const;

 private:
  // The node that measured the path.
  int32_t NodeOf(const StatedPath& path) const;

  const HmatInfo& hmat_;
  std::vector<int32_t> cpu_nodes_;
  bool print_;
  std::ostream& out_;
};

}  // namespace mivo

#endif  // MIVO_FIRMWAREREPORTER_H_
