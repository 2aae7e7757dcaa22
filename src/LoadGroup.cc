/*
 * Pins one load thread to each processor and turns the threads' byte counts into a summed rate.
 * Launch brings them to a shared gate, MarkWindow begins the intervals that AddRates divides by,
 * and Stop or Join ends the threads.
 */
#include "LoadGroup.h"

#include <string>

#include "common.h"

namespace mivo {

LoadGroup::LoadGroup(const Configurator& config, const TrafficMix& mix,
                     const std::vector<int32_t>& cpus, const std::vector<void*>& regions,
                     int64_t region_bytes, bool marked)
    : now_ns(monotonic_ns),
      cpus_(cpus),
      since_(cpus.size(), 0.0),
      mix_(mix),
      region_bytes_(region_bytes) {
  for (size_t i = 0; i < cpus.size(); ++i) {
    workers_.push_back(std::make_unique<LoadWorker>(config, mix));
    workers_.back()->SetMem(regions[i], region_bytes, marked ? cpus[i] : -1);
  }
}

// Destroying a joinable std::thread terminates the program, so any thread left is joined here;
// after an earlier Stop or Join none remain and the gate is not touched.
LoadGroup::~LoadGroup() { Stop(); }

void LoadGroup::Launch() {
  for (size_t i = 0; i < workers_.size(); ++i) {
    threads_.push_back(StartThread(&LoadWorker::Start, workers_[i].get(), std::ref(gate_)));
    set_thread_affinity(&threads_.back(), cpus_[i]);
  }
  gate_.WaitForArrivals(static_cast<int>(workers_.size()));
  for (const auto& worker : workers_) {
    if (!worker->refused.load()) continue;
    Stop();
    fail(LoadWorker::RegionProblem(mix_, region_bytes_));
  }
}

std::vector<pid_t> LoadGroup::Tids() const {
  std::vector<pid_t> tids;
  for (const auto& worker : workers_) tids.push_back(worker->tid.load());
  return tids;
}

void LoadGroup::MarkWindow() {
  for (size_t i = 0; i < workers_.size(); ++i) {
    workers_[i]->total_memory.exchange(0);
    since_[i] = now_ns() * 1e-9;
  }
}

double LoadGroup::AddRates(double sum, bool restart) {
  for (size_t i = 0; i < workers_.size(); ++i) {
    const uint64_t bytes =
        restart ? workers_[i]->total_memory.exchange(0) : workers_[i]->total_memory.load();
    const double now = now_ns() * 1e-9;
    // 3e9 bytes over 1.5 s add 2e9. Before the first MarkWindow or restart since_ is 0, and the
    // divisor would be the whole clock reading.
    sum += bytes / (now - since_[i]);
    if (restart) since_[i] = now;
  }
  return sum;
}

// An unopened gate is opened too, so that workers stopped before the start
// leave without moving data.
void LoadGroup::Stop() {
  // The flags go up before the gate opens, so a released worker finds its own already set.
  for (const auto& worker : workers_) worker->exit_flag.store(true);
  if (!threads_.empty() && !gate_.is_open()) gate_.Open();
  Join();
}

void LoadGroup::Join() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

}  // namespace mivo
