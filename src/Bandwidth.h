// Bandwidth benchmark: load workers on a set of processors, sampled once a second.
#ifndef MIVO_BANDWIDTH_H_
#define MIVO_BANDWIDTH_H_

#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "LoadGroup.h"
#include "LoadProcessors.h"
#include "LoadWorker.h"
#include "SampleWindow.h"
#include "Spinners.h"

namespace mivo {

// Where the load processors of a target come from.
enum class LoadNodes {
  kConfigured,  ///< as the options say: every node's, or the measuring node's with -T or -n
  kTargetNode,  ///< the processors of the node each target names to measure it from
};

class Bandwidth : public Bench {
 public:
  // No sample may pass `mbps` (the sum of the workers' solo rates); one that
  // does is taken again like a disturbed one.
  void SetSampleCeiling(double mbps) { sample_ceiling_mbps_ = mbps; }
  // The record of the last measurement.
  const BandwidthRecord& LastRecord() const { return record_; }
  // `targets`: the run's memory targets; empty takes them from `config`.
  explicit Bandwidth(Configurator config, Reporter* sink = nullptr,
                     std::vector<MemoryTarget> targets = {},
                     LoadNodes load_nodes = LoadNodes::kConfigured);
  void Run() override;
  // A protocol-analyzer capture: the pause for the analyzer to start after
  // the workers are set up, and the settling after their fixed cycles.
  static constexpr std::chrono::seconds kAnalyzerStart{10};
  static constexpr std::chrono::seconds kAnalyzerSettle{1};
  // The targets without the heading, for a run that prints its own.
  void RunTargets();
  // The processors target `id` draws its load workers from, and in `target`
  // the target with its processor node found: where the load comes from that
  // node and no option names it, a probe finds it here (and prints).
  std::vector<cpu_ctx> LoadCandidates(uint32_t id, MemoryTarget* target);
  // The processors that measure memory target `index`: the main thread's
  // first, then the load workers'. The run takes this choice, so tests read
  // it without measuring.
  LoadProcessors ProcessorsOf(uint32_t index);
  // The mixes of a target's pass: the configured one, or every row of -a.
  std::vector<TrafficMix> Mixes() const;

  // Result file name: the user's prefix (stored with its "_") plus "_", or
  // "mem<id>_BW_result_"; then the mix ("2r", "1w", "n") and "_<time stamp>.txt".
  static std::string ResultName(const std::string& filename, uint32_t id, int32_t r, int32_t w,
                                bool non_temp_write, const struct tm& local);
  // Bytes per region of each of n_load workers sharing free_space, lowered to
  // a whole number of 2 MiB pages; 100 MiB when the free space is unknown (0).
  static int64_t AutoMemSize(int64_t free_space, int32_t n_load);
  // Nodes that get a spinner: every node with processors below the highest
  // load-thread node that has no load thread. load_nodes is sorted and unique.
  // A node whose first processor is main_cpu gets none: the main thread
  // already keeps it busy, and a spinner there would steal its sampling time.
  static std::vector<int> SpinnerNodes(const std::vector<std::vector<cpu_ctx>>& cpu_lists,
                                       const std::vector<int>& load_nodes, int main_cpu);

 protected:  // not private: tests drive the sampling and the reports with known figures
  // One memory target (id_) with the configured processors and mixes.
  void RunTarget();
  void Measure(const TrafficMix& mix);
  std::vector<cpu_ctx> Candidates();
  // The load processors come from the node that measures the target.
  bool FromTargetNode() const;
  // Takes ProcessorsOf(id_) and prints them; returns the sorted distinct
  // nodes of the load threads.
  std::vector<int> ChooseThreads();
  void SizeBuffers();
  void CheckWorkloads(const std::vector<TrafficMix>& mixes);
  // The first processor of every node SpinnerNodes names; none without spinning.
  std::vector<int32_t> SpinnerProcessors(const std::vector<int>& load_nodes) const;
  void AllocateBuffers();
  // The worker buffers mapped now, for the placement report.
  std::vector<PlacedBuffer> Buffers() const;
  void ReleaseBuffers();
  // The load group over the buffers mapped now, on the load processors.
  std::unique_ptr<LoadGroup> MakeGroup(const TrafficMix& mix) const;
  // Fixed-cycle (-z) workers: waits for them and reports each one's rate.
  void ReportProtocolAnalyzer(LoadGroup& group, const TrafficMix& mix);
  // Appends every counted sample to record_ and reports it, and sets the
  // record's average, highest and lowest from them. With a watch, each
  // counted window is watched and a dropped one leaves nothing in it.
  void Sample(LoadGroup& group, const TrafficMix& mix, double& sum_bw, double& max_bw,
              double& min_bw, DisturbanceWatch* disturbance = nullptr);
  BandwidthRecord MakeRecord(const TrafficMix& mix) const;
  // The first sample not yet `judged` that lies above kMostOfMedian times
  // the median of all, or above the ceiling; samples.size() when none does.
  size_t ImpossibleSample(const std::vector<double>& samples, const std::vector<bool>& judged) const;
  static constexpr double kMostOfMedian = 1.5;

  LoadNodes load_nodes_;
  int32_t n_thread_;
  int64_t mem_size_;
  bool region_given_ = false;  // mem_size_ is -m's
  std::vector<double> total_bw_;
  BandwidthRecord record_;  // the measurement under way
  std::optional<PlacementRecord> placement_;  // where the worker buffers of the target lie
  std::vector<void*> mem_pool_;
  std::vector<int32_t> used_cpus_;
  std::string used_cpus_str_;
  std::string used_numas_str_;
  // The sampling clock (ns) and the wait for the next sample; tests put a
  // clock of their own here.
  std::function<int64_t()> now_ns_;
  // A sample above this many MB/s cannot be (the workers' solo rates
  // together, where a scaling run knows them); 0 when unknown.
  double sample_ceiling_mbps_ = 0;
  std::function<void(int64_t)> wait_until_;
  // What tells a disturbed sample: the threads' scheduler figures and a clock.
  WindowWatch::Sources window_sources_;
  const int32_t workload[6][3] = {{1, 0, 0}, {0, 1, 1}, {3, 1, 0}, {2, 1, 0}, {1, 1, 0}, {2, 1, 1}};
};

}  // namespace mivo

#endif  // MIVO_BANDWIDTH_H_
