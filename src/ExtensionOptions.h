// The long-only options added to the classic command line, one row each: the
// getopt table, the parser and the manual page all follow these rows.
#ifndef MIVO_EXTENSIONOPTIONS_H_
#define MIVO_EXTENSIONOPTIONS_H_

#include <getopt.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mivo {

class Configurator;

// The commands an option applies to, as bits; the long help of one command
// lists the rows that carry its bit.
enum CommandBit : unsigned {
  kBandwidthCommand = 1,      ///< -B, -T
  kLatencyCommand = 2,        ///< -L, -X, -Y
  kLoadedLatencyCommand = 4,  ///< -Z
  kOwnCommand = 8,            ///< an option that is a command of its own (--c2c, --restore)
  kEveryCommand = kBandwidthCommand | kLatencyCommand | kLoadedLatencyCommand | kOwnCommand,
};

// Headings of the long help, in the order it prints them.
enum class OptionGroup { kMeasurement, kBuffers, kResults, kConsole };

// A whole-number option's field and bounds: the one parser applies them and
// names the bounds in its refusal, so a row cannot say one range and check another.
struct WholeNumber {
  int32_t Configurator::*field = nullptr;
  int32_t min = 0;
  int32_t max = 0;       ///< 0: no upper bound
  int32_t fallback = 0;  ///< the value when an optional argument is left out
  const char* unit = "";  ///< after the bounds in the refusal, e.g. "seconds"
};

struct ExtensionOption {
  const char* name;     ///< long name without the dashes
  int has_arg;          ///< no_argument, required_argument or optional_argument
  void (*apply)(Configurator& config, const std::string& arg);  ///< arg "" without one
  const char* help;     ///< one line; docs/mivo.1 and the long help carry it
  const char* value = "VALUE";  ///< what the argument may be, e.g. "FILE" or "4k|2m|1g|thp"
  unsigned commands = kEveryCommand;  ///< CommandBit set the option applies to
  OptionGroup group = OptionGroup::kResults;
  /// A short option this name is a second spelling of (getopt returns it); 0: none.
  int short_alias = 0;
  /// Set for an option that takes a whole number (its `apply` is null then).
  WholeNumber whole = {};
};

// Every extension row, in the order getopt lists them.
const std::vector<ExtensionOption>& ExtensionOptions();

// Appends the rows to a getopt_long table (without its closing zero row).
void AppendExtensionOptions(std::vector<struct option>& options);

// The row as the long help writes it: "--json=FILE", "--sweep[=FROM:TO]".
std::string ExtensionSpelling(const ExtensionOption& row);

// The long help's part for the commands in `commands`: each row whose
// commands meet them, under its group's heading, with its value and help line.
void PrintExtensionHelp(std::ostream& out, unsigned commands);

// Applies `opt` when getopt_long returned one of the rows; false otherwise.
bool ApplyExtensionOption(Configurator& config, int opt, const char* arg);

// The refusal text of a value outside the row's bounds: "Invalid repeat. (1 to 1000): 0".
std::string WholeNumberRefusal(const ExtensionOption& row, const std::string& arg);

// The getopt value of the --json row.
int JsonOptionValue();

// `arg` as a 32-bit integer; ends the run with "Invalid <what>: <arg>" when
// it is no number.
int32_t NumericOption(const char* arg, const std::string& what);

}  // namespace mivo

#endif  // MIVO_EXTENSIONOPTIONS_H_
