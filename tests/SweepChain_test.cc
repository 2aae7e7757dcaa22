#include "SweepChain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mivo {
namespace {

// Following the chain from the first slot visits every slot once and comes
// back: one cycle over the whole working set, whatever its size and stride.
TEST(MakeCycleChain, VisitsEverySlotOnceInOneCycle) {
  const struct {
    int64_t bytes;
    int32_t stride;
  } cases[] = {{128, 64}, {4096, 64}, {4864, 64}, {1 << 20, 64}, {1 << 20, 256}, {100000, 4096}, {5000, 8}};
  for (const auto& c : cases) {
    std::vector<uint64_t> buffer(static_cast<size_t>(c.bytes / 8 + 1));
    char* base = reinterpret_cast<char*>(buffer.data());
    ASSERT_EQ(MakeCycleChain(base, c.bytes, c.stride, 7), "");
    const uint64_t slots = static_cast<uint64_t>(c.bytes / c.stride);
    std::vector<bool> seen(slots, false);
    uint64_t hops = 0, at = 0, sequential = 0;
    do {
      ASSERT_FALSE(seen[at]) << c.bytes << "/" << c.stride << ": slot " << at << " twice";
      seen[at] = true;
      const uint64_t next_address = *reinterpret_cast<uint64_t*>(base + at * c.stride);
      const uint64_t offset = next_address - reinterpret_cast<uint64_t>(base);
      ASSERT_EQ(offset % c.stride, 0u);
      ASSERT_LT(offset / c.stride, slots) << "the chain leaves the working set";
      sequential += offset / c.stride == at + 1;
      at = offset / c.stride;
      ++hops;
    } while (at != 0 && hops <= slots);
    EXPECT_EQ(hops, slots) << c.bytes << "/" << c.stride;
    // A random order steps to the neighbour about once per slot count.
    if (slots >= 1000) {
      EXPECT_LT(sequential, slots / 100) << c.bytes << "/" << c.stride;
    }
  }
}

TEST(MakeCycleChain, RefusesFewerThanTwoSlots) {
  uint64_t word[16] = {};
  EXPECT_EQ(MakeCycleChain(word, 64, 64, 1),
            "A working set of 64 Byte holds fewer than two slots of 64 Byte.");
  EXPECT_EQ(word[0], 0u);
}

}  // namespace
}  // namespace mivo
