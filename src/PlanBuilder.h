// The steps of a plan, kind by kind: each asks the engine's own choosers
// (processors, buffer sizes, counts, the delay search) and prices what they
// choose by the cost model.
#ifndef MIVO_PLANBUILDER_H_
#define MIVO_PLANBUILDER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Configurator.h"
#include "CostModel.h"
#include "Result.h"

namespace mivo {

/// What the plan reads of the machine besides its figures.
struct PlanFacts {
  int64_t free_bytes = 0;               ///< free memory the buffers may take
  std::vector<int64_t> target_free_bytes;  ///< the same of each target; empty: free_bytes
  /// The free bytes of any target, the layouts and cells a run makes up
  /// included, as the engines read them; set, it answers for every target.
  std::function<int64_t(const MemoryTarget&)> free_bytes_of;
  bool prefetchers_switchable = false;  ///< sequential chains are possible
  int64_t last_level_bytes = 0;         ///< the largest last-level cache
};

/// Buffers one step maps at once, and on which target.
struct PlanMapping {
  MemoryTarget target;
  int64_t bytes = 0;
  std::string step;  ///< "bandwidth: buffers first touch"
};
class PlanBuilder {
 public:
  PlanBuilder(const MachineFigures& machine, const PlanFacts& facts);

  void ClockTest();
  // The steps of each kind, on `targets` where it measures the run's targets.
  void CoreToCore(const Configurator& config);
  void MatrixTurns(const Configurator& config);
  void InterleaveSweepLayouts(const Configurator& config);
  void BandwidthSweepTargets(const Configurator& config, const std::vector<MemoryTarget>& targets);
  void ScalingTargets(const Configurator& config, const std::vector<MemoryTarget>& targets);
  // `label` leads each step's text; `target_node`: the load comes from the
  // node that measures each target, as in --matrix.
  void BandwidthTargets(const Configurator& config, const std::vector<MemoryTarget>& targets,
                        const std::string& label, bool target_node);
  void SweepTargets(const Configurator& config, const std::vector<MemoryTarget>& targets);
  void LatencyTargets(const Configurator& config, const std::vector<MemoryTarget>& targets,
                      const std::string& label);
  void LoadedTargets(const Configurator& config, const std::vector<MemoryTarget>& targets);

  std::vector<PlanStep> steps_;
  std::vector<PlanMapping> mappings_;

 private:
  // A step that maps its buffers on `target`.
  void Map(const PlanStep& step, const MemoryTarget& target);
  // The free bytes the engines size target `target`'s buffers from.
  int64_t FreeBytes(const MemoryTarget& target) const;
  // The local-node probe of a target no processor node is known for.
  void Probe(const Configurator& config, const MemoryTarget& target);
  double HopAt(int64_t bytes) const;

  const MachineFigures& machine_;
  const PlanFacts& facts_;
};

}  // namespace mivo

#endif  // MIVO_PLANBUILDER_H_
