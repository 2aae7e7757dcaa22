// The start gate of a group of worker threads: each worker waits at it, the
// controlling thread opens it once for all of them.
#ifndef MIVO_STARTGATE_H_
#define MIVO_STARTGATE_H_

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace mivo {

class StartGate {
 public:
  StartGate() = default;
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Worker side: counts itself in, then blocks until the gate opens. A worker
  // that arrives after Open passes at once.
  void Wait();
  // Controller side: blocks until `n` workers have arrived.
  void WaitForArrivals(int n);
  void Open();
  // Closes the gate and forgets the arrivals, for the next group. Only while
  // no thread waits at it.
  void Reset();

  bool is_open() const { return open_.load(); }
  int arrivals() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> open_{false};
  int arrived_ = 0;  // guarded by mutex_
};

}  // namespace mivo

#endif  // MIVO_STARTGATE_H_
