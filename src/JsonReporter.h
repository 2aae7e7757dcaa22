// The JSON result document ("mivo-result/1"): a run's store, with the host,
// the topology and the warnings, turned into one document and written.
#ifndef MIVO_JSONREPORTER_H_
#define MIVO_JSONREPORTER_H_

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HostFacts.h"
#include "RunConditions.h"
#include "RunStore.h"

namespace mivo {

class JsonReporter {
 public:
  /// `path`: the document's final name. `command_line`: argv as given.
  /// `start_time`: ISO 8601 UTC of the run's start. `store`: what the
  /// document holds; it outlives the reporter.
  JsonReporter(std::string path, std::vector<std::string> command_line, std::string start_time,
               const RunStore& store);

  // What cannot write `path` later ("" when it can); see file_path.h.
  static std::string PathProblem(const std::string& path);
  // ISO 8601 UTC of now, to the second: "2024-03-07T09:05:30Z".
  static std::string UtcNow();

  // Writes the document under a temporary name beside `path` and renames it
  // into place. Safe from any thread; after a complete document was written,
  // a later call (a signal at the very end) changes nothing. False on failure.
  bool Write(bool complete);

  // The document as Write would write it now.
  nlohmann::json Document(bool complete) const;

  const RunStore& store() const { return store_; }

  static nlohmann::json ToJson(const RunConditions& conditions);
  // The host section's facts and the topology section.
  static nlohmann::json HostJson(const HostFacts& host);
  static nlohmann::json TopologyJson(const HostFacts& host);
  // --plan: the steps and expected times; the document then holds no measurement.
  void Plan(nlohmann::json plan);
  // --survey: its budget, items and their state, what it cut.
  void Survey(nlohmann::json survey);

 private:
  const std::string path_;
  const std::vector<std::string> command_line_;
  const std::string start_time_;
  const RunStore& store_;
  mutable std::mutex mutex_;  // guards everything below: the signal watcher writes too
  bool written_complete_ = false;
  nlohmann::json plan_;
  nlohmann::json survey_;
};

}  // namespace mivo

#endif  // MIVO_JSONREPORTER_H_
