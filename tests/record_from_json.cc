/*
 * Rebuilds the program's record structs from their JSON form and derives figures from them, so
 * that tests can start from a result document. RecordFromJson picks a builder by the shape or kind
 * of the object, and the builders share helpers for target, traffic mix, placement and
 * disturbance. Keys read with at() are required and throw when missing; those read with value()
 * fall back to the default given. FiguresOf adds the processor-to-node map and the round, and
 * DocumentFigures joins the figures of a whole document and appends the summaries over its rounds.
 */
#include "record_from_json.h"

#include "FigureList.h"

namespace mivo_test {

using nlohmann::json;
using namespace mivo;

namespace {

// Fills in just the fields that belong to the kind and leaves the rest at the struct's defaults. A
// kind not listed here is not refused; it gives a target with nothing but its index set.
MemoryTarget target_of(const json& j) {
  MemoryTarget t;
  t.index = j.value("index", 0);
  const std::string kind = j.at("kind");
  if (kind == "node") t.node = j.value("node", -1);
  if (kind == "system") t.follows_system = true;
  if (kind == "devdax" || kind == "pmem") {
    t.type = kind == "devdax" ? DEVDAX : PMEM;
    t.path = j.at("path");
  }
  if (kind == "devmem") {
    t.type = DEVMEM;
    t.base_addr = j.at("base_addr");
  }
  if (kind == "interleave")
    for (const json& w : j.at("weights")) t.interleave.push_back({w.at("node"), w.at("weight")});
  return t;
}

access_type_t pattern_of(const json& j) {
  const std::string name = j.at("pattern");
  // Checked first, because the last branch of the choice below would turn an unknown name into
  // NONE.
  if (name != "sequential" && name != "random" && name != "none")
    throw std::runtime_error("no chain " + name);
  return name == "sequential" ? SEQUENTIAL : name == "random" ? RANDOM : NONE;
}

std::optional<DisturbanceRecord> disturbance_of(const json& j) {
  // An absent key gives nullopt, which keeps "not recorded" apart from a recorded loss of 0. The
  // check also has to come before the [] lookups, which on a const json need the key to exist.
  if (!j.contains("disturbance")) return std::nullopt;
  DisturbanceRecord d;
  d.lost_pct = j["disturbance"].value("lost_pct", 0.0);
  d.disturbed = j["disturbance"].value("disturbed", false);
  d.steal_cpu = j["disturbance"].value("steal_cpu", -1);
  d.steal_pct = j["disturbance"].value("steal_pct", 0.0);
  return d;
}

// The placement's page size; a devdax or pmem target's placement has a path only.
std::optional<PlacementRecord> placement_of(const json& j) {
  if (!j.contains("placement")) return std::nullopt;
  PlacementRecord p;
  if (j["placement"].contains("path")) p.path = j["placement"]["path"];
  if (j["placement"].contains("page_size")) p.page_size = j["placement"]["page_size"];
  return p;
}

// Works for a record type with a mix member. partial and width_bits sit beside "mix" in the JSON,
// while delay sits inside it, though all three end up in the one struct.
template <class R>
void traffic_of(const json& j, R& r) {
  r.mix.read = j.at("mix").at("read");
  r.mix.write = j.at("mix").at("write");
  r.mix.non_temporal = j.at("mix").at("non_temporal");
  r.mix.delay = j.at("mix").value("delay", -1);
  r.mix.partial = j.value("partial", true);
  r.mix.width = j.value("width_bits", 128);
}

LatencyRecord latency_of(const json& j) {
  LatencyRecord r;
  r.target = target_of(j.at("target"));
  r.cpu_node = j.at("cpu_node");
  r.pattern = pattern_of(j);
  // A mode other than "delayed" counts as not delayed; it is not checked against a list.
  r.delayed = j.at("mode") == "delayed";
  r.delay_ns = j.value("delay_ns", 0);
  r.load_delay = j.value("load_delay", -1);
  r.stride_bytes = j.at("stride_bytes");
  r.buffer_bytes = j.at("buffer_bytes");
  r.average_ns = j.at("average_ns");
  r.median_ns = j.at("median_ns");
  r.p99_ns = j.at("p99_ns");
  r.p999_ns = j.at("p999_ns");
  r.counter_step_ns = j.value("counter_step_ns", 0.0);
  r.placement = placement_of(j);
  r.disturbance = disturbance_of(j);
  return r;
}

BandwidthRecord bandwidth_of(const json& j) {
  BandwidthRecord r;
  r.target = target_of(j.at("target"));
  traffic_of(j, r);
  r.worker_cpus = j.at("worker_cpus").get<std::vector<int32_t>>();
  r.average_mbps = j.at("average_mbps");
  r.placement = placement_of(j);
  r.disturbance = disturbance_of(j);
  return r;
}

LoadedLatencyRecord loaded_of(const json& j) {
  LoadedLatencyRecord r;
  r.target = target_of(j.at("target"));
  traffic_of(j, r);
  r.pattern = pattern_of(j);
  r.latency_node = j.at("latency_node");
  r.load_cpus = j.at("load_cpus").get<std::vector<int32_t>>();
  r.stride_bytes = j.at("stride_bytes");
  r.latency_buffer_bytes = j.at("latency_buffer_bytes");
  r.max_bandwidth_mbps = j.at("max_bandwidth_mbps");
  // The braces fill a curve point by position, so this order has to follow the member order in the
  // struct. Two fields swapped there would still compile and give wrong figures.
  for (const json& p : j.at("curve"))
    r.curve.push_back({p.at("delay"), p.at("bandwidth_mbps"), p.at("latency_ns"),
                       p.at("median_ns"), p.at("p99_ns"), p.at("p999_ns"),
                       p.at("overhead_ns")});
  r.placement = placement_of(j);
  r.disturbance = disturbance_of(j);
  return r;
}

SweepRecord sweep_of(const json& j) {
  SweepRecord r;
  r.target = target_of(j.at("target"));
  r.cpu_node = j.at("cpu_node");
  r.delayed = j.at("mode") == "delayed";
  r.delay_ns = j.value("delay_ns", 0);
  r.stride_bytes = j.at("stride_bytes");
  r.page_size = j.at("page_size");
  // Points are filled by member name here, so the order of the struct's members does not matter.
  for (const json& p : j.at("points")) {
    SweepPoint point;
    point.bytes = p.at("bytes");
    point.average_ns = p.at("average_ns");
    point.median_ns = p.at("median_ns");
    r.points.push_back(point);
  }
  r.counter_step_ns = j.value("counter_step_ns", 0.0);
  r.disturbance = disturbance_of(j);
  return r;
}

BandwidthSweepRecord bandwidth_sweep_of(const json& j) {
  BandwidthSweepRecord r;
  r.target = target_of(j.at("target"));
  traffic_of(j, r);
  r.page_size = j.at("page_size");
  r.cores = j.at("cores");
  r.worker_cpus = j.at("worker_cpus").get<std::vector<int32_t>>();
  // Filled by position like a curve point. The level is optional and is empty where the sweep
  // names none.
  for (const json& p : j.at("points"))
    r.points.push_back({p.at("bytes"), p.at("mbps"), p.at("mbps_per_core"), p.value("level", "")});
  r.disturbance = disturbance_of(j);
  return r;
}

C2cRecord c2c_of(const json& j) {
  C2cRecord r;
  // A missing mode reads as an empty string and so means no message.
  r.message = j.value("mode", "") == "message";
  r.counter_step_ns = j.value("counter_step_ns", 0.0);
  for (const json& p : j.at("pairs")) {
    C2cPair pair;
    pair.first_cpu = p.at("cpus").at(0);
    pair.second_cpu = p.at("cpus").at(1);
    pair.median_ns = p.at("median_ns");
    // Set only when the key is present, so a pair without it stays different from one recorded as
    // false.
    if (p.contains("near")) pair.near = p["near"].get<bool>();
    r.pairs.push_back(pair);
  }
  r.disturbance = disturbance_of(j);
  return r;
}

ScalingRecord scaling_of(const json& j) {
  ScalingRecord r;
  r.target = target_of(j.at("target"));
  traffic_of(j, r);
  r.page_size = j.at("page_size");
  // value() returns the type of its default, so the default is written as int64_t. A plain 0 would
  // make it an int, too small for a region of 4294967296 bytes.
  r.region_bytes = j.value("region_bytes", int64_t{0});
  for (const json& row : j.at("rows")) {
    ScalingRow s;
    s.cores = row.at("cores");
    s.cpus = row.at("cpus").get<std::vector<int32_t>>();
    s.mbps = row.at("mbps");
    // The disturbance is taken from the row, not from the record around it: each number of cores
    // has its own.
    s.disturbance = disturbance_of(row);
    r.rows.push_back(s);
  }
  return r;
}

InterleaveSweepRecord interleave_sweep_of(const json& j) {
  InterleaveSweepRecord r;
  // This record has two nodes in place of a target, so target_of is not called.
  r.node_a = j.at("node_a");
  r.node_b = j.at("node_b");
  traffic_of(j, r);
  r.page_size = j.at("page_size");
  r.region_bytes = j.value("region_bytes", int64_t{0});
  for (const json& row : j.at("rows"))
    r.rows.push_back({row.at("percent_a"), row.at("percent_b"), row.at("bandwidth_mbps"),
                      row.at("latency_ns")});
  return r;
}

ProtocolAnalyzerRecord protocol_analyzer_of(const json& j) {
  ProtocolAnalyzerRecord r;
  r.target = target_of(j.at("target"));
  traffic_of(j, r);
  r.worker_cpus = j.at("worker_cpus").get<std::vector<int32_t>>();
  // The sum is taken as stored and is not worked out again from the workers.
  r.sum_mbps = j.at("sum_mbps");
  return r;
}

MatrixRecord matrix_of(const json& j) {
  MatrixRecord r;
  r.kind = j.at("kind");
  r.figure = j.at("figure");
  r.unit = j.at("unit");
  r.cpu_nodes = j.at("cpu_nodes").get<std::vector<int32_t>>();
  r.mem_nodes = j.at("mem_nodes").get<std::vector<int32_t>>();
  for (const json& row : j.at("cells")) {
    // A row is added before its cells, so an empty row still keeps its place. A cell that is not a
    // number, such as null, becomes NaN, which keeps later cells under the right memory node.
    r.cells.emplace_back();
    for (const json& cell : row)
      r.cells.back().push_back(cell.is_number() ? cell.get<double>() : std::nan(""));
  }
  r.buffer_bytes = j.value("buffer_bytes", int64_t{0});
  r.stride_bytes = j.value("stride_bytes", 0);
  r.page_size = j.value("page_size", "");
  // A matrix may come without a mix, on which traffic_of would throw, so the mix is read here.
  // Keys and defaults are the same as there and have to be changed in both places.
  if (j.contains("mix")) {
    TrafficMix mix;
    mix.read = j.at("mix").at("read");
    mix.write = j.at("mix").at("write");
    mix.non_temporal = j.at("mix").at("non_temporal");
    mix.delay = j.at("mix").value("delay", -1);
    mix.partial = j.value("partial", true);
    mix.width = j.value("width_bits", 128);
    r.mix = mix;
  }
  return r;
}

}  // namespace

Record RecordFromJson(const json& j) {
  // Has to come before the kind is looked at: a matrix carries a kind of its own, which must not
  // lead to one of the builders below.
  if (j.contains("cells")) return matrix_of(j);
  const std::string kind = j.at("kind");
  if (kind == "latency") return latency_of(j);
  if (kind == "bandwidth") return bandwidth_of(j);
  if (kind == "loaded_latency") return loaded_of(j);
  if (kind == "sweep") return sweep_of(j);
  if (kind == "bandwidth_sweep") return bandwidth_sweep_of(j);
  if (kind == "c2c") return c2c_of(j);
  if (kind == "scaling") return scaling_of(j);
  if (kind == "interleave_sweep") return interleave_sweep_of(j);
  if (kind == "protocol_analyzer") return protocol_analyzer_of(j);
  throw std::runtime_error("no record kind " + kind);
}

// Turns the node list round into processor to node: node 0 with processors 0 and 1 and node 1 with
// processor 2 give 0:0, 1:0, 2:1. A topology that is null or has no nodes gives an empty map, and
// a processor listed twice keeps the later node.
std::map<int32_t, int32_t> NodesOf(const json& topology) {
  std::map<int32_t, int32_t> node_of;
  if (topology.is_object() && topology.contains("nodes"))
    for (const json& node : topology["nodes"])
      for (const json& cpu : node.at("cpus")) node_of[cpu.get<int32_t>()] = node.at("id");
  return node_of;
}

std::vector<Figure> FiguresOf(const json& record, const json& topology) {
  // A record without a round counts as round 0.
  return RecordFigures(RecordFromJson(record), NodesOf(topology), record.value("round", 0));
}

std::vector<Figure> DocumentFigures(const json& document) {
  std::vector<Figure> out;
  // Both "measurements" and "topology" must be in the document, while "matrices" may be missing
  // and then counts as empty.
  for (const json& record : document["measurements"]) {
    std::vector<Figure> more = FiguresOf(record, document["topology"]);
    out.insert(out.end(), more.begin(), more.end());
  }
  for (const json& matrix : document.value("matrices", json::array())) {
    std::vector<Figure> more = FiguresOf(matrix);
    out.insert(out.end(), more.begin(), more.end());
  }
  // Comes last so that the summaries cover measurements and matrices alike. They are gathered in a
  // vector of their own, so no summary is fed back into the summarising.
  std::vector<Figure> summaries = RoundSummaries(out);
  out.insert(out.end(), summaries.begin(), summaries.end());
  return out;
}

}  // namespace mivo_test
