// Hardware prefetcher switch through the per-processor register device.
#ifndef MIVO_MSR_CONTROL_H_
#define MIVO_MSR_CONTROL_H_

#include <cstdint>
#include <string>

#include "CpuInfo.h"

extern std::string MSR_PATH;  // printf template, processor number
extern uint64_t offset;
extern uint32_t cpu_model;
extern uint64_t store_msr;
extern int32_t store_cpu_id;

void find_offset(mivo::CpuInfo& cpu_info);
bool disable_prefetch(int cpu_id);
bool rollback_msr();

#endif  // MIVO_MSR_CONTROL_H_
