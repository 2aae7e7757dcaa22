// Hardware prefetcher switch: the register choice, the change with its crash
// record, and the restores by the benchmark, the signal watcher, an error
// exit and a later run.
#include "msr_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <vector>

#include "common.h"
#include "msr_record.h"

namespace mivo {

namespace {

constexpr uint64_t kIntelLegacyRegister = 0x1A0;
constexpr uint64_t kIntelRegister = 0x1A4;
constexpr uint64_t kAmdRegister = 0xC0000108;
constexpr uint64_t kLegacyDisableBits = 0xA000080200;

std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace

PrefetchSwitch::PrefetchSwitch(PrefetchPaths paths) : paths_(std::move(paths)) {}

void PrefetchSwitch::SetPaths(const PrefetchPaths& paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  paths_ = paths;
}

uint64_t PrefetchSwitch::register_number() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return register_;
}

int32_t PrefetchSwitch::outstanding_cpu() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return saved_cpu_;
}

void PrefetchSwitch::ChooseRegister(const CpuInfo& cpu_info) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_ = cpu_info.cpu_model;
  if (cpu_info.cpu_vendor == CpuInfo::INTEL) {
    bool legacy = model_ == 15 || model_ == 22 || model_ == 23 || model_ == 29;
    register_ = legacy ? kIntelLegacyRegister : kIntelRegister;
  } else if (cpu_info.cpu_vendor == CpuInfo::AMD) {
    register_ = kAmdRegister;
  } else {
    register_ = 0;
  }
}

// The device of `cpu_id` opened read-write; -1 when it is absent.
std::string PrefetchSwitch::MissingDevice(int cpu_id) const {
  char path[100];
  int len = snprintf(path, sizeof(path), paths_.device.c_str(), cpu_id);
  if (len < 0 || len >= static_cast<int>(sizeof(path))) return "";
  struct stat st;
  return stat(path, &st) != 0 && errno == ENOENT ? std::string(path) : "";
}

int PrefetchSwitch::OpenDevice(int cpu_id) const {
  char path[100];
  int len = snprintf(path, sizeof(path), paths_.device.c_str(), cpu_id);
  if (len < 0 || len >= static_cast<int>(sizeof(path))) return -1;
  return open(path, O_RDWR | O_CLOEXEC);
}

uint64_t PrefetchSwitch::DisabledValue(uint64_t saved) const {
  if (register_ == kIntelLegacyRegister) return saved | kLegacyDisableBits;
  return (model_ == CpuInfo::GNR_D || model_ == CpuInfo::GNR_E) ? 0x1EF : 0x2F;
}

bool PrefetchSwitch::WriteRegister(int32_t cpu_id, uint64_t reg, uint64_t value) const {
  int fd = OpenDevice(cpu_id);
  if (fd < 0) {
    warn(std::cerr, "Failed to access msr.\n");
    return false;
  }
  bool written = pwrite(fd, &value, sizeof(value), reg) == static_cast<ssize_t>(sizeof(value));
  close(fd);
  if (!written) warn(std::cerr, "Failed to write msr.\n");
  return written;
}

bool PrefetchSwitch::Disable(int cpu_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sealed_) return false;
  // A change still outstanding elsewhere is undone first: only one can be remembered.
  if (saved_cpu_ != -1 && saved_cpu_ != cpu_id && !RestoreLocked()) return false;
  int fd = register_ == 0 ? -1 : OpenDevice(cpu_id);
  if (fd < 0) {
    warn(std::cerr, "Failed to access msr.\n");
    return false;
  }
  RecordLock record_lock(paths_.state_dir, true);
  uint64_t current = 0;
  if (pread(fd, &current, sizeof(current), register_) != static_cast<ssize_t>(sizeof(current))) {
    close(fd);
    warn(std::cerr, "Failed to read msr.\n");
    return false;
  }
  // A repeated call on the same processor keeps the value from before the
  // first change. The record is durable before the write, so no moment exists
  // in which the register is changed and a kill would leave it unrecorded.
  bool outstanding = saved_cpu_ == cpu_id;
  uint64_t saved = outstanding ? saved_value_ : OriginalValue(cpu_id, current);
  if (!outstanding && !WriteRecord(paths_.state_dir, OwnRecord(cpu_id, register_, saved))) {
    close(fd);
    warn(std::cerr, "Failed to record msr state in " + paths_.state_dir + ".\n");
    return false;
  }
  saved_value_ = saved;
  saved_cpu_ = cpu_id;
  uint64_t value = DisabledValue(saved);
  bool written =
      pwrite(fd, &value, sizeof(value), register_) == static_cast<ssize_t>(sizeof(value));
  close(fd);
  if (!written) {
    if (!outstanding) {
      saved_cpu_ = -1;
      RemoveRecord(paths_.state_dir, getpid());
    }
    warn(std::cerr, "Failed to write msr.\n");
    return false;
  }
  return true;
}

// Another run that switched this register off earlier recorded the value from
// before any run touched it; the register now holds that run's change, and
// putting that back at the end would leave the prefetchers off for good.
uint64_t PrefetchSwitch::OriginalValue(int32_t cpu_id, uint64_t current) const {
  for (const FoundRecord& found : ReadRecords(paths_.state_dir, true)) {
    const MsrRecord& r = found.record;
    if (r.pid == getpid() || r.cpu_id != cpu_id || r.reg != register_) continue;
    warn(std::cerr, "Process " + std::to_string(r.pid) + " has switched the prefetchers of processor " +
                        std::to_string(cpu_id) +
                        " off too; the last run to end switches them back on.\n");
    return r.value;
  }
  return current;
}

// True while another running process still measures with this change.
bool PrefetchSwitch::SharedWithRunningRun() const {
  for (const FoundRecord& found : ReadRecords(paths_.state_dir, true)) {
    const MsrRecord& r = found.record;
    if (r.pid != getpid() && r.cpu_id == saved_cpu_ && r.reg == register_ && RecordOwnerAlive(r))
      return true;
  }
  return false;
}

bool PrefetchSwitch::RestoreLocked() {
  if (saved_cpu_ == -1) return true;
  if (register_ == 0) {
    warn(std::cerr, "Failed to access msr.\n");
    return false;
  }
  // The last run out restores; a failed write keeps the change outstanding,
  // so a later call tries again.
  RecordLock record_lock(paths_.state_dir, false);
  if (!SharedWithRunningRun() && !WriteRegister(saved_cpu_, register_, saved_value_)) return false;
  saved_cpu_ = -1;
  RemoveRecord(paths_.state_dir, getpid());
  return true;
}

bool PrefetchSwitch::Restore() {
  std::lock_guard<std::mutex> lock(mutex_);
  return RestoreLocked();
}

bool PrefetchSwitch::RestoreFinal() {
  std::lock_guard<std::mutex> lock(mutex_);
  sealed_ = true;
  return RestoreLocked();
}

bool PrefetchSwitch::TryRestoreFinal() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  sealed_ = true;
  return RestoreLocked();
}

int PrefetchSwitch::RestoreOrphans() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLock record_lock(paths_.state_dir, false);
  std::vector<FoundRecord> live, orphans;
  // This process's own record counts as alive by its start time; a record
  // under its process id from an earlier process does not.
  for (const FoundRecord& found : ReadRecords(paths_.state_dir))
    (RecordOwnerAlive(found.record) ? live : orphans).push_back(found);
  for (const FoundRecord& orphan : orphans) {
    const MsrRecord& r = orphan.record;
    // A running process changed the same register after the orphan did; its
    // own restore comes first, and a later run restores the orphan's value.
    bool busy = false;
    for (const FoundRecord& other : live)
      busy = busy || (other.record.cpu_id == r.cpu_id && other.record.reg == r.reg);
    const std::string what = "register " + Hex(r.reg) + " of processor " +
                             std::to_string(r.cpu_id) + " to " + Hex(r.value);
    if (busy || !WriteRegister(r.cpu_id, r.reg, r.value)) {
      warn(std::cerr, "Could not restore prefetcher " + what + " left by process " +
                          std::to_string(r.pid) + " now; the record is kept.\n");
      continue;
    }
    warn(std::cerr, "Restored prefetcher " + what + ", left changed by process " +
                        std::to_string(r.pid) + " that ended without restoring it.\n");
    if (unlink(orphan.path.c_str()) != 0)
      warn(std::cerr, "Failed to remove " + orphan.path + ".\n");
  }
  return static_cast<int>(orphans.size());
}

PrefetchSwitch& prefetch_switch() {
  // Never destroyed: threads may still use it while exit runs destructors.
  static PrefetchSwitch* instance = new PrefetchSwitch();
  return *instance;
}

void InstallRestoreHooks() {
  static const bool installed = [] {
    // Never destroyed, like the switch it restores.
    struct Restore : FailureCleanup {
      void BeforeFailingExit() override {
        if (!prefetch_switch().RestoreFinal()) warn(std::cerr, "Failed to rollback msr.\n");
      }
    };
    set_failure_cleanup(new Restore());
    // An uncaught exception restores too, then ends the process as before.
    static std::terminate_handler previous = std::set_terminate([] {
      prefetch_switch().TryRestoreFinal();
      previous();
    });
    return true;
  }();
  (void)installed;
}

}  // namespace mivo

void find_offset(mivo::CpuInfo& cpu_info) { mivo::prefetch_switch().ChooseRegister(cpu_info); }

bool disable_prefetch(int cpu_id) { return mivo::prefetch_switch().Disable(cpu_id); }

std::string register_device_warning(int cpu_id) {
  if (geteuid() != 0) return "";
  const std::string missing = mivo::prefetch_switch().MissingDevice(cpu_id);
  if (missing.empty()) return "";
  return "The register device " + missing +
         " is missing: running as root, this means the msr driver is not loaded (modprobe msr).\n";
}

bool rollback_msr() { return mivo::prefetch_switch().Restore(); }

bool rollback_msr_final() { return mivo::prefetch_switch().RestoreFinal(); }
