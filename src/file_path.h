// Checks and scratch names for files written beside a chosen path.
#ifndef MIVO_FILE_PATH_H_
#define MIVO_FILE_PATH_H_

#include <functional>
#include <string>

namespace mivo {

// The directory part of `path`: "." without a slash, "/" for a file in the root.
std::string DirectoryOf(const std::string& path);

// A fresh, exclusive scratch name beside `path`; -1 with errno set on failure.
int MakeTempBeside(const std::string& path, std::string& temp);

// What cannot write `path` later ("" when it can), found by creating and
// removing a scratch file beside it, so a refusal costs no measurement.
std::string PathProblem(const std::string& path);
// True when writing `a` and `b` would land in one file: one directory entry
// (the parent directories are the same inode and the names match), or two
// names of one existing file. A path whose directory does not exist names
// no file and meets nothing.
bool SameFile(const std::string& a, const std::string& b);

// Makes what a descriptor wrote durable: fsync(2); tests put a fake here.
using SyncFile = std::function<int(int fd)>;

// Writes `text` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the directory, so that a reader, even after a crash, sees
// the old file or the whole new one. False with errno set on failure; the
// temporary file is removed then, and before the rename the old file stays.
// The file gets `mode`; -1: 0666 less the umask.
bool WriteAtomically(const std::string& path, const std::string& text, int mode = -1);
bool WriteAtomically(const std::string& path, const std::string& text, int mode,
                     const SyncFile& sync);

}  // namespace mivo

#endif  // MIVO_FILE_PATH_H_
