#include "lat_estimate.h"

#include <gtest/gtest.h>

#include <vector>

namespace mivo {
namespace {

struct MedianCase {
  std::vector<double> values;
  double median;
};

TEST(MedianOf, MiddleValueOrMeanOfTheTwoMiddleOnes) {
  const MedianCase cases[] = {
      {{}, 0},
      {{3, 1, 2}, 2},
      {{4, 1, 3, 2}, 2.5},
      {{150, 151, 149, 9000, 152}, 151},  // one interrupted block does not move it
  };
  for (MedianCase c : cases) EXPECT_DOUBLE_EQ(median_of(c.values), c.median);
}

// Histogram with `count` samples at each listed tick index.
std::vector<int64_t> Histogram(size_t size, std::vector<std::pair<size_t, int64_t>> entries) {
  std::vector<int64_t> bucket(size, 0);
  for (auto [ticks, count] : entries) bucket[ticks] = count;
  return bucket;
}

struct BoundCase {
  const char* name;
  std::vector<int64_t> bucket;
  double wait_ticks;
  double floor_ticks;
  uint64_t bound;
};

TEST(InterruptBound, MedianPlusFourTimesItsExcessOverTheWaitOrTheFloor) {
  const BoundCase cases[] = {
      // median 2190, excess 190: 4 x 190 = 760 is below the floor of 1000
      {"floor", Histogram(40001, {{2190, 990}, {30000, 10}}), 2000, 1000, 3190},
      // median 600, excess 500: 4 x 500 = 2000 beyond the median
      {"excess", Histogram(40001, {{600, 900}, {5000, 100}}), 100, 1000, 2600},
      // a median below the calibrated wait has no excess
      {"no excess", Histogram(40001, {{50, 1000}}), 80, 100, 150},
      // never past the overflow entry
      {"clamped", Histogram(1001, {{900, 10}}), 0, 1000, 1000},
  };
  for (const BoundCase& c : cases)
    EXPECT_EQ(interrupt_bound(c.bucket, c.wait_ticks, c.floor_ticks), c.bound) << c.name;
}

TEST(MeanBelow, CountsAndAveragesOnlyTheEntriesBelowTheBound) {
  std::vector<int64_t> bucket = Histogram(10001, {{100, 3}, {200, 1}, {5000, 2}});
  SampleMean below = mean_below(bucket, 3190);
  EXPECT_EQ(below.count, 4u);
  EXPECT_DOUBLE_EQ(below.mean_ticks, 125.0);
  SampleMean all = mean_below(bucket, 10001);
  EXPECT_EQ(all.count, 6u);
  EXPECT_DOUBLE_EQ(all.mean_ticks, (300.0 + 200 + 10000) / 6);
  EXPECT_EQ(mean_below(bucket, 0).count, 0u);
}

TEST(MiddleHalfMean, AveragesTheSamplesRankedFromAQuarterToThreeQuarters) {
  struct Case {
    const char* name;
    std::vector<int64_t> bucket;
    double mean;
  };
  const Case cases[] = {
      {"empty", Histogram(100, {}), 0},
      {"one value", Histogram(100, {{30, 8}}), 30},
      // Ranks 2..5 of 8: two at 30, two at 31; the tail at 99 drops out.
      {"tail dropped", Histogram(100, {{29, 2}, {30, 2}, {31, 2}, {99, 2}}), 30.5},
      // Ranks 1..2 of 4 straddle one entry's edge.
      {"partial entries", Histogram(100, {{10, 1}, {20, 2}, {40, 1}}), 20},
      // 9 samples: ranks 2..6 (five of them).
      {"odd count", Histogram(100, {{10, 3}, {20, 3}, {30, 3}}), (10 + 3 * 20 + 30) / 5.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(middle_half_mean(c.bucket), c.mean) << c.name;
}

TEST(MiddleHalfBelowLast, FalseOnceMoreThanAQuarterLieInTheLastEntry) {
  struct Case {
    const char* name;
    std::vector<int64_t> bucket;
    bool below;
  };
  const Case cases[] = {
      {"empty", Histogram(100, {}), true},
      // Ranks 0..74 below, 75..99 last: the middle half ends at rank 74.
      {"a quarter", Histogram(100, {{30, 75}, {99, 25}}), true},
      {"one more", Histogram(100, {{30, 74}, {99, 26}}), false},
      {"all", Histogram(100, {{99, 8}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(middle_half_below_last(c.bucket), c.below) << c.name;
}

}  // namespace
}  // namespace mivo
