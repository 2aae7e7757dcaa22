/*
 * Pins down the shared helpers: parsing and writing processor lists, converting sizes and numbers,
 * pinning, message prefixes, held warnings, time conversion and the affinity limit. Tables of
 * input and expected result drive most of these tests. Helpers that stop the process on bad input
 * are run in a child by EXPECT_EXIT, which checks both the exit status and the error text. Prefix
 * colour and warning holding are process-wide settings, so a test that changes one puts it back
 * for those that follow.
 */
#include "common.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "test_support.h"

struct RangeCase {
  std::string text;
  std::vector<int> cpus;
};
// GoogleTest finds this by argument-dependent lookup and uses it to name a row in its output;
// without it the struct would be dumped as bytes.
void PrintTo(const RangeCase& row, std::ostream* os) { *os << "\"" << row.text << "\""; }
class StrRangeToVector : public ::testing::TestWithParam<RangeCase> {};
TEST_P(StrRangeToVector, ExpandsSortedAndUnique) {
  EXPECT_EQ(str_range_to_vector(GetParam().text), GetParam().cpus) << GetParam().text;
}
// Input order and repeats do not matter: 8,0-2,2 gives 0, 1, 2, 8. A space separates entries just
// as a comma does.
INSTANTIATE_TEST_SUITE_P(Ranges, StrRangeToVector, ::testing::Values(
    RangeCase{"0-3,8", {0, 1, 2, 3, 8}},
    RangeCase{"8,0-2,2", {0, 1, 2, 8}},
    RangeCase{"1,1,1", {1}},
    RangeCase{"2 1", {1, 2}},
    RangeCase{"0-3,8,10-11", {0, 1, 2, 3, 8, 10, 11}},
    RangeCase{"", {}}));  // memory-only node: empty cpulist

// The message is matched as a regular expression against the child's stderr, so special characters
// in a new row need escaping.
struct RangeRejection {
  std::string text;
  std::string message;
};
void PrintTo(const RangeRejection& row, std::ostream* os) { *os << "\"" << row.text << "\""; }
class StrRangeToVectorDeath : public ::testing::TestWithParam<RangeRejection> {};
TEST_P(StrRangeToVectorDeath, StopsWithStatusOne) {
  EXPECT_EXIT(str_range_to_vector(GetParam().text), ::testing::ExitedWithCode(1),
              GetParam().message);
}
// The error quotes the part that failed, not always the whole input: 0-2-4 is taken as 0-2 and
// then rejected at -4.
INSTANTIATE_TEST_SUITE_P(Ranges, StrRangeToVectorDeath, ::testing::Values(
    RangeRejection{"3-1", "Invalid range value. Check range value: 3-1"},
    RangeRejection{"-2", "Invalid range value. Check range value: -2"},
    RangeRejection{"0-2-4", "Invalid range value. Check range value: -4"},
    RangeRejection{"1;2", "Invalud range value: ;"},
    RangeRejection{"1-", "Invalid range value. Check range value: -"},
    RangeRejection{"99999999999", "Invalid range value. Number out of range: 99999999999"},
    // Found by fuzzing: a range this wide would be expanded entry by entry.
    RangeRejection{"1-2122112122", "Invalid range value. Number out of range: -2122112122"}));

TEST(VectorToStrRange, WritesRuns) {
  // start is an index into vec, not a lowest value: with {0, 5, 6} and 1, writing begins at the 5.
  // A run of two is already written as a range, and an empty vector gives empty text.
  struct Row { std::vector<int> vec; int32_t start; std::string text; };
  for (Row row : {Row{{0, 1, 2, 3, 8, 10, 11}, 0, "0-3,8,10-11"}, Row{{5}, 0, "5"},
                  Row{{1, 2}, 0, "1-2"}, Row{{1, 3}, 0, "1,3"}, Row{{0, 5, 6}, 1, "5-6"},
                  Row{{}, 0, ""}, Row{{-3, -2}, 0, "-3--2"}}) {
    EXPECT_EQ(vector_to_str_range(row.vec, row.start), row.text);
  }
}

// Digits and signs pass wherever they stand, so a true result does not promise that the text
// converts: a lone minus and 1-2 both pass.
TEST(IsNumber, IsACharacterTestOnly) {
  for (const char* yes : {"12", "-3", "+7", "-", "1-2"}) EXPECT_TRUE(is_number(yes)) << yes;
  for (const char* no : {"", "1.5", "abc", " 1", "1 "}) EXPECT_FALSE(is_number(no)) << no;
}

TEST(GetBytes, ScalesByPowersOfTwo) {
  struct Row { const char* text; int64_t bytes; };
  // The last row is the largest whole number of gigabytes that fits: 8589934591 is 2^33 - 1, and
  // shifted by 30 it gives 2^63 - 2^30. One more would be 2^63, just past INT64_MAX, which the
  // death test below uses.
  for (Row row : {Row{"4096", 4096}, Row{"64k", 65536}, Row{"64K", 65536}, Row{"1m", 1048576},
                  Row{"2G", 2147483648LL}, Row{"8589934591g", 8589934591LL << 30}}) {
    EXPECT_EQ(get_bytes(row.text), row.bytes) << row.text;
  }
}

TEST(GetBytesDeath, RejectsMalformedAndOverflowingSizes) {
  for (const char* text : {"1x", "1.5G", "10T", "", "k", "x12", "+", "-k"}) {
    EXPECT_EXIT(get_bytes(text), ::testing::ExitedWithCode(1), "Invalid memory size") << text;
  }
  // The parentheses are escaped because the expected text is a regular expression.
  EXPECT_EXIT(get_bytes("8589934592g"), ::testing::ExitedWithCode(1),
              "Invalid memory size \\(too large\\): 8589934592g");
}

// The second argument is the setting's name, which appears in the error. The accepted values sit
// at the very edge of each type, and 2147483648 is one past INT32_MAX.
TEST(StrictConversions, RejectWhatDoesNotFit) {
  EXPECT_EQ(to_int32("-2147483648", "x"), INT32_MIN);
  EXPECT_EQ(to_uint64("18446744073709551615", "x"), UINT64_MAX);
  EXPECT_EXIT(to_int32("2147483648", "iter"), ::testing::ExitedWithCode(1),
              "Invalid iter \\(not a 32-bit integer\\): 2147483648");
  // The C library's unsigned conversions accept a minus sign and wrap, turning -1 into the largest
  // value, so this sign has to be refused explicitly.
  EXPECT_EXIT(to_uint64("-1", "use_pa"), ::testing::ExitedWithCode(1),
              "Invalid use_pa \\(not an unsigned 64-bit integer\\): -1");
}

TEST(Pinning, ProcessorBeyondTheSetFails) {
  // A thread is alive while the child forks: a fork-only child could inherit
  // a lock that thread holds and hang, so the child runs the test afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A glibc cpu_set_t has room for processors 0 to 1023, so 1024 is the first that cannot be
  // expressed.
  EXPECT_EXIT(set_cpu_affinity(1024), ::testing::ExitedWithCode(1),
              "Failed to pin process to CPU 1024");
  std::thread idle([] {});
  EXPECT_EXIT(set_thread_affinity(&idle, 1024), ::testing::ExitedWithCode(1),
              "Failed to pin thread to CPU 1024");
  // Destroying a std::thread that is still joinable ends the program, so the join is required.
  idle.join();
}

TEST(Prefixes, AreColouredTags) {
  EXPECT_STREQ(MIVO_ERROR, "\x1b[1;31m[MIVO Error] \x1b[0m");
  EXPECT_STREQ(MIVO_WARNING, "\x1b[1;33m[MIVO Warning] \x1b[0m");
  EXPECT_STREQ(MIVO_INFO, "\x1b[1;32m[INFO] \x1b[0m");
  EXPECT_STREQ(MIVO_DEBUG, "\x1b[1;35m[DEBUG] \x1b[0m");
}

TEST(Prefixes, PlainOnRequest) {
  set_message_colour(false);
  EXPECT_STREQ(MIVO_ERROR, "[MIVO Error] ");
  EXPECT_STREQ(MIVO_WARNING, "[MIVO Warning] ");
  EXPECT_STREQ(MIVO_INFO, "[INFO] ");
  EXPECT_STREQ(MIVO_DEBUG, "[DEBUG] ");
  // The checks above are EXPECT, not ASSERT, so a failure still reaches this restore. The same
  // macro then yields the coloured text again, so the prefix is worked out at each use.
  set_message_colour(true);
  EXPECT_STREQ(MIVO_ERROR, "\x1b[1;31m[MIVO Error] \x1b[0m");
}

struct PlainCase {
  std::vector<std::string> args;
  // nullptr means the variable is unset, as getenv would report it.
  const char* no_color;
  bool plain;
};
class PlainPrefixes : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainPrefixes, FollowTheOptionAndTheEnvironment) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.begin(), "mivo");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change after this loop.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  EXPECT_EQ(plain_prefixes_asked(static_cast<int>(argv.size()), argv.data(), GetParam().no_color),
            GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Asked, PlainPrefixes, ::testing::Values(
    PlainCase{{"-Y"}, nullptr, false},
    PlainCase{{"-Y"}, "", false},           // empty NO_COLOR asks for nothing
    PlainCase{{"-Y"}, "1", true},
    PlainCase{{"-Y", "--no-color"}, nullptr, true},
    PlainCase{{"-Y", "--", "--no-color"}, nullptr, false}));

TEST(Warnings, ARepeatIsHeldOnlyWhileAsked) {
  mivo_test::Captured run = mivo_test::RunCaptured([] {
    warn(std::cerr, "once\n");
    hold_repeated_warnings(true);
    warn(std::cerr, "once\n");
    warn(std::cerr, "new\n");
    warn(std::cerr, "new\n");
    warn_unprefixed(std::cerr, "bare\n");
    warn_unprefixed(std::cerr, "bare\n");
    hold_repeated_warnings(false);
    warn(std::cerr, "new\n");
    warn_unprefixed(std::cerr, "bare\n");
  });
  const std::string w = MIVO_WARNING;
  // The second "once" is dropped although the first came before holding began, so warnings are
  // remembered even while repeats are let through. Once holding ends, "new" and "bare" appear
  // again.
  EXPECT_EQ(run.err, w + "once\n" + w + "new\n" + "bare\n" + w + "new\n" + "bare\n");
}

TEST(TimespecToNs, ScalesSecondsInDouble) {
  struct timespec ts = {3, 250};
  EXPECT_EQ(timespec_to_ns(ts), 3000000250LL);
}

namespace mivo {
namespace {

// The affinity limits the run only where it leaves out a processor the
// kernel runs; a staged sysfs of more processors than the host is no limit.
TEST(LimitingAffinity, AgainstTheKernelsProcessors) {
  struct Row {
    std::vector<int> affinity, kernel, limit;
  };
  // An empty result means no limit. In the second row processors 0 and 1 are left out, so the
  // affinity itself comes back; an empty list on either side counts as unreadable and sets no
  // limit.
  const std::vector<Row> rows = {
      {{0, 1, 2, 3}, {0, 1, 2, 3}, {}},         // the whole machine
      {{2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {2, 3, 4, 5}},  // a partial allocation
      {{0, 1, 2}, {}, {}},                      // /proc/stat unreadable
      {{}, {0, 1}, {}},                         // the affinity unreadable
  };
  for (const Row& row : rows)
    EXPECT_EQ(limiting_affinity(row.affinity, row.kernel), row.limit) << row.affinity.size();
  const std::vector<int> here = kernel_cpus();
  EXPECT_FALSE(here.empty());
  EXPECT_EQ(here.front(), 0);
}

}  // namespace
}  // namespace mivo
