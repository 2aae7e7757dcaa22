#include "CpuInfo.h"

#include <cpuid.h>

#include <cstring>

namespace mivo {

CpuInfo::CpuInfo() : cpu_vendor(AMD), cpu_model(2), cpu_stepping(0) {}

void CpuInfo::GetCpuInfo() {
  Cpuid leaf0{}, leaf1{};
  GetCpuid(0, leaf0);
  GetCpuid(1, leaf1);
  Decode(leaf0, leaf1);
}

void CpuInfo::Decode(const Cpuid& leaf0, const Cpuid& leaf1) {
  // The vendor string is spread over EBX, EDX, ECX in that order.
  char vendor[13] = {};
  memcpy(vendor, &leaf0.ebx, 4);
  memcpy(vendor + 4, &leaf0.edx, 4);
  memcpy(vendor + 8, &leaf0.ecx, 4);
  if (strcmp(vendor, "GenuineIntel") == 0) {
    cpu_vendor = INTEL;
  } else if (strcmp(vendor, "AuthenticAMD") == 0) {
    cpu_vendor = AMD;
  }
  // Display model: the extended model field supplies the high nibble.
  cpu_model = ((leaf1.eax >> 4) & 0xF) | ((leaf1.eax >> 12) & 0xF0);
  cpu_stepping = leaf1.eax & 0xF;
}

void CpuInfo::GetCpuid(int32_t leaf, Cpuid& cpuid) {
  __cpuid(leaf, cpuid.eax, cpuid.ebx, cpuid.ecx, cpuid.edx);
}

}  // namespace mivo
