#include "SweepLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace mivo {
namespace {

constexpr int64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;

TEST(SweepSizes, FourPerDoublingInWholeSlotsEndingAtTheBuffer) {
  const struct {
    int64_t from, to;
    int32_t stride;
    std::vector<int64_t> sizes;
  } cases[] = {
      {4096, 8192, 64, {4096, 4864, 5760, 6848, 8192}},
      {4096, 10000, 64, {4096, 4864, 5760, 6848, 8192, 9728, 9984}},  // the end is a point too
      {4096, 8192, 1024, {4096, 5120, 6144, 8192}},
      {4096, 4096, 64, {4096}},
      {64, 256, 64, {128, 192, 256}},                                 // at least two slots
      {8192, 4096, 64, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SweepSizes(c.from, c.to, c.stride), c.sizes) << c.from << ":" << c.to << " /" << c.stride;
  EXPECT_EQ(SweepSizes(4 * kKiB, kGiB, 64).size(), 18u * 4 + 1) << "the default sweep";
}

TEST(DefaultSweepBytes, FourTimesTheLargestCacheWithinItsBounds) {
  EXPECT_EQ(DefaultSweepBytes({}), kGiB) << "no cache described";
  EXPECT_EQ(DefaultSweepBytes({{1, 32 * kKiB, ""}, {2, kMiB, ""}, {3, 32 * kMiB, ""}}), 256 * kMiB);
  EXPECT_EQ(DefaultSweepBytes({{1, 48 * kKiB, ""}, {3, 96 * kMiB, ""}}), 384 * kMiB);
}

TEST(HierarchyLevels, NamedFromSysfsOrFromTheCurve) {
  const std::vector<HierarchyLevel> cached = LevelsFromCaches({{1, 32 * kKiB, ""}, {2, kMiB, ""}});
  ASSERT_EQ(cached.size(), 3u);
  EXPECT_EQ(cached[2].name, "memory");
  const struct {
    int64_t bytes;
    std::string level;
  } cases[] = {{4 * kKiB, "L1"}, {32 * kKiB, "L1"}, {33 * kKiB, "L2"}, {kMiB, "L2"}, {kGiB, "memory"}};
  for (const auto& c : cases) EXPECT_EQ(cached[LevelOf(c.bytes, cached)].name, c.level) << c.bytes;

  const std::vector<HierarchyLevel> found = LevelsFromSteps({46336, 2 * kMiB});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "level 1 (found from the curve)");
  EXPECT_EQ(found[2].name, "level 3 (found from the curve)");
  EXPECT_EQ(found[LevelOf(kMiB, found)].name, "level 2 (found from the curve)");
}

// A cache of `bytes` answering in `ns`; the last level holds everything.
struct Level {
  int64_t bytes;
  double ns;
};

// The curve a random chase draws over a hierarchy: a working set of S bytes
// finds the share (min(S, C_k) - min(S, C_k-1)) / S of its slots in level k.
// `noise` scatters each point by up to that share, from a fixed sequence.
std::vector<double> ModelCurve(const std::vector<int64_t>& sizes, const std::vector<Level>& levels,
                               double noise) {
  std::vector<double> curve;
  uint32_t state = 12345;
  for (int64_t size : sizes) {
    double ns = 0, below = 0;
    for (size_t k = 0; k < levels.size(); ++k) {
      const double held = k + 1 == levels.size()
                              ? static_cast<double>(size)
                              : std::min<double>(static_cast<double>(size), levels[k].bytes);
      ns += levels[k].ns * (std::max(held, below) - below) / static_cast<double>(size);
      below = std::max(held, below);
    }
    state = state * 1103515245u + 12345u;
    curve.push_back(ns * (1.0 + noise * ((state >> 8) % 2001 / 1000.0 - 1.0)));
  }
  return curve;
}

// Steps found on curves shaped like real machines lie within a quarter of a
// doubling of the caches' sizes, with noise and with an interrupted point.
TEST(FindSteps, FindsTheCachesOfModelMachines) {
  const std::vector<int64_t> sizes = SweepSizes(4 * kKiB, kGiB, 64);
  const struct {
    const char* machine;
    std::vector<Level> levels;
    double noise;
    int spike;  // index of a point read twice too high, -1 for none
  } cases[] = {
      {"server, 1 MiB L2, 32 MiB L3", {{32 * kKiB, 1.2}, {kMiB, 4.5}, {32 * kMiB, 19}, {0, 95}}, 0, -1},
      {"desktop, 256 KiB L2, 8 MiB L3", {{32 * kKiB, 1.0}, {256 * kKiB, 3.5}, {8 * kMiB, 12}, {0, 80}}, 0.03, -1},
      {"large-cache die, 2 MiB L2, 96 MiB L3",
       {{48 * kKiB, 1.1}, {2 * kMiB, 4.0}, {96 * kMiB, 15}, {0, 110}}, 0.03, 40},
      {"older server, 256 KiB L2, 20 MiB L3", {{32 * kKiB, 1.5}, {256 * kKiB, 4.0}, {20 * kMiB, 25}, {0, 85}}, 0.02, 10},
      {"two levels only", {{64 * kKiB, 2.0}, {0, 120}}, 0.03, 60},
  };
  for (const auto& c : cases) {
    const std::vector<int64_t> steps = FindSteps(sizes, [&] {
      std::vector<double> curve = ModelCurve(sizes, c.levels, c.noise);
      if (c.spike >= 0) curve[c.spike] *= 2;
      return curve;
    }());
    ASSERT_EQ(steps.size(), c.levels.size() - 1) << c.machine;
    for (size_t k = 0; k < steps.size(); ++k)
      EXPECT_LE(std::fabs(std::log2(static_cast<double>(steps[k]) / c.levels[k].bytes)), 0.26)
          << c.machine << ": step " << k + 1 << " at " << steps[k] << " bytes";
  }
}

// Averages of two sweeps measured on a virtual machine of this kind (no
// cache in sysfs): a first level of 32 to 48 KiB, a second of 512 KiB and a
// share of the third that ends near 3 to 6 MiB, with a climb between them
// that flattens only briefly; the first run also stepped at 12 KiB, the
// second had the host take a while in the memory region (a hump at 256 MiB
// that falls back).
TEST(FindSteps, FindsTheStepsOfMeasuredCurves) {
  const struct {
    int64_t to;
    std::vector<double> averages;
    std::vector<int64_t> steps;
  } cases[] = {
      {256 * kMiB,
       {2.30,   1.21,   1.18,   1.19,   1.18,   1.18,   1.18,   1.40,   2.17,   2.17,   2.16,
        2.18,   2.22,   2.24,   2.17,   4.23,   5.65,   6.37,   5.19,   5.27,   5.24,   5.24,
        6.03,   5.26,   5.27,   5.35,   5.26,   4.54,   4.77,   6.34,   7.69,   8.96,   9.00,
        10.87,  13.37,  15.36,  17.04,  15.75,  23.06,  40.10,  57.81,  45.67,  36.43,  103.60,
        133.23, 138.51, 150.75, 149.62, 155.42, 161.48, 173.77, 177.40, 190.01, 194.33, 187.51,
        184.52, 214.24, 213.18, 223.46, 238.20, 220.30, 224.90, 239.54, 248.65, 273.99},
       {11584, 46336, 512 * kKiB, 5931584}},
      {kGiB,
       {1.21,   1.23,   1.25,   1.24,   1.23,   1.23,   1.23,   1.20,   1.24,   1.25,   1.26,
        1.38,   1.42,   2.28,   3.80,   4.61,   4.36,   5.35,   4.45,   5.08,   4.44,   4.41,
        4.50,   4.55,   4.74,   4.93,   4.94,   5.30,   5.38,   11.51,  13.50,  16.39,  16.69,
        17.45,  18.54,  21.98,  19.39,  21.73,  20.22,  50.22,  90.43,  140.75, 149.50, 149.03,
        142.76, 153.66, 157.49, 162.51, 166.24, 171.05, 176.00, 177.94, 177.63, 183.38, 195.67,
        197.82, 219.94, 223.82, 236.28, 228.38, 256.31, 260.06, 278.64, 279.38, 290.49, 314.69,
        325.65, 355.88, 388.98, 297.80, 295.08, 309.84, 331.99},
       {23168, 440832, 2965760}},
  };
  for (const auto& c : cases) {
    const std::vector<int64_t> sizes = SweepSizes(4 * kKiB, c.to, 64);
    ASSERT_EQ(sizes.size(), c.averages.size());
    EXPECT_EQ(FindSteps(sizes, c.averages), c.steps) << c.to;
  }
}

TEST(FindSteps, APlateauWithNoiseOrOneOutlierHasNoStep) {
  const std::vector<int64_t> sizes = SweepSizes(4 * kKiB, 64 * kMiB, 64);
  std::vector<double> flat = ModelCurve(sizes, {{0, 90}}, 0.05);
  EXPECT_TRUE(FindSteps(sizes, flat).empty());
  flat[20] *= 3;
  EXPECT_TRUE(FindSteps(sizes, flat).empty());
  // A hump: three points (under a doubling) a third up, then back on the plateau.
  for (size_t i = 40; i < 43; ++i) flat[i] *= 1.35;
  EXPECT_TRUE(FindSteps(sizes, flat).empty());
  EXPECT_TRUE(FindSteps({}, {}).empty());
  EXPECT_TRUE(FindSteps({4096}, {1.0}).empty());
}

}  // namespace
}  // namespace mivo
