/*
 * Runs Bench::Spin on one pinned thread per processor; Stop, which the destructor also calls,
 * lowers the shared flag and joins them.
 */
#include "Spinners.h"

#include "Bench.h"
#include "common.h"

namespace mivo {

Spinners::Spinners(const std::vector<int32_t>& cpus) {
  if (cpus.empty()) return;
  Bench::spin_flag_ = true;
  for (int32_t cpu : cpus) {
    threads_.push_back(StartThread(&Bench::Spin));
    set_thread_affinity(&threads_.back(), cpu);
  }
}

Spinners::~Spinners() { Stop(); }

void Spinners::Stop() {
  if (threads_.empty()) return;
  // Must precede the joins, which wait for the spinners to end.
  Bench::spin_flag_ = false;
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

}  // namespace mivo
