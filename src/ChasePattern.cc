/*
 * Picks the chase order by whether the prefetchers of a processor could be switched off, and
 * widens the caller's stride when a random chain must stand in.
 */
#include "ChasePattern.h"

#include <iostream>

#include "msr_control.h"

namespace mivo {

access_type_t ChooseChasePattern(int32_t cpu_id, int32_t& stride) {
  if (disable_prefetch(cpu_id)) return SEQUENTIAL;
  warn(std::cerr, "Failed to disable prefetcher. Check the root privileges.\n");
  const std::string device = register_device_warning(cpu_id);
  if (!device.empty()) warn(std::cerr, device);
  std::cout << "Using random access pattern to measure latency.\n";
  // A stride of 256 or more is kept; 64 becomes 256 in the caller's variable.
  if (stride < kMinRandomStride) {
    const std::string raised = std::to_string(stride) +
                               " Byte stride is not enough to measure latency so increase to " +
                               std::to_string(kMinRandomStride) + " Byte.\n";
    warn_unprefixed(std::cerr, raised);
    stride = kMinRandomStride;
  }
  return RANDOM;
}

}  // namespace mivo
