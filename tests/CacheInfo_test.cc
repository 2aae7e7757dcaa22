/*
 * Checks how last-level cache sizes are read from a staged sysfs tree, added up over a set of
 * processors and turned into warnings when a buffer is too small to measure memory alone. The
 * tree's root is passed in place of the real one, so the results do not depend on the caches of
 * the host. The warning tests need no tree and pass sizes in bytes, with -1 for an unknown cache.
 */
#include "CacheInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

// Writes the four files that describe one cache. The index is only a directory number and need not
// follow the level: processor 2 has its L3 at index 0.
void StageCache(const TempTree& tree, int cpu, int index, const std::string& level,
                const std::string& type, const std::string& size, const std::string& shared) {
  const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index" +
                          std::to_string(index) + "/";
  tree.Write(dir + "level", level + "\n");
  tree.Write(dir + "type", type + "\n");
  tree.Write(dir + "size", size + "\n");
  tree.Write(dir + "shared_cpu_list", shared + "\n");
}

// Processors 0 and 1 share a 32 MiB L3; processor 2 has its own 16 MiB one;
// processor 3 has a cache directory without a readable level-3 size.
void StageCaches(const TempTree& tree) {
  for (int cpu : {0, 1}) {
    StageCache(tree, cpu, 0, "1", "Data", "32K", std::to_string(cpu));
    StageCache(tree, cpu, 1, "1", "Instruction", "32K", std::to_string(cpu));
    StageCache(tree, cpu, 2, "2", "Unified", "1024K", std::to_string(cpu));
    StageCache(tree, cpu, 3, "3", "Unified", "32768K", "0-1");
  }
  StageCache(tree, 2, 0, "3", "Unified", "16M", "2");
  StageCache(tree, 3, 0, "2", "Unified", "1024K", "3");
  StageCache(tree, 3, 1, "3", "Unified", "lots", "3");
}

TEST(CacheInfo, LastLevelOfEachProcessorAndSharedOnesCountedOnce) {
  TempTree tree;
  StageCaches(tree);
  const CacheLevel l3 = LastLevelCache(tree.root(), 1);
  EXPECT_EQ(l3.level, 3);
  EXPECT_EQ(l3.bytes, 32 << 20);
  // The figure is a sum over distinct caches: processors 0, 1 and 2 reach 32 MiB once and 16 MiB
  // once, so 48 MiB. One processor without a known cache turns the whole sum into -1, so a partial
  // sum is not taken for a full one.
  const struct {
    std::vector<int32_t> cpus;
    int64_t bytes;
  } rows[] = {
      {{0}, 32 << 20},           {{0, 1}, 32 << 20}, {{0, 1, 2}, 48 << 20},
      {{3}, 1 << 20},            // the unreadable L3 leaves the L2
      {{4}, -1},                 // no cache directory: unknown, not zero
      {{0, 4}, -1},              {{}, -1},
  };
  for (const auto& row : rows)
    EXPECT_EQ(LastLevelCacheBytes(tree.root(), row.cpus), row.bytes) << ::testing::PrintToString(row.cpus);
}

TEST(CacheInfo, SizeText) {
  // -1 marks text that is no size. Bare digits are bytes and a trailing newline is accepted, but a
  // lower-case suffix, a sign or a fraction is refused.
  const struct {
    const char* text;
    int64_t bytes;
  } rows[] = {{"32K", 32768},  {"1024K\n", 1 << 20}, {"2M", 2 << 20}, {"1G", 1 << 30},
              {"4096", 4096},  {"", -1},             {"K", -1},      {"12k", -1},
              {"-1K", -1},     {"1.5M", -1}};
  for (const auto& row : rows) EXPECT_EQ(ParseCacheSize(row.text), row.bytes) << row.text;
}

TEST(CacheInfo, WarnsBelowFourTimesTheCacheOnly) {
  const int64_t cache = 32 << 20;
  // Four times 32 MiB is 128 MiB. A buffer of exactly that size draws no warning, one 64 bytes
  // smaller does.
  EXPECT_EQ(CacheSizeWarning("Memory #0", 128 << 20, cache), "");
  EXPECT_EQ(CacheSizeWarning("Memory #0", (128 << 20) - 64, cache).empty(), false);
  EXPECT_EQ(CacheSizeWarning("Memory #0", 1 << 20, -1), "");  // cache unknown: say nothing
  EXPECT_EQ(CacheSizeWarning("Memory #1", 64 << 20, cache),
            "Memory #1: the buffer of 64.00 MiB is smaller than four times the last-level cache "
            "of 32.00 MiB that its processors share, so the figure is partly a cache figure.\n");
}

// Each worker's own region against the cache the workers share, and the -m
// whose regions reach four times it: one half per worker for loads alone,
// two for a copy.
TEST(CacheInfo, WarnsOfWorkerRegionsBelowFourTimesTheSharedCache) {
  const int64_t cache = 32 << 20;
  // The suggested -m is four times the cache divided by the halves: for a copy against 33 MiB, 4 *
  // 33 / 2 = 66m.
  const struct {
    int64_t worker_bytes;
    int32_t halves;
    int64_t cache_bytes;
    const char* minus_m;  // nullptr: no warning
  } cases[] = {
      {128 << 20, 1, cache, nullptr},
      {(128 << 20) - 64, 1, cache, "128m"},
      {78 << 20, 1, cache, "128m"},
      {100 << 20, 2, cache, "64m"},
      {96 << 20, 2, 33 << 20, "66m"},
      {1 << 20, 1, -1, nullptr},  // cache unknown: say nothing
  };
  for (const auto& c : cases) {
    const std::string text = SharedCacheWarning("Memory #0", c.worker_bytes, c.halves, c.cache_bytes);
    if (c.minus_m == nullptr) {
      EXPECT_EQ(text, "") << c.worker_bytes;
    } else {
      // Both brackets are part of the searched text, so the whole -m value has to match.
      EXPECT_NE(text.find(std::string("(-m ") + c.minus_m + ") measure memory"), std::string::npos)
          << text;
    }
  }
  EXPECT_EQ(SharedCacheWarning("Memory #1", 78 << 20, 1, cache),
            "Memory #1: each load worker streams through 78.00 MiB of its own, less than four "
            "times the last-level cache of 32.00 MiB that the workers share, so the cache serves "
            "part of the traffic and the figure is partly a cache figure; regions of 128.00 MiB "
            "per worker (-m 128m) measure memory.\n");
}

}  // namespace
}  // namespace mivo
