#include "Spinners.h"

#include <pthread.h>
#include <sched.h>

#include "Bench.h"
#include "common.h"

namespace mivo {

namespace {

// A spinner only keeps its processor out of deep sleep; it need not outrank
// anything. Inherited from the run, its nice -20 made its processor as hard
// for other tasks to get as the measuring one, so they queued on the
// measuring processor as readily as on the spinner's. At the idle policy any
// other task takes the spinner's processor at once, and the scheduler counts
// that processor as idle when it places woken work. Where the kernel
// refuses, the spinner keeps its priority and still spins.
void YieldToOtherWork(std::thread& thread) {
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(thread.native_handle(), SCHED_IDLE, &param);
}

}  // namespace

Spinners::Spinners(const std::vector<int32_t>& cpus) {
  if (cpus.empty()) return;
  Bench::spin_flag_ = true;
  for (int32_t cpu : cpus) {
    threads_.push_back(StartThread(&Bench::Spin));
    set_thread_affinity(&threads_.back(), cpu);
    YieldToOtherWork(threads_.back());
  }
}

Spinners::~Spinners() { Stop(); }

std::vector<int> Spinners::Policies() {
  std::vector<int> policies;
  for (std::thread& thread : threads_) {
    int policy = -1;
    sched_param param{};
    if (pthread_getschedparam(thread.native_handle(), &policy, &param) != 0) policy = -1;
    policies.push_back(policy);
  }
  return policies;
}

void Spinners::Stop() {
  if (threads_.empty()) return;
  // Must precede the joins, which wait for the spinners to end.
  Bench::spin_flag_ = false;
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

}  // namespace mivo
