/*
 * Prints one sweep record as a heading, a line of cache levels and a table with a row per working
 * set. The rows repeat the column widths of the heading, 12, 14 and 14, so a change to one has to
 * be made in both.
 */
#include "BandwidthSweepText.h"

#include <iomanip>
#include <string>

#include "text_format.h"

namespace mivo {

namespace {

// "L1 up to 48.00 KiB, L2 up to 1.00 MiB, then memory".
std::string LevelsLine(const std::vector<HierarchyLevel>& levels) {
  std::string line;
  for (size_t k = 0; k < levels.size(); ++k) {
    if (!line.empty()) line += ", ";
    // A negative size is the level without a bound, printed by name alone. "then " needs a level
    // before it: a list holding just that level reads "memory", not "then memory".
    line += levels[k].bytes < 0 ? (k > 0 ? "then " : "") + levels[k].name
                                : levels[k].name + " up to " + SizeText(levels[k].bytes);
  }
  return line;
}

}  // namespace

void PrintBandwidthSweepTable(std::ostream& os, const BandwidthSweepRecord& record) {
  const TrafficMix& mix = record.mix;
  os << "\nBandwidth sweep (" << record.cores << (record.cores == 1 ? " load core" : " load cores")
     << " on " << CpuRanges(record.worker_cpus) << ", read " << mix.read << " : write "
     << mix.write << (mix.non_temporal ? ", non-temporal" : "") << ", " << mix.width << " bit, "
     << (mix.partial ? "line starts" : "whole lines") << ", page size " << record.page_size
     << ")\n"
     << "Levels     : " << LevelsLine(record.levels) << " per load worker"
     << (record.levels_from_sysfs ? "" : "; sysfs describes no cache") << "\n"
     << std::right << std::setw(12) << "Size" << std::setw(14) << "MB/s" << std::setw(14)
     << "MB/s/core"
     << "  Level\n";
  // setw holds for a single output, so each column sets it again, while std::right from the
  // heading stays in force. The level comes last without a width, so a long name shifts no column.
  for (const BandwidthSweepPoint& point : record.points)
    os << std::setw(12) << SizeText(point.bytes) << std::setw(14) << Fixed2(point.mbps)
       << std::setw(14) << Fixed2(point.mbps_per_core) << "  " << point.level << "\n";
}

}  // namespace mivo
