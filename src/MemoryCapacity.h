// How much memory a buffer target holds at all: a size beyond it can never be
// mapped, so it is refused before anything is measured.
#ifndef MIVO_MEMORYCAPACITY_H_
#define MIVO_MEMORYCAPACITY_H_

#include <cstdint>
#include <string>

#include "common.h"

namespace mivo {

struct MemoryCapacity {
  int64_t bytes = -1;  ///< -1: not known, nothing is refused
  std::string what;    ///< e.g. "the MemTotal of node 1"
};

// Node `node`'s MemTotal (`root`/sys/devices/system/node/nodeN/meminfo).
MemoryCapacity NodeCapacity(const std::string& root, int32_t node);
// The machine's MemTotal (`root`/proc/meminfo).
MemoryCapacity SystemCapacity(const std::string& root);
// A device-DAX device's size (`root`/sys/bus/dax/devices/NAME/size) or the
// size of the file system that holds a persistent-memory path.
MemoryCapacity DeviceCapacity(const std::string& root, mem_type_t kind, const std::string& path);

}  // namespace mivo

#endif  // MIVO_MEMORYCAPACITY_H_
