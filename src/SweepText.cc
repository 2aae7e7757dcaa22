/*
 * Turns a finished SweepRecord into console text without changing it. PrintSweepTable writes the
 * heading and then the rows; it takes the line of levels from SweepLevelsLine and passes the
 * median and 99th percentile through PercentileText, which needs the record's counter step.
 */
#include "SweepText.h"

#include <cmath>
#include <iomanip>

#include "text_format.h"

namespace mivo {

std::string SweepLevelsLine(const SweepRecord& record) {
  std::string line;
  for (size_t k = 0; k < record.levels.size(); ++k) {
    const HierarchyLevel& level = record.levels[k];
    if (!line.empty()) line += ", ";
    // A negative size marks the level that holds everything beyond, so no bound is printed. As the
    // sole level it reads "memory", not "then memory".
    if (level.bytes < 0) {
      line += (k > 0 ? "then " : "") + level.name;
    } else {
      line += level.name + " up to " + SizeText(level.bytes);
    }
  }
  return line;
}

std::string PercentileText(int64_t ns, double counter_step_ns) {
  // Where the counter moves by more than a nanosecond, a percentile below
  // its step is below what was resolved, not 0 ns.
  const int64_t step = counter_step_ns > 1 ? std::llround(counter_step_ns) : 0;
  // With a counter step of 10 ns, 0 prints as "<10" and 10 as "10". A step of 1 ns or less leaves
  // `step` at 0, and 0 prints as "0".
  if (ns < step) return "<" + std::to_string(step);
  return std::to_string(ns);
}

void PrintSweepTable(std::ostream& os, const SweepRecord& record) {
  os << "\nLatency sweep (" << (record.delayed ? "delayed" : "burst")
     << ", a random cycle over each working set, stride " << record.stride_bytes
     << " Byte, page size " << record.page_size << ")\n"
     << "Levels     : " << SweepLevelsLine(record)
     << (record.levels_from_sysfs ? "" : "; sysfs describes no cache") << "\n"
     << std::right << std::setw(12) << "Size" << std::setw(10) << "Samples" << std::setw(10)
     << "Avg. ns" << std::setw(10) << "Median" << std::setw(8) << "99th"
     << "  Level\n";
  for (const SweepPoint& point : record.points)
    os << std::setw(12) << SizeText(point.bytes) << std::setw(10) << point.samples
       << std::setw(10) << Fixed2(point.average_ns) << std::setw(10)
       << PercentileText(point.median_ns, record.counter_step_ns) << std::setw(8)
       << PercentileText(point.p99_ns, record.counter_step_ns) << "  " << point.level << "\n";
}

}  // namespace mivo
