// The console table of a bandwidth scaling run.
#ifndef MIVO_SCALINGTEXT_H_
#define MIVO_SCALINGTEXT_H_

#include <ostream>

#include "Result.h"

namespace mivo {

// A heading with target and mix, one row per core count (cores, MB/s, MB/s
// per core, share of the highest figure), then the saturation point.
void PrintScalingTable(std::ostream& os, const ScalingRecord& record);

}  // namespace mivo

#endif  // MIVO_SCALINGTEXT_H_
