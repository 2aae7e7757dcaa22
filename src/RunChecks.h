// The checks of a run that need the measurements' own rules but only the
// options and the topology, so they cost no clock test.
#ifndef MIVO_RUNCHECKS_H_
#define MIVO_RUNCHECKS_H_

#include <string>

#include "Configurator.h"

namespace mivo {

// Why the measurements asked for cannot run; "" when they can. A loaded
// latency that can have no load worker is warned of here, once, and noted in
// `config` so that the measurement does not warn again.
std::string MeasurementProblem(Configurator& config);

}  // namespace mivo

#endif  // MIVO_RUNCHECKS_H_
