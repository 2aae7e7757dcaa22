// The console table of a latency sweep.
#ifndef MIVO_SWEEPTEXT_H_
#define MIVO_SWEEPTEXT_H_

#include <ostream>
#include <string>

#include "Result.h"

namespace mivo {

// "L1 up to 32.00 KiB, L2 up to 1.00 MiB, then memory".
std::string SweepLevelsLine(const SweepRecord& record);
// A heading, the levels and one row per working set: size, samples,
// average, median, 99th percentile and level.
void PrintSweepTable(std::ostream& os, const SweepRecord& record);

}  // namespace mivo

#endif  // MIVO_SWEEPTEXT_H_
