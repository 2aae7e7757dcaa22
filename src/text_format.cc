/*
 * Turns sizes, times, durations and processor lists into text, and a duration's text back into
 * seconds; the functions keep no state, and the two "Now" variants only feed the current local
 * time to their counterparts.
 */
#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <stdexcept>
#include <sstream>

#include "common.h"

namespace mivo {

std::string Fixed2(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << value;
  return text.str();
}

std::string SizeText(int64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " Byte";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // The test runs before rounding, so 1048575 bytes print as "1024.00 KiB"; at TiB the division
  // stops and the number just grows.
  while (value >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024;
    ++unit;
  }
  return Fixed2(value) + " " + kUnits[unit];
}

std::string FileTimeStamp(const struct tm& local) {
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
         std::to_string(local.tm_mday) + "-" + std::to_string(local.tm_hour) + "-" +
         std::to_string(local.tm_min) + "-" + std::to_string(local.tm_sec);
}

std::string FileTimeStampNow() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return FileTimeStamp(local);
}

std::string SortableTimeStamp(const struct tm& local) {
  char text[32];
  const size_t n = strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local);
  return std::string(text, n);
}

std::string SortableTimeStampNow() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return SortableTimeStamp(local);
}

std::string WidthLine(int32_t width) {
  return width == 128 ? "" : "Vector width: " + std::to_string(width) + " bit\n";
}

double DurationSeconds(const std::string& text) {
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return -1;
  }
  // For "1.5h" stod consumes three characters, leaving "h": 1.5 * 3600 = 5400.
  const std::string unit = text.substr(used);
  double scale = 0;
  if (unit.empty() || unit == "s") scale = 1;
  if (unit == "m" || unit == "min") scale = 60;
  if (unit == "h") scale = 3600;
  // A scale still 0 marks an unknown unit. The negated comparison also rejects NaN, and text[0]
  // exists because stod throws on an empty string.
  if (scale == 0 || !(value > 0) || text[0] == ' ' || !std::isfinite(value)) return -1;
  return value * scale;
}

std::string CpuRanges(const std::vector<int32_t>& cpus) {
  std::vector<int> sorted(cpus.begin(), cpus.end());
  std::sort(sorted.begin(), sorted.end());
  // std::unique drops only adjacent duplicates, so the sort must come first: 5,2,1,3,2 becomes
  // 1,2,3,5.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return vector_to_str_range(sorted, 0);
}

}  // namespace mivo
