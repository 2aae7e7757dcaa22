// Text about a record that measurements print during set-up as well as the
// text reporter: the memory-target line and the names of result files.
#ifndef MIVO_RECORD_TEXT_H_
#define MIVO_RECORD_TEXT_H_

#include <ostream>
#include <string>

#include "Result.h"

namespace mivo {

// The memory-target line of console and files; devmem ranges print in hex.
void WriteMemoryTarget(std::ostream& os, const MemoryTarget& target);

// File names: the -o prefix as stored (with its "_", empty without -o), target
// and mix, then "_<time stamp>.txt" (the latency log has no "_" before the stamp).
std::string LatencyLogName(const std::string& prefix, const LatencyRecord& record,
                           const std::string& stamp);
std::string BandwidthFileName(const std::string& prefix, const BandwidthRecord& record,
                              const std::string& stamp);
std::string LoadedLatencyFileName(const std::string& prefix, const LoadedLatencyRecord& record,
                                  const std::string& stamp);

}  // namespace mivo

#endif  // MIVO_RECORD_TEXT_H_
