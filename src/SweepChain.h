// The chain a latency sweep walks: one cycle through every slot of the
// working set in random order, so that no prefetcher guesses the next line
// and every hop may need a page-table walk, as a large random walk does.
#ifndef MIVO_SWEEPCHAIN_H_
#define MIVO_SWEEPCHAIN_H_

#include <cstdint>
#include <string>

namespace mivo {

// Links the `bytes` / `stride` slots from `start` into a single random cycle:
// word 0 of each slot holds the address of the next. `seed` fixes the order.
// Returns "" or the reason no chain was laid (fewer than two slots, more
// slots than an index of 32 bits counts).
std::string MakeCycleChain(void* start, int64_t bytes, int32_t stride, uint64_t seed);

}  // namespace mivo

#endif  // MIVO_SWEEPCHAIN_H_
