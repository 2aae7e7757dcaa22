// The figure list of finished measurements: each record kind yields its own
// figures (Result.h); the document, --csv, --prometheus, --repeat and the
// compare tools all read this list, so that every output names, pairs and
// rounds a figure alike.
#ifndef MIVO_FIGURELIST_H_
#define MIVO_FIGURELIST_H_

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Figure.h"
#include "Result.h"

namespace mivo {

// The figures of one record, in the order its kind adds them, each under
// `round` (--repeat, 0 outside rounds); `node_of` gives the node of each
// processor id. A record with a disturbance adds "lost_pct" under the key
// columns all its figures share, and a disturbed record marks every figure.
std::vector<Figure> RecordFigures(const Record& record, const std::map<int32_t, int32_t>& node_of,
                                  int32_t round = 0);

// --repeat: one summary per key taken in rounds (the key with its round
// cleared), in the order the keys first appear: the median, the interval and
// the spread over the rounds that measured it. Disturbed rounds are left out
// where undisturbed ones of the key exist; where none do, all are kept and
// the summary is marked disturbed.
std::vector<Figure> RoundSummaries(const std::vector<Figure>& figures);

// The figures the exports and comparisons read: those not of one round.
std::vector<Figure> SummaryFigures(const std::vector<Figure>& figures);

// "95%" or "min-max", as the document and the exports name an interval.
const char* IntervalName(IntervalKind kind);

nlohmann::json ToJson(const Figure& figure);
// A figure from the document's "figures" list; throws nlohmann::json's
// exceptions on a damaged entry.
Figure FigureFromJson(const nlohmann::json& entry);

}  // namespace mivo

#endif  // MIVO_FIGURELIST_H_
