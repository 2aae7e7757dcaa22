/*
 * Gathers the records, warnings and conditions of a run under one mutex and derives figures from
 * them on request. Writers add to contents_ while holding the lock; Contents copies it whole, so
 * the slower work of making figures runs on the copy with the lock free. SetRound has to come
 * before the records of its round, because Done stamps each record with the round then in force.
 */
#include "RunStore.h"

#include <algorithm>
#include <utility>

#include "FigureList.h"

namespace mivo {

namespace {

// A sequential chain runs only with the prefetchers off; a random one alone
// means they could not be switched off. -1: the record does not tell.
int PrefetchersOff(const Record& record) {
  if (const auto* r = std::get_if<LatencyRecord>(&record)) return r->pattern == SEQUENTIAL ? 1 : 0;
  if (const auto* r = std::get_if<LoadedLatencyRecord>(&record))
    return r->pattern == NONE ? -1 : r->pattern == SEQUENTIAL ? 1 : 0;
  return -1;
}

}  // namespace

std::vector<Figure> RunContents::Figures() const {
  const std::map<int32_t, int32_t> node_of =
      host ? host->NodeOf() : std::map<int32_t, int32_t>{};
  std::vector<Figure> figures;
  // Two passes over the same records: first all but the matrices, then the matrices, each in the
  // order they were stored.
  for (const bool matrix : {false, true})
    for (const StoredRecord& stored : records) {
      if (std::holds_alternative<MatrixRecord>(stored.record) != matrix) continue;
      std::vector<Figure> more = RecordFigures(stored.record, node_of, stored.round);
      figures.insert(figures.end(), more.begin(), more.end());
    }
  // Computed in full before being appended, so no summary is itself summarized.
  std::vector<Figure> summaries = RoundSummaries(figures);
  figures.insert(figures.end(), summaries.begin(), summaries.end());
  return figures;
}

std::optional<bool> RunContents::PrefetchersSwitchable() const {
  int off = -1;
  // The maximum ranks the answers: one sequential chain (1) outweighs random ones (0), and either
  // outweighs a record that does not tell (-1). So -1, 0, 1 gives true, -1, 0 gives false, and -1
  // alone leaves it unset.
  for (const StoredRecord& stored : records) off = std::max(off, PrefetchersOff(stored.record));
  if (off < 0) return std::nullopt;
  return off == 1;
}

RunStore::RunStore(HostFacts host, const std::vector<std::string>& earlier_warnings) {
  contents_.host = std::move(host);
  for (const std::string& text : earlier_warnings) Warning(text);
}

void RunStore::Warning(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::lock_guard<std::mutex> lock(mutex_);
  contents_.warnings.push_back(std::move(line));
}

void RunStore::Done(const Record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A table of nodes keeps no rounds: its figures stand for the run.
  contents_.records.push_back(
      {record, std::holds_alternative<MatrixRecord>(record) ? 0 : contents_.round});
}

void RunStore::SetRound(int32_t round) {
  std::lock_guard<std::mutex> lock(mutex_);
  contents_.round = round;
}

void RunStore::Conditions(const std::string& when, const RunConditions& conditions) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call with the same `when` replaces the first.
  contents_.conditions[when] = conditions;
}

int64_t RunStore::Measurements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int64_t>(contents_.records.size());
}

// Takes no lock of its own: Contents locks mutex_, and locking a std::mutex twice in one thread is
// not allowed.
std::vector<Figure> RunStore::Figures() const { return Contents().Figures(); }

RunContents RunStore::Contents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contents_;
}

}  // namespace mivo
