#include "msr_control.h"

std::string MSR_PATH = "/dev/cpu/%d/msr";
uint64_t offset = 0;
uint32_t cpu_model = 0;
uint64_t store_msr = 0;
int32_t store_cpu_id = -1;

void find_offset(mivo::CpuInfo&) {}
bool disable_prefetch(int) { return false; }
bool rollback_msr() { return true; }
