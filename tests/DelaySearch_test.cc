#include "DelaySearch.h"

#include <gtest/gtest.h>

#include <vector>

namespace mivo {
namespace {

TEST(DelaySearchTest, VisitsTheDoublingStepsAndBisectsStrongChanges) {
  const std::vector<uint32_t> steps = {4,   8,    16,   32,   64,   128,  256,
                                       512, 1024, 2048, 4096, 8192, 16384};
  struct Row {
    const char* name;
    double (*bandwidth)(uint32_t);
    std::vector<uint32_t> visited;
  };
  const std::vector<Row> rows = {
      // Never moves: doubling steps up to 16384, then even ones to the end.
      {"flat",
       [](uint32_t) { return 1.0; },
       {0,     4,     12,    28,    60,    124,   252,    508,    1020,   2044,   4092,   8188,
        16380, 32764, 49148, 65532, 81916, 98300, 114684, 131068, 147452, 163836, 180220, 196604}},
      // Falls to nothing at 60: the step before it is bisected down to the
      // smallest step, and the search ends there.
      {"cliff", [](uint32_t d) { return d < 60 ? 1.0 : 0.0; }, {0, 4, 12, 28, 60, 44, 52, 56, 58}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(SearchDelays(row.bandwidth, steps, 200000, 0.15, 0.05), row.visited) << row.name;
}

// The engine's constants are the ones above: the same visits without naming them.
TEST(DelaySearchTest, EngineStepsAreTheDefaults) {
  const auto cliff = [](uint32_t d) { return d < 60 ? 1.0 : 0.0; };
  EXPECT_EQ(SearchDelays(cliff), (std::vector<uint32_t>{0, 4, 12, 28, 60, 44, 52, 56, 58}));
  // Nothing measured yet moves nothing: the steps double as on a flat curve.
  EXPECT_EQ(SearchDelays([](uint32_t) { return 0.0; }).size(), 24u);
}

}  // namespace
}  // namespace mivo
