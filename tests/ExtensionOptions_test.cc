/*
 * Holds the table of extension options against everything that repeats it: the manual page, the
 * README, the long help, the getopt rows and the parser. The tests loop over ExtensionOptions()
 * itself, so a new row is checked without being added here, and fails until the texts describe it.
 * The helpers return the names a text lacks, which makes a failure print them; small made-up texts
 * show that the helpers do find gaps. A few counts and lists are fixed on purpose and have to be
 * updated along with the tables.
 */
#include "ExtensionOptions.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Configurator.h"
#include "test_support.h"

namespace mivo {
namespace {

// The rows whose name or help line the manual text lacks. Roff escapes its
// hyphens and breaks sentences over lines; neither counts.
std::vector<std::string> MissingFromManual(std::string manual) {
  // Erases only the backslash, so "\-\-json" turns into "--json". Each pass removes one escape,
  // which ends the loop.
  for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  // A help line is a single line in the table, so a sentence broken at a newline matches only once
  // the break is a space.
  for (char& c : manual) c = c == '\n' ? ' ' : c;
  std::vector<std::string> missing;
  for (const ExtensionOption& row : ExtensionOptions()) {
    // Naming the option is not enough: its help has to appear word for word.
    if (manual.find(std::string("--") + row.name) == std::string::npos ||
        manual.find(row.help) == std::string::npos)
      missing.push_back(row.name);
  }
  return missing;
}

TEST(ExtensionOptions, ManualPageListsEveryRow) {
  const std::string manual = mivo_test::SlurpFile(MIVO_MANUAL);
  // Stops here when the file can't be read, instead of listing each row as missing.
  ASSERT_FALSE(manual.empty()) << MIVO_MANUAL;
  EXPECT_EQ(MissingFromManual(manual), std::vector<std::string>{});
}

// The parser also takes the classic long names; the manual is where they are
// described beside the extensions.
TEST(ExtensionOptions, ManualPageNamesEveryClassicLongOption) {
  std::string manual = mivo_test::SlurpFile(MIVO_MANUAL);
  for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  Configurator config;
  int rows = 0;
  for (const struct option& row : config.l_opts) {
    // getopt tables end with a row whose name is null.
    if (row.name == nullptr) break;
    ++rows;
    EXPECT_NE(manual.find(std::string("--") + row.name), std::string::npos) << row.name;
  }
  // Shows that the loop went through the whole table. A new classic option changes this number.
  EXPECT_EQ(rows, 33);
}

TEST(ExtensionOptions, ManualCheckNamesTheRowsItLacks) {
  // The first entry is complete once its escapes are gone. The second names --matrix with other
  // words than the row's help, so matrix still counts as missing.
  const std::string manual =
      ".TP\n.B \\-\\-no\\-progress\nShow no progress line.\n"
      ".TP\n.B \\-\\-matrix\nmeasure every node\n";
  const std::vector<std::string> missing = MissingFromManual(manual);
  EXPECT_EQ(std::set<std::string>(missing.begin(), missing.end()),
            (std::set<std::string>{"width", "json", "repeat", "csv", "prometheus", "page-size", "placement", "matrix",
                                   "firmware", "sweep", "mixes", "interleave", "interleave-sweep",
                                   "scaling", "c2c", "c2c-every",
                                   "plan", "c2c-per-core", "c2c-mode", "survey", "budget", "cache-groups", "mem-size", "no-color",
                                   "restore", "wait-idle"}));
}

TEST(ExtensionOptions, GetoptRowsMatchAndApplyTheirOwnRow) {
  std::vector<struct option> table;
  AppendExtensionOptions(table);
  // The loop below pairs the two tables by index, so unequal lengths must stop the test.
  ASSERT_EQ(table.size(), ExtensionOptions().size());
  std::set<int> values;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, ExtensionOptions()[i].name);
    EXPECT_EQ(table[i].has_arg, ExtensionOptions()[i].has_arg);
    if (ExtensionOptions()[i].short_alias != 0)
      EXPECT_EQ(table[i].val, ExtensionOptions()[i].short_alias);
    else
      EXPECT_GT(table[i].val, 0xff) << "no short option may share it";
    values.insert(table[i].val);
  }
  // A set drops duplicates, so equal sizes mean that no two rows share a value. Otherwise one
  // option would be taken for another.
  EXPECT_EQ(values.size(), table.size());
  Configurator config;
  // The value of a long-only row is looked up by name, because the test does not fix the number it
  // gets.
  for (const struct option& row : table) {
    if (std::string(row.name) == "matrix") {
      EXPECT_TRUE(ApplyExtensionOption(config, row.val, nullptr));
    }
  }
  EXPECT_TRUE(config.matrix);
  EXPECT_FALSE(config.show_firmware);
  // A classic option and getopt's mark for an unknown one are both refused, which leaves them to
  // the caller.
  EXPECT_FALSE(ApplyExtensionOption(config, 'L', nullptr));
  EXPECT_FALSE(ApplyExtensionOption(config, '?', nullptr));
}

std::string LongHelp(unsigned commands) {
  std::ostringstream out;
  PrintExtensionHelp(out, commands);
  return out.str();
}

// Rows of README's table of extensions start with "| `--name".
std::vector<std::string> MissingFromReadme(const std::string& readme) {
  std::vector<std::string> missing;
  for (const ExtensionOption& row : ExtensionOptions())
    if (readme.find(std::string("| `--") + row.name) == std::string::npos)
      missing.push_back(row.name);
  return missing;
}

TEST(ExtensionOptions, ReadmeTableListsEveryRow) {
  const std::string readme = mivo_test::SlurpFile(MIVO_README);
  ASSERT_FALSE(readme.empty()) << MIVO_README;
  EXPECT_EQ(MissingFromReadme(readme), std::vector<std::string>{});
  // A table with one row lacks all the others, which proves that the check can fail.
  EXPECT_EQ(MissingFromReadme("| `--json` | FILE |\n").size(), ExtensionOptions().size() - 1);
}

TEST(ExtensionOptions, LongHelpListsEveryRowWithItsValues) {
  const std::string help = LongHelp(kEveryCommand);
  for (const ExtensionOption& row : ExtensionOptions()) {
    EXPECT_NE(help.find("    " + ExtensionSpelling(row)), std::string::npos) << row.name;
    // The newline ties the match to the end of the line, so help cut short or continued does not
    // pass.
    EXPECT_NE(help.find(std::string("| ") + row.help + "\n"), std::string::npos) << row.name;
  }
  // The three spellings: a required value after "=", an optional one in brackets, and none.
  EXPECT_NE(help.find("    --page-size=4k|2m|1g|thp "), std::string::npos);
  EXPECT_NE(help.find("    --sweep[=FROM:TO] "), std::string::npos);
  EXPECT_NE(help.find("    --no-progress "), std::string::npos);
}

// README's examples use -d, and the matrix's buffer is not the 2 GiB of -L:
// both are in the long help where a reader of it looks.
TEST(ExtensionOptions, LongHelpNamesTheDelayOptionAndTheMatrixBuffer) {
  const std::string delay = "    -d <ns>, --delay=<ns>           | Pause between the loads of the "
                            "delayed chase, 100 to 10000 ns (2000)\n";
  EXPECT_NE(LongHelp(kEveryCommand).find(delay), std::string::npos);
  EXPECT_NE(LongHelp(kLatencyCommand).find(delay), std::string::npos);
  // The delay belongs to the latency chase, so the bandwidth help leaves it out.
  EXPECT_EQ(LongHelp(kBandwidthCommand).find("--delay"), std::string::npos);
  EXPECT_NE(LongHelp(kBandwidthCommand)
                .find("buffer is -m, else four times the last-level cache, at least 256 MiB\n"),
            std::string::npos);
}

// Option names are given without dashes. They need not be complete lists, just enough to tell one
// command's help from another's.
struct CommandHelpCase {
  unsigned command;
  std::vector<std::string> listed;
  std::vector<std::string> left_out;
};
class CommandLongHelp : public ::testing::TestWithParam<CommandHelpCase> {};

// The four spaces tie a name to the start of its row, so "sweep" is not found inside
// "--interleave-sweep". The end is open: leaving out "c2c" rules out "--c2c-every" too.
TEST_P(CommandLongHelp, ListsTheRowsOfItsCommandOnly) {
  const std::string help = LongHelp(GetParam().command);
  for (const std::string& name : GetParam().listed)
    EXPECT_NE(help.find("    --" + name), std::string::npos) << name;
  for (const std::string& name : GetParam().left_out)
    EXPECT_EQ(help.find("    --" + name), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandLongHelp, ::testing::Values(
    CommandHelpCase{kLatencyCommand, {"sweep", "matrix", "json", "page-size"},
                    {"mixes", "scaling", "width", "c2c", "interleave-sweep"}},
    CommandHelpCase{kLoadedLatencyCommand, {"mixes", "width", "json"},
                    {"sweep", "matrix", "scaling", "c2c-every"}},
    CommandHelpCase{kBandwidthCommand, {"scaling", "interleave-sweep", "width", "matrix", "sweep"},
                    {"mixes", "c2c", "restore"}}));

// A bounded row's help names the bounds its parser checks, and both bounds
// themselves are taken: the help and the check are read from one row.
TEST(ExtensionOptions, WholeNumberRowsTakeTheirBoundsAndNameThem) {
  int rows = 0;
  for (size_t i = 0; i < ExtensionOptions().size(); ++i) {
    const ExtensionOption& row = ExtensionOptions()[i];
    // Rows without a field to store into take no whole number and have no bounds to try.
    if (row.whole.field == nullptr) continue;
    ++rows;
    std::vector<struct option> table;
    AppendExtensionOptions(table);
    for (int32_t bound : {row.whole.min, row.whole.max}) {
      // As a maximum, 0 means no upper bound, so there is no value to try.
      if (bound == 0) continue;
      // A fresh configuration for each bound, so the value read back can't be left from the one
      // before.
      Configurator config;
      EXPECT_TRUE(ApplyExtensionOption(config, table[i].val, std::to_string(bound).c_str()));
      EXPECT_EQ(config.*row.whole.field, bound) << row.name;
    }
    // An open-ended row has no "(min to max)" to name in its value text.
    if (row.whole.max != 0) {
      EXPECT_NE(std::string(row.value).find("(" + std::to_string(row.whole.min) + " to " +
                                            std::to_string(row.whole.max) + ")"),
                std::string::npos)
          << row.name;
    }
  }
  // Keeps the test from passing with every row skipped; a further whole-number row raises the
  // count.
  EXPECT_EQ(rows, 3);
  // A made-up row without a field is enough, since the refusal is worded from the name, the bounds
  // and the unit. With the maximum at 0, "1 to 86400" becomes "1 or more".
  ExtensionOption wait = {};
  wait.name = "wait-idle";
  wait.whole = {nullptr, 1, 86400, 300, "seconds"};
  EXPECT_EQ(WholeNumberRefusal(wait, "0"), "Invalid wait-idle. (1 to 86400 seconds): 0");
  wait.whole.max = 0;
  EXPECT_EQ(WholeNumberRefusal(wait, "0"), "Invalid wait-idle. (1 or more seconds): 0");
}

}  // namespace
}  // namespace mivo
