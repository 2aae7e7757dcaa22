// The chain a latency thread chases: sequential needs the prefetchers of its
// processor off; where they stay on, a random chain with slots of at least
// 256 bytes keeps them from guessing the next line.
#ifndef MIVO_CHASEPATTERN_H_
#define MIVO_CHASEPATTERN_H_

#include <cstdint>

#include "common.h"

namespace mivo {

// A random chase with smaller slots shares cache lines between neighbouring
// hops, which the adjacent-line prefetcher then serves.
constexpr int32_t kMinRandomStride = 256;

// Switches the prefetchers of `cpu_id` off and returns SEQUENTIAL; when that
// fails, says so, raises `stride` to kMinRandomStride and returns RANDOM.
access_type_t ChooseChasePattern(int32_t cpu_id, int32_t& stride);

}  // namespace mivo

#endif  // MIVO_CHASEPATTERN_H_
