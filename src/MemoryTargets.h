// The memory targets of a run, "Memory #0" onwards, built once from the
// validated configuration; the engines measure them in this order.
#ifndef MIVO_MEMORYTARGETS_H_
#define MIVO_MEMORYTARGETS_H_

#include <cstdint>
#include <vector>

#include "Result.h"

namespace mivo {

class Configurator;

// One target per memory the options name (-M nodes, -f/-g paths, -p ranges).
std::vector<MemoryTarget> MemoryTargets(const Configurator& config);
// Target `index` of that list; also past its end, where only the index and
// the kind of memory are known.
MemoryTarget MemoryTargetAt(const Configurator& config, int32_t index);

}  // namespace mivo

#endif  // MIVO_MEMORYTARGETS_H_
