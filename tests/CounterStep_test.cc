/*
 * Checks how the step of a counter is derived from successive readings, and when a step is coarse
 * enough to warn about.
 */
#include "CounterStep.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

// Differences 21, 21 and 42 give 21, while 42 and 42 give 42. Equal readings, a single one or none
// give 0.
TEST(CounterStep, GreatestCommonDivisorOfTheDifferences) {
  const struct {
    std::vector<uint64_t> reads;
    uint64_t step;
  } rows[] = {
      {{100, 121, 142, 184}, 21}, {{100, 142, 184}, 42}, {{5, 6, 8}, 1},
      {{7, 7}, 0},                {{7}, 0},              {{}, 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(CounterStepOf(row.reads), row.step) << ::testing::PrintToString(row.reads);
}

// 21 ticks at 2.096e9 per second last 10.02 ns. A step of 4 stays silent, and so does a zero
// frequency, which allows no conversion to time.
TEST(CounterStep, WarnsOfStepsBeyondAFewTicks) {
  EXPECT_EQ(CounterStepWarning(21, 2.096e9),
            "The time-stamp counter advances in steps of 21 ticks (10.02 ns) here, as under some "
            "hypervisors: timed samples resolve no finer.\n");
  EXPECT_EQ(CounterStepWarning(4, 2.096e9), "");
  EXPECT_EQ(CounterStepWarning(1, 3e9), "");
  EXPECT_EQ(CounterStepWarning(21, 0), "");
}

}  // namespace
}  // namespace mivo
