// The console tables of a core-to-core measurement.
#ifndef MIVO_C2CTEXT_H_
#define MIVO_C2CTEXT_H_

#include <ostream>

#include "Result.h"

namespace mivo {

// Two matrices over the processors in topology order (median, then 99th
// percentile of the one-way time), siblings marked, then one line per kind
// of pair with the range of its medians.
void PrintC2cTables(std::ostream& os, const C2cRecord& record);

}  // namespace mivo

#endif  // MIVO_C2CTEXT_H_
