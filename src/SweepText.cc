/*
 * Renders a finished sweep record as console text: a heading, a line of hierarchy levels and a row
 * per working set. The table printer calls the levels line while streaming its heading, and both
 * read the record without changing it.
 */
#include "SweepText.h"

#include <iomanip>

#include "text_format.h"

namespace mivo {

std::string SweepLevelsLine(const SweepRecord& record) {
  std::string line;
  for (size_t k = 0; k < record.levels.size(); ++k) {
    const HierarchyLevel& level = record.levels[k];
    if (!line.empty()) line += ", ";
    // A negative size marks the level without an upper bound; "then " is dropped when it is the
    // first level, so a curve without steps gives the bare name.
    if (level.bytes < 0) {
      line += (k > 0 ? "then " : "") + level.name;
    } else {
      line += level.name + " up to " + SizeText(level.bytes);
    }
  }
  return line;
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
  // These widths repeat the heading's, and the rows rely on the std::right set there.
  for (const SweepPoint& point : record.points)
    os << std::setw(12) << SizeText(point.bytes) << std::setw(10) << point.samples
       << std::setw(10) << Fixed2(point.average_ns) << std::setw(10) << point.median_ns
       << std::setw(8) << point.p99_ns << "  " << point.level << "\n";
}

}  // namespace mivo
