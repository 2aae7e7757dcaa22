// Hardware prefetcher switch through the per-processor register device.
#ifndef MIVO_MSR_CONTROL_H_
#define MIVO_MSR_CONTROL_H_

#include <cstdint>
#include <string>

#include "CpuInfo.h"

// printf template taking the processor number; tests point it at a stand-in file.
extern std::string MSR_PATH;
extern uint64_t offset;
extern uint32_t cpu_model;
extern uint64_t store_msr;
extern int32_t store_cpu_id;

void find_offset(mivo::CpuInfo& cpu_info);
bool disable_prefetch(int cpu_id);
bool rollback_msr();
// The signal watcher's restore before the process exits: restores like
// rollback_msr and makes every later disable_prefetch fail, so a benchmark
// thread still running cannot switch the prefetchers off again behind it.
bool rollback_msr_final();

#endif  // MIVO_MSR_CONTROL_H_
