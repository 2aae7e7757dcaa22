#include "CpuInfo.h"

namespace mivo {

CpuInfo::CpuInfo() : cpu_vendor(AMD), cpu_model(2) {}

void CpuInfo::GetCpuInfo() {}
void CpuInfo::Decode(const Cpuid&, const Cpuid&) {}
void CpuInfo::GetCpuid(int32_t, Cpuid&) {}

}  // namespace mivo
