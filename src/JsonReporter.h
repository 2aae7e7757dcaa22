// The JSON reporter: collects the records of a run and writes them, with the
// host, the topology and the warnings, as one document ("mivo-result/1").
#ifndef MIVO_JSONREPORTER_H_
#define MIVO_JSONREPORTER_H_

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Reporter.h"
#include "FigureList.h"
#include "RunConditions.h"

namespace mivo {

class Configurator;

class JsonReporter : public Reporter {
 public:
  /// `path`: the document's final name. `command_line`: argv as given.
  /// `start_time`: ISO 8601 UTC of the run's start.
  JsonReporter(std::string path, std::vector<std::string> command_line, std::string start_time);

  // What cannot write `path` later ("" when it can); see file_path.h.
  static std::string PathProblem(const std::string& path);
  // ISO 8601 UTC of now, to the second: "2024-03-07T09:05:30Z".
  static std::string UtcNow();

  // Host and topology as the configuration found them; call once after parsing.
  void Describe(const Configurator& config);
  // Collects the text of a printed warning.
  void Warning(const std::string& text);

  void Done(const Record& record) override;

  // Writes the document under a temporary name beside `path` and renames it
  // into place. Safe from any thread; after a complete document was written,
  // a later call (a signal at the very end) changes nothing. False on failure.
  bool Write(bool complete);

  // The document as Write would write it now.
  nlohmann::json Document(bool complete) const;

  static nlohmann::json ToJson(const RunConditions& conditions);
  // --repeat: the records that follow belong to round `round` (from 1) and
  // say so; 0 ends the rounds.
  void SetRound(int32_t round);
  // The records so far, measurements and matrices.
  int64_t Measurements() const;
  // The figure list of the records so far: every record's figures, each
  // --repeat round's under its round, then the summaries over the rounds.
  std::vector<Figure> Figures() const;
  // The run conditions of the host section: "start" once, "end" once.
  void Conditions(const std::string& when, const RunConditions& conditions);
  // --plan: the steps and expected times; the document then holds no measurement.
  void Plan(nlohmann::json plan);
  // --survey: its budget, items and their state, what it cut.
  void Survey(nlohmann::json survey);

 private:
  static int PrefetchersOff(const Record& record);
  void Add(nlohmann::json measurement, int prefetchers_off);
  std::vector<Figure> FiguresLocked() const;

  const std::string path_;
  const std::vector<std::string> command_line_;
  const std::string start_time_;
  mutable std::mutex mutex_;  // guards everything below: the signal watcher writes too
  nlohmann::json host_;
  nlohmann::json conditions_;
  int32_t round_ = 0;  // the --repeat round under way; 0 outside rounds
  nlohmann::json topology_;
  std::map<int32_t, int32_t> node_of_;  // the node of each processor id, as the topology holds it
  std::vector<std::pair<Record, int32_t>> records_;  // each with its round, for the figure list
  nlohmann::json measurements_ = nlohmann::json::array();
  nlohmann::json matrices_ = nlohmann::json::array();
  std::vector<std::string> warnings_;
  int prefetchers_off_ = -1;  // -1 unknown, 0 stayed on, 1 switched off
  bool written_complete_ = false;
  nlohmann::json plan_;
  nlohmann::json survey_;
};

}  // namespace mivo

#endif  // MIVO_JSONREPORTER_H_
