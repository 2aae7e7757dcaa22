/*
 * Builds one warning line from a disturbance record, naming the likeliest culprits it holds.
 * Causes are printed in the order given, so they must arrive sorted by frequency.
 */
#include "DisturbanceText.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "text_format.h"

namespace mivo {

std::string DisturbanceWarning(const std::string& what, const DisturbanceRecord& d,
                               const char* reads) {
  if (!d.disturbed) return "";
  std::ostringstream out;
  out << what << ": " << std::fixed << std::setprecision(1) << d.lost_pct
      << " % of the measuring time was lost to other work (";
  // The three most frequent are enough to act on; the record keeps them all.
  const size_t named = std::min<size_t>(3, d.causes.size());
  for (size_t i = 0; i < named; ++i) {
    const DisturbanceCause& c = d.causes[i];
    if (i > 0) out << "; ";
    if (c.mivo)
      out << "another mivo run, pid " << c.pid << ", on processor " << c.cpu;
    else
      out << "pid " << c.pid << " \"" << c.comm << "\" runnable on processor " << c.cpu;
  }
  // With five causes, three are named and this adds "2 more".
  if (d.causes.size() > named) out << "; " << d.causes.size() - named << " more";
  const bool host = d.steal_cpu >= 0 && d.steal_pct > 0;
  if (host)
    out << (named > 0 ? "; " : "") << "the host took " << d.steal_pct << " % of processor "
        << d.steal_cpu;
  // Interruptions are mentioned only when no task is named; this covers the case where the host
  // is, and the next block the case where neither is.
  if (host && named == 0 && d.counter_gaps > 0)
    out << "; " << d.counter_gaps << " interruptions of the timed samples";
  // With nobody to name, the processors that were looked at are listed instead.
  if (named == 0 && !host) {
    out << "no other task seen runnable on processor";
    out << (d.cpus.size() == 1 ? " " : "s ") << CpuRanges(d.cpus);
    if (d.counter_gaps > 0) out << "; " << d.counter_gaps << " interruptions of the timed samples";
  }
  out << "); the figures may read " << reads << "\n";
  return out.str();
}

}  // namespace mivo
