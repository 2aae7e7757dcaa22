#include "text_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo {
namespace {

TEST(TextFormat, TwoDecimalsRounded) {
  const struct {
    double value;
    const char* text;
  } rows[] = {{0.0, "0.00"}, {3.14159, "3.14"}, {-0.5, "-0.50"}, {2.675, "2.67"}, {1e6, "1000000.00"}};
  for (const auto& row : rows) EXPECT_EQ(Fixed2(row.value), row.text) << row.value;
}

// Processors as the warnings and the run registry name them: sorted, each
// once, runs of consecutive ids joined.
TEST(TextFormat, ProcessorRanges) {
  const struct {
    std::vector<int32_t> cpus;
    const char* text;
  } rows[] = {{{}, ""},           {{4}, "4"},           {{5, 3, 1, 2}, "1-3,5"},
              {{2, 2, 0, 1}, "0-2"}, {{0, 2, 4}, "0,2,4"}, {{7, 8, 10, 11, 12}, "7-8,10-12"}};
  for (const auto& row : rows) EXPECT_EQ(CpuRanges(row.cpus), row.text) << row.text;
}

}  // namespace
}  // namespace mivo
