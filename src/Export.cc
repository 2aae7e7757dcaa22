#include "Export.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace mivo {

using nlohmann::json;

const std::array<const char*, kExportColumns> kExportColumnNames = {
    "kind", "target", "cpu_node", "mix", "mode", "delay", "page_size", "width", "size",
    "cores", "cpus", "figure"};

namespace {

enum Column { kKind, kTarget, kCpuNode, kMix, kMode, kDelay, kPageSize, kWidth, kSize, kCores,
              kCpus, kFigure };

// A figure: 5114 rather than 5114.0, else the shortest text that reads back exactly.
std::string number_text(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<int64_t>(value));
  return json(value).dump();
}

// A key value as text: 400, not 400.0.
std::string text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return number_text(value.get<double>());
  return value.is_null() ? "" : value.dump();
}

std::string target_text(const json& target) {
  const std::string kind = target.at("kind");
  if (kind == "node") return text(target.at("node"));
  if (kind == "devdax" || kind == "pmem") return kind + ":" + target.at("path").get<std::string>();
  if (kind == "devmem") {
    char hex[32];
    snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(target.at("base_addr").get<int64_t>()));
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

std::string page_size(const json& r) {
  if (!r.contains("placement") || !r["placement"].contains("page_size")) return "";
  return r["placement"]["page_size"];
}

using Key = std::array<std::string, kExportColumns>;

class Rows {
 public:
  explicit Rows(const json& document) {
    if (document.contains("topology") && document["topology"].contains("nodes"))
      for (const json& node : document["topology"]["nodes"])
        for (const json& cpu : node.at("cpus")) node_of_[cpu.get<int64_t>()] = node.at("id");
  }
  void Add(Key key, const std::string& field, const json& value) {
    if (!value.is_number()) return;
    key[kFigure] = field;
    const bool ns = field.size() > 3 && field.compare(field.size() - 3, 3, "_ns") == 0;
    rows.push_back({key, value.get<double>(), ns ? "ns" : "MB/s"});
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
  std::vector<ExportFigure> rows;

 private:
  std::map<int64_t, int64_t> node_of_;
};

void add_record(const json& r, Rows& rows) {
  const std::string kind = r.at("kind");
  Key key;
  key[kKind] = kind;
  if (kind == "latency") {
    key[kTarget] = target_text(r.at("target"));
    key[kCpuNode] = text(r.at("cpu_node"));
    key[kMode] = chase_mode(r) + "-" + r.at("pattern").get<std::string>();
    key[kDelay] = r.contains("load_delay") ? text(r["load_delay"]) : "";
    key[kPageSize] = page_size(r);
    for (const char* field : {"average_ns", "median_ns", "p99_ns", "p999_ns"})
      rows.Add(key, field, r.at(field));
  } else if (kind == "bandwidth") {
    key[kTarget] = target_text(r.at("target"));
    key[kCpuNode] = rows.NodesOf(r.at("worker_cpus"));
    key[kMix] = mix_text(r.at("mix"));
    key[kMode] = r.at("partial").get<bool>() ? "partial" : "full";
    key[kPageSize] = page_size(r);
    key[kWidth] = text(r.at("width_bits"));
    rows.Add(key, "average_mbps", r.at("average_mbps"));
  } else if (kind == "loaded_latency") {
    key[kTarget] = target_text(r.at("target"));
    key[kCpuNode] = text(r.at("latency_node"));
    key[kMix] = mix_text(r.at("mix"));
    key[kMode] = r.at("partial").get<bool>() ? "partial" : "full";
    key[kPageSize] = page_size(r);
    key[kWidth] = text(r.at("width_bits"));
    rows.Add(key, "max_bandwidth_mbps", r.at("max_bandwidth_mbps"));
    for (const json& p : r.at("curve")) {
      Key point = key;
      point[kDelay] = text(p.at("delay"));
      rows.Add(point, "latency_ns", p.at("latency_ns"));
      rows.Add(point, "bandwidth_mbps", p.at("bandwidth_mbps"));
    }
  } else if (kind == "sweep") {
    key[kTarget] = target_text(r.at("target"));
    key[kCpuNode] = text(r.at("cpu_node"));
    key[kMode] = chase_mode(r);
    key[kPageSize] = text(r.at("page_size"));
    for (const json& p : r.at("points")) {
      key[kSize] = text(p.at("bytes"));
      rows.Add(key, "average_ns", p.at("average_ns"));
      rows.Add(key, "median_ns", p.at("median_ns"));
    }
  } else if (kind == "c2c") {
    for (const json& p : r.at("pairs")) {
      const int64_t a = p.at("cpus").at(0), b = p.at("cpus").at(1);
      key[kCpus] = std::to_string(std::min(a, b)) + "+" + std::to_string(std::max(a, b));
      rows.Add(key, "median_ns", p.at("median_ns"));
    }
  } else if (kind == "scaling") {
    key[kTarget] = target_text(r.at("target"));
    key[kMix] = mix_text(r.at("mix"));
    for (const json& row : r.at("rows")) {
      key[kCpuNode] = rows.NodesOf(row.at("cpus"));
      key[kCores] = text(row.at("cores"));
      rows.Add(key, "mbps", row.at("mbps"));
    }
  } else if (kind == "interleave_sweep") {
    key[kMix] = mix_text(r.at("mix"));
    for (const json& row : r.at("rows")) {
      key[kTarget] = "interleave:" + text(r.at("node_a")) + "*" + text(row.at("percent_a")) + "+" +
                     text(r.at("node_b")) + "*" + text(row.at("percent_b"));
      rows.Add(key, "bandwidth_mbps", row.at("bandwidth_mbps"));
      rows.Add(key, "latency_ns", row.at("latency_ns"));
    }
  }
}

void add_matrix(const json& m, Rows& rows) {
  const bool ns = m.at("unit") == "ns";
  std::string figure = m.at("figure");
  for (const char* drop : {"average latency", "average bandwidth"}) {
    const size_t at = figure.find(drop);
    if (at != std::string::npos) figure.erase(at, std::string(drop).size());
  }
  // Words joined by "-", as the compare tools name the mode.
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
      Key key;
      key[kKind] = "matrix";
      key[kTarget] = text(mem_nodes[j]);
      key[kCpuNode] = text(cpu_nodes[i]);
      key[kMode] = mode;
      rows.Add(key, ns ? "average_ns" : "average_mbps", cells[i][j]);
    }
}

std::string csv_field(const std::string& value) {
  if (value.find_first_of(",\"\n\r") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string label_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

std::vector<ExportFigure> ExportFigures(const json& document) {
  Rows rows(document);
  if (document.contains("measurements"))
    for (const json& record : document["measurements"]) add_record(record, rows);
  if (document.contains("matrices"))
    for (const json& matrix : document["matrices"]) add_matrix(matrix, rows);
  return rows.rows;
}

std::string CsvText(const std::vector<ExportFigure>& figures) {
  std::string out;
  for (const char* name : kExportColumnNames) out += std::string(name) + ",";
  out += "value,unit\n";
  for (const ExportFigure& figure : figures) {
    for (const std::string& column : figure.key) out += csv_field(column) + ",";
    out += number_text(figure.value) + "," + figure.unit + "\n";
  }
  return out;
}

std::string PrometheusText(const std::vector<ExportFigure>& figures) {
  const struct {
    const char* unit;
    const char* name;
    const char* help;
  } metrics[] = {
      {"ns", "mivo_latency_ns", "Memory latency measured by mivo, in nanoseconds."},
      {"MB/s", "mivo_bandwidth_mbps", "Memory bandwidth measured by mivo, in MB/s (10^6 bytes per second)."},
  };
  std::string out;
  // A series twice would make the whole file unreadable to a scraper: the first counts.
  std::set<std::string> series;
  for (const auto& metric : metrics) {
    bool any = false;
    for (const ExportFigure& figure : figures) {
      if (figure.unit != metric.unit) continue;
      if (!any)
        out += std::string("# HELP ") + metric.name + " " + metric.help + "\n# TYPE " +
               metric.name + " gauge\n";
      any = true;
      std::string labels;
      for (size_t c = 0; c < kExportColumns; ++c) {
        if (figure.key[c].empty()) continue;
        const std::string name = c == kTarget ? "node" : kExportColumnNames[c];
        labels += (labels.empty() ? "" : ",") + name + "=\"" + label_value(figure.key[c]) + "\"";
      }
      const std::string name = std::string(metric.name) + "{" + labels + "}";
      if (series.insert(name).second) out += name + " " + number_text(figure.value) + "\n";
    }
  }
  return out;
}

}  // namespace mivo
