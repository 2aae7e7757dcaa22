// Spinners keep idle processors busy while a target is measured, so no node
// drops into a deep sleep state that would slow its caches and links.
#ifndef MIVO_SPINNERS_H_
#define MIVO_SPINNERS_H_

#include <cstdint>
#include <thread>
#include <vector>

namespace mivo {

// Starts one spinner on each processor given and stops them when it goes out
// of scope, also when the turn ends early.
class Spinners {
 public:
  Spinners() = default;
  explicit Spinners(const std::vector<int32_t>& cpus);
  ~Spinners();
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

  // Joins every spinner; a second call does nothing.
  void Stop();
  size_t size() const { return threads_.size(); }
  // Each spinner's scheduling policy (SCHED_IDLE where the kernel allows it).
  std::vector<int> Policies();

 private:
  std::vector<std::thread> threads_;
};

}  // namespace mivo

#endif  // MIVO_SPINNERS_H_
