// The mivo runs measuring now, one file per process, and the wait for them
// and for quiet processors (--wait-idle). Each file is held under an
// exclusive flock for the life of its process, so a killed run's claim dies
// with it: a later run finds the lock free and removes the file.
#ifndef MIVO_RUNREGISTRY_H_
#define MIVO_RUNREGISTRY_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Disturbance.h"

namespace mivo {

struct RunningMeasurement {
  int32_t pid = 0;
  std::vector<int32_t> cpus;
};

class RunRegistry {
 public:
  explicit RunRegistry(std::string dir = DefaultDir());
  ~RunRegistry();
  RunRegistry(const RunRegistry&) = delete;
  RunRegistry& operator=(const RunRegistry&) = delete;

  // /run/mivo/runs for root, else $XDG_RUNTIME_DIR/mivo-runs, else
  // /tmp/mivo-runs-UID.
  static std::string DefaultDir();
  // Claims `cpus` for process `pid`; false (and nothing claimed) where the
  // directory cannot be made or written, or is not this user's own private
  // directory (another's, a symlink, writable by others).
  bool Claim(int32_t pid, const std::vector<int32_t>& cpus);
  // Removes the claim; safe from the signal watcher and more than once.
  void Release();
  // Other live runs whose processors meet `cpus`, by pid; files of dead runs
  // are removed on the way.
  std::vector<RunningMeasurement> Others(const std::vector<int32_t>& cpus) const;

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  int32_t pid_ = 0;
};

// "another mivo run, pid 5678, measures on processors 0-1": one clause per run.
std::string RunClauses(const std::vector<RunningMeasurement>& runs);

// What --wait-idle looks at and how it passes time; tests drive all four.
struct IdleProbe {
  std::function<std::vector<RunningMeasurement>()> others;
  std::function<std::vector<RunnableTask>()> runnable;
  std::function<void(int32_t ms)> sleep_ms;
  std::function<int64_t()> now_ms;
};

// Consecutive quiet samples, a second apart, that end the wait.
constexpr int32_t kQuietSamples = 3;

// Waits until no other run meets the processors and no other task is
// runnable on them for kQuietSamples samples, or `bound_s` seconds pass.
// Says on `out` what it waits for and what ended the wait; true when quiet.
bool WaitIdle(const IdleProbe& probe, const std::vector<int32_t>& cpus, int32_t bound_s,
              std::ostream& out);

}  // namespace mivo

#endif  // MIVO_RUNREGISTRY_H_
