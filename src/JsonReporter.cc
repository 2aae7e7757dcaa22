// The JSON result document: records collected under a lock, written to a
// temporary file beside the target and renamed into place.
#include "JsonReporter.h"

#include "BandwidthSweepJson.h"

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

json mix(int32_t read, int32_t write, bool non_temporal) {
  return {{"read", read}, {"write", write}, {"non_temporal", non_temporal}};
}

json point(const LoadedLatencyPoint& p) {
  return {{"delay", p.delay},          {"bandwidth_mbps", p.bw_avg}, {"latency_ns", p.lat_avg},
          {"median_ns", p.lat_median}, {"p99_ns", p.lat_qos99},      {"p999_ns", p.lat_qos999},
          {"overhead_ns", p.overhead}};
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
    firmware.push_back(ToJson(figures));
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

// A sequential chain runs only with the prefetchers off; a random one alone
// means they could not be switched off.
void JsonReporter::Done(const Record& record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A table of nodes keeps no rounds: its figures stand for the run.
    records_.emplace_back(record, std::holds_alternative<MatrixRecord>(record) ? 0 : round_);
  }
  std::visit(Overloaded{
                 [this](const LatencyRecord& r) {
                   Add(WithPlacement(ToJson(r), r.placement), r.pattern == SEQUENTIAL ? 1 : 0);
                 },
                 [this](const BandwidthRecord& r) {
                   Add(WithPlacement(ToJson(r), r.placement), -1);
                 },
                 [this](const LoadedLatencyRecord& r) {
                   const int prefetchers_off =
                       r.pattern == NONE ? -1 : r.pattern == SEQUENTIAL ? 1 : 0;
                   Add(WithPlacement(ToJson(r), r.placement), prefetchers_off);
                 },
                 [this](const MatrixRecord& r) {
                   json matrix = ToJson(r);
                   std::lock_guard<std::mutex> lock(mutex_);
                   matrices_.push_back(std::move(matrix));
                 },
                 [this](const BandwidthSweepRecord& r) { Add(BandwidthSweepJson(r), -1); },
                 [this](const auto& r) { Add(ToJson(r), -1); },
             },
             record);
}

json JsonReporter::WithPlacement(json measurement,
                                 const std::optional<PlacementRecord>& placement) {
  if (placement) measurement["placement"] = ToJson(*placement);
  return measurement;
}

json JsonReporter::ToJson(const MemoryTarget& target) {
  json out = {{"index", target.index}};
  switch (target.type) {
    case SYSMEM:
      if (!target.interleave.empty()) {
        out["kind"] = "interleave";
        json weights = json::array();
        for (const InterleaveWeight& entry : target.interleave)
          weights.push_back({{"node", entry.node}, {"weight", entry.weight}});
        out["weights"] = std::move(weights);
        break;
      }
      out["kind"] = target.follows_system ? "system" : "node";
      if (!target.follows_system) out["node"] = target.node;
      break;
    case DEVDAX:
    case PMEM:
      out["kind"] = target.type == DEVDAX ? "devdax" : "pmem";
      out["path"] = target.path;
      break;
    case DEVMEM:
      out["kind"] = "devmem";
      out["base_addr"] = target.base_addr;
      break;
  }
  return out;
}

json JsonReporter::ToJson(const PlacementRecord& p) {
  if (!p.path.empty()) return {{"path", p.path}};
  json nodes = json::array();
  for (const auto& [node, pages] : p.node_pages)
    nodes.push_back({{"node", node},
                     {"pages", pages},
                     {"percent", p.sampled_pages > 0 ? pages * 100.0 / p.sampled_pages : 0.0}});
  const bool share = p.queried && p.intended_node >= 0;
  json out = {{"page_size", p.page_size},
          {"intended_node", p.intended_node >= 0 ? json(p.intended_node) : json(nullptr)},
          {"buffer_bytes", p.buffer_bytes},
          {"sampled_pages", p.sampled_pages},
          {"nodes", std::move(nodes)},
          {"unplaced_pages", p.unplaced_pages},
          {"on_intended_node_percent", share ? json(p.on_node_percent) : json(nullptr)},
          {"huge_page_bytes", p.huge_page_bytes},
          {"huge_page_percent", p.huge_page_percent}};
  if (p.interleave.empty()) return out;
  json shares = json::array();
  for (const InterleaveShare& share : p.interleave)
    shares.push_back({{"node", share.node},
                      {"weight", share.weight},
                      {"weight_percent", share.weight_percent},
                      {"percent", share.percent}});
  out["interleave"] = std::move(shares);
  return out;
}

json JsonReporter::ToJson(const LatencyRecord& r) {
  json histogram = json::array();
  for (const HistogramRow& row : r.histogram_ns) histogram.push_back({row.first, row.second});
  json out = {{"kind", "latency"},
              {"target", ToJson(r.target)},
              {"cpu", r.cpu_id},
              {"cpu_node", r.cpu_node},
              {"pattern", PatternName(r.pattern)},
              {"mode", r.delayed ? "delayed" : "burst"},
              {"stride_bytes", r.stride_bytes},
              {"chunk_bytes", r.chunk_bytes},
              {"buffer_bytes", r.buffer_bytes},
              {"samples", r.samples},
              {"average_ns", r.average_ns},
              {"median_ns", r.median_ns},
              {"p99_ns", r.p99_ns},
              {"p999_ns", r.p999_ns},
              {"overhead_ns", r.overhead_ns},
              {"histogram_ns", std::move(histogram)}};
  if (r.delayed) out["delay_ns"] = r.delay_ns;
  if (r.load_delay != -1) out["load_delay"] = r.load_delay;
  if (r.firmware) out["firmware"] = ToJson(*r.firmware, r.average_ns, r.firmware->read_latency_ns);
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

namespace {

// Written only where a window was left out, so that a quiet run's document
// reads as before; a reader takes a missing count as 0.
void add_windows(json& out, int32_t dropped, int32_t repeated) {
  if (dropped == 0 && repeated == 0) return;
  out["windows_dropped"] = dropped;
  out["windows_repeated"] = repeated;
}

}  // namespace

json JsonReporter::ToJson(const BandwidthRecord& r) {
  json out = {{"kind", "bandwidth"},
          {"target", ToJson(r.target)},
          {"mix", mix(r.mix.read, r.mix.write, r.mix.non_temporal)},
          {"partial", r.mix.partial},
          {"width_bits", r.mix.width},
          {"chunk_bytes", r.chunk_bytes},
          {"main_cpu", r.main_cpu},
          {"worker_cpus", r.worker_cpus},
          {"region_bytes", r.region_bytes},
          {"samples_mbps", r.samples_mbps},
          {"region_given", r.region_given},
          {"average_mbps", r.average_mbps},
          {"max_mbps", r.max_mbps},
          {"min_mbps", r.min_mbps}};
  add_windows(out, r.windows_dropped, r.windows_repeated);
  if (r.firmware)
    out["firmware"] = ToJson(*r.firmware, r.average_mbps, r.firmware->read_bandwidth_mbps);
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

json JsonReporter::ToJson(const ProtocolAnalyzerRecord& r) {
  return {{"kind", "protocol_analyzer"},
          {"target", ToJson(r.target)},
          {"mix", mix(r.mix.read, r.mix.write, r.mix.non_temporal)},
          {"partial", r.mix.partial},
          {"width_bits", r.mix.width},
          {"cycles", r.mix.n_cycle},
          {"region_bytes", r.region_bytes},
          {"worker_cpus", r.worker_cpus},
          {"worker_mbps", r.worker_mbps},
          {"sum_mbps", r.sum_mbps}};
}

json JsonReporter::ToJson(const LoadedLatencyRecord& r) {
  json points = json::array();
  for (const mivo::LoadedLatencyPoint& p : r.points) points.push_back(point(p));
  json curve = json::array();
  for (const mivo::LoadedLatencyPoint& p : r.curve) curve.push_back(point(p));
  json out = {{"kind", "loaded_latency"},
          {"target", ToJson(r.target)},
          {"pattern", PatternName(r.pattern)},
          {"latency_cpu", r.latency_cpu},
          {"latency_node", r.latency_node},
          {"main_cpu", r.main_cpu},
          {"load_cpus", r.load_cpus},
          {"without_load", r.load_cpus.empty()},
          {"mix", mix(r.mix.read, r.mix.write, r.mix.non_temporal)},
          {"partial", r.mix.partial},
          {"width_bits", r.mix.width},
          {"chunk_bytes", r.chunk_bytes},
          {"stride_bytes", r.stride_bytes},
          {"latency_buffer_bytes", r.latency_buffer_bytes},
          {"load_region_bytes", r.load_region_bytes},
          {"max_bandwidth_mbps", r.max_bandwidth_mbps},
          {"points", std::move(points)},
          {"curve", std::move(curve)}};
  add_windows(out, r.windows_dropped, r.windows_repeated);
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

json JsonReporter::ToJson(const FirmwareFigures& figures) {
  json out = {{"mem_node", figures.mem_node},
              {"access_class", figures.access_class},
              {"initiators", figures.initiators}};
  const std::pair<const char*, int64_t> stated[] = {
      {"read_latency_ns", figures.read_latency_ns},
      {"write_latency_ns", figures.write_latency_ns},
      {"read_bandwidth_mbps", figures.read_bandwidth_mbps},
      {"write_bandwidth_mbps", figures.write_bandwidth_mbps}};
  for (const auto& figure : stated) {
    if (figure.second >= 0) out[figure.first] = figure.second;
  }
  return out;
}

json JsonReporter::ToJson(const FirmwareFigures& figures, double measured, int64_t stated) {
  json out = ToJson(figures);
  if (stated > 0) out["deviation_percent"] = Deviation(measured, stated);
  return out;
}

json JsonReporter::ToJson(const MatrixRecord& r) {
  json cells = json::array(), firmware = json::array();
  for (const auto& row : r.cells) {
    json values = json::array();
    for (double value : row) values.push_back(std::isnan(value) ? json(nullptr) : json(value));
    cells.push_back(std::move(values));
  }
  for (const auto& row : r.firmware) {
    json values = json::array();
    for (int64_t value : row) values.push_back(value > 0 ? json(value) : json(nullptr));
    firmware.push_back(std::move(values));
  }
  return {{"kind", r.kind},           {"figure", r.figure},       {"unit", r.unit},
          {"cpu_nodes", r.cpu_nodes}, {"mem_nodes", r.mem_nodes}, {"cells", std::move(cells)},
          {"firmware", std::move(firmware)}};
}

json JsonReporter::ToJson(const SweepRecord& r) {
  json levels = json::array(), points = json::array();
  for (const HierarchyLevel& level : r.levels)
    levels.push_back({{"name", level.name},
                      {"bytes", level.bytes < 0 ? json(nullptr) : json(level.bytes)}});
  for (const SweepPoint& p : r.points)
    points.push_back({{"bytes", p.bytes},
                      {"samples", p.samples},
                      {"average_ns", p.average_ns},
                      {"median_ns", p.median_ns},
                      {"p99_ns", p.p99_ns},
                      {"p999_ns", p.p999_ns},
                      {"level", p.level}});
  json out = {{"kind", "sweep"},
              {"target", ToJson(r.target)},
              {"cpu", r.cpu_id},
              {"cpu_node", r.cpu_node},
              {"mode", r.delayed ? "delayed" : "burst"},
              {"stride_bytes", r.stride_bytes},
              {"page_size", r.page_size},
              {"levels_from", r.levels_from_sysfs ? "sysfs" : "curve"},
              {"levels", std::move(levels)},
              {"points", std::move(points)},
              {"curve_steps", r.curve_steps},
              {"counter_step_ns", r.counter_step_ns}};
  if (r.delayed) out["delay_ns"] = r.delay_ns;
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

json JsonReporter::ToJson(const ScalingRecord& r) {
  json rows = json::array();
  for (const ScalingRow& row : r.rows) {
    json out = {{"cores", row.cores}, {"cpus", row.cpus}, {"mbps", row.mbps}};
    add_windows(out, row.windows_dropped, row.windows_repeated);
    rows.push_back(std::move(out));
    if (row.disturbance) rows.back()["disturbance"] = ToJson(*row.disturbance);
  }
  return {{"kind", "scaling"},
          {"target", ToJson(r.target)},
          {"mix", {{"read", r.mix.read}, {"write", r.mix.write}, {"non_temporal", r.mix.non_temporal}}},
          {"partial", r.mix.partial},
          {"width_bits", r.mix.width},
          {"page_size", r.page_size},
          {"rows", std::move(rows)},
          {"saturation_cores", r.saturation_cores}};
}

json JsonReporter::ToJson(const InterleaveSweepRecord& r) {
  json rows = json::array();
  for (const InterleaveSweepRow& row : r.rows)
    rows.push_back({{"percent_a", row.percent_a},
                    {"percent_b", row.percent_b},
                    {"bandwidth_mbps", row.bandwidth_mbps},
                    {"latency_ns", row.latency_ns}});
  auto weight = [](int32_t w) { return w > 0 ? json(w) : json(nullptr); };
  json out = {{"kind", "interleave_sweep"},
          {"node_a", r.node_a},
          {"node_b", r.node_b},
          {"mix", {{"read", r.mix.read}, {"write", r.mix.write}, {"non_temporal", r.mix.non_temporal}}},
          {"partial", r.mix.partial},
          {"width_bits", r.mix.width},
          {"page_size", r.page_size},
          {"rows", std::move(rows)},
          {"best_row", r.best_row >= 0 ? json(r.best_row) : json(nullptr)},
          {"kernel_weights", {{"a", weight(r.kernel_weight_a)}, {"b", weight(r.kernel_weight_b)}}}};
  if (r.latency_buffer_bytes > 0) out["latency_buffer_bytes"] = r.latency_buffer_bytes;
  return out;
}

json JsonReporter::ToJson(const C2cRecord& r) {
  json processors = json::array(), pairs = json::array();
  for (const CpuPlace& p : r.processors)
    processors.push_back({{"cpu", p.cpu},
                          {"node", p.node},
                          {"package", p.package},
                          {"die", p.die},
                          {"llc", p.llc},
                          {"core", p.core},
                          {"siblings", p.siblings}});
  for (const C2cPair& p : r.pairs) {
    pairs.push_back({{"cpus", {p.first_cpu, p.second_cpu}},
                     {"samples", p.samples},
                     {"median_ns", p.median_ns},
                     {"p99_ns", p.p99_ns},
                     {"relation", RelationName(p.relation)}});
    if (p.near) pairs.back()["near"] = *p.near;
  }
  const MeasuredGroups& m = r.measured;
  json groups = {{"found", m.found},
                 {"gap_ns", m.found ? json::array({m.gap_low_ns, m.gap_high_ns}) : json(nullptr)},
                 {"groups", m.groups},
                 {"alone", m.alone},
                 {"differs_from_sysfs", m.differs_from_sysfs}};
  json out = {{"kind", "c2c"},
              {"rounds", r.rounds},
              {"every", r.every},
              {"one_per_core", r.one_per_core},
              {"processors", std::move(processors)},
              {"pairs", std::move(pairs)},
              {"measured_groups", std::move(groups)}};
  // The one-line form has no mode, as documents before the two-line form.
  if (r.message) out["mode"] = "message";
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

json JsonReporter::ToJson(const DisturbanceRecord& d) {
  json causes = json::array();
  for (const DisturbanceCause& c : d.causes)
    causes.push_back({{"cpu", c.cpu}, {"pid", c.pid}, {"comm", c.comm}, {"mivo", c.mivo}});
  return {{"wall_ns", d.wall_ns},
          {"run_ns", d.run_ns},
          {"wait_ns", d.wait_ns},
          {"off_cpu_pct", d.off_cpu_pct},
          {"involuntary_switches", d.involuntary_switches},
          {"migrations", d.migrations},
          {"counter_gaps", d.counter_gaps},
          {"gap_pct", d.gap_pct},
          {"others_runnable", d.others_runnable},
          {"steal_cpu", d.steal_cpu},
          {"steal_ns", d.steal_ns},
          {"steal_pct", d.steal_pct},
          {"lost_pct", d.lost_pct},
          {"bound_pct", d.bound_pct},
          {"disturbed", d.disturbed},
          {"cpus", d.cpus},
          {"causes", std::move(causes)}};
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
