// The long-only options added to the classic command line, one row each: the
// getopt table, the parser and the manual page all follow these rows.
#ifndef MIVO_EXTENSIONOPTIONS_H_
#define MIVO_EXTENSIONOPTIONS_H_

#include <getopt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

class Configurator;

struct ExtensionOption {
  const char* name;     ///< long name without the dashes
  int has_arg;          ///< no_argument, required_argument or optional_argument
  void (*apply)(Configurator& config, const std::string& arg);  ///< arg "" without one
  const char* help;     ///< one line; docs/mivo.1 carries it
};

// Every extension row, in the order getopt lists them.
const std::vector<ExtensionOption>& ExtensionOptions();

// Appends the rows to a getopt_long table (without its closing zero row).
void AppendExtensionOptions(std::vector<struct option>& options);

// Applies `opt` when getopt_long returned one of the rows; false otherwise.
bool ApplyExtensionOption(Configurator& config, int opt, const char* arg);

// `arg` as a 32-bit integer; ends the run with "Invalid <what>: <arg>" when
// it is no number.
int32_t NumericOption(const char* arg, const std::string& what);

}  // namespace mivo

#endif  // MIVO_EXTENSIONOPTIONS_H_
