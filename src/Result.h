// Plain records of finished measurements. A measurement fills one and hands
// it on as a Record; the text reporter prints and files it, the JSON reporter
// serialises it.
#ifndef MIVO_RESULT_H_
#define MIVO_RESULT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "CpuTopology.h"
#include "Disturbance.h"
#include "Figure.h"
#include "HmatInfo.h"
#include "Placement.h"
#include "SweepLevels.h"
#include "TrafficMix.h"
#include "common.h"

namespace mivo {

// The memory a measurement ran on, as "-M", "-f", "-g" or no binding chose it.
struct MemoryTarget {
  int32_t index = 0;            ///< "Memory #<index>" of the run
  mem_type_t type = SYSMEM;     ///< node memory, devdax, pmem file or physical range
  bool follows_system = false;  ///< node memory left to the kernel's placement (no -M/-A)
  int32_t node = -1;            ///< node of node memory when bound, else -1
  std::string path;             ///< devdax or pmem path
  int64_t base_addr = 0;        ///< physical base of a devmem range
  int32_t cpu_node = -1;        ///< processor node that measures it; -1 when to be probed
  std::vector<InterleaveWeight> interleave{};  ///< --interleave: node memory spread by weight
};
// The target as a figure key: node number, system, devdax:PATH, interleave:0*3+2*1, ...
std::string TargetKey(const MemoryTarget& target);
// "random", "sequential" or "none": a chain as the document and the keys name it.
const char* PatternName(access_type_t pattern);

// What every record kind declares beside its figures, so that a kind without
// them does not compile where records are visited:
// - Disturbances(record): the parts of it that other work may have
//   disturbed, each as its console warning names it; none for a composite,
//   whose measurements warn for themselves;
// - FirmwarePath(record): the path whose figures the firmware states (HMAT),
//   or NoStatedPath for a kind it states nothing of. A kind with a path
//   holds the stated figures in `std::optional<FirmwareFigures> firmware`.
struct DisturbanceNote {
  std::string what;  ///< "Latency of memory #0 (burst, random)"
  std::optional<DisturbanceRecord> disturbance;
  const char* reads = "high";  ///< how its figures then read
};
struct StatedPath {
  int32_t cpu_node = -1;      ///< the measuring node, where `cpus` is empty
  std::vector<int32_t> cpus;  ///< else the processors whose one node measured
  int32_t mem_node = -1;
  bool latency = true;  ///< `measured` is an average latency in ns, else a bandwidth in MB/s
  double measured = 0;
};
struct NoStatedPath {};

// The start of a memory target's turn; every measurement opens it the same way.
enum class MeasurementKind { kBandwidth, kLatency, kLoadedLatency };
struct TargetHeader {
  int32_t index = 0;  ///< "Memory #<index>" of the run
  MeasurementKind kind = MeasurementKind::kLatency;
};

// One histogram row: a whole shifted latency in ns and the samples in it.
// Row 0 collects everything at or below 0 ns, row kHistogramNsRows everything above.
using HistogramRow = std::pair<int64_t, int64_t>;
constexpr int64_t kHistogramNsRows = 500000;

struct LatencyRecord {
  MemoryTarget target;
  int32_t cpu_id = -1;
  int32_t cpu_node = -1;
  access_type_t pattern = NONE;  ///< sequential chain, or random when prefetchers stay on
  bool delayed = false;          ///< delayed (-X) or burst (-Y) chase
  int32_t delay_ns = 0;          ///< busy wait between loads of the delayed chase (-d)
  int32_t load_delay = -1;       ///< -D injection delay carried into the log, -1 without
  int32_t stride_bytes = 0;
  int32_t chunk_bytes = 0;
  int64_t buffer_bytes = 0;
  uint64_t samples = 0;
  double average_ns = 0;  ///< untimed mean, the printed "Avg."
  uint32_t median_ns = 0;
  uint32_t p99_ns = 0;
  uint32_t p999_ns = 0;
  double overhead_ns = 0;                  ///< timed mean minus untimed mean: the percentile shift
  std::vector<HistogramRow> histogram_ns;  ///< shifted, nonzero rows ascending
  // Debug figures of the output-level-2 log.
  double timed_average_ns = 0;
  int32_t real_delay_ns = 0;
  double clock_overhead_ns = 0;
  double tsc_hz = 0;
  /// The time-stamp counter's step in ns: percentiles below it are not resolved.
  double counter_step_ns = 0;
  std::optional<PlacementRecord> placement;  ///< where the buffer lies
  std::optional<FirmwareFigures> firmware;  ///< what the firmware states for this path
  std::optional<DisturbanceRecord> disturbance;  ///< what other work took of its time
};
// Its figures, keyed by target, processor node, chase mode, chain, load
// delay, page size, buffer and stride: average_ns, median_ns, p99_ns and
// p999_ns (ns, lower is better), each a headline.
void AddFigures(const LatencyRecord& record, FigureSink& out);
std::vector<DisturbanceNote> Disturbances(const LatencyRecord& record);
StatedPath FirmwarePath(const LatencyRecord& record);

struct BandwidthRecord {
  MemoryTarget target;
  TrafficMix mix;  ///< the load kernels' ratios, stores, width and whether they move whole lines
  int32_t chunk_bytes = 0;
  int32_t main_cpu = -1;
  std::vector<int32_t> worker_cpus;
  std::string worker_cpus_text;      ///< worker processors as ranges, "1-3"
  std::string worker_nodes_text;     ///< their nodes as ranges
  int64_t region_bytes = 0;          ///< per worker
  bool region_given = false;         ///< the region is -m's, not sized from the free memory
  std::vector<double> samples_mbps;  ///< counted one-second samples, in order
  double average_mbps = 0;
  double max_mbps = 0;
  double min_mbps = 0;
  int32_t windows_dropped = 0;   ///< disturbed samples left out of the figures
  int32_t windows_repeated = 0;  ///< samples taken in their place
  std::optional<PlacementRecord> placement;  ///< where the worker buffers lie
  std::optional<FirmwareFigures> firmware;  ///< what the firmware states for this path
  std::optional<DisturbanceRecord> disturbance;  ///< what other work took of the workers' time
};
// Its figure, keyed by target, mix, width, lines, page size, the workers'
// nodes and count: average_mbps (MB/s, higher is better), the headline.
void AddFigures(const BandwidthRecord& record, FigureSink& out);
std::vector<DisturbanceNote> Disturbances(const BandwidthRecord& record);
StatedPath FirmwarePath(const BandwidthRecord& record);

// One loaded-latency point; the aggregate order is the one the search builds.
struct LoadedLatencyPoint {
  double delay;
  double bw_avg;
  double lat_avg;
  uint32_t lat_median;
  uint32_t lat_qos99;
  uint32_t lat_qos999;
  double overhead;
};

struct LoadedLatencyRecord {
  MemoryTarget target;
  access_type_t pattern = NONE;  ///< chain of the latency thread, as for LatencyRecord
  int32_t latency_cpu = -1;
  int32_t latency_node = -1;
  int32_t main_cpu = -1;
  std::vector<int32_t> load_cpus;
  std::string load_cpus_text;
  std::string load_nodes_text;
  int32_t n_load_workers = 0;
  TrafficMix mix;  ///< the load traffic; its delay is the search's, set per point
  int32_t chunk_bytes = 0;
  int32_t stride_bytes = 0;
  int64_t latency_buffer_bytes = 0;
  int64_t load_region_bytes = 0;
  double max_bandwidth_mbps = 0;           ///< the 100 % of the printed shares
  std::vector<LoadedLatencyPoint> points;  ///< in the order they were measured
  std::vector<LoadedLatencyPoint> curve;   ///< the same points sorted by delay
  int32_t windows_dropped = 0;   ///< disturbed sample windows left out, all points together
  int32_t windows_repeated = 0;  ///< windows taken in their place
  std::optional<PlacementRecord> placement;  ///< where the latency and load buffers lie
  std::optional<DisturbanceRecord> disturbance;  ///< over all points
};
// Its figures, keyed by target, mix, width, lines, page size, the latency
// processor's node, chain, buffer, stride and load cores:
// max_bandwidth_mbps (the headline), and for each delay of the curve
// latency_ns (lower is better) and bandwidth_mbps (higher is better).
void AddFigures(const LoadedLatencyRecord& record, FigureSink& out);
std::vector<DisturbanceNote> Disturbances(const LoadedLatencyRecord& record);
inline NoStatedPath FirmwarePath(const LoadedLatencyRecord&) { return {}; }

// Every processor node against every memory node (--matrix).
struct MatrixRecord {
  std::string kind;    ///< "latency" or "bandwidth"
  std::string figure;  ///< what a cell holds, e.g. "burst random average"
  std::string unit;    ///< "ns" or "MB/s"
  std::vector<int32_t> cpu_nodes;
  std::vector<int32_t> mem_nodes;
  std::vector<std::vector<double>> cells;      ///< [cpu][mem]; NaN where nothing was measured
  std::vector<std::vector<int64_t>> firmware;  ///< the stated read figure; -1 where none
  // The settings of the cells' measurements, which move every cell's figure.
  int64_t buffer_bytes = 0;       ///< latency: each cell's chain; bandwidth: -m's region, else 0
  int32_t stride_bytes = 0;       ///< latency: the chase stride
  std::optional<TrafficMix> mix;  ///< bandwidth: the kernels' ratios, stores, width and lines
  std::string page_size;          ///< the buffers' page size, "" where not node memory
};
// Its figures: a cell's average_ns (lower is better) or average_mbps (higher
// is better), keyed by memory node, processor node, what a cell holds and the
// settings of its measurement (buffer and stride; mix, width, lines, region).
void AddFigures(const MatrixRecord& record, FigureSink& out);
// Its cells are latency and bandwidth measurements, which warn for
// themselves; the stated figures are in `firmware`, cell by cell.
inline std::vector<DisturbanceNote> Disturbances(const MatrixRecord&) { return {}; }
inline NoStatedPath FirmwarePath(const MatrixRecord&) { return {}; }

// One working set of a latency sweep, with the figures of the burst or
// delayed measurement on it.
struct SweepPoint {
  int64_t bytes = 0;
  uint64_t samples = 0;
  double average_ns = 0;
  uint32_t median_ns = 0;
  uint32_t p99_ns = 0;
  uint32_t p999_ns = 0;
  std::string level;  ///< the level of the hierarchy the working set falls in
};

// Latency against working-set size on one memory target (--sweep).
struct SweepRecord {
  MemoryTarget target;
  int32_t cpu_id = -1;
  int32_t cpu_node = -1;
  bool delayed = false;
  int32_t delay_ns = 0;
  int32_t stride_bytes = 64;
  std::string page_size;
  bool levels_from_sysfs = false;      ///< else found from the curve
  std::vector<HierarchyLevel> levels;  ///< smallest first; the last holds the rest
  std::vector<SweepPoint> points;      ///< by size
  /// The sizes after which the averages step up, found from the curve even
  /// where sysfs names the levels: steps past the last cache are page walks.
  std::vector<int64_t> curve_steps;
  /// The time-stamp counter's step: percentiles below it are not resolved.
  double counter_step_ns = 0;
  std::optional<DisturbanceRecord> disturbance;  ///< over all points
};
// Its figures per working set, keyed by target, processor node, chase mode,
// page size, stride and size: average_ns and median_ns (lower is better).
void AddFigures(const SweepRecord& record, FigureSink& out);
std::vector<DisturbanceNote> Disturbances(const SweepRecord& record);
inline NoStatedPath FirmwarePath(const SweepRecord&) { return {}; }

// One core count of a bandwidth scaling run: the ordinary measurement's
// average with that many load workers.
struct ScalingRow {
  int32_t cores = 0;
  std::vector<int32_t> cpus;  ///< the load workers' processors
  double mbps = 0;
  int32_t windows_dropped = 0;   ///< as in the row's bandwidth record
  int32_t windows_repeated = 0;
  std::optional<DisturbanceRecord> disturbance = std::nullopt;  ///< of the row's bandwidth measurement
};

// Bandwidth against the number of load cores on one memory target (--scaling).
struct ScalingRecord {
  MemoryTarget target;
  TrafficMix mix;  ///< the load kernels' ratios, stores, width and whether they move whole lines
  std::string page_size = "default";    ///< --page-size of the worker buffers
  /// Per worker, where -m gives it (every count keeps it; a cache-sized one
  /// reads the cache); 0 where each count sized its own from the free memory.
  int64_t region_bytes = 0;
  std::vector<ScalingRow> rows;  ///< by core count, from 1
  int32_t saturation_cores = 0;  ///< the fewest cores that reach 95 % of the highest figure
  bool saturation_found = true;  ///< false when every row was disturbed or impossible
};
// Its figures per core count, keyed as a bandwidth record: mbps (higher is
// better), each with the share of time its own measurement lost.
void AddFigures(const ScalingRecord& record, FigureSink& out);
// Each row is a bandwidth measurement, which warns for itself.
inline std::vector<DisturbanceNote> Disturbances(const ScalingRecord&) { return {}; }
inline NoStatedPath FirmwarePath(const ScalingRecord&) { return {}; }

// One ratio of an interleave sweep: the shares of nodes A and B in per cent.
struct InterleaveSweepRow {
  int32_t percent_a = 0;
  int32_t percent_b = 0;
  double bandwidth_mbps = 0;  ///< the bandwidth measurement's average
  double latency_ns = 0;      ///< the burst latency's average (random chain where both ran)
};

// Bandwidth and burst latency of buffers spread over nodes A and B at the
// ratios 100:0, 90:10, ... 0:100 (--interleave-sweep).
struct InterleaveSweepRecord {
  int32_t node_a = -1;
  int32_t node_b = -1;
  TrafficMix mix;  ///< the load kernels' ratios, stores, width and whether they move whole lines
  std::string page_size = "default";    ///< --page-size of the buffers
  /// The bandwidth workers' region, where -m gives it; 0 where sized from the free memory.
  int64_t region_bytes = 0;
  std::vector<InterleaveSweepRow> rows;
  int32_t best_row = -1;  ///< the row with the highest bandwidth, the first of equals
  int64_t latency_buffer_bytes = 0;  ///< the latency chain's buffer; 0 when no latency ran
  /// The kernel's weighted-interleave weights of A and B; -1 where it publishes none.
  int32_t kernel_weight_a = -1;
  int32_t kernel_weight_b = -1;
};
// Its figures per ratio, keyed by the weighted target, mix, width, lines and
// page size: bandwidth_mbps (higher is better) and latency_ns (lower is better).
void AddFigures(const InterleaveSweepRecord& record, FigureSink& out);
// Each ratio is a bandwidth and a latency measurement, which warn for themselves.
inline std::vector<DisturbanceNote> Disturbances(const InterleaveSweepRecord&) { return {}; }
inline NoStatedPath FirmwarePath(const InterleaveSweepRecord&) { return {}; }

// One pair of processors of a core-to-core measurement: the one-way time of
// a cache line between them, half a round trip less the counter's share.
struct C2cPair {
  int32_t first_cpu = -1;  ///< the processor that starts each round trip
  int32_t second_cpu = -1;
  uint64_t samples = 0;
  double median_ns = 0;
  double p99_ns = 0;
  PairRelation relation = PairRelation::kRemote;
  /// Below the gap of the measured groups: the pair hands off at cache
  /// speed. Unset where the medians show no clear gap.
  std::optional<bool> near;
};

// The groups of processors that hand off at cache speed, as the pair medians
// show them (C2cGroups.h has the rule).
struct MeasuredGroups {
  bool found = false;        ///< the medians part at a clear gap
  double gap_low_ns = 0;     ///< the highest median of the near side
  double gap_high_ns = 0;    ///< the lowest median of the far side
  std::vector<std::vector<int32_t>> groups;  ///< two processors or more, lowest first
  std::vector<int32_t> alone;                ///< near to no other processor
  bool differs_from_sysfs = false;
};

// Cache-line handoff latency between processors (--c2c).
struct C2cRecord {
  std::vector<CpuPlace> processors;  ///< in topology order
  std::vector<C2cPair> pairs;        ///< each unordered pair once, in table order
  uint64_t rounds = 0;               ///< timed round trips per pair
  int32_t every = 1;                 ///< the sampling that picked the processors
  bool one_per_core = false;
  bool message = false;              ///< --c2c-mode=message: request and answer in two lines
  /// The time-stamp counter's step in ns; a one-way time, half a timed round
  /// trip, resolves half of it.
  double counter_step_ns = 0;
  MeasuredGroups measured;
  std::optional<DisturbanceRecord> disturbance;  ///< over all pairs, both threads of each
};
// Its figures per pair, keyed by the two processors and the mode:
// median_ns (lower is better).
void AddFigures(const C2cRecord& record, FigureSink& out);
std::vector<DisturbanceNote> Disturbances(const C2cRecord& record);
inline NoStatedPath FirmwarePath(const C2cRecord&) { return {}; }

// The protocol-analyzer mode (-z): each marked worker ran a fixed number of
// cycles and timed them itself.
struct ProtocolAnalyzerRecord {
  MemoryTarget target;
  TrafficMix mix;  ///< the load traffic, with the cycles each worker ran (-z)
  int64_t region_bytes = 0;          ///< per worker
  std::vector<int32_t> worker_cpus;  ///< each worker's processor, also its marker
  std::vector<double> worker_mbps;   ///< the rate each worker timed, in the same order
  double sum_mbps = 0;
};
// Its figure, keyed as a bandwidth record: sum_mbps (higher is better), the headline.
void AddFigures(const ProtocolAnalyzerRecord& record, FigureSink& out);
// The workers time themselves over a fixed count of cycles; nothing watches them.
inline std::vector<DisturbanceNote> Disturbances(const ProtocolAnalyzerRecord&) { return {}; }
inline NoStatedPath FirmwarePath(const ProtocolAnalyzerRecord&) { return {}; }

// One working-set size of a bandwidth sweep: every worker streams through a
// set of `bytes` of its own at once.
struct BandwidthSweepPoint {
  int64_t bytes = 0;         ///< the working set of each load worker
  double mbps = 0;           ///< all workers together
  double mbps_per_core = 0;  ///< mbps over the workers
  std::string level;         ///< the level of the hierarchy a worker's set falls in
};

// Bandwidth against working-set size with one count of load cores (--sweep
// with -B or -T): one curve.
struct BandwidthSweepRecord {
  MemoryTarget target;
  TrafficMix mix;                 ///< the kernel, its width and whether it moves whole lines
  int32_t cores = 0;              ///< load workers, each on its own processor and set
  int32_t main_cpu = -1;
  std::vector<int32_t> worker_cpus;
  std::string page_size = "default";
  double point_seconds = 0;            ///< the shortest timed part of each point
  bool levels_from_sysfs = false;      ///< else found from the curve
  std::vector<HierarchyLevel> levels;  ///< per worker: a shared cache's share of each
  std::vector<BandwidthSweepPoint> points;  ///< by size
  /// The sizes after which the time per byte steps up, found from the curve
  /// even where sysfs names the levels.
  std::vector<int64_t> curve_steps;
  int32_t windows_dropped = 0;   ///< disturbed points left out and measured again
  int32_t windows_repeated = 0;
  std::optional<DisturbanceRecord> disturbance;  ///< over all points
};
// Its figures per working set, keyed as a bandwidth record with the size:
// mbps and mbps_per_core (higher is better).
void AddFigures(const BandwidthSweepRecord& record, FigureSink& out);
std::vector<DisturbanceNote> Disturbances(const BandwidthSweepRecord& record);
inline NoStatedPath FirmwarePath(const BandwidthSweepRecord&) { return {}; }

// One finished measurement of any kind: what every reporter receives.
using Record = std::variant<LatencyRecord, BandwidthRecord, LoadedLatencyRecord, MatrixRecord,
                            SweepRecord, C2cRecord, ScalingRecord, InterleaveSweepRecord,
                            ProtocolAnalyzerRecord, BandwidthSweepRecord>;

// Whether a record kind holds the figures the firmware states of its path.
template <class Kind, class = void>
struct HoldsStatedFigures : std::false_type {};
template <class Kind>
struct HoldsStatedFigures<Kind, std::enable_if_t<std::is_same_v<
                                    decltype(Kind::firmware), std::optional<FirmwareFigures>>>>
    : std::true_type {};

// The lambdas of a std::visit as one overload set.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace mivo

#endif  // MIVO_RESULT_H_
