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

// Time stamps in names: the log files keep their fields unpadded, as they
// always were; the survey's directory pads every field, so that a listing
// of surveys sorts by time.
struct tm At(int year, int month, int day, int hour, int minute, int second) {
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

TEST(TextFormat, TimeStampsOfLogFilesUnpaddedOfSurveysPadded) {
  struct Case {
    struct tm local;
    std::string file;
    std::string sortable;
  };
  const std::vector<Case> cases = {
      {At(2027, 1, 4, 5, 6, 7), "2027-1-4-5-6-7", "20270104_050607"},
      {At(2026, 12, 31, 23, 59, 58), "2026-12-31-23-59-58", "20261231_235958"},
      {At(2027, 10, 1, 0, 0, 0), "2027-10-1-0-0-0", "20271001_000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTimeStamp(c.local), c.file);
    EXPECT_EQ(SortableTimeStamp(c.local), c.sortable);
  }
  // Padded, the earlier of two stamps sorts first whatever their digits.
  EXPECT_LT(SortableTimeStamp(At(2027, 1, 4, 9, 0, 0)), SortableTimeStamp(At(2027, 1, 4, 10, 0, 0)));
}

}  // namespace
}  // namespace mivo
