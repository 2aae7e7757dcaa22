// A single random cycle through every slot of a working set.
#include "SweepChain.h"

#include <cstdint>
#include <random>
#include <vector>

namespace mivo {

std::string MakeCycleChain(void* start, int64_t bytes, int32_t stride, uint64_t seed) {
  if (stride < 8 || bytes / stride < 2)
    return "A working set of " + std::to_string(bytes) + " Byte holds fewer than two slots of " +
           std::to_string(stride) + " Byte.";
  const uint64_t slots = static_cast<uint64_t>(bytes / stride);
  if (slots > UINT32_MAX) return "A working set of " + std::to_string(bytes) + " Byte has too many slots.";
  // Sattolo's shuffle gives a permutation of one cycle; the slots are then
  // written in address order, which is the cheap way round for a large set.
  std::vector<uint32_t> next(slots);
  for (uint64_t i = 0; i < slots; ++i) next[i] = static_cast<uint32_t>(i);
  std::mt19937_64 engine(seed);
  for (uint64_t i = slots - 1; i > 0; --i) {
    std::uniform_int_distribution<uint64_t> pick(0, i - 1);
    std::swap(next[i], next[pick(engine)]);
  }
  char* base = static_cast<char*>(start);
  for (uint64_t i = 0; i < slots; ++i)
    *reinterpret_cast<uint64_t*>(base + i * stride) =
        reinterpret_cast<uint64_t>(base + static_cast<uint64_t>(next[i]) * stride);
  return "";
}

}  // namespace mivo
