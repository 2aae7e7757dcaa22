// Numbers, times and widths as the console, the warnings and the result files print them.
#ifndef MIVO_TEXT_FORMAT_H_
#define MIVO_TEXT_FORMAT_H_

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

// Fixed notation with two decimals: "3.14", "-0.50".
std::string Fixed2(double value);
// A size in the largest binary unit it reaches: "512 Byte", "4.00 KiB", "1.50 GiB".
std::string SizeText(int64_t bytes);

// Year-month-day-hour-minute-second of `local` joined by "-", no leading zeros.
std::string FileTimeStamp(const struct tm& local);
// The same for the local time now.
std::string FileTimeStampNow();
// `local` as YYYYMMDD_HHMMSS, every field zero-padded, so that names holding
// it sort by time.
std::string SortableTimeStamp(const struct tm& local);
std::string SortableTimeStampNow();

// "90s", "5m", "1.5h" or a bare number of seconds, in seconds; -1 for
// anything else.
double DurationSeconds(const std::string& text);

// The header line naming a vector width other than the default 128 bits;
// empty for 128, so default output stays as it always was.
std::string WidthLine(int32_t width);

// "1-3,5": processors as ranges, sorted and each once.
std::string CpuRanges(const std::vector<int32_t>& cpus);

}  // namespace mivo

#endif  // MIVO_TEXT_FORMAT_H_
