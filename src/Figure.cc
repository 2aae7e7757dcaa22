/*
 * Collects a record's measured values as rows that share a key layout, a round and a heading. The
 * heading is set first, then figures are added, and Lost comes last because it marks and copies
 * figures already in the list.
 */
#include "Figure.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

namespace mivo {

// Indexed by KeyColumn, so the order must match that enum; CsvText prints these names as its
// header.
const std::array<const char*, kKeyColumns> kKeyColumnNames = {
    "kind", "target", "cpu_node", "mode",  "pattern", "delay", "mix",  "width",
    "lines", "page_size", "size", "stride", "cores", "cpus", "round"};

std::string KeyNumber(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<int64_t>(value));
  return nlohmann::json(value).dump();
}

// The map is held by reference and must outlive the sink.
FigureSink::FigureSink(const std::map<int32_t, int32_t>& node_of, int32_t round)
    : node_of_(node_of), round_(round > 0 ? std::to_string(round) : "") {}

void FigureSink::Add(FigureKey key, const char* name, double value, const char* unit,
                     Better better, bool headline) {
  // Overwrites whatever round the caller put in the key.
  key[kKeyRound] = round_;
  Figure figure;
  figure.key = std::move(key);
  figure.name = name;
  figure.value = value;
  figure.unit = unit;
  figure.lower_is_better = better == Better::kLower;
  figure.headline = headline;
  figure.measurement = measurement_;
  figures.push_back(std::move(figure));
}

void FigureSink::AddPercentile(FigureKey key, const char* name, double value,
                               double resolution_ns, bool headline) {
  Add(std::move(key), name, value, "ns", Better::kLower, headline);
  figures.back().resolution_ns = resolution_ns > 0 ? resolution_ns : 0;
}

void FigureSink::Lost(const std::optional<DisturbanceRecord>& disturbance,
                      const std::vector<KeyColumn>& point_columns, size_t first) {
  if (!disturbance || first >= figures.size()) return;
  if (disturbance->disturbed)
    for (size_t i = first; i < figures.size(); ++i) figures[i].disturbed = true;
  // Copied after the marking above, so the lost_pct row of a disturbed record is marked disturbed
  // too.
  Figure lost = figures[first];
  for (KeyColumn column : point_columns) lost.key[column].clear();
  lost.name = "lost_pct";
  lost.value = disturbance->lost_pct;
  lost.unit = "%";
  lost.lower_is_better = true;
  lost.headline = false;
  lost.resolution_ns = 0;
  lost.repeat.reset();
  // The host's share, where it took one: a virtual machine's processors lose
  // time that no task of the guest explains.
  std::optional<Figure> steal;
  if (disturbance->steal_cpu >= 0) {
    // Taken before `lost` is moved into the list, which would leave nothing to copy.
    steal = lost;
    steal->name = "steal_pct";
    steal->value = disturbance->steal_pct;
  }
  figures.push_back(std::move(lost));
  if (steal) figures.push_back(std::move(*steal));
}

std::string FigureSink::NodesOf(const std::vector<int32_t>& cpus) const {
  // The set drops duplicates and sorts by number, giving "2+10" and not "10+2"; processors missing
  // from the map are skipped.
  std::set<int32_t> nodes;
  for (int32_t cpu : cpus)
    if (node_of_.count(cpu)) nodes.insert(node_of_.at(cpu));
  std::string out;
  for (int32_t node : nodes) out += (out.empty() ? "" : "+") + std::to_string(node);
  return out;
}

}  // namespace mivo
