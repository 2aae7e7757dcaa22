// The JSON result document: the store's contents as one document, written
// to a temporary file beside the target and renamed into place.
#include "JsonReporter.h"

#include <time.h>

#include "Configurator.h"
#include "FigureList.h"
#include "RecordJson.h"
#include "file_path.h"

namespace mivo {

using nlohmann::json;

namespace {

const char kSchema[] = "mivo-result/1";

}  // namespace

JsonReporter::JsonReporter(std::string path, std::vector<std::string> command_line,
                           std::string start_time, const RunStore& store)
    : path_(std::move(path)),
      command_line_(std::move(command_line)),
      start_time_(std::move(start_time)),
      store_(store) {}

std::string JsonReporter::PathProblem(const std::string& path) { return mivo::PathProblem(path); }

// gmtime_r fills a local struct instead of the C library's shared one, since the main thread and
// the signal watcher can both build a document. The text takes 20 characters and its terminator,
// well within the 32.
std::string JsonReporter::UtcNow() {
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// An unknown counter frequency stays visible as null, while an empty model name or processor list
// leaves its key out altogether.
json JsonReporter::HostJson(const HostFacts& facts) {
  json host = {{"hostname", facts.hostname},
               {"kernel_release", facts.kernel_release},
               {"cpu",
                {{"vendor", facts.vendor},
                 {"model", facts.model},
                 {"stepping", facts.stepping}}},
               {"tsc_hz", facts.tsc_hz > 0 ? json(facts.tsc_hz) : json(nullptr)}};
  if (!facts.model_name.empty()) host["cpu"]["model_name"] = facts.model_name;
  if (!facts.allowed_cpus.empty()) host["allowed_cpus"] = facts.allowed_cpus;
  return host;
}

// A negative memory size means unknown and becomes null, whereas 0 is kept as a figure. The
// firmware key appears only when there is at least one entry, but nodes and srat_ranges are
// present even when empty.
json JsonReporter::TopologyJson(const HostFacts& facts) {
  json nodes = json::array();
  for (const HostNode& node : facts.nodes)
    nodes.push_back({{"id", node.id},
                     {"online", node.online},
                     {"cpus", node.cpus},
                     {"memory_bytes", node.memory_bytes >= 0 ? json(node.memory_bytes)
                                                             : json(nullptr)},
                     {"nearest_cpu_node", node.nearest_cpu_node},
                     {"memory_only", node.memory_only}});
  json ranges = json::array();
  for (const MemoryRange& range : facts.ranges)
    ranges.push_back({{"proximity_domain", range.proximity_domain},
                      {"node", range.node},
                      {"base_addr", range.base_addr},
                      {"length", range.length}});
  json topology = {{"nodes", std::move(nodes)}, {"srat_ranges", std::move(ranges)}};
  json firmware = json::array();
  // The namespace must be spelled out: inside the class, the member ToJson hides the free
  // functions of that name.
  for (const FirmwareFigures& figures : facts.firmware) firmware.push_back(mivo::ToJson(figures));
  if (!firmware.empty()) topology["firmware"] = std::move(firmware);
  return topology;
}

// Governors and pools become objects keyed by text, so a pool of 2048 KiB is found under "2048kB"
// and a second entry with the same key would replace the first. The two optional figures are
// tested for presence, not value: a measured 0 is written as 0 and only an absent one as null.
json JsonReporter::ToJson(const RunConditions& c) {
  json governors = json::object(), pools = json::object();
  for (const ProcessorGovernor& g : c.governors)
    governors[std::to_string(g.cpu)] = {{"governor", g.governor}, {"driver", g.driver}};
  for (const HugePagePool& pool : c.hugepages)
    pools[std::to_string(pool.page_kib) + "kB"] = {{"total", pool.total}, {"free", pool.free}};
  return {{"governors", std::move(governors)},
          {"boost", c.boost},
          {"thp_enabled", c.thp_enabled},
          {"thp_defrag", c.thp_defrag},
          {"smt", c.smt},
          {"load_average", c.load_average ? json(*c.load_average) : json(nullptr)},
          {"runnable_tasks", c.runnable_tasks ? json(*c.runnable_tasks) : json(nullptr)},
          {"numa_balancing", c.numa_balancing},
          {"hugepages", std::move(pools)},
          {"mitigations", c.mitigations}};
}

// Until this is called plan_ stays null, which is how Document knows to leave the key out; a
// second call replaces the first plan. Survey works the same way.
void JsonReporter::Plan(json plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  plan_ = std::move(plan);
}

void JsonReporter::Survey(json survey) {
  std::lock_guard<std::mutex> lock(mutex_);
  survey_ = std::move(survey);
}

// Everything taken from the store comes from one local copy of its contents, so records, figures
// and warnings in a document belong together even if the run goes on meanwhile.
json JsonReporter::Document(bool complete) const {
  const RunContents contents = store_.Contents();
  json measurements = json::array(), matrices = json::array();
  for (const StoredRecord& stored : contents.records) {
    json record = RecordJson(stored.record);
    // Matrix records go to an array of their own and skip the round number below.
    if (std::holds_alternative<MatrixRecord>(stored.record)) {
      matrices.push_back(std::move(record));
      continue;
    }
    if (stored.round > 0) record["round"] = stored.round;
    measurements.push_back(std::move(record));
  }
  json figures = json::array();
  for (const Figure& figure : contents.Figures()) figures.push_back(mivo::ToJson(figure));
  json host = contents.host ? HostJson(*contents.host) : json::object();
  // Three states are kept apart: true, false, and null when it is not known. The key is set even
  // when no host facts were stored.
  const std::optional<bool> switchable = contents.PrefetchersSwitchable();
  host["prefetchers_switchable"] = switchable ? json(*switchable) : json(nullptr);
  if (!contents.conditions.empty()) {
    json conditions = json::object();
    for (const auto& [when, c] : contents.conditions) conditions[when] = ToJson(c);
    host["conditions"] = std::move(conditions);
  }
  json document = {{"schema", kSchema},
          {"version", Configurator::Version()},
          {"command_line", command_line_},
          {"start_time", start_time_},
          {"end_time", UtcNow()},
          {"complete", complete},
          {"host", std::move(host)},
          {"topology", contents.host ? TopologyJson(*contents.host) : json::object()},
          {"measurements", std::move(measurements)},
          {"figures", std::move(figures)},
          {"warnings", contents.warnings}};
  if (!matrices.empty()) document["matrices"] = std::move(matrices);
  // Taken only now, after the store has been read, so the store is never called with this mutex
  // held. It covers the plan and the survey, which other threads may set.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plan_.is_null()) document["plan"] = plan_;
  // A round stopped before it finished a record is named by none.
  if (!complete && contents.round > 0) document["stopped_in_round"] = contents.round;
  if (!survey_.is_null()) document["survey"] = survey_;
  return document;
}

// The static mutex is shared by all reporters in the process and is held across building and
// writing. Document takes mutex_ inside it, so code holding mutex_ must not call Write.
bool JsonReporter::Write(bool complete) {
  static std::mutex write_mutex;  // one writer at a time: main thread or signal watcher
  std::lock_guard<std::mutex> lock(write_mutex);
  if (written_complete_) return true;
  // Invalid UTF-8 (a host name, a path) is replaced rather than thrown on.
  const std::string text =
      Document(complete).dump(1, ' ', false, json::error_handler_t::replace) + "\n";
  const bool ok = WriteAtomically(path_, text);
  // Only a successful complete write closes the document. After a failed or an incomplete one, a
  // later call writes again and can still put the complete document in place.
  if (ok && complete) written_complete_ = true;
  return ok;
}

}  // namespace mivo
