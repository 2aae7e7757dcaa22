// Loaded latency benchmark: latency on one processor while the others drive
// throttled traffic, over a searched series of injection delays.
#ifndef MIVO_LOADEDLATENCY_H_
#define MIVO_LOADEDLATENCY_H_

#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "DisturbanceWatch.h"
#include "LatWorker.h"
#include "LoadGroup.h"
#include "LoadWorker.h"
#include "SampleWindow.h"
#include "Spinners.h"
#include "StartGate.h"

namespace mivo {

class LoadedLatency : public Bench {
 public:
  using Result = LoadedLatencyPoint;

  explicit LoadedLatency(Configurator config, Reporter* sink = nullptr);
  void Run() override;
  // Traffic time before each point's latency probe starts.
  static constexpr std::chrono::milliseconds kWarmUp{5000};

 protected:
  // One sample at one delay; virtual so the search can be tested against a model.
  virtual Result Measure(uint32_t delay);
  void RecursiveLat(uint32_t left, uint32_t right, double min_target, double max_target);
  void PrintResult();

  // The stages of one memory target, in the order RunTarget calls them.
  void RunTarget();
  // -k, else the measuring processor of target id_, probed where unknown.
  cpu_ctx LatencyProcessor();
  std::vector<cpu_ctx> Candidates();
  int32_t LocalNode();
  void ChooseProcessors();
  int32_t IdleProcessor(const std::vector<cpu_ctx>& cpus) const;
  std::vector<int32_t> SpinnerProcessors() const;
  void SizeBuffers();
  void Refuse(const std::string& message);
  void AllocateBuffers();
  // The latency buffer and the load buffers, as AllocateBuffers maps them.
  std::vector<int64_t> BufferBytes() const;
  void ReleaseBuffers();
  // The configured delay or the automatic search, then the latency refinement.
  void Search();
  void SearchDelays();
  void RefineLatency();

  // The steps of one sample. Tests see the mix a sample's load is given.
  virtual std::unique_ptr<LoadGroup> MakeLoadGroup(const TrafficMix& mix) const;
  void PrepareLatencyWorker();
  void ReleaseLatencyWorker();
  // Opens the window, runs the probe and closes it, again while disturbed.
  void MeasureWindow(LoadGroup& load);
  // MB/s of the window: the latency thread's own 64 bytes per hop plus every
  // load worker's bytes over its own window.
  static double WindowBandwidth(LoadGroup& load, double lat_avg);
  void DestroyWorkers();

  // Books a finished sample: appends it, tracks the bandwidths, reports it.
  void Record(const Result& sample);
  // The target's record: its settings, the points in measured order and results_ as the curve.
  LoadedLatencyRecord MakeRecord() const;

  std::vector<Result> results_;
  // The same samples in the order they were measured; the search re-sorts results_.
  std::vector<Result> measured_;
  access_type_t lat_pattern_ = NONE;
  const double kTargetLatRatio = 0.5;
  const double kExitMinRange = 0.3;
  const double kExitMaxRange = 0.7;
  bool chk;
  uint32_t n_thread_;
  cpu_ctx lat_cpu_;
  int64_t lat_mem_size_;
  int64_t bw_mem_size_;
  std::vector<int> used_cpus_;
  std::string used_cpus_str_;
  std::string used_numas_str_;
  StartGate lat_gate_;
  std::unique_ptr<LatWorker> lat_worker_;
  std::unique_ptr<std::thread> lat_thread_;
  double total_bw_;
  double max_bw_;
  int32_t lat_verbose_;
  std::vector<void*> mem_pool_;
  std::unique_ptr<Spinners> spinners_;        // the target's, from the processor choice to its end
  std::optional<PlacementRecord> placement_;  // where the target's buffers lie
  // The target's windows over all its points: the latency thread's under
  // slot 0, load worker i's under slot 1 + i.
  std::unique_ptr<DisturbanceWatch> watch_;
  std::vector<int32_t> MeasuredCpus() const;
  // Nodes of the load workers (the main thread's entry left out), ascending, unique.
  std::vector<int> load_numas_;
  // kWarmUp; tests shorten it.
  std::chrono::milliseconds warm_up_{kWarmUp};
  static constexpr int32_t kWindowRepeats = 2;
  // What tells a disturbed window, and the target's windows so far.
  WindowWatch::Sources window_sources_ = WindowWatch::Sources::System();
  WindowTally windows_{kWindowRepeats};
};

}  // namespace mivo

#endif  // MIVO_LOADEDLATENCY_H_
