// A figure: one measured value, named by a key of every setting that moves
// it, with its unit and the direction that is better. Each record kind
// yields its own (Result.h); every output reads the list they make.
#ifndef MIVO_FIGURE_H_
#define MIVO_FIGURE_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Disturbance.h"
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
  /// A percentile of timed samples: the step in ns of the counter that timed
  /// them, below which it reads nothing ("<N" on the console); 0 where the
  /// figure is no such percentile or the record names no step.
  double resolution_ns = 0;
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

enum class Better { kLower, kHigher };

// Collects the figures of one record. A record kind adds its own; the sink
// stamps each with the record's round and heading.
class FigureSink {
 public:
  /// `node_of`: the node of each processor id, for the nodes of load processors.
  /// `round`: the --repeat round the record was taken in, 0 outside rounds.
  FigureSink(const std::map<int32_t, int32_t>& node_of, int32_t round);

  // What the figures that follow belong to: "latency of memory #0 (burst, random)".
  void Heading(std::string measurement) { measurement_ = std::move(measurement); }
  // Adds the figure `name` = `value` under `key`.
  void Add(FigureKey key, const char* name, double value, const char* unit, Better better,
           bool headline = false);
  // Adds a percentile of samples timed by a counter advancing in steps of
  // `resolution_ns`, as Add does.
  void AddPercentile(FigureKey key, const char* name, double value, double resolution_ns,
                     bool headline = false);
  // The share of time lost by the figures from `first` on, under the key of
  // the first of them less the columns that tell the record's points apart;
  // a disturbed record marks all of them.
  void Lost(const std::optional<DisturbanceRecord>& disturbance,
            const std::vector<KeyColumn>& point_columns, size_t first = 0);
  // The nodes of the processors, ascending, joined by "+".
  std::string NodesOf(const std::vector<int32_t>& cpus) const;

  std::vector<Figure> figures;

 private:
  const std::map<int32_t, int32_t>& node_of_;
  std::string round_;
  std::string measurement_;
};

// A number as key text: 400, not 400.0; other fractions as the document writes them.
std::string KeyNumber(double value);

}  // namespace mivo

#endif  // MIVO_FIGURE_H_
