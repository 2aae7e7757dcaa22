// The figures of finished measurements, each named by a key of every setting
// that moves it. A record's figures are worked out here once; the document,
// --csv, --prometheus, --repeat and the compare tools all read this list, so
// that every output names, pairs and rounds a figure alike.
#ifndef MIVO_FIGURELIST_H_
#define MIVO_FIGURELIST_H_

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "RoundStats.h"

namespace mivo {

// The key columns, in order; "" where a column does not apply to a figure.
enum KeyColumn {
  kKeyKind,      ///< record kind, or "matrix" for a cell of --matrix
  kKeyTarget,    ///< memory target: node number, system, devdax:PATH, interleave:0*3+2*1, ...
  kKeyCpuNode,   ///< node of the measuring processor; of the load processors joined by "+"
  kKeyMode,      ///< chase: burst or delayed-PAUSEns
  kKeyPattern,   ///< chain: random or sequential
  kKeyDelay,     ///< injection delay of the load traffic (-D, a loaded-latency point)
  kKeyMix,       ///< read:write, "n" for non-temporal writes
  kKeyWidth,     ///< vector width of the load kernels in bits
  kKeyLines,     ///< partial (16-byte moves) or full (64-byte, -F)
  kKeyPageSize,  ///< --page-size of the buffers, "default" without it
  kKeySize,      ///< buffer or working-set bytes of a chase
  kKeyStride,    ///< chase stride in bytes
  kKeyCores,     ///< load cores
  kKeyCpus,      ///< the two processors of a core-to-core pair, lower first
  kKeyRound,     ///< --repeat: the round a figure was taken in; "" for the summary
  kKeyColumns
};
extern const std::array<const char*, kKeyColumns> kKeyColumnNames;
using FigureKey = std::array<std::string, kKeyColumns>;

// How a --repeat summary's interval was made.
enum class IntervalKind {
  kConfidence95,  ///< order statistics holding the median with at least 95 % probability
  kMinMax,        ///< fewer than six rounds reach no 95 %: the range of the rounds
};

// The rounds behind a --repeat summary figure.
struct RepeatSummary {
  int32_t rounds = 0;  ///< rounds the statistics are taken over
  RoundStats stats;
  /// Disturbed rounds: left out of the statistics, or, where every round was
  /// disturbed, all of them (kept, the summary marked disturbed).
  int32_t rounds_disturbed = 0;
  IntervalKind interval() const {
    return stats.full_coverage ? IntervalKind::kConfidence95 : IntervalKind::kMinMax;
  }
};

struct Figure {
  FigureKey key;
  std::string name;   ///< the record field the value comes from: "average_ns"
  double value = 0;   ///< a summary's median
  std::string unit;   ///< "ns" or "MB/s"
  bool lower_is_better = true;
  bool headline = false;    ///< a record's own figure, printed in the --repeat spread
  std::string measurement;  ///< what it belongs to: "latency of memory #0 (burst, random)"
  std::optional<RepeatSummary> repeat;  ///< --repeat summaries only
  bool disturbed = false;  ///< its record lost more of its time to other work than the bound
  /// A core-to-core pair's side of its round's measured-groups gap: "near",
  /// "far", or "" (no gap, or another kind). Not written out.
  std::string group_side;
  /// --repeat summary: its pair was near in some rounds and far in others,
  /// as when the host moves processors; the figure is unstable whatever its interval.
  bool moved = false;
};

// The figures of one record of the document's "measurements" (as
// JsonReporter::ToJson writes it), in order; a record's "round" becomes the
// key's round. `topology` is the document's, for the nodes of processors. A
// record with a disturbance adds "lost_pct" under the key columns all its
// figures share, and a disturbed record marks every figure.
std::vector<Figure> RecordFigures(const nlohmann::json& record, const nlohmann::json& topology);
// The figures of one --matrix table.
std::vector<Figure> MatrixFigures(const nlohmann::json& matrix);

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
