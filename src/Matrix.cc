// The node matrix: one ordinary measurement per (processor node, memory node)
// pair, collected into a table.
#include "Matrix.h"

#include <numa.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "Bandwidth.h"
#include "CacheInfo.h"
#include "Latency.h"

namespace mivo {

Matrix::Matrix(Configurator config, Reporter* sink, std::function<long long(int32_t)> memory_bytes)
    : config_(std::move(config)), sink_(sink), memory_bytes_(std::move(memory_bytes)) {
  // An empty function, such as the header's nullptr default, is replaced here, so MemNodes can
  // call memory_bytes_ without checking it. numa_node_size64 returns -1 on error, which MemNodes
  // filters out together with nodes of size 0.
  if (!memory_bytes_) memory_bytes_ = [](int32_t node) { return numa_node_size64(node, nullptr); };
}

// The position in cpu_lists is the node number, so the result ascends and may have gaps: lists of
// 4, 0 and 2 processors give nodes 0 and 2.
std::vector<int32_t> Matrix::CpuNodes() const {
  std::vector<int32_t> nodes;
  for (size_t n = 0; n < config_.cpu_lists.size(); ++n) {
    if (!config_.cpu_lists[n].empty()) nodes.push_back(static_cast<int32_t>(n));
  }
  return nodes;
}

std::vector<int32_t> Matrix::MemNodes() const {
  std::vector<int32_t> nodes;
  const auto& list = config_.numa_info_.numa_list;
  for (size_t n = 0; n < list.size(); ++n) {
    // The online flag is tested first, so memory_bytes_ is not asked about an offline node.
    if (list[n].is_online && memory_bytes_(static_cast<int32_t>(n)) > 0)
      nodes.push_back(static_cast<int32_t>(n));
  }
  return nodes;
}

// The order of the loops is a contract with Collect, which counts through the cells in the same
// way. An index is row * mem_nodes.size() + column: with processor nodes {0, 2} and memory nodes
// {0, 1, 3}, the pair (2, 1) gets index 4.
std::vector<MemoryTarget> Matrix::PairTargets(const std::vector<int32_t>& cpu_nodes,
                                              const std::vector<int32_t>& mem_nodes) {
  std::vector<MemoryTarget> targets;
  for (int32_t cpu_node : cpu_nodes) {
    for (int32_t mem_node : mem_nodes) {
      MemoryTarget target;
      target.index = static_cast<int32_t>(targets.size());
      target.type = SYSMEM;
      target.node = mem_node;
      target.cpu_node = cpu_node;
      targets.push_back(target);
    }
  }
  return targets;
}

void Matrix::RunLatency() {
  const std::vector<int32_t> cpu_nodes = CpuNodes(), mem_nodes = MemNodes();
  // The list holds a single variant whose targets are all the cells, so turn[0] carries the
  // records of the whole table.
  const std::vector<Records> turn = RunVariants(
      {LatencyTurn(cpu_nodes, mem_nodes)},
      [](const Variant& variant, Reporter* sink) {
        Latency(variant.config, sink, variant.targets).Run();
      },
      sink_);
  MatrixRecord record = Collect("latency", Figures(turn[0]), cpu_nodes, mem_nodes);
  TakeSettings(turn[0], &record);
  Finish(record);
}

std::string Matrix::BandwidthProblem() const {
  for (int32_t node : CpuNodes()) {
    // CpuNodes leaves out empty lists, so a size below 2 means exactly one processor, as the
    // message says. Only the first such node is named.
    if (config_.cpu_lists[node].size() < 2)
      return "--matrix with bandwidth needs two processors in every processor node, one to drive "
             "the run and one to load: node " + std::to_string(node) + " has one.";
  }
  return "";
}

void Matrix::RunBandwidth() {
  const std::vector<int32_t> cpu_nodes = CpuNodes(), mem_nodes = MemNodes();
  // Tested before RunVariants, so that a topology that cannot be loaded is reported before any
  // cell is measured.
  const std::string problem = BandwidthProblem();
  if (!problem.empty()) fail(problem);
  const std::vector<Records> turn = RunVariants(
      {TurnVariant(cpu_nodes, mem_nodes)},
      [](const Variant& variant, Reporter* sink) { BandwidthBench(variant, sink).Run(); }, sink_);
  MatrixRecord record = Collect("bandwidth", Figures(turn[0]), cpu_nodes, mem_nodes);
  TakeSettings(turn[0], &record);
  Finish(record);
}

Variant Matrix::TurnVariant(const std::vector<int32_t>& cpu_nodes,
                            const std::vector<int32_t>& mem_nodes) const {
  return {"", config_, PairTargets(cpu_nodes, mem_nodes)};
}

Variant Matrix::LatencyTurn(const std::vector<int32_t>& cpu_nodes,
                             const std::vector<int32_t>& mem_nodes) const {
  Variant turn = TurnVariant(cpu_nodes, mem_nodes);
  // A size given by the user stays as it is, even if it fits into a cache.
  if (config_.mem_size_given) return turn;
  // Each cell chases from one processor: the largest cache one processor sees.
  int64_t largest = 0;
  // The maximum runs over the processors of all nodes, not per row, so that every cell chases
  // through a buffer of the same size and the cells stay comparable.
  for (const auto& list : config_.cpu_lists)
    for (const cpu_ctx& cpu : list)
      largest = std::max(largest, LastLevelCache(config_.sysfs_root, cpu.cpu_id).bytes);
  turn.config.mem_size = LatencyBytes(largest);
  return turn;
}

int64_t Matrix::LatencyBytes(int64_t last_level_bytes) {
  // A 96 MiB cache gives 384 MiB; a 32 MiB cache would give 128 MiB and is raised to the 256 MiB
  // minimum, as is a size of 0.
  return std::max(4 * last_level_bytes, kLeastLatencyBytes);
}

Bandwidth Matrix::BandwidthBench(const Variant& turn, Reporter* sink) {
  return Bandwidth(turn.config, sink, turn.targets, LoadNodes::kTargetNode);
}

Bandwidth Matrix::BandwidthBench(Reporter* sink, const std::vector<int32_t>& cpu_nodes,
                                 const std::vector<int32_t>& mem_nodes) const {
  return BandwidthBench(TurnVariant(cpu_nodes, mem_nodes), sink);
}

// Latency records compete by rank, so the order in which a turn delivers them doesn't matter
// unless ranks tie, where the first one stays. Bandwidth records are not ranked: a later one for
// the same target replaces the earlier.
std::map<int32_t, double> Matrix::Figures(const Records& records) {
  std::map<int32_t, double> figures;
  std::map<int32_t, int> ranks;
  for (const LatencyRecord& record : records.Of<LatencyRecord>()) {
    // Of the chases a turn runs, the cell shows burst random, else the delayed one.
    const int rank = record.delayed ? 2 : record.pattern == RANDOM ? 3 : 1;
    // operator[] starts a new target at rank 0, below the lowest real rank of 1, so the first
    // record of a target is always taken. Ranks arriving as 1, 3, 2 leave the figure of rank 3.
    int& best = ranks[record.target.index];
    if (rank > best) {
      best = rank;
      figures[record.target.index] = record.average_ns;
    }
  }
  for (const BandwidthRecord& record : records.Of<BandwidthRecord>())
    figures[record.target.index] = record.average_mbps;
  return figures;
}

MatrixRecord Matrix::Collect(const std::string& kind, const std::map<int32_t, double>& figures,
                             const std::vector<int32_t>& cpu_nodes,
                             const std::vector<int32_t>& mem_nodes) const {
  MatrixRecord record;
  record.kind = kind;
  const bool latency = kind == "latency";
  // The label comes from the configuration, the figures from the ranking in Figures. Both prefer
  // burst random, and a change to one needs the same change in the other.
  record.figure = !latency                ? "average bandwidth"
                  : config_.do_burst_lat ? "burst random average latency"
                                         : "delayed average latency";
  record.unit = latency ? "ns" : "MB/s";
  record.cpu_nodes = cpu_nodes;
  record.mem_nodes = mem_nodes;
  // NaN marks a cell without a figure, which a 0 could not be told apart from a measured value.
  const double none = std::numeric_limits<double>::quiet_NaN();
  int32_t index = 0;
  for (int32_t cpu_node : cpu_nodes) {
    // Both tables get their new row before the inner loop, which appends through back().
    record.cells.emplace_back();
    record.firmware.emplace_back();
    for (int32_t mem_node : mem_nodes) {
      // The index advances for a missing cell too; otherwise every later figure would move to the
      // wrong pair.
      const auto found = figures.find(index++);
      record.cells.back().push_back(found == figures.end() ? none : found->second);
      const FirmwareFigures* stated = config_.hmat_info_.For(cpu_node, mem_node);
      // -1 stays where the firmware states nothing for the pair, so both tables keep the same
      // shape.
      int64_t figure = -1;
      if (stated != nullptr) figure = latency ? stated->read_latency_ns : stated->read_bandwidth_mbps;
      record.firmware.back().push_back(figure);
    }
  }
  return record;
}

// Returns after the first record it finds, latency before bandwidth. With no records at all, the
// table's settings are left untouched.
void Matrix::TakeSettings(const Records& records, MatrixRecord* record) {
  // Every cell of a turn runs with the same settings: the first record's are all of theirs.
  const auto page_size = [](const std::optional<PlacementRecord>& placement) {
    // The page size is reported only for a placement without a path; otherwise the string is
    // empty.
    return placement && placement->path.empty() ? placement->page_size : std::string();
  };
  for (const LatencyRecord& cell : records.Of<LatencyRecord>()) {
    record->buffer_bytes = cell.buffer_bytes;
    record->stride_bytes = cell.stride_bytes;
    record->page_size = page_size(cell.placement);
    return;
  }
  for (const BandwidthRecord& cell : records.Of<BandwidthRecord>()) {
    record->mix = cell.mix;
    // Has to follow the assignment above, which would bring the cell's own delay back.
    record->mix->delay = -1;
    // 0 stands for a region size that was not given.
    record->buffer_bytes = cell.region_given ? cell.region_bytes : 0;
    record->page_size = page_size(cell.placement);
    return;
  }
}

// Without a sink the finished table is dropped silently.
void Matrix::Finish(const MatrixRecord& record) {
  if (sink_ != nullptr) sink_->Done(record);
}


}  // namespace mivo
