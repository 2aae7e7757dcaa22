// The console table of an interleave sweep.
#ifndef MIVO_INTERLEAVESWEEPTEXT_H_
#define MIVO_INTERLEAVESWEEPTEXT_H_

#include <ostream>

#include "Result.h"

namespace mivo {

// A heading with the nodes and the mix, one row per ratio (shares, MB/s,
// burst latency), then the best ratio and, where the kernel publishes
// weights for both nodes, the kernel's ratio beside it.
void PrintInterleaveSweepTable(std::ostream& os, const InterleaveSweepRecord& record);

}  // namespace mivo

#endif  // MIVO_INTERLEAVESWEEPTEXT_H_
