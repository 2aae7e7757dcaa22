// Hardware prefetcher switch: one register change outstanding at a time,
// undone by the benchmark or by the signal watcher thread.
#include "msr_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "common.h"

std::string MSR_PATH = "/dev/cpu/%d/msr";
uint64_t offset = 0;
uint32_t cpu_model = 0;
uint64_t store_msr = 0;
int32_t store_cpu_id = -1;

namespace {

// The record of what to restore is shared with the signal watcher thread.
std::mutex msr_mutex;
bool msr_sealed = false;

constexpr uint64_t kIntelLegacyRegister = 0x1A0;
constexpr uint64_t kIntelRegister = 0x1A4;
constexpr uint64_t kAmdRegister = 0xC0000108;
constexpr uint64_t kLegacyDisableBits = 0xA000080200;

// Opens the device of `cpu_id` read-write; -1 when it is absent or no
// register is known for this processor.
int open_msr(int cpu_id) {
  char path[100];
  int len = snprintf(path, sizeof(path), MSR_PATH.c_str(), cpu_id);
  if (offset == 0 || len < 0 || len >= static_cast<int>(sizeof(path))) return -1;
  return open(path, O_RDWR);
}

uint64_t disabled_value(uint64_t saved) {
  if (offset == kIntelLegacyRegister) return saved | kLegacyDisableBits;
  return (cpu_model == mivo::CpuInfo::GNR_D || cpu_model == mivo::CpuInfo::GNR_E) ? 0x1EF : 0x2F;
}

bool write_msr(int fd, uint64_t value) {
  return pwrite(fd, &value, sizeof(value), offset) == static_cast<ssize_t>(sizeof(value));
}

bool rollback_locked() {
  if (store_cpu_id == -1) return true;
  int fd = open_msr(store_cpu_id);
  if (fd < 0) {
    warn(std::cerr, "Failed to access msr.\n");
    return false;
  }
  bool written = write_msr(fd, store_msr);
  close(fd);
  if (!written) {
    warn(std::cerr, "Failed to write msr.\n");
    return false;
  }
  store_cpu_id = -1;
  return true;
}

}  // namespace

void find_offset(mivo::CpuInfo& cpu_info) {
  std::lock_guard<std::mutex> lock(msr_mutex);
  cpu_model = cpu_info.cpu_model;
  if (cpu_info.cpu_vendor == mivo::CpuInfo::INTEL) {
    bool legacy = cpu_model == 15 || cpu_model == 22 || cpu_model == 23 || cpu_model == 29;
    offset = legacy ? kIntelLegacyRegister : kIntelRegister;
  } else if (cpu_info.cpu_vendor == mivo::CpuInfo::AMD) {
    offset = kAmdRegister;
  }
}

bool disable_prefetch(int cpu_id) {
  std::lock_guard<std::mutex> lock(msr_mutex);
  // After the final restore of an interrupted run nothing may switch them off again.
  if (msr_sealed) return false;
  // A change still outstanding elsewhere is undone first: only one can be remembered.
  if (store_cpu_id != -1 && store_cpu_id != cpu_id && !rollback_locked()) return false;
  int fd = open_msr(cpu_id);
  if (fd < 0) {
    warn(std::cerr, "Failed to access msr.\n");
    return false;
  }
  uint64_t current = 0;
  if (pread(fd, &current, sizeof(current), offset) != static_cast<ssize_t>(sizeof(current))) {
    close(fd);
    warn(std::cerr, "Failed to read msr.\n");
    return false;
  }
  // Record what to restore before the write, so no moment exists in which the
  // register is changed and unrecorded. A repeated call on the same processor
  // keeps the value from before the first change.
  bool outstanding = store_cpu_id == cpu_id;
  uint64_t saved = outstanding ? store_msr : current;
  store_msr = saved;
  store_cpu_id = cpu_id;
  bool written = write_msr(fd, disabled_value(saved));
  close(fd);
  if (!written) {
    if (!outstanding) store_cpu_id = -1;
    warn(std::cerr, "Failed to write msr.\n");
    return false;
  }
  return true;
}

bool rollback_msr() {
  std::lock_guard<std::mutex> lock(msr_mutex);
  return rollback_locked();
}

bool rollback_msr_final() {
  std::lock_guard<std::mutex> lock(msr_mutex);
  msr_sealed = true;
  return rollback_locked();
}
