// The words of a command line that getopt_long would not apply: unknown or
// ambiguous options, missing or unexpected values and stray words, each named
// with what was probably meant.
#ifndef MIVO_COMMANDWORDS_H_
#define MIVO_COMMANDWORDS_H_

#include <getopt.h>

#include <string>
#include <vector>

namespace mivo {

// The first problem of `words` (the arguments without the program name) read
// with `longs` (ended by a zero row or not) and the getopt string `shorts`, as
// the error message to end the run with; "" when getopt_long would apply every
// word. Reading stops at "--" and at -v and -I, which end the run before
// anything after them is looked at.
std::string CommandWordsProblem(const std::vector<std::string>& words,
                                const std::vector<struct option>& longs, const char* shorts);

// The spelling among `candidates` nearest to `word` by edit distance, with '_'
// and '-' alike; "" when none is within a third of the word's length.
std::string NearestSpelling(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace mivo

#endif  // MIVO_COMMANDWORDS_H_
