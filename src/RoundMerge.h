// --repeat: the records of one measurement taken in every round become one
// record, that of the median round, holding all rounds and the spread of its
// figures; and the console lines that report the spread.
#ifndef MIVO_ROUNDMERGE_H_
#define MIVO_ROUNDMERGE_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RoundStats.h"

namespace mivo {

// One figure of a measurement taken in rounds.
struct RepeatFigure {
  std::string measurement;  ///< "latency of memory #0 (burst, random)"
  std::string field;        ///< the record's field: "average_ns"
  std::string unit;         ///< "ns" or "MB/s"
  int32_t rounds = 0;
  RoundStats stats;
};

// The figure fields of a record kind whose spread is taken; empty for kinds
// whose figures are tables (sweep, scaling, core-to-core).
std::vector<std::string> RepeatFields(const std::string& kind);

// The record of the median round (by the kind's first figure) with
// "repeat": {"count", "median_round", "rounds": [every round's record],
// "stats": {field: {median, ci_low, ci_high, min, max}}}; appends its figures
// to `figures`. `rounds` holds one record each, all of one measurement.
nlohmann::json MergeRounds(const std::vector<nlohmann::json>& rounds,
                           std::vector<RepeatFigure>* figures);

// "Repeat     : average_ns median 120.50 ns, 95 % CI 119.80..121.30,
// spread 118.90..123.00 (5 rounds)", without its newline.
std::string RepeatLine(const RepeatFigure& figure);

// The "unstable" warning with its newline, naming `causes` (the run
// conditions found that move figures); "" when the figure is stable.
std::string UnstableWarning(const RepeatFigure& figure, const std::vector<std::string>& causes);

}  // namespace mivo

#endif  // MIVO_ROUNDMERGE_H_
