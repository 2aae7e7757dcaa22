// The checks of a run that need the measurements' own rules but only the
// options and the topology, so they cost no clock test.
#ifndef MIVO_RUNCHECKS_H_
#define MIVO_RUNCHECKS_H_

#include <functional>
#include <string>
#include <vector>

#include "Configurator.h"
#include "MemoryCapacity.h"
#include "Result.h"

namespace mivo {

// Why the measurements asked for cannot run; "" when they can. A loaded
// latency that can have no load worker is warned of here, once, and noted in
// `config` so that the measurement does not warn again.
// Under --plan a memory problem is only warned of: the plan shows it.
std::string MeasurementProblem(Configurator& config);

// All the memory `target` has: the device's size, the bound node's
// MemTotal, else the machine's.
MemoryCapacity TargetCapacity(const Configurator& config, const MemoryTarget& target);

// Why a step of the run would map more at once than its target holds (the
// latency buffer, every load worker's two halves, the probe), with the -m
// that would fit; "" when every step fits. `free_bytes`: the free bytes the
// engines size each target's buffers from, by target index.
std::string MappingProblem(const Configurator& config, const std::vector<int64_t>& free_bytes,
                           const std::function<MemoryCapacity(const MemoryTarget&)>& capacity);

}  // namespace mivo

#endif  // MIVO_RUNCHECKS_H_
