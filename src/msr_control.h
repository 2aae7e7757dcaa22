// Hardware prefetcher switch through the per-processor register device.
#ifndef MIVO_MSR_CONTROL_H_
#define MIVO_MSR_CONTROL_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "CpuInfo.h"

namespace mivo {

// Where the switch finds the register device and keeps its crash records.
struct PrefetchPaths {
  // printf template taking the processor number.
  std::string device = "/dev/cpu/%d/msr";
  std::string state_dir = "/run/mivo";
};

// One register change outstanding at a time, undone by the benchmark, by the
// signal watcher thread or by an error exit. While it is outstanding a crash
// record names it, so a run after a kill can undo it. Runs that change the
// same register at once share the first one's original value, and the last
// one to end restores it.
class PrefetchSwitch {
 public:
  explicit PrefetchSwitch(PrefetchPaths paths = PrefetchPaths());

  // Picks the register and the value to write from the vendor and model;
  // until then (and for other vendors) every change fails.
  void ChooseRegister(const CpuInfo& cpu_info);
  // Switches the prefetchers of `cpu_id` off; false with a warning when the
  // device cannot be read or written or the change cannot be recorded.
  bool Disable(int cpu_id);
  // Writes the saved value back; true also when nothing is outstanding.
  bool Restore();
  // Restore for a process about to end: every later Disable fails, so a
  // thread still running cannot switch the prefetchers off behind it.
  bool RestoreFinal();
  // RestoreFinal unless the switch is busy, for a process ending abnormally
  // from a thread that may itself hold the switch (its crash record remains).
  bool TryRestoreFinal();
  // Undoes the recorded changes of processes that no longer run, warning
  // for each; a change of a running process is left alone.
  // Returns how many records of ended processes it found, restored or kept.
  int RestoreOrphans();

  // The device path of `cpu_id` when it does not exist; "" when it does.
  std::string MissingDevice(int cpu_id) const;

  void SetPaths(const PrefetchPaths& paths);
  uint64_t register_number() const;
  // The processor whose register is changed, -1 when nothing is outstanding.
  int32_t outstanding_cpu() const;

 private:
  int OpenDevice(int cpu_id) const;
  uint64_t DisabledValue(uint64_t saved) const;
  uint64_t OriginalValue(int32_t cpu_id, uint64_t current) const;
  bool SharedWithRunningRun() const;
  bool RestoreLocked();
  bool WriteRegister(int32_t cpu_id, uint64_t reg, uint64_t value) const;

  mutable std::mutex mutex_;
  PrefetchPaths paths_;
  uint64_t register_ = 0;  // 0: none chosen
  uint32_t model_ = 0;
  uint64_t saved_value_ = 0;
  int32_t saved_cpu_ = -1;
  bool sealed_ = false;
};

// The switch of this process.
PrefetchSwitch& prefetch_switch();
// Makes every error exit (fail) and an uncaught exception restore through
// prefetch_switch() before the process ends; main calls it before anything
// can fail. Later calls do nothing.
void InstallRestoreHooks();

}  // namespace mivo

// The process-wide switch under the names the benchmarks use.
void find_offset(mivo::CpuInfo& cpu_info);
bool disable_prefetch(int cpu_id);
// For root a missing register device means the msr driver is not loaded:
// the warning that says so and names the device; "" otherwise.
std::string register_device_warning(int cpu_id);
bool rollback_msr();
bool rollback_msr_final();

#endif  // MIVO_MSR_CONTROL_H_
