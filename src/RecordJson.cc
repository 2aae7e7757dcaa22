// The document's form of every record kind, one function per kind.
#include "RecordJson.h"

#include <cmath>

#include "text_format.h"

namespace mivo {

using nlohmann::json;

namespace {

// A negative delay means the mix has none and the key stays out; a delay of 0 is a real setting
// and is written. The mix's partial flag and width are not part of this object: callers write them
// beside "mix" as "partial" and "width_bits", so a new record with a mix has to add those two
// itself.
json mix(const TrafficMix& mix) {
  json out = {{"read", mix.read}, {"write", mix.write}, {"non_temporal", mix.non_temporal}};
  if (mix.delay >= 0) out["delay"] = mix.delay;
  return out;
}

// The one form for a loaded-latency point, used for both the "points" and the "curve" array, so
// the two cannot drift apart in their keys. Every key is written for every point.
json point(const LoadedLatencyPoint& p) {
  return {{"delay", p.delay},          {"bandwidth_mbps", p.bw_avg}, {"latency_ns", p.lat_avg},
          {"median_ns", p.lat_median}, {"p99_ns", p.lat_qos99},      {"p999_ns", p.lat_qos999},
          {"overhead_ns", p.overhead}};
}

// Written only where a window was left out, so that a quiet run's document
// reads as before; a reader takes a missing count as 0.
void add_windows(json& out, int32_t dropped, int32_t repeated) {
  // One non-zero count is enough to write both keys: 0 dropped and 2 repeated gives
  // windows_dropped 0 and windows_repeated 2, so a reader finds either both or neither.
  if (dropped == 0 && repeated == 0) return;
  out["windows_dropped"] = dropped;
  out["windows_repeated"] = repeated;
}


}  // namespace

// Takes the finished object by value, adds one key and hands it back, so it can wrap the result of
// any ToJson. Without a placement the key is absent, not null.
json WithPlacement(json measurement,
                                 const std::optional<PlacementRecord>& placement) {
  if (placement) measurement["placement"] = ToJson(*placement);
  return measurement;
}

// The "kind" written here decides which further keys a reader can expect: weights, node, path or
// base_addr. Only "index" is common to all; a type that matches no case would leave with the index
// alone.
json ToJson(const MemoryTarget& target) {
  json out = {{"index", target.index}};
  switch (target.type) {
    case SYSMEM:
      // Interleaved memory is system memory too, so it has to be recognised before the plain
      // forms. The break inside this block leaves the switch; without it the kind would be
      // overwritten by "system" or "node" below.
      if (!target.interleave.empty()) {
        out["kind"] = "interleave";
        json weights = json::array();
        for (const InterleaveWeight& entry : target.interleave)
          weights.push_back({{"node", entry.node}, {"weight", entry.weight}});
        out["weights"] = std::move(weights);
        break;
      }
      // A target that follows the system's own policy is bound to no single node, so it gets no
      // "node" key at all.
      out["kind"] = target.follows_system ? "system" : "node";
      if (!target.follows_system) out["node"] = target.node;
      break;
    // Both kinds are named by a path and differ only in the kind's text, which is why they share a
    // case.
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

// Has two shapes. A placement with a path is written as that path alone, and none of the page
// figures appear; otherwise the sampled pages are broken down by node.
json ToJson(const PlacementRecord& p) {
  if (!p.path.empty()) return {{"path", p.path}};
  json nodes = json::array();
  // Percentages are of the sampled pages, not of the whole buffer: 256 of 1024 sampled pages give
  // 25. With nothing sampled the share is 0 instead of a division by zero.
  for (const auto& [node, pages] : p.node_pages)
    nodes.push_back({{"node", node},
                     {"pages", pages},
                     {"percent", p.sampled_pages > 0 ? pages * 100.0 / p.sampled_pages : 0.0}});
  // The share on the intended node means something only if the pages were queried and there is
  // such a node. If either fails it is written as null, so that it cannot be read as a measured 0
  // percent. Node 0 is a valid intention; only a negative number stands for none.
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
  // Only interleaved buffers carry this key. The loop's "share" hides the flag of the same name
  // above, which has already been used by then.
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

json ToJson(const LatencyRecord& r) {
  json histogram = json::array();
  // Each row becomes a two-element array, not an object with keys, and the rows keep the order
  // they have in the record.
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
  // The optional keys follow here, each with its own mark for "not there". The delay belongs to
  // the delayed mode only, so a burst record has no "delay_ns".
  if (r.delayed) out["delay_ns"] = r.delay_ns;
  // Only -1 means that no load delay applies; 0 is a valid delay and is written.
  if (r.load_delay != -1) out["load_delay"] = r.load_delay;
  if (r.counter_step_ns > 0) out["counter_step_ns"] = r.counter_step_ns;
  // The measured average is set against the firmware's read latency. When that figure is not
  // stated, the called form leaves out the deviation but still writes the rest.
  if (r.firmware) out["firmware"] = ToJson(*r.firmware, r.average_ns, r.firmware->read_latency_ns);
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

// Both the single samples and their average, maximum and minimum are written as the record holds
// them; nothing is recomputed here, so they agree only as far as the record does.
json ToJson(const BandwidthRecord& r) {
  json out = {{"kind", "bandwidth"},
          {"target", ToJson(r.target)},
          {"mix", mix(r.mix)},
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
  // The deviation is taken from the average, not from the maximum, and against the stated read
  // bandwidth.
  if (r.firmware)
    out["firmware"] = ToJson(*r.firmware, r.average_mbps, r.firmware->read_bandwidth_mbps);
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

// This kind has no optional keys: the object has the same shape for every run. The cycle count
// sits in the mix but is written at the top level, beside the width.
json ToJson(const ProtocolAnalyzerRecord& r) {
  return {{"kind", "protocol_analyzer"},
          {"target", ToJson(r.target)},
          {"mix", mix(r.mix)},
          {"partial", r.mix.partial},
          {"width_bits", r.mix.width},
          {"cycles", r.mix.n_cycle},
          {"region_bytes", r.region_bytes},
          {"worker_cpus", r.worker_cpus},
          {"worker_mbps", r.worker_mbps},
          {"sum_mbps", r.sum_mbps}};
}

json ToJson(const LoadedLatencyRecord& r) {
  // Points and curve are separate lists in the record and stay separate here; either may be empty
  // and is then an empty array, not a missing key.
  json points = json::array();
  for (const mivo::LoadedLatencyPoint& p : r.points) points.push_back(point(p));
  json curve = json::array();
  for (const mivo::LoadedLatencyPoint& p : r.curve) curve.push_back(point(p));
  // "without_load" is derived from the list of load processors, so it is true exactly when
  // "load_cpus" is empty.
  json out = {{"kind", "loaded_latency"},
          {"target", ToJson(r.target)},
          {"pattern", PatternName(r.pattern)},
          {"latency_cpu", r.latency_cpu},
          {"latency_node", r.latency_node},
          {"main_cpu", r.main_cpu},
          {"load_cpus", r.load_cpus},
          {"without_load", r.load_cpus.empty()},
          {"mix", mix(r.mix)},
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

json ToJson(const FirmwareFigures& figures) {
  json out = {{"mem_node", figures.mem_node},
              {"access_class", figures.access_class},
              {"initiators", figures.initiators}};
  // Pairs each key with its figure so that the test for a missing value is written once; a new
  // firmware figure needs only another row here.
  const std::pair<const char*, int64_t> stated[] = {
      {"read_latency_ns", figures.read_latency_ns},
      {"write_latency_ns", figures.write_latency_ns},
      {"read_bandwidth_mbps", figures.read_bandwidth_mbps},
      {"write_bandwidth_mbps", figures.write_bandwidth_mbps}};
  for (const auto& figure : stated) {
    // Negative means that the firmware does not state the figure, and its key is left out. A
    // stated 0 is kept.
    if (figure.second >= 0) out[figure.first] = figure.second;
  }
  return out;
}

// The firmware object plus how far a measurement lies from one stated figure, which the caller
// picks to match what it measured. This test is stricter than the one for writing a figure: a
// stated 0 appears in the object but yields no "deviation_percent".
json ToJson(const FirmwareFigures& figures, double measured, int64_t stated) {
  json out = ToJson(figures);
  if (stated > 0) out["deviation_percent"] = Deviation(measured, stated);
  return out;
}

// The record names its own "kind", unlike the other measurements, whose kind is fixed in their
// function. Cells without a value become null instead of being skipped, so a column's position in
// a row still matches the list of memory nodes.
json ToJson(const MatrixRecord& r) {
  json cells = json::array(), firmware = json::array();
  for (const auto& row : r.cells) {
    json values = json::array();
    // JSON has no NaN, so a cell that holds one is turned into null here.
    for (double value : row) values.push_back(std::isnan(value) ? json(nullptr) : json(value));
    cells.push_back(std::move(values));
  }
  for (const auto& row : r.firmware) {
    json values = json::array();
    // A firmware value of 0 or less counts as unknown and becomes null, while the object form of
    // the firmware figures still writes a 0.
    for (int64_t value : row) values.push_back(value > 0 ? json(value) : json(nullptr));
    firmware.push_back(std::move(values));
  }
  json out = {{"kind", r.kind},           {"figure", r.figure},       {"unit", r.unit},
              {"cpu_nodes", r.cpu_nodes}, {"mem_nodes", r.mem_nodes}, {"cells", std::move(cells)},
              {"firmware", std::move(firmware)}, {"buffer_bytes", r.buffer_bytes},
              {"page_size", r.page_size}};
  if (r.stride_bytes > 0) out["stride_bytes"] = r.stride_bytes;
  // The mix and its two companion keys come and go together; a matrix without a mix has none of
  // the three.
  if (r.mix) {
    out["mix"] = mix(*r.mix);
    out["partial"] = r.mix->partial;
    out["width_bits"] = r.mix->width;
  }
  return out;
}

json ToJson(const SweepRecord& r) {
  json levels = json::array(), points = json::array();
  // A negative size marks a level without a known bound and is written as null; the level itself
  // stays in the list with its name.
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
  // "levels_from" tells a reader whether the level bounds were read from sysfs or taken from the
  // measured curve. "counter_step_ns" is written even when it is 0 here, whereas a latency record
  // leaves it out.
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

json ToJson(const ScalingRecord& r) {
  json rows = json::array();
  // Window counts and disturbance belong to each row, as each core count is a measurement of its
  // own; the record as a whole has neither.
  for (const ScalingRow& row : r.rows) {
    json out = {{"cores", row.cores}, {"cpus", row.cpus}, {"mbps", row.mbps}};
    add_windows(out, row.windows_dropped, row.windows_repeated);
    // The row is moved into the array here, so anything added later has to go through rows.back().
    // Written to the moved-from object, the disturbance would not reach the document.
    rows.push_back(std::move(out));
    if (row.disturbance) rows.back()["disturbance"] = ToJson(*row.disturbance);
  }
  json out = {{"kind", "scaling"},
              {"target", ToJson(r.target)},
              {"mix", mix(r.mix)},
              {"partial", r.mix.partial},
              {"width_bits", r.mix.width},
              {"page_size", r.page_size},
              {"rows", std::move(rows)},
              {"saturation_cores", r.saturation_cores}};
  // A region size of 0 leaves the key out, so a reader must not count on it.
  if (r.region_bytes > 0) out["region_bytes"] = r.region_bytes;
  return out;
}

json ToJson(const InterleaveSweepRecord& r) {
  json rows = json::array();
  for (const InterleaveSweepRow& row : r.rows)
    rows.push_back({{"percent_a", row.percent_a},
                    {"percent_b", row.percent_b},
                    {"bandwidth_mbps", row.bandwidth_mbps},
                    {"latency_ns", row.latency_ns}});
  // A kernel weight of 0 or less means that none is known and becomes null; a weight of 3 stays 3.
  // Both keys, "a" and "b", are present either way.
  auto weight = [](int32_t w) { return w > 0 ? json(w) : json(nullptr); };
  // "best_row" is an index into "rows" counted from 0, so the order of the rows must be kept; a
  // negative index means no best row and becomes null.
  json out = {{"kind", "interleave_sweep"},
          {"node_a", r.node_a},
          {"node_b", r.node_b},
          {"mix", mix(r.mix)},
          {"partial", r.mix.partial},
          {"width_bits", r.mix.width},
          {"page_size", r.page_size},
          {"rows", std::move(rows)},
          {"best_row", r.best_row >= 0 ? json(r.best_row) : json(nullptr)},
          {"kernel_weights", {{"a", weight(r.kernel_weight_a)}, {"b", weight(r.kernel_weight_b)}}}};
  if (r.latency_buffer_bytes > 0) out["latency_buffer_bytes"] = r.latency_buffer_bytes;
  if (r.region_bytes > 0) out["region_bytes"] = r.region_bytes;
  return out;
}

json ToJson(const C2cRecord& r) {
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
    // The two processors of a pair form an array in the order first, second, and match the "cpu"
    // numbers in "processors", not positions in that list.
    pairs.push_back({{"cpus", {p.first_cpu, p.second_cpu}},
                     {"samples", p.samples},
                     {"median_ns", p.median_ns},
                     {"p99_ns", p.p99_ns},
                     {"relation", RelationName(p.relation)}});
    // Tests whether a value is present, not what it is; a pair without one has no "near" key.
    if (p.near) pairs.back()["near"] = *p.near;
  }
  const MeasuredGroups& m = r.measured;
  // The gap is a [low, high] pair only if groups were found, and null otherwise; the remaining
  // keys are written in both cases, so a reader should look at "found" first.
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
  if (r.counter_step_ns > 0) out["counter_step_ns"] = r.counter_step_ns;
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

// Carries no "kind", since it is nested under "disturbance" in a measurement or in one of its
// rows. The percentages and the "disturbed" verdict are copied as they stand, not worked out here.
json ToJson(const DisturbanceRecord& d) {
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

json ToJson(const BandwidthSweepRecord& r) {
  json levels = json::array(), points = json::array();
  for (const HierarchyLevel& level : r.levels)
    levels.push_back({{"name", level.name},
                      {"bytes", level.bytes < 0 ? json(nullptr) : json(level.bytes)}});
  // The total and the per-core bandwidth are both written from the record, so a reader need not
  // divide by "cores".
  for (const BandwidthSweepPoint& p : r.points)
    points.push_back({{"bytes", p.bytes},
                      {"mbps", p.mbps},
                      {"mbps_per_core", p.mbps_per_core},
                      {"level", p.level}});
  json out = {{"kind", "bandwidth_sweep"},
              {"target", ToJson(r.target)},
              {"mix", mix(r.mix)},
              {"partial", r.mix.partial},
              {"width_bits", r.mix.width},
              {"page_size", r.page_size},
              {"cores", r.cores},
              {"main_cpu", r.main_cpu},
              {"worker_cpus", r.worker_cpus},
              {"point_seconds", r.point_seconds},
              {"levels_from", r.levels_from_sysfs ? "sysfs" : "curve"},
              {"levels", std::move(levels)},
              {"points", std::move(points)},
              {"curve_steps", r.curve_steps}};
  // Follows the rule of add_windows: one count above 0 brings in both keys, and a change to either
  // place has to be made in the other.
  if (r.windows_dropped > 0 || r.windows_repeated > 0) {
    out["windows_dropped"] = r.windows_dropped;
    out["windows_repeated"] = r.windows_repeated;
  }
  if (r.disturbance) out["disturbance"] = ToJson(*r.disturbance);
  return out;
}

// Picks the form by the record's kind. The three named lambdas win over the generic one for their
// exact types; every other kind falls through to it and is written without a placement. A new kind
// with a placement therefore needs a lambda of its own, or the placement is dropped without any
// compile error, while a kind with no matching ToJson does not compile.
json RecordJson(const Record& record) {
  // The measurements with buffers of mivo's own carry where they lie.
  return std::visit(
      Overloaded{
          [](const LatencyRecord& r) { return WithPlacement(ToJson(r), r.placement); },
          [](const BandwidthRecord& r) { return WithPlacement(ToJson(r), r.placement); },
          [](const LoadedLatencyRecord& r) { return WithPlacement(ToJson(r), r.placement); },
          [](const auto& r) { return ToJson(r); },
      },
      record);
}

}  // namespace mivo
