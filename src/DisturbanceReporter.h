// Warns on the console of every measurement that other work disturbed, for
// every command, with or without a document; undisturbed records pass
// silently. Each record kind names its parts (Disturbances in Result.h).
#ifndef MIVO_DISTURBANCEREPORTER_H_
#define MIVO_DISTURBANCEREPORTER_H_

#include <ostream>

#include "Reporter.h"

namespace mivo {

class DisturbanceReporter : public Reporter {
 public:
  explicit DisturbanceReporter(std::ostream& err) : err_(err) {}
  void Done(const Record& record) override;

 private:
  std::ostream& err_;
};

}  // namespace mivo

#endif  // MIVO_DISTURBANCEREPORTER_H_
