// Reading the small text files of sysfs and procfs, and the numbers in them.
#ifndef MIVO_SYSFS_FILE_H_
#define MIVO_SYSFS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

// A sysfs attribute never exceeds one page.
constexpr size_t kSysfsFileBytes = 4096;

// The whole file into `text`. False when it cannot be opened ("" then) or holds
// more than `max_bytes` (then `text` has the first max_bytes + 1 bytes).
bool ReadSmallFile(const std::string& path, std::string& text, size_t max_bytes = kSysfsFileBytes);

// The first line without its newline; "" for an empty file. False only when
// the file cannot be opened (or the stream breaks).
bool ReadFirstLine(const std::string& path, std::string& line);

// The sysfs value of one figure: a whole decimal number, nothing else but
// surrounding white space, at most 10^12; -1 otherwise.
int64_t ParseFigure(const std::string& text);

// A kernel range list ("0-3,8"), ascending and without duplicates. Unlike
// str_range_to_vector it never ends the process: a corrupt sysfs file must
// not kill a run. Numbers at or above `limit` are dropped without expanding
// them (`dropped` tells), so a bogus range cannot allocate without bound.
bool ParseRangeList(const std::string& text, int64_t limit, std::vector<int>& out,
                    bool* dropped = nullptr);

}  // namespace mivo

#endif  // MIVO_SYSFS_FILE_H_
