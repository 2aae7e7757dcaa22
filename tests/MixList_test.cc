/*
 * Checks a parser that turns a comma-separated list of R:W ratios into entries and reports failure
 * through its returned text, where an empty string means success. One test compares parsed
 * entries, the other whole messages.
 */
#include "MixList.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

TEST(MixList, ReadsEveryEntryInOrder) {
  std::vector<MixEntry> mixes;
  ASSERT_EQ(ParseMixList("1:0,3:1,2:1,1:1,0:1n", &mixes), "");
  // The n suffix sets the third field, and it lets 0:1n pass with write above read, while 1:2 is
  // refused below.
  const std::vector<MixEntry> want = {{1, 0, false}, {3, 1, false}, {2, 1, false}, {1, 1, false}, {0, 1, true}};
  EXPECT_EQ(mixes, want);
  // The vector still holds five entries here, so this also requires a parse to replace old
  // contents, not append.
  ASSERT_EQ(ParseMixList("2:3n", &mixes), "");
  EXPECT_EQ(mixes, (std::vector<MixEntry>{{2, 3, true}}));
}

TEST(MixList, NamesTheFirstBadEntry) {
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"", "Invalid mix '' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"1:0,,2:1", "Invalid mix '' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"1:0,2", "Invalid mix '2' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"x:1", "Invalid mix 'x:1' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"1:-1", "Invalid mix '1:-1' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"1:1w", "Invalid mix '1:1w' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"1:n", "Invalid mix '1:n' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"1234567890:1", "Invalid mix '1234567890:1' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)"},
      {"0:0", "Invalid mix '0:0' in --mixes: no traffic to generate."},
      {"1:2", "Invalid mix '1:2' in --mixes: without non-temporal writes read must be >= write."},
      {"2:1,1:0,2:1", "Invalid mix '2:1' in --mixes: listed twice."},
  };
  for (const auto& row : rows) {
    std::vector<MixEntry> mixes;
    EXPECT_EQ(ParseMixList(row.text, &mixes), row.message) << row.text;
  }
}

}  // namespace
}  // namespace mivo
