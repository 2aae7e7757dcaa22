// The load workers of one measurement: built on their processors, released
// together through one gate, sampled over windows and stopped.
#ifndef MIVO_LOADGROUP_H_
#define MIVO_LOADGROUP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "LoadWorker.h"
#include "StartGate.h"
#include "TrafficMix.h"

namespace mivo {

class LoadGroup {
 public:
  // Worker i streams through regions[i] (a read and a write half of
  // region_bytes each) on processor cpus[i]; `marked` stamps each region with
  // its processor number for a protocol analyzer and runs fixed cycles.
  LoadGroup(const Configurator& config, const TrafficMix& mix, const std::vector<int32_t>& cpus,
            const std::vector<void*>& regions, int64_t region_bytes, bool marked);
  ~LoadGroup();
  LoadGroup(const LoadGroup&) = delete;
  LoadGroup& operator=(const LoadGroup&) = delete;

  // Starts every worker on its processor and returns once all stand at the
  // gate. A worker that refused its region ends the run here, on the main thread.
  void Launch();
  void Open() { gate_.Open(); }
  // Restarts every worker's byte count and interval at this reading.
  void MarkWindow();
  // `sum` plus each worker's bytes per second over its own interval;
  // `restart` clears the count and begins the next interval now.
  double AddRates(double sum, bool restart);
  // Free-running workers: raise their exit flags, then join them.
  void Stop();
  // Fixed-cycle workers end by themselves.
  void Join();

  size_t size() const { return workers_.size(); }
  // The workers' thread ids, 0 for one not started.
  std::vector<pid_t> Tids() const;
  LoadWorker& worker(size_t i) { return *workers_[i]; }

  // The window clock (ns); tests drive it.
  std::function<int64_t()> now_ns;

 private:
  std::vector<std::unique_ptr<LoadWorker>> workers_;
  std::vector<std::thread> threads_;
  std::vector<int32_t> cpus_;
  std::vector<double> since_;  // start of each worker's interval in s
  StartGate gate_;
  TrafficMix mix_;
  int64_t region_bytes_;
};

}  // namespace mivo

#endif  // MIVO_LOADGROUP_H_
