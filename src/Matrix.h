// --matrix: the latency or bandwidth from every processor node to every
// memory node, measured as ordinary targets and printed as one table.
#ifndef MIVO_MATRIX_H_
#define MIVO_MATRIX_H_

#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "Bandwidth.h"
#include "Configurator.h"
#include "Reporter.h"
#include "Result.h"
#include "VariantRunner.h"

namespace mivo {

class Matrix {
 public:
  /// `memory_bytes`: a node's memory (numa_node_size64); tests replace it.
  Matrix(Configurator config, Reporter* sink,
         std::function<long long(int32_t)> memory_bytes = nullptr);

  // The measurements run as ordinary turns, one memory target per cell.
  void RunLatency();
  void RunBandwidth();
  // Why the bandwidth turn cannot run on this topology; "" when it can.
  std::string BandwidthProblem() const;

  // Online nodes with processors, and online nodes with memory, ascending.
  std::vector<int32_t> CpuNodes() const;
  std::vector<int32_t> MemNodes() const;
  // One target per (cpu node, memory node) pair, row by row: the memory node
  // bound, measured from the processors of the cpu node.
  static std::vector<MemoryTarget> PairTargets(const std::vector<int32_t>& cpu_nodes,
                                               const std::vector<int32_t>& mem_nodes);

  // A turn's settings: the configuration, measuring PairTargets.
  Variant TurnVariant(const std::vector<int32_t>& cpu_nodes,
                      const std::vector<int32_t>& mem_nodes) const;
  // The latency turn: TurnVariant with a buffer of LatencyBytes() per cell
  // unless -m gave one.
  Variant LatencyTurn(const std::vector<int32_t>& cpu_nodes,
                      const std::vector<int32_t>& mem_nodes) const;
  // Four times the largest last-level cache, at least kLeastLatencyBytes:
  // past the caches, without 2 GiB per cell.
  static int64_t LatencyBytes(int64_t last_level_bytes);
  static constexpr int64_t kLeastLatencyBytes = 256LL << 20;
  // The bandwidth run of a turn: each row loaded from the processors of its
  // processor node, as -T takes them.
  static Bandwidth BandwidthBench(const Variant& turn, Reporter* sink);
  // The bandwidth run over PairTargets, as RunBandwidth takes it.
  Bandwidth BandwidthBench(Reporter* sink, const std::vector<int32_t>& cpu_nodes,
                           const std::vector<int32_t>& mem_nodes) const;
  // One figure per memory target index from a turn's records: of the chases
  // a latency turn runs, burst random, else the delayed one; a bandwidth
  // turn's average.
  static std::map<int32_t, double> Figures(const Records& records);

  // The table's record from the figures per target (row by row).
  MatrixRecord Collect(const std::string& kind, const std::map<int32_t, double>& figures,
                       const std::vector<int32_t>& cpu_nodes,
                       const std::vector<int32_t>& mem_nodes) const;
  // The settings of a turn's measurements (buffer, stride, mix, page size),
  // which move every cell and so belong in the record and its figures' keys.
  static void TakeSettings(const Records& records, MatrixRecord* record);

 private:
  void Finish(const MatrixRecord& record);

  Configurator config_;
  Reporter* sink_;
  std::function<long long(int32_t)> memory_bytes_;
};

}  // namespace mivo

#endif  // MIVO_MATRIX_H_
