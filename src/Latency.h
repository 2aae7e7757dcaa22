// Idle latency benchmark: delayed and burst pointer chasing per memory target.
#ifndef MIVO_LATENCY_H_
#define MIVO_LATENCY_H_

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "Bench.h"
#include "LatWorker.h"

namespace mivo {

class Latency : public Bench {
 public:
  explicit Latency(Configurator config, Reporter* sink = nullptr,
                   std::vector<MemoryTarget> targets = {});
  void Run() override;
  // Before each measurement: the worker prints its start line and settles
  // on its processor.
  static constexpr std::chrono::seconds kStartPause{1};

  // Bytes a turn may use: the free size cut to whole 2 MiB pages, or 2 GiB
  // where the back-end cannot tell its free space.
  static int64_t UsableSpace(int64_t free_mem);
  // The turn's buffer: the configured size capped by the usable space; with
  // no size configured (-1), 2 GiB capped the same way.
  static int64_t BufferSize(int64_t mem_size, int64_t free_space);
  // One spinner per node with processors, on its first processor outside the
  // measuring core; a node with no such processor gets none.
  static std::vector<int32_t> SpinnerProcessors(const std::vector<std::vector<cpu_ctx>>& cpu_lists,
                                                const cpu_ctx& lat_cpu);
  // The buffer and the measuring processor of target `index` as its turn
  // takes them (the processor probed where no option names it): tests read
  // the choice without measuring.
  int64_t BufferOf(uint32_t index);
  cpu_ctx ProcessorOf(uint32_t index);

 private:
  void RunTurn();
  void PrintTarget(const cpu_ctx& lat_cpu);
  void MeasureAll(LatWorker& worker, const cpu_ctx& lat_cpu);
  void Measure(LatWorker& worker, access_type_t access_type, bool delayed, int32_t cpu_id);
  // The expected seconds of each (pattern, delayed) step at `hop_ns` a hop.
  std::vector<double> StepSeconds(const std::vector<std::pair<access_type_t, bool>>& steps,
                                  int32_t stride, double hop_ns) const;

  // The current target's buffer: the configured size capped by its free space.
  int64_t buffer_bytes_ = 0;
  // Measurement of the current target under way, and how many it takes.
  int32_t step_ = 0;
  int32_t steps_ = 0;
};

}  // namespace mivo

#endif  // MIVO_LATENCY_H_
