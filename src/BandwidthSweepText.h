// The console table of a bandwidth sweep: one curve, one row per working set.
#ifndef MIVO_BANDWIDTHSWEEPTEXT_H_
#define MIVO_BANDWIDTHSWEEPTEXT_H_

#include <ostream>

#include "Result.h"

namespace mivo {

// A heading naming the cores and the kernel, the levels per worker, and one
// row per working set: size, MB/s of all workers, MB/s per core and level.
void PrintBandwidthSweepTable(std::ostream& os, const BandwidthSweepRecord& record);

}  // namespace mivo

#endif  // MIVO_BANDWIDTHSWEEPTEXT_H_
