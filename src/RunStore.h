// The store of a run: every finished record with its --repeat round, the
// warnings printed, the run conditions, the host's facts. The document, the
// figure list, --csv, --prometheus, the spread over the rounds and the
// survey all read it; none of them keeps records of its own.
#ifndef MIVO_RUNSTORE_H_
#define MIVO_RUNSTORE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Figure.h"
#include "HostFacts.h"
#include "Reporter.h"
#include "RunConditions.h"

namespace mivo {

// A record under the --repeat round it was measured in; 0 outside rounds.
struct StoredRecord {
  Record record;
  int32_t round = 0;
};

// Everything the store holds at one moment, copied out under its lock.
struct RunContents {
  std::optional<HostFacts> host;  ///< unset in a store made without one
  std::vector<StoredRecord> records;
  std::vector<std::string> warnings;  ///< each without its trailing newline
  std::map<std::string, RunConditions> conditions;  ///< "start" and "end"
  int32_t round = 0;  ///< the --repeat round under way; 0 outside rounds

  // Every record's figures, each --repeat round's under its round, the tables
  // of nodes after the measurements, then the summaries over the rounds.
  std::vector<Figure> Figures() const;
  // Whether the prefetchers could be switched off, as the latency chains
  // tell; unset where no record tells.
  std::optional<bool> PrefetchersSwitchable() const;
};

// Safe from any thread: the signal watcher reads it while measurements add to it.
class RunStore : public Reporter, public WarningSink {
 public:
  RunStore() = default;
  // The store of a run on `host`, with the warnings printed before it existed.
  RunStore(HostFacts host, const std::vector<std::string>& earlier_warnings);

  // Keeps the text of a printed warning.
  void Warning(const std::string& text);
  void Warned(const std::string& text) override { Warning(text); }
  void Done(const Record& record) override;
  // --repeat: the records that follow belong to round `round` (from 1); 0
  // ends the rounds.
  void SetRound(int32_t round);
  // The run conditions at `when`: "start" once, "end" once.
  void Conditions(const std::string& when, const RunConditions& conditions);

  // The records so far, measurements and matrices.
  int64_t Measurements() const;
  std::vector<Figure> Figures() const;
  RunContents Contents() const;

 private:
  mutable std::mutex mutex_;
  RunContents contents_;
};

}  // namespace mivo

#endif  // MIVO_RUNSTORE_H_
