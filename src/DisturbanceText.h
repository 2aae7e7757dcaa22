// The console's words for a disturbed measurement.
#ifndef MIVO_DISTURBANCE_TEXT_H_
#define MIVO_DISTURBANCE_TEXT_H_

#include <string>

#include "Disturbance.h"

namespace mivo {

// The console warning for a disturbed measurement named `what`, whose figures
// then read `reads` ("high" for times, "low" for rates); "" when it is not disturbed.
std::string DisturbanceWarning(const std::string& what, const DisturbanceRecord& d,
                               const char* reads = "high");

}  // namespace mivo

#endif  // MIVO_DISTURBANCE_TEXT_H_
