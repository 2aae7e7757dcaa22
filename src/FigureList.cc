#include "FigureList.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "text_format.h"

namespace mivo {

using nlohmann::json;

const std::array<const char*, kKeyColumns> kKeyColumnNames = {
    "kind", "target", "cpu_node", "mode",  "pattern", "delay", "mix",  "width",
    "lines", "page_size", "size", "stride", "cores", "cpus", "round"};

namespace {

// A number as key text: 400, not 400.0.
std::string text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
      return std::to_string(static_cast<int64_t>(number));
  }
  return value.is_null() ? "" : value.dump();
}

std::string target_text(const json& target) {
  const std::string kind = target.at("kind");
  if (kind == "node") return text(target.at("node"));
  if (kind == "devdax" || kind == "pmem") return kind + ":" + target.at("path").get<std::string>();
  if (kind == "devmem") {
    char hex[32];
    snprintf(hex, sizeof(hex), "0x%llx",
             static_cast<unsigned long long>(target.at("base_addr").get<int64_t>()));
    return "devmem:" + std::string(hex);
  }
  if (kind == "interleave") {
    std::string out = "interleave:";
    for (const json& w : target.at("weights"))
      out += (out.back() == ':' ? "" : "+") + text(w.at("node")) + "*" + text(w.at("weight"));
    return out;
  }
  return kind;
}

std::string mix_text(const json& mix) {
  return text(mix.at("read")) + ":" + text(mix.at("write")) +
         (mix.at("non_temporal").get<bool>() ? "n" : "");
}

std::string chase_mode(const json& r) {
  std::string mode = r.at("mode");
  if (mode == "delayed" && r.contains("delay_ns")) mode += "-" + text(r.at("delay_ns")) + "ns";
  return mode;
}

std::string lines(const json& r) { return r.value("partial", true) ? "partial" : "full"; }

// The page size of a record's buffers; "" where no placement was taken (a
// devdax or pmem target has no page size of mivo's choosing).
std::string placed_page_size(const json& r) {
  if (r.contains("page_size")) return text(r["page_size"]);
  if (!r.contains("placement") || !r["placement"].contains("page_size")) return "";
  return r["placement"]["page_size"];
}

// "latency of memory #0 (burst, random)": the heading of a record's figures.
std::string describe(const json& record) {
  std::string out = record.value("kind", "measurement");
  for (char& c : out)
    if (c == '_') c = ' ';
  if (record.contains("target") && record["target"].contains("index"))
    out += " of memory #" + record["target"]["index"].dump();
  std::string details;
  if (record.contains("mode") && record["mode"].is_string()) details = record["mode"];
  if (record.contains("pattern") && record["pattern"].is_string())
    details += (details.empty() ? "" : ", ") + record["pattern"].get<std::string>();
  if (record.contains("mix") && record["mix"].is_object())
    details += (details.empty() ? "" : ", ") + std::string("read ") +
               record["mix"].value("read", json(0)).dump() + " : write " +
               record["mix"].value("write", json(0)).dump() +
               (record["mix"].value("non_temporal", false) ? " non-temporal" : "");
  return details.empty() ? out : out + " (" + details + ")";
}

class Builder {
 public:
  Builder(const json& record, const json& topology) : measurement_(describe(record)) {
    if (topology.is_object() && topology.contains("nodes"))
      for (const json& node : topology["nodes"])
        for (const json& cpu : node.at("cpus")) node_of_[cpu.get<int64_t>()] = node.at("id");
    if (record.contains("round")) round_ = text(record["round"]);
  }
  // Adds the figure `name` = `value` under `key`; nothing where no value was measured.
  void Add(FigureKey key, const std::string& name, const json& value, bool headline = false) {
    if (!value.is_number()) return;
    key[kKeyRound] = round_;
    const bool ns = name.size() > 3 && name.compare(name.size() - 3, 3, "_ns") == 0;
    Figure figure;
    figure.key = std::move(key);
    figure.name = name;
    figure.value = value.get<double>();
    figure.unit = ns ? "ns" : "MB/s";
    figure.lower_is_better = ns;
    figure.headline = headline;
    figure.measurement = measurement_;
    figures.push_back(std::move(figure));
  }
  // The nodes of the processors, ascending, joined by "+".
  std::string NodesOf(const json& cpus) const {
    std::set<int64_t> nodes;
    for (const json& cpu : cpus)
      if (node_of_.count(cpu.get<int64_t>())) nodes.insert(node_of_.at(cpu.get<int64_t>()));
    std::string out;
    for (int64_t node : nodes) out += (out.empty() ? "" : "+") + std::to_string(node);
    return out;
  }
  std::vector<Figure> figures;

 private:
  std::map<int64_t, int64_t> node_of_;
  std::string measurement_;
  std::string round_;
};

// The settings every load-traffic record shares.
FigureKey traffic_key(const json& r) {
  FigureKey key;
  key[kKeyKind] = r.at("kind");
  if (r.contains("target")) key[kKeyTarget] = target_text(r.at("target"));
  key[kKeyMix] = mix_text(r.at("mix"));
  key[kKeyWidth] = text(r.value("width_bits", json(128)));
  key[kKeyLines] = lines(r);
  key[kKeyPageSize] = placed_page_size(r);
  return key;
}

void latency(const json& r, Builder& out) {
  FigureKey key;
  key[kKeyKind] = "latency";
  key[kKeyTarget] = target_text(r.at("target"));
  key[kKeyCpuNode] = text(r.at("cpu_node"));
  key[kKeyMode] = chase_mode(r);
  key[kKeyPattern] = r.at("pattern");
  key[kKeyDelay] = r.contains("load_delay") ? text(r["load_delay"]) : "";
  key[kKeyPageSize] = placed_page_size(r);
  key[kKeySize] = text(r.at("buffer_bytes"));
  key[kKeyStride] = text(r.at("stride_bytes"));
  for (const char* field : {"average_ns", "median_ns", "p99_ns", "p999_ns"})
    out.Add(key, field, r.at(field), true);
}

void bandwidth(const json& r, Builder& out) {
  FigureKey key = traffic_key(r);
  key[kKeyCpuNode] = out.NodesOf(r.at("worker_cpus"));
  key[kKeyCores] = std::to_string(r.at("worker_cpus").size());
  out.Add(key, "average_mbps", r.at("average_mbps"), true);
}

void protocol_analyzer(const json& r, Builder& out) {
  FigureKey key = traffic_key(r);
  key[kKeyCpuNode] = out.NodesOf(r.at("worker_cpus"));
  key[kKeyCores] = std::to_string(r.at("worker_cpus").size());
  out.Add(key, "sum_mbps", r.at("sum_mbps"), true);
}

void loaded_latency(const json& r, Builder& out) {
  FigureKey key = traffic_key(r);
  key[kKeyCpuNode] = text(r.at("latency_node"));
  key[kKeyPattern] = r.at("pattern");
  key[kKeySize] = text(r.at("latency_buffer_bytes"));
  key[kKeyStride] = text(r.at("stride_bytes"));
  key[kKeyCores] = std::to_string(r.at("load_cpus").size());
  out.Add(key, "max_bandwidth_mbps", r.at("max_bandwidth_mbps"), true);
  for (const json& p : r.at("curve")) {
    FigureKey point = key;
    point[kKeyDelay] = text(p.at("delay"));
    out.Add(point, "latency_ns", p.at("latency_ns"));
    out.Add(point, "bandwidth_mbps", p.at("bandwidth_mbps"));
  }
}

void sweep(const json& r, Builder& out) {
  FigureKey key;
  key[kKeyKind] = "sweep";
  key[kKeyTarget] = target_text(r.at("target"));
  key[kKeyCpuNode] = text(r.at("cpu_node"));
  key[kKeyMode] = chase_mode(r);
  key[kKeyPageSize] = text(r.at("page_size"));
  key[kKeyStride] = text(r.at("stride_bytes"));
  for (const json& p : r.at("points")) {
    key[kKeySize] = text(p.at("bytes"));
    out.Add(key, "average_ns", p.at("average_ns"));
    out.Add(key, "median_ns", p.at("median_ns"));
  }
}

void bandwidth_sweep(const json& r, Builder& out) {
  FigureKey key = traffic_key(r);
  key[kKeyCpuNode] = out.NodesOf(r.at("worker_cpus"));
  key[kKeyCores] = text(r.at("cores"));
  for (const json& p : r.at("points")) {
    key[kKeySize] = text(p.at("bytes"));
    out.Add(key, "mbps", p.at("mbps"));
    out.Add(key, "mbps_per_core", p.at("mbps_per_core"));
  }
}

void c2c(const json& r, Builder& out) {
  FigureKey key;
  key[kKeyKind] = "c2c";
  // A message's figure is another figure than a line's.
  if (r.value("mode", "") == "message") key[kKeyMode] = "message";
  for (const json& p : r.at("pairs")) {
    const int64_t a = p.at("cpus").at(0), b = p.at("cpus").at(1);
    key[kKeyCpus] = std::to_string(std::min(a, b)) + "+" + std::to_string(std::max(a, b));
    const size_t first = out.figures.size();
    out.Add(key, "median_ns", p.at("median_ns"));
    if (p.contains("near") && out.figures.size() > first)
      out.figures.back().group_side = p["near"].get<bool>() ? "near" : "far";
  }
}

void disturbance(const std::string& kind, const json& d, std::vector<Figure>& figures);

// Each row is a bandwidth measurement of its own, with its own disturbance.
void scaling(const json& r, Builder& out) {
  FigureKey key = traffic_key(r);
  std::vector<Figure> figures;
  for (const json& row : r.at("rows")) {
    key[kKeyCpuNode] = out.NodesOf(row.at("cpus"));
    key[kKeyCores] = text(row.at("cores"));
    const size_t first = out.figures.size();
    out.Add(key, "mbps", row.at("mbps"));
    std::vector<Figure> row_figures(out.figures.begin() + first, out.figures.end());
    out.figures.resize(first);
    if (row.contains("disturbance")) disturbance("bandwidth", row["disturbance"], row_figures);
    figures.insert(figures.end(), row_figures.begin(), row_figures.end());
  }
  out.figures.insert(out.figures.end(), figures.begin(), figures.end());
}

void interleave_sweep(const json& r, Builder& out) {
  FigureKey key = traffic_key(r);
  for (const json& row : r.at("rows")) {
    key[kKeyTarget] = "interleave:" + text(r.at("node_a")) + "*" + text(row.at("percent_a")) +
                      "+" + text(r.at("node_b")) + "*" + text(row.at("percent_b"));
    out.Add(key, "bandwidth_mbps", row.at("bandwidth_mbps"));
    out.Add(key, "latency_ns", row.at("latency_ns"));
  }
}

// The record's share of time lost, keyed like its first figure less the
// columns that tell its points apart (a sweep's sizes, a core-to-core
// record's pairs, a scaling run's core counts, an interleave sweep's ratios).
void disturbance(const std::string& kind, const json& d, std::vector<Figure>& figures) {
  if (d.value("disturbed", false))
    for (Figure& figure : figures) figure.disturbed = true;
  if (figures.empty() || !d.contains("lost_pct")) return;
  Figure lost = figures.front();
  const std::map<std::string, std::vector<KeyColumn>> per_point = {
      {"sweep", {kKeySize}},
      {"bandwidth_sweep", {kKeySize}},
      {"c2c", {kKeyCpus}},
      {"scaling", {kKeyCores, kKeyCpuNode}},
      {"interleave_sweep", {kKeyTarget}},
      {"loaded_latency", {kKeyDelay}}};
  const auto columns = per_point.find(kind);
  if (columns != per_point.end())
    for (KeyColumn column : columns->second) lost.key[column].clear();
  lost.name = "lost_pct";
  lost.value = d.at("lost_pct");
  lost.unit = "%";
  lost.lower_is_better = true;
  lost.headline = false;
  lost.repeat.reset();
  // The host's share, where it took one: a virtual machine's processors lose
  // time that no task of the guest explains.
  if (d.value("steal_cpu", -1) >= 0) {
    Figure steal = lost;
    steal.name = "steal_pct";
    steal.value = d.at("steal_pct");
    figures.push_back(std::move(lost));
    figures.push_back(std::move(steal));
    return;
  }
  figures.push_back(std::move(lost));
}

}  // namespace

std::vector<Figure> RecordFigures(const json& record, const json& topology) {
  Builder out(record, topology);
  const std::string kind = record.at("kind");
  if (kind == "latency") latency(record, out);
  if (kind == "bandwidth") bandwidth(record, out);
  if (kind == "protocol_analyzer") protocol_analyzer(record, out);
  if (kind == "loaded_latency") loaded_latency(record, out);
  if (kind == "sweep") sweep(record, out);
  if (kind == "bandwidth_sweep") bandwidth_sweep(record, out);
  if (kind == "c2c") c2c(record, out);
  if (kind == "scaling") scaling(record, out);
  if (kind == "interleave_sweep") interleave_sweep(record, out);
  if (record.contains("disturbance")) disturbance(kind, record.at("disturbance"), out.figures);
  return out.figures;
}

std::vector<Figure> MatrixFigures(const json& m) {
  Builder out(m, json());
  const bool ns = m.at("unit") == "ns";
  std::string figure = m.at("figure");
  for (const char* drop : {"average latency", "average bandwidth"}) {
    const size_t at = figure.find(drop);
    if (at != std::string::npos) figure.erase(at, std::string(drop).size());
  }
  // Words joined by "-".
  std::string mode, word;
  for (size_t i = 0; i <= figure.size(); ++i) {
    if (i < figure.size() && figure[i] != ' ') {
      word += figure[i];
    } else if (!word.empty()) {
      mode += (mode.empty() ? "" : "-") + word;
      word.clear();
    }
  }
  const json& cpu_nodes = m.at("cpu_nodes");
  const json& mem_nodes = m.at("mem_nodes");
  const json& cells = m.at("cells");
  for (size_t i = 0; i < cpu_nodes.size() && i < cells.size(); ++i)
    for (size_t j = 0; j < mem_nodes.size() && j < cells[i].size(); ++j) {
      FigureKey key;
      key[kKeyKind] = "matrix";
      key[kKeyTarget] = text(mem_nodes[j]);
      key[kKeyCpuNode] = text(cpu_nodes[i]);
      key[kKeyMode] = mode;
      out.Add(key, ns ? "average_ns" : "average_mbps", cells[i][j]);
    }
  return out.figures;
}

std::vector<Figure> RoundSummaries(const std::vector<Figure>& figures) {
  struct Taken {
    Figure first;
    std::vector<double> undisturbed, disturbed;
    std::set<std::string> sides;
  };
  std::vector<Taken> taken;
  std::map<std::pair<FigureKey, std::string>, size_t> index;
  for (const Figure& figure : figures) {
    if (figure.key[kKeyRound].empty()) continue;
    FigureKey key = figure.key;
    key[kKeyRound].clear();
    const auto found = index.emplace(std::make_pair(key, figure.name), taken.size());
    if (found.second) {
      taken.push_back({figure, {}, {}});
      taken.back().first.key = key;
    }
    Taken& t = taken[found.first->second];
    (figure.disturbed ? t.disturbed : t.undisturbed).push_back(figure.value);
    if (!figure.group_side.empty()) t.sides.insert(figure.group_side);
  }
  std::vector<Figure> summaries;
  for (Taken& t : taken) {
    Figure summary = std::move(t.first);
    // A round that lost time to other work reads slow; it speaks for the
    // machine only when no quiet round does.
    summary.disturbed = t.undisturbed.empty();
    const std::vector<double>& kept = summary.disturbed ? t.disturbed : t.undisturbed;
    summary.repeat = RepeatSummary{static_cast<int32_t>(kept.size()), SummarizeRounds(kept),
                                   static_cast<int32_t>(t.disturbed.size())};
    summary.value = summary.repeat->stats.median;
    summary.group_side.clear();
    summary.moved = t.sides.size() > 1;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::vector<Figure> SummaryFigures(const std::vector<Figure>& figures) {
  std::vector<Figure> out;
  for (const Figure& figure : figures)
    if (figure.key[kKeyRound].empty()) out.push_back(figure);
  return out;
}

const char* IntervalName(IntervalKind kind) {
  return kind == IntervalKind::kConfidence95 ? "95%" : "min-max";
}

json ToJson(const Figure& f) {
  json key = json::object();
  for (size_t c = 0; c < kKeyColumns; ++c) key[kKeyColumnNames[c]] = f.key[c];
  json out = {{"key", std::move(key)},
              {"figure", f.name},
              {"value", f.value},
              {"unit", f.unit},
              {"better", f.lower_is_better ? "lower" : "higher"},
              {"measurement", f.measurement}};
  if (f.repeat) {
    const RoundStats& s = f.repeat->stats;
    out["repeat"] = {{"rounds", f.repeat->rounds}, {"low", s.ci_low},
                     {"high", s.ci_high},          {"interval", IntervalName(f.repeat->interval())},
                     {"min", s.min},               {"max", s.max}};
    if (f.repeat->rounds_disturbed > 0) out["rounds_disturbed"] = f.repeat->rounds_disturbed;
  }
  if (f.disturbed) out["disturbed"] = true;
  if (f.moved) out["moved"] = true;
  return out;
}

Figure FigureFromJson(const json& entry) {
  Figure f;
  const json& key = entry.at("key");
  for (size_t c = 0; c < kKeyColumns; ++c) f.key[c] = key.value(kKeyColumnNames[c], "");
  f.name = entry.at("figure");
  f.value = entry.at("value");
  f.unit = entry.at("unit");
  f.lower_is_better = entry.at("better") == "lower";
  f.measurement = entry.value("measurement", "");
  f.disturbed = entry.value("disturbed", false);
  f.moved = entry.value("moved", false);
  if (entry.contains("repeat")) {
    const json& r = entry["repeat"];
    RepeatSummary summary;
    summary.rounds = r.at("rounds");
    summary.stats.median = f.value;
    summary.stats.ci_low = r.at("low");
    summary.stats.ci_high = r.at("high");
    summary.stats.min = r.at("min");
    summary.stats.max = r.at("max");
    summary.stats.full_coverage = r.at("interval") == "95%";
    summary.rounds_disturbed = entry.value("rounds_disturbed", 0);
    f.repeat = summary;
  }
  return f;
}

}  // namespace mivo
