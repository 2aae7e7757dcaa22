// The JSON result document: records collected under a lock, written to a
// temporary file beside the target and renamed into place.
#include "JsonReporter.h"

#include <cmath>

#include <numa.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Configurator.h"
#include "CpuInfo.h"
#include "RecordJson.h"
#include "file_path.h"

namespace mivo {

using nlohmann::json;

namespace {

const char kSchema[] = "mivo-result/1";

const char* vendor_name(uint32_t vendor) {
  switch (vendor) {
    case CpuInfo::INTEL:
      return "intel";
    case CpuInfo::AMD:
      return "amd";
    default:
      return "unknown";
  }
}

}  // namespace

JsonReporter::JsonReporter(std::string path, std::vector<std::string> command_line,
                           std::string start_time)
    : path_(std::move(path)),
      command_line_(std::move(command_line)),
      start_time_(std::move(start_time)) {}

std::string JsonReporter::PathProblem(const std::string& path) { return mivo::PathProblem(path); }

std::string JsonReporter::UtcNow() {
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void JsonReporter::Describe(const Configurator& config) {
  char host_name[256] = {};
  gethostname(host_name, sizeof(host_name) - 1);
  struct utsname uts;
  const bool have_uts = uname(&uts) == 0;
  json host = {{"hostname", host_name},
               {"kernel_release", have_uts ? uts.release : ""},
               {"cpu",
                {{"vendor", vendor_name(config.cpu_info_.cpu_vendor)},
                 {"model", config.cpu_info_.cpu_model},
                 {"stepping", config.cpu_info_.cpu_stepping}}},
               {"tsc_hz", config.cpu_freq > 0 ? json(config.cpu_freq) : json(nullptr)}};
  if (!config.cpu_info_.model_name.empty())
    host["cpu"]["model_name"] = config.cpu_info_.model_name;
  std::vector<int> allowed = start_affinity();
  if (!allowed.empty()) host["allowed_cpus"] = vector_to_str_range(allowed, 0);
  json nodes = json::array();
  const auto& numa_list = config.numa_info_.numa_list;
  const bool have_numa = numa_available() >= 0;
  for (size_t n = 0; n < numa_list.size(); ++n) {
    const auto& node = numa_list[n];
    const long long size = have_numa && node.is_online ? numa_node_size64(n, nullptr) : -1;
    nodes.push_back({{"id", n},
                     {"online", node.is_online},
                     {"cpus", node.cpus},
                     {"memory_bytes", size >= 0 ? json(size) : json(nullptr)},
                     {"nearest_cpu_node", node.local_id},
                     {"memory_only", node.is_online && !node.has_cpu}});
  }
  json ranges = json::array();
  for (const auto& range : config.mem_info_.mem_list)
    ranges.push_back({{"proximity_domain", range.pxm},
                      {"node", range.node},
                      {"base_addr", range.base_addr},
                      {"length", range.addr_len}});
  json firmware = json::array();
  for (const FirmwareFigures& figures : config.hmat_info_.figures())
    firmware.push_back(mivo::ToJson(figures));
  std::lock_guard<std::mutex> lock(mutex_);
  host_ = std::move(host);
  topology_ = {{"nodes", std::move(nodes)}, {"srat_ranges", std::move(ranges)}};
  node_of_.clear();
  for (size_t n = 0; n < numa_list.size(); ++n)
    for (int cpu : numa_list[n].cpus) node_of_[cpu] = static_cast<int32_t>(n);
  if (!firmware.empty()) topology_["firmware"] = std::move(firmware);
}

void JsonReporter::Warning(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::lock_guard<std::mutex> lock(mutex_);
  warnings_.push_back(line);
}

void JsonReporter::Add(json measurement, int prefetchers_off) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (round_ > 0) measurement["round"] = round_;
  measurements_.push_back(std::move(measurement));
  if (prefetchers_off >= 0) prefetchers_off_ = std::max(prefetchers_off_, prefetchers_off);
}

void JsonReporter::Done(const Record& record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A table of nodes keeps no rounds: its figures stand for the run.
    records_.emplace_back(record, std::holds_alternative<MatrixRecord>(record) ? 0 : round_);
  }
  if (std::holds_alternative<MatrixRecord>(record)) {
    json matrix = RecordJson(record);
    std::lock_guard<std::mutex> lock(mutex_);
    matrices_.push_back(std::move(matrix));
    return;
  }
  Add(RecordJson(record), PrefetchersOff(record));
}

// A sequential chain runs only with the prefetchers off; a random one alone
// means they could not be switched off. -1: the record does not tell.
int JsonReporter::PrefetchersOff(const Record& record) {
  if (const auto* r = std::get_if<LatencyRecord>(&record)) return r->pattern == SEQUENTIAL ? 1 : 0;
  if (const auto* r = std::get_if<LoadedLatencyRecord>(&record))
    return r->pattern == NONE ? -1 : r->pattern == SEQUENTIAL ? 1 : 0;
  return -1;
}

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

void JsonReporter::SetRound(int32_t round) {
  std::lock_guard<std::mutex> lock(mutex_);
  round_ = round;
}

int64_t JsonReporter::Measurements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int64_t>(measurements_.size() + matrices_.size());
}

std::vector<Figure> JsonReporter::Figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FiguresLocked();
}

std::vector<Figure> JsonReporter::FiguresLocked() const {
  std::vector<Figure> figures;
  // The tables of nodes come after the measurements, as in the document.
  for (const bool matrix : {false, true})
    for (const auto& [record, round] : records_) {
      if (std::holds_alternative<MatrixRecord>(record) != matrix) continue;
      std::vector<Figure> more = RecordFigures(record, node_of_, round);
      figures.insert(figures.end(), more.begin(), more.end());
    }
  std::vector<Figure> summaries = RoundSummaries(figures);
  figures.insert(figures.end(), summaries.begin(), summaries.end());
  return figures;
}

void JsonReporter::Conditions(const std::string& when, const RunConditions& conditions) {
  json figures = ToJson(conditions);
  std::lock_guard<std::mutex> lock(mutex_);
  conditions_[when] = std::move(figures);
}

void JsonReporter::Plan(json plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  plan_ = std::move(plan);
}

void JsonReporter::Survey(json survey) {
  std::lock_guard<std::mutex> lock(mutex_);
  survey_ = std::move(survey);
}

json JsonReporter::Document(bool complete) const {
  std::lock_guard<std::mutex> lock(mutex_);
  json figures = json::array();
  for (const Figure& figure : FiguresLocked()) figures.push_back(mivo::ToJson(figure));
  json host = host_.is_null() ? json::object() : host_;
  host["prefetchers_switchable"] =
      prefetchers_off_ < 0 ? json(nullptr) : json(prefetchers_off_ == 1);
  if (!conditions_.is_null()) host["conditions"] = conditions_;
  json document = {{"schema", kSchema},
          {"version", Configurator::Version()},
          {"command_line", command_line_},
          {"start_time", start_time_},
          {"end_time", UtcNow()},
          {"complete", complete},
          {"host", std::move(host)},
          {"topology", topology_.is_null() ? json::object() : topology_},
          {"measurements", measurements_},
          {"figures", std::move(figures)},
          {"warnings", warnings_}};
  if (!matrices_.empty()) document["matrices"] = matrices_;
  if (!plan_.is_null()) document["plan"] = plan_;
  // A round stopped before it finished a record is named by none.
  if (!complete && round_ > 0) document["stopped_in_round"] = round_;
  if (!survey_.is_null()) document["survey"] = survey_;
  return document;
}

bool JsonReporter::Write(bool complete) {
  static std::mutex write_mutex;  // one writer at a time: main thread or signal watcher
  std::lock_guard<std::mutex> lock(write_mutex);
  // Only --csv or --prometheus asked for the document: there is no file of its own.
  if (written_complete_ || path_.empty()) return true;
  // Invalid UTF-8 (a host name, a path) is replaced rather than thrown on.
  const std::string text =
      Document(complete).dump(1, ' ', false, json::error_handler_t::replace) + "\n";
  const bool ok = WriteAtomically(path_, text);
  if (ok && complete) written_complete_ = true;
  return ok;
}

}  // namespace mivo
