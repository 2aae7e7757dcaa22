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

// A percentile of `ns` as the table prints it: "<N" below a counter step of
// N ns where the step passes a nanosecond, else the figure.
std::string PercentileText(int64_t ns, double counter_step_ns);

}  // namespace mivo

#endif  // MIVO_SWEEPTEXT_H_
