// The figures of a run as flat rows, for --csv and --prometheus: one row per
// figure of the figure list, named by its key columns; a --repeat run's
// summaries with the bounds of their intervals.
#ifndef MIVO_EXPORT_H_
#define MIVO_EXPORT_H_

#include <string>
#include <vector>

#include "FigureList.h"

namespace mivo {

// A header line and one line per figure not of one round: the key columns,
// the figure's name, value and unit, then a summary's interval bounds and
// how it was made ("95%" or "min-max"), empty for a single run, whether it
// was disturbed, and a percentile's resolution (the counter's step in ns).
std::string CsvText(const std::vector<Figure>& figures);
// Gauges in the text exposition format: mivo_latency_seconds for figures in
// ns, mivo_bandwidth_bytes_per_second for MB/s, converted to those base
// units; the key columns as labels (the target as "node"), empty ones left
// out, the document's figure name as "figure"; a summary's interval bounds as
// mivo_latency_low_seconds, mivo_latency_high_seconds and so on.
std::string PrometheusText(const std::vector<Figure>& figures);

}  // namespace mivo

#endif  // MIVO_EXPORT_H_
