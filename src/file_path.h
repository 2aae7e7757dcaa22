// Checks and scratch names for files written beside a chosen path.
#ifndef MIVO_FILE_PATH_H_
#define MIVO_FILE_PATH_H_

#include <string>

namespace mivo {

// The directory part of `path`: "." without a slash, "/" for a file in the root.
std::string DirectoryOf(const std::string& path);

// A fresh, exclusive scratch name beside `path`; -1 with errno set on failure.
int MakeTempBeside(const std::string& path, std::string& temp);

// What cannot write `path` later ("" when it can), found by creating and
// removing a scratch file beside it, so a refusal costs no measurement.
std::string PathProblem(const std::string& path);
// Writes `text` to a temporary file beside `path` and renames it over `path`,
// so that a reader sees the old file or the whole new one; false on failure
// (nothing is left behind then). The file gets `mode`; -1: 0666 less the umask.
bool WriteAtomically(const std::string& path, const std::string& text, int mode = -1);

}  // namespace mivo

#endif  // MIVO_FILE_PATH_H_
