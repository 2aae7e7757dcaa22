/*
 * Checks the message that names the first command word getopt_long would reject or leave unread,
 * and the spelling suggested in its place. The words of each case go through CommandWordsProblem
 * together with the long options from ParserTable and the short ones in kShorts. A second suite
 * tries NearestSpelling by itself against four fixed names.
 */
#include "CommandWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Configurator.h"
#include "ExtensionOptions.h"

namespace mivo {
namespace {

// The tables the parser reads: the classic rows, then the extension rows.
std::vector<struct option> ParserTable() {
  Configurator config;
  std::vector<struct option> table;
  // getopt_long takes a row without a name as the end of the table, so one kept here would hide
  // the extension rows appended after it.
  for (const struct option& row : config.l_opts)
    if (row.name != nullptr) table.push_back(row);
  AppendExtensionOptions(table);
  return table;
}

// One colon marks a required value, which may be the next word. The two after z mark an optional
// one that must be attached: -z100 is whole, but -z 100 leaves 100 over.
const char kShorts[] = "vhIBLXYZTm:o:c:C:M:V:s:i:Apb:ar:w:nj:Fd:D:f:g:k:l:z::";

struct WordsCase {
  std::vector<std::string> words;
  std::string problem;  ///< "" : getopt_long applies every word
};
// GoogleTest finds this function by its name and uses it to show the words of a failing case.
void PrintTo(const WordsCase& row, std::ostream* os) {
  for (const std::string& word : row.words) *os << word << " ";
}
class CommandWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(CommandWords, NamesTheFirstWordGetoptWouldNotApply) {
  EXPECT_EQ(CommandWordsProblem(GetParam().words, ParserTable(), kShorts), GetParam().problem);
}

// In -YFm16m, Y and F take no value and m takes the rest, 16m. --mem_s fits one option, while
// --mem fits both --mem_size and --memnode and is refused. After the prefix --swe the message
// gives the full name.
INSTANTIATE_TEST_SUITE_P(Words, CommandWords, ::testing::Values(
    WordsCase{{"-Y", "-m", "16m", "--json=a.json", "--sweep=4k:1m", "-z100", "-l1-2"}, ""},
    WordsCase{{"-Y", "-m", "-Y"}, ""},                   // a required value may look like an option
    WordsCase{{"-Y", "--mem_s", "1g", "--mem-size", "1g"}, ""},  // prefixes and the second spelling
    WordsCase{{"-YFm16m"}, ""},
    WordsCase{{"-Y", "--", "stray"}, ""},
    WordsCase{{"-I", "stray", "--jsn"}, ""},             // -I ends the run before the rest
    WordsCase{{"-B", "-vQ"}, ""},
    WordsCase{{"--jsn", "x"}, "Unsupported argument: --jsn. Did you mean --json?"},
    WordsCase{{"-Y", "--burst-latency"},
              "Unsupported argument: --burst-latency. Did you mean --burst_latency?"},
    WordsCase{{"-Y", "--c2c-evry=2"}, "Unsupported argument: --c2c-evry. Did you mean --c2c-every?"},
    WordsCase{{"-Y", "--frobnicate"},
              "Unsupported argument: --frobnicate. See mivo --help for the options."},
    WordsCase{{"-Q"}, "Unsupported argument: -Q. See mivo --help for the options."},
    WordsCase{{"-Yy"}, "Unsupported argument: -y. Did you mean -Y?"},
    WordsCase{{"-Y", "-m"}, "Missing value: -m needs a value."},
    WordsCase{{"-Y", "--json"}, "Missing value: --json needs a value."},
    WordsCase{{"-Y", "--mem"}, "Unsupported argument: --mem is ambiguous: --mem_size, --memnode."},
    WordsCase{{"-Y", "--matrix=1"}, "Unsupported argument: --matrix=1: --matrix takes no value."},
    WordsCase{{"-Y", "stray"}, "Unexpected word 'stray': mivo reads only options and their values."},
    WordsCase{{"-Y", "-m", "1g", "-"}, "Unexpected word '-': mivo reads only options and their values."},
    WordsCase{{"-Y", "--sweep", "4k:1m"},
              "Unexpected word '4k:1m' after --sweep: its value is written attached, as "
              "--sweep=4k:1m."},
    WordsCase{{"-Y", "--swe", "4k:1m"},
              "Unexpected word '4k:1m' after --sweep: its value is written attached, as "
              "--sweep=4k:1m."},
    WordsCase{{"-B", "-z", "100"},
              "Unexpected word '100' after -z: its value is written attached, as -z100."}));

struct SpellingCase {
  std::string word;
  // Empty when no name is close enough to suggest.
  std::string nearest;
};
class Spelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(Spelling, SuggestsOnlyWhatIsClose) {
  EXPECT_EQ(NearestSpelling(GetParam().word, {"--json", "--repeat", "--mem_size", "--memnode"}),
            GetParam().nearest)
      << GetParam().word;
}

// --jsno and --reepat swap two neighbouring letters, and --memnod drops the last one.
INSTANTIATE_TEST_SUITE_P(Words, Spelling, ::testing::Values(
    SpellingCase{"--jsno", "--json"},
    SpellingCase{"--mem-size", "--mem_size"},   // '-' for '_' is no slip
    SpellingCase{"--memnod", "--memnode"},
    SpellingCase{"--reepat", "--repeat"},
    SpellingCase{"--xyz", ""},
    SpellingCase{"--", ""}));

}  // namespace
}  // namespace mivo
