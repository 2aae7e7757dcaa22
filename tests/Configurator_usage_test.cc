/*
 * Checks what the command line prints for help and version requests, and what reading the
 * arguments leaves for later. The table tests pass argument lists to a new Configurator inside
 * RunCaptured, then compare the exit code and standard output. One table checks only how the
 * output starts, which shows the text that was chosen, and the other compares whole outputs with
 * fixture files. The remaining tests call the usage methods directly to check columns and endings,
 * or stop after ReadArguments to look at the fields it set.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Configurator.h"
#include "test_support.h"

using mivo::Configurator;
using mivo_test::Captured;
using mivo_test::RunCaptured;

namespace {

Captured HelpFor(std::vector<std::string> args) {
  return RunCaptured([&] {
    // The program name goes in before any pointer is taken, because inserting at the front moves
    // the strings and may reallocate the vector, leaving earlier pointers dangling.
    args.insert(args.begin(), "mivo");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    // The closing null mirrors what main receives. It is not counted: argc comes from args, so
    // {"-Y", "-h"} gives argc 3 and four pointers.
    argv.push_back(nullptr);
    Configurator config;
    config.InputArguments(static_cast<int>(args.size()), argv.data());
  });
}

struct HelpCase {
  std::vector<std::string> args;
  std::string first_usage_line;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of HelpCase. The row without arguments prints as nothing.
void PrintTo(const HelpCase& row, std::ostream* os) {
  for (const std::string& arg : row.args) *os << arg << " ";
}
class HelpPass : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpPass, FirstCommandPicksTheText) {
  Captured run = HelpFor(GetParam().args);
  EXPECT_EQ(run.exit_code, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // version line and the first usage line must match, and the rest of the text is left to
  // GoldenText.
  EXPECT_EQ(run.out.rfind("\nMIVO ver.2.2.3\n" + GetParam().first_usage_line, 0), 0u) << run.out;
}

const char kGeneral[] = "Usage: sudo ./mivo [command] [options]\n";
const char kLatency[] = "Usage: sudo ./mivo [-L | --latency] options ... \n";

// In these rows the first argument other than the help flag decides, whichever side of the flag it
// stands on: "-h -Z" and "-Z --help" give the same text. If that argument is not a measurement
// command, as with -m or -v, the general text appears even when a command follows. No arguments at
// all also gives the general text.
INSTANTIATE_TEST_SUITE_P(Commands, HelpPass, ::testing::Values(
    HelpCase{{}, kGeneral},
    HelpCase{{"-h"}, kGeneral},
    HelpCase{{"-Y", "-h"}, kLatency},
    HelpCase{{"-X", "--help"}, kLatency},
    HelpCase{{"-h", "-Z"}, "Usage: sudo ./mivo [-Z | --loaded_latency] options ... \n"},
    HelpCase{{"-Z", "--help"}, "Usage: sudo ./mivo [-Z | --loaded_latency] options ... \n"},
    HelpCase{{"-B", "-h"}, "Usage: sudo ./mivo [-B | --bandwidth] options ... \n"},
    HelpCase{{"-h", "-T"},
             "Usage: sudo ./mivo [-T | --bandwidth_local] [-M | --memnode= <node>] options ... \n"},
    HelpCase{{"-m", "1g", "-h", "-B"}, kGeneral},  // -m comes first
    HelpCase{{"-v", "-h", "-L"}, kGeneral}));

TEST(Version, PrintsTheVersionLine) {
  // The -B after -v must have no effect. Comparing the whole output, not just its start, shows
  // that nothing follows the version line.
  Captured run = HelpFor({"-v", "-B"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "\nMIVO ver.2.2.3\n");
}

// Every byte of a help text or the version, as the command line prints it.
struct GoldenCase {
  std::vector<std::string> args;
  const char* fixture;  ///< under tests/testdata/golden/
};
void PrintTo(const GoldenCase& row, std::ostream* os) { *os << row.fixture; }
class GoldenText : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenText, MatchesTheFixture) {
  Captured run = HelpFor(GetParam().args);
  EXPECT_EQ(run.exit_code, 0);
  // MIVO_TESTDATA must expand to a string literal, since it is joined to "/golden/" by literal
  // concatenation. The comparison is exact, so a changed space or newline in a help text needs the
  // same change in its fixture.
  EXPECT_EQ(run.out, mivo_test::SlurpFile(std::string(MIVO_TESTDATA "/golden/") +
                                          GetParam().fixture));
}

INSTANTIATE_TEST_SUITE_P(Texts, GoldenText, ::testing::Values(
    GoldenCase{{"-h"}, "usage_general.txt"},
    GoldenCase{{"-B", "-h"}, "usage_bandwidth.txt"},
    GoldenCase{{"-T", "-h"}, "usage_bandwidth_local.txt"},
    GoldenCase{{"-L", "-h"}, "usage_latency.txt"},
    GoldenCase{{"-Z", "-h"}, "usage_loaded_latency.txt"},
    GoldenCase{{"-v"}, "version.txt"}));  // standard error may warn about the platform

// Splits at newlines and drops them. Blank lines stay as empty strings, so indexes match the
// printed lines, and a final newline adds no extra element: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(GeneralUsage, OptionRowsKeepTheirColumns) {
  Captured run = RunCaptured([] { Configurator().Usage(); });
  std::vector<std::string> lines = Lines(run.out);
  // The widths add up to the columns checked below: 4 spaces, "-v" and 15 spaces reach column 21
  // for ": ", then 2 + 9 + 21 more characters reach column 53 for "| ".
  EXPECT_EQ(lines[5], "    -v" + std::string(15, ' ') + ": --version" + std::string(21, ' ') +
                          "| print version");
  int rows = 0;
  for (const std::string& line : lines) {
    if (line.rfind("    -", 0) == 0) {
      ++rows;
      EXPECT_EQ(line.substr(21, 2), ": ") << line;
      EXPECT_EQ(line.substr(53, 2), "| ") << line;
    } else if (line.rfind(std::string(53, ' ') + "| ", 0) == 0) {
      // A continuation line has no option name, only a description starting at column 53. It
      // counts as a row, so the total of 33 also notices a lost continuation.
      ++rows;
    }
  }
  EXPECT_EQ(rows, 9 + 13 + 8 + 3);  // commands, options, bandwidth options, continuations
  EXPECT_EQ(run.out.find("-d "), std::string::npos);  // -d, -p and -b have no help line
  std::string tail = "options\n\nexample) sudo ./mivo --burst_latency -C0 -M0\n\n";
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

TEST(CommandUsage, TextsEndAsWritten) {
  // Member pointers let one loop run all four command texts through the same checks, each on its
  // own Configurator.
  struct Row { void (Configurator::*print)(); const char* last_line; };
  for (Row row : {Row{&Configurator::UsageBW,
                      "'D' option: measure bandwidth at a specific bandwidth utilization\n"},
                  Row{&Configurator::UsageBWLocal,
                      "'D' option: measure local bandwidth at a specific bandwidth utilization\n"},
                  Row{&Configurator::UsageLat, "example) sudo ./mivo -X -A\n"},
                  Row{&Configurator::UsageLoadedLat,
                      "'D' option: measure loaded latency at a specific bandwidth utilization\n"}}) {
    Captured run = RunCaptured([&] {
      Configurator config;
      (config.*row.print)();
    });
    std::string last = row.last_line;
    EXPECT_EQ(run.out.rfind("\nMIVO ver.2.2.3\n", 0), 0u);
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
  }
  Captured local = RunCaptured([] { Configurator().UsageBWLocal(); });
  // The two spaces before the newline belong to the expected text, so trimming trailing blanks in
  // the usage string makes this fail.
  EXPECT_NE(local.out.find("[-m | --mem_size= <size>]  \n"), std::string::npos);
}

}  // namespace

// The entry point runs the measurements' checks and --wait-idle between
// reading the arguments and the clock test, whose seconds on a processor
// would meet the very work it waits out: reading leaves the clock untested.
TEST(ReadArguments, LeavesTheClockTestToTheCaller) {
  Captured run = RunCaptured([] {
    std::vector<std::string> args = {"mivo", "-Y", "-m", "1m", "--wait-idle=5"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    Configurator config;
    config.ReadArguments(static_cast<int>(args.size()), argv.data());
    // Both findings leave the captured run as one line of text. A clock_overhead still at 0 is
    // taken as the sign that the clock test has not run.
    std::cout << "wait " << config.wait_idle_s
              << (config.clock_overhead == 0 ? " before" : " after") << " the clock test\n";
    // ReadArguments returns here, so the lambda ends the run itself with the code expected below.
    exit(0);
  });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "wait 5 before the clock test\n");
}
