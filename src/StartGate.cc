// The start gate: the flag is set under the mutex the waiters check it under,
// so no wake-up can fall between a waiter's check and its wait.
#include "StartGate.h"

namespace mivo {

void StartGate::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++arrived_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_.load(); });
}

void StartGate::WaitForArrivals(int n) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, n] { return arrived_ >= n; });
}

void StartGate::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

void StartGate::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  arrived_ = 0;
}

int StartGate::arrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrived_;
}

}  // namespace mivo
