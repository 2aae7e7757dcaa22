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

namespace mivo {

// Passes every record on to `next` and keeps one figure per memory target:
// of the chases a latency turn runs, burst random, else the delayed one.
class MatrixCells : public ForwardingReporter {
 public:
  explicit MatrixCells(Reporter* next);
  void LatencyDone(const LatencyRecord& record) override;
  void BandwidthDone(const BandwidthRecord& record) override;
  // Figure per memory target index.
  const std::map<int32_t, double>& figures() const { return figures_; }

 private:
  std::map<int32_t, int> ranks_;
  std::map<int32_t, double> figures_;
};

class Matrix {
 public:
  /// `memory_bytes`: a node's memory (numa_node_size64); tests replace it.
  Matrix(Configurator config, Reporter* sink,
         std::function<long long(int32_t)> memory_bytes = nullptr);

  // The measurements run as ordinary turns, one memory target per cell.
  void RunLatency();
  void RunBandwidth();

  // Online nodes with processors, and online nodes with memory, ascending.
  std::vector<int32_t> CpuNodes() const;
  std::vector<int32_t> MemNodes() const;
  // One target per (cpu node, memory node) pair, row by row: the memory node
  // bound, measured from the processors of the cpu node.
  static std::vector<MemoryTarget> PairTargets(const std::vector<int32_t>& cpu_nodes,
                                               const std::vector<int32_t>& mem_nodes);

  // The bandwidth run over PairTargets: each row loaded from the processors
  // of its processor node, as -T takes them.
  Bandwidth BandwidthBench(Reporter* cells, const std::vector<int32_t>& cpu_nodes,
                           const std::vector<int32_t>& mem_nodes) const;

  // The table's record from the figures per target (row by row).
  MatrixRecord Collect(const std::string& kind, const std::map<int32_t, double>& figures,
                       const std::vector<int32_t>& cpu_nodes,
                       const std::vector<int32_t>& mem_nodes) const;

 private:
  void Finish(const MatrixRecord& record);

  Configurator config_;
  Reporter* sink_;
  std::function<long long(int32_t)> memory_bytes_;
};

}  // namespace mivo

#endif  // MIVO_MATRIX_H_
