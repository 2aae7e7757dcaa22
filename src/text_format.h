// Numbers, times and widths as the console, the warnings and the result files print them.
#ifndef MIVO_TEXT_FORMAT_H_
#define MIVO_TEXT_FORMAT_H_

#include <time.h>

#include <cstdint>
#include <string>

namespace mivo {

// Fixed notation with two decimals: "3.14", "-0.50".
std::string Fixed2(double value);
// A size in the largest binary unit it reaches: "512 Byte", "4.00 KiB", "1.50 GiB".
std::string SizeText(int64_t bytes);

// Year-month-day-hour-minute-second of `local` joined by "-", no leading zeros.
std::string FileTimeStamp(const struct tm& local);
// The same for the local time now.
std::string FileTimeStampNow();

// The header line naming a vector width other than the default 128 bits;
// empty for 128, so default output stays as it always was.
// "90s", "5m", "1.5h" or a bare number of seconds, in seconds; -1 for
// anything else.
double DurationSeconds(const std::string& text);

std::string WidthLine(int32_t width);

}  // namespace mivo

#endif  // MIVO_TEXT_FORMAT_H_
