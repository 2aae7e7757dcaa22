// The figures of each record kind, in the order of Result.h.
#include "Result.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text_format.h"

namespace mivo {

namespace {

// "latency of memory #0 (burst, random)": what a record's figures belong to.
std::string heading(const std::string& kind, const MemoryTarget* target,
                    const std::vector<std::string>& details) {
  // Without a target the "of memory" part drops out, and without details the parentheses do: a
  // null target and one detail give "interleave sweep (read 2 : write 1)".
  std::string out = kind;
  if (target != nullptr) out += " of memory #" + std::to_string(target->index);
  std::string joined;
  for (const std::string& detail : details) joined += (joined.empty() ? "" : ", ") + detail;
  return joined.empty() ? out : out + " (" + joined + ")";
}

std::string mix_words(const TrafficMix& mix) {
  return "read " + std::to_string(mix.read) + " : write " + std::to_string(mix.write) +
         (mix.non_temporal ? " non-temporal" : "");
}

// "Bandwidth of memory #0 (read 1 : write 0) on processors 2-5": how a
// warning names a measurement of load traffic.
std::string traffic_name(const std::string& kind, const MemoryTarget& target,
                         const TrafficMix& mix, const std::vector<int32_t>& cpus) {
  // One processor reads "on processor 3", several "on processors 2-5".
  return kind + " of memory #" + std::to_string(target.index) + " (" + mix_words(mix) +
         ") on processor" + (cpus.size() == 1 ? " " : "s ") + CpuRanges(cpus);
}

// The delay is part of the mode, so chases delayed by 100 ns and by 200 ns get different keys,
// "delayed-100ns" and "delayed-200ns". A burst ignores delay_ns.
std::string chase_mode(bool delayed, int32_t delay_ns) {
  return delayed ? "delayed-" + std::to_string(delay_ns) + "ns" : "burst";
}

// The page size of a record's buffers; "" where no placement was taken (a
// devdax or pmem target has no page size of mivo's choosing).
std::string placed_page_size(const std::optional<PlacementRecord>& placement) {
  // Both conditions must hold: a placement exists, and it has no path. Otherwise the page-size
  // column stays empty.
  return placement && placement->path.empty() ? placement->page_size : "";
}

// The settings every load-traffic record shares.
FigureKey traffic_key(const char* kind, const MemoryTarget* target, const TrafficMix& mix,
                      const std::string& page_size) {
  // Sets only what follows from the mix, the target and the page size; callers add processors,
  // cores and buffer sizes themselves. A mix of 2 reads to 1 non-temporal write becomes "2:1n". A
  // negative delay leaves its column untouched, while 0 is written as "0".
  FigureKey key;
  key[kKeyKind] = kind;
  if (target != nullptr) key[kKeyTarget] = TargetKey(*target);
  key[kKeyMix] =
      std::to_string(mix.read) + ":" + std::to_string(mix.write) + (mix.non_temporal ? "n" : "");
  key[kKeyWidth] = std::to_string(mix.width);
  key[kKeyLines] = mix.partial ? "partial" : "full";
  key[kKeyPageSize] = page_size;
  // -D throttles every worker: a bandwidth at delay 100 is another figure.
  if (mix.delay >= 0) key[kKeyDelay] = std::to_string(mix.delay);
  return key;
}

// The direction in which a figure improves: times are added with kLower, bandwidths with kHigher.
constexpr Better kLower = Better::kLower;
constexpr Better kHigher = Better::kHigher;

}  // namespace

// Gives a target its identity within a figure's key. The text depends on the target's type,
// because each type is identified by a different field: weights or node, path, or base address.
// Changing a form here would stop new keys from equalling those built before.
std::string TargetKey(const MemoryTarget& target) {
  switch (target.type) {
    case SYSMEM:
      if (!target.interleave.empty()) {
        std::string out = "interleave:";
        // Nodes 0 and 1 with weights 3 and 1 give "interleave:0*3+1*1". The text ends in ":" only
        // before the first entry, which is how the loop knows to leave out the "+". Entries keep
        // their given order, so the same weights in another order make another key.
        for (const InterleaveWeight& w : target.interleave)
          out += (out.back() == ':' ? "" : "+") + std::to_string(w.node) + "*" +
                 std::to_string(w.weight);
        return out;
      }
      // A target that follows the system has no fixed node to name, so the word "system" takes the
      // number's place.
      return target.follows_system ? "system" : std::to_string(target.node);
    case DEVDAX:
      return "devdax:" + target.path;
    case PMEM:
      return "pmem:" + target.path;
    case DEVMEM: {
      // The longest text is "0x", 16 digits and the terminator, 19 characters in all, so the
      // buffer cannot truncate it.
      char hex[32];
      snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(target.base_addr));
      return "devmem:" + std::string(hex);
    }
  }
  // Reached only for a type outside the enumerators handled above.
  return "";
}

const char* PatternName(access_type_t pattern) {
  switch (pattern) {
    case SEQUENTIAL:
      return "sequential";
    case RANDOM:
      return "random";
    default:
      return "none";
  }
}

// All four figures of a latency record share one key and differ only by name. The percentiles also
// carry the counter's step, as they are read from single timings, whereas the average is added
// without it.
void AddFigures(const LatencyRecord& r, FigureSink& out) {
  out.Heading(heading("latency", &r.target,
                      {r.delayed ? "delayed" : "burst", PatternName(r.pattern)}));
  FigureKey key;
  key[kKeyKind] = "latency";
  key[kKeyTarget] = TargetKey(r.target);
  key[kKeyCpuNode] = std::to_string(r.cpu_node);
  key[kKeyMode] = chase_mode(r.delayed, r.delay_ns);
  key[kKeyPattern] = PatternName(r.pattern);
  // -1 means that no load ran beside the chase and leaves the column empty; a load at delay 0
  // gives "0", so the two do not share a key.
  key[kKeyDelay] = r.load_delay != -1 ? std::to_string(r.load_delay) : "";
  key[kKeyPageSize] = placed_page_size(r.placement);
  key[kKeySize] = std::to_string(r.buffer_bytes);
  key[kKeyStride] = std::to_string(r.stride_bytes);
  out.Add(key, "average_ns", r.average_ns, "ns", kLower, true);
  out.AddPercentile(key, "median_ns", r.median_ns, r.counter_step_ns, true);
  out.AddPercentile(key, "p99_ns", r.p99_ns, r.counter_step_ns, true);
  out.AddPercentile(key, "p999_ns", r.p999_ns, r.counter_step_ns, true);
  // The column list names what varies between a record's figures. Here it is empty, since all
  // share one key; the curves and sweeps below pass their varying column.
  out.Lost(r.disturbance, {});
}

// The last field says which way a disturbance pushes the figures: "high" for times, "low" for
// bandwidths, and both in words for loaded latency.
std::vector<DisturbanceNote> Disturbances(const LatencyRecord& r) {
  return {{"Latency of memory #" + std::to_string(r.target.index) + " (" +
               (r.delayed ? "delayed" : "burst") + ", " +
               (r.pattern == SEQUENTIAL ? "sequential" : "random") + ")",
           r.disturbance, "high"}};
}

// A latency is measured from one node, so the processor list stays empty. The bandwidth overload
// does the reverse: it passes -1 as node and lists its workers. The flag is true for latency and
// false for bandwidth, and tells what unit the last value has.
StatedPath FirmwarePath(const LatencyRecord& r) {
  return {r.cpu_node, {}, r.target.node, true, r.average_ns};
}

void AddFigures(const BandwidthRecord& r, FigureSink& out) {
  out.Heading(heading("bandwidth", &r.target, {mix_words(r.mix)}));
  FigureKey key = traffic_key("bandwidth", &r.target, r.mix, placed_page_size(r.placement));
  // The record lists processors, not nodes, so the sink derives the node column from them.
  key[kKeyCpuNode] = out.NodesOf(r.worker_cpus);
  key[kKeyCores] = std::to_string(r.worker_cpus.size());
  // A region -m sets moves the figure (a cache-sized one reads the cache); a
  // region sized from the free memory follows the machine and pairs across hosts.
  if (r.region_given) key[kKeySize] = std::to_string(r.region_bytes);
  out.Add(key, "average_mbps", r.average_mbps, "MB/s", kHigher, true);
  out.Lost(r.disturbance, {});
}

std::vector<DisturbanceNote> Disturbances(const BandwidthRecord& r) {
  return {{traffic_name("Bandwidth", r.target, r.mix, r.worker_cpus), r.disturbance, "low"}};
}

StatedPath FirmwarePath(const BandwidthRecord& r) {
  return {-1, r.worker_cpus, r.target.node, false, r.average_mbps};
}

void AddFigures(const LoadedLatencyRecord& r, FigureSink& out) {
  out.Heading(heading("loaded latency", &r.target,
                      {PatternName(r.pattern), mix_words(r.mix)}));
  FigureKey key = traffic_key("loaded_latency", &r.target, r.mix, placed_page_size(r.placement));
  // traffic_key may have filled in the mix's own delay. It must be cleared before the maximum
  // bandwidth is added, as that figure belongs to the whole curve and not to one delay.
  key[kKeyDelay].clear();  // each point of the curve names its own
  key[kKeyCpuNode] = std::to_string(r.latency_node);
  key[kKeyPattern] = PatternName(r.pattern);
  key[kKeySize] = std::to_string(r.latency_buffer_bytes);
  key[kKeyStride] = std::to_string(r.stride_bytes);
  key[kKeyCores] = std::to_string(r.load_cpus.size());
  out.Add(key, "max_bandwidth_mbps", r.max_bandwidth_mbps, "MB/s", kHigher, true);
  for (const LoadedLatencyPoint& p : r.curve) {
    // Each point works on a copy, so its delay does not leak into the shared key. Latency and
    // bandwidth of a point share that key and are told apart by name.
    FigureKey point = key;
    point[kKeyDelay] = KeyNumber(p.delay);
    out.Add(point, "latency_ns", p.lat_avg, "ns", kLower);
    out.Add(point, "bandwidth_mbps", p.bw_avg, "MB/s", kHigher);
  }
  out.Lost(r.disturbance, {kKeyDelay});
}

std::vector<DisturbanceNote> Disturbances(const LoadedLatencyRecord& r) {
  return {{"Loaded latency of memory #" + std::to_string(r.target.index), r.disturbance,
           "high and the bandwidths low"}};
}

void AddFigures(const MatrixRecord& r, FigureSink& out) {
  out.Heading(r.kind);
  // The mode is what remains of the figure's description once the measured quantity is removed:
  // "burst random average latency" becomes "burst-random". The quantity itself is carried by the
  // figure's name and unit below.
  std::string figure = r.figure;
  for (const char* drop : {"average latency", "average bandwidth"}) {
    const size_t at = figure.find(drop);
    if (at != std::string::npos) figure.erase(at, std::string(drop).size());
  }
  // Words joined by "-".
  std::string mode, word;
  // The loop runs one step past the end so that the last word is flushed as well. Runs of spaces,
  // such as those the erase leaves behind, add no empty words.
  for (size_t i = 0; i <= figure.size(); ++i) {
    if (i < figure.size() && figure[i] != ' ') {
      word += figure[i];
    } else if (!word.empty()) {
      mode += (mode.empty() ? "" : "-") + word;
      word.clear();
    }
  }
  // The unit alone decides the kind: "ns" makes every cell a latency, and anything else is taken
  // as MB/s.
  const bool ns = r.unit == "ns";
  // Both loops stop at the shorter of labels and cells, so a short or ragged matrix is read only
  // as far as it goes. Rows are processor nodes and columns memory nodes.
  for (size_t i = 0; i < r.cpu_nodes.size() && i < r.cells.size(); ++i)
    for (size_t j = 0; j < r.mem_nodes.size() && j < r.cells[i].size(); ++j) {
      if (std::isnan(r.cells[i][j])) continue;  // nothing measured there
      FigureKey key;
      key[kKeyKind] = "matrix";
      key[kKeyTarget] = std::to_string(r.mem_nodes[j]);
      key[kKeyCpuNode] = std::to_string(r.cpu_nodes[i]);
      key[kKeyMode] = mode;
      // Documents of older runs name no settings; their cells keep the old key.
      key[kKeyPageSize] = r.page_size;
      // Zero means the size is not known, and the column then stays empty instead of saying "0".
      // The stride follows the same rule.
      if (r.buffer_bytes > 0) key[kKeySize] = std::to_string(r.buffer_bytes);
      if (r.stride_bytes > 0) key[kKeyStride] = std::to_string(r.stride_bytes);
      if (r.mix) {
        // Only the four traffic columns are taken from this helper key; its kind and empty target
        // are dropped, so the cell's own target stays in place.
        const FigureKey traffic = traffic_key("matrix", nullptr, *r.mix, r.page_size);
        for (int column : {kKeyDelay, kKeyMix, kKeyWidth, kKeyLines}) key[column] = traffic[column];
      }
      if (ns)
        out.Add(key, "average_ns", r.cells[i][j], "ns", kLower);
      else
        out.Add(key, "average_mbps", r.cells[i][j], "MB/s", kHigher);
    }
}

void AddFigures(const SweepRecord& r, FigureSink& out) {
  out.Heading(heading("sweep", &r.target, {r.delayed ? "delayed" : "burst"}));
  FigureKey key;
  key[kKeyKind] = "sweep";
  key[kKeyTarget] = TargetKey(r.target);
  key[kKeyCpuNode] = std::to_string(r.cpu_node);
  key[kKeyMode] = chase_mode(r.delayed, r.delay_ns);
  key[kKeyPageSize] = r.page_size;
  key[kKeyStride] = std::to_string(r.stride_bytes);
  // One key serves all points, with the size overwritten each time; it must be set before the two
  // figures of that point are added.
  for (const SweepPoint& p : r.points) {
    key[kKeySize] = std::to_string(p.bytes);
    out.Add(key, "average_ns", p.average_ns, "ns", kLower);
    out.AddPercentile(key, "median_ns", p.median_ns, r.counter_step_ns);
  }
  out.Lost(r.disturbance, {kKeySize});
}

std::vector<DisturbanceNote> Disturbances(const SweepRecord& r) {
  return {{"Latency sweep of memory #" + std::to_string(r.target.index) + " (" +
               (r.delayed ? "delayed" : "burst") + ")",
           r.disturbance, "high"}};
}

// Each row is a bandwidth measurement of its own, with its own disturbance.
void AddFigures(const ScalingRecord& r, FigureSink& out) {
  out.Heading(heading("scaling", &r.target, {mix_words(r.mix)}));
  FigureKey key = traffic_key("scaling", &r.target, r.mix, r.page_size);
  if (r.region_bytes > 0) key[kKeySize] = std::to_string(r.region_bytes);
  for (const ScalingRow& row : r.rows) {
    key[kKeyCpuNode] = out.NodesOf(row.cpus);
    key[kKeyCores] = std::to_string(row.cores);
    // Taken before the row's figure is added, so it is the index of that figure. Passing it to
    // Lost keeps this row's disturbance off the rows added earlier.
    const size_t first = out.figures.size();
    out.Add(key, "mbps", row.mbps, "MB/s", kHigher);
    out.Lost(row.disturbance, {}, first);
  }
}

void AddFigures(const InterleaveSweepRecord& r, FigureSink& out) {
  out.Heading(heading("interleave sweep", nullptr, {mix_words(r.mix)}));
  FigureKey key = traffic_key("interleave_sweep", nullptr, r.mix, r.page_size);
  for (const InterleaveSweepRow& row : r.rows) {
    // This is the form TargetKey gives an interleaved target, with percentages as weights: nodes 0
    // and 1 at 75 and 25 give "interleave:0*75+1*25". Keep the two forms alike.
    key[kKeyTarget] = "interleave:" + std::to_string(r.node_a) + "*" +
                      std::to_string(row.percent_a) + "+" + std::to_string(r.node_b) + "*" +
                      std::to_string(row.percent_b);
    // A region -m gives moves the bandwidth, the chain's buffer the latency.
    FigureKey traffic = key;
    if (r.region_bytes > 0) traffic[kKeySize] = std::to_string(r.region_bytes);
    out.Add(traffic, "bandwidth_mbps", row.bandwidth_mbps, "MB/s", kHigher);
    // The latency starts from the shared key again, not from the traffic key, so it does not
    // inherit the region's size when its own buffer size is unknown.
    FigureKey chase = key;
    if (r.latency_buffer_bytes > 0) chase[kKeySize] = std::to_string(r.latency_buffer_bytes);
    out.Add(chase, "latency_ns", row.latency_ns, "ns", kLower);
  }
}

void AddFigures(const C2cRecord& r, FigureSink& out) {
  out.Heading(r.message ? "c2c (message)" : "c2c");
  FigureKey key;
  key[kKeyKind] = "c2c";
  // A message's figure is another figure than a line's.
  if (r.message) key[kKeyMode] = "message";
  for (const C2cPair& p : r.pairs) {
    // The smaller processor number comes first, so a pair measured as 5 and 2 and one measured as
    // 2 and 5 both get "2+5".
    key[kKeyCpus] = std::to_string(std::min(p.first_cpu, p.second_cpu)) + "+" +
                    std::to_string(std::max(p.first_cpu, p.second_cpu));
    out.AddPercentile(key, "median_ns", p.median_ns, r.counter_step_ns / 2);
    // This marks the figure just added, so nothing may be added in between. A pair whose group was
    // not determined has no value here and is left unmarked; a present false means "far".
    if (p.near) out.figures.back().group_side = *p.near ? "near" : "far";
  }
  out.Lost(r.disturbance, {kKeyCpus});
}

std::vector<DisturbanceNote> Disturbances(const C2cRecord& r) {
  return {{"Core-to-core handoff latency", r.disturbance, "high"}};
}

void AddFigures(const ProtocolAnalyzerRecord& r, FigureSink& out) {
  out.Heading(
      heading("protocol analyzer", &r.target, {mix_words(r.mix)}));
  // No page size is passed, so that column stays empty for this kind.
  FigureKey key = traffic_key("protocol_analyzer", &r.target, r.mix, "");
  key[kKeyCpuNode] = out.NodesOf(r.worker_cpus);
  key[kKeyCores] = std::to_string(r.worker_cpus.size());
  out.Add(key, "sum_mbps", r.sum_mbps, "MB/s", kHigher, true);
}

void AddFigures(const BandwidthSweepRecord& r, FigureSink& out) {
  out.Heading(heading("bandwidth sweep", &r.target,
                      {mix_words(r.mix)}));
  FigureKey key = traffic_key("bandwidth_sweep", &r.target, r.mix, r.page_size);
  key[kKeyCpuNode] = out.NodesOf(r.worker_cpus);
  key[kKeyCores] = std::to_string(r.cores);
  // Each size yields a total and a per-core figure under the same key. The region's size is the
  // varying column, which is why it is the one handed to Lost afterwards.
  for (const BandwidthSweepPoint& p : r.points) {
    key[kKeySize] = std::to_string(p.bytes);
    out.Add(key, "mbps", p.mbps, "MB/s", kHigher);
    out.Add(key, "mbps_per_core", p.mbps_per_core, "MB/s", kHigher);
  }
  out.Lost(r.disturbance, {kKeySize});
}

std::vector<DisturbanceNote> Disturbances(const BandwidthSweepRecord& r) {
  return {{traffic_name("Bandwidth sweep", r.target, r.mix, r.worker_cpus), r.disturbance,
           "low"}};
}

}  // namespace mivo
