#include "CpuInfo.h"

#include <cpuid.h>

#include <cstring>

#include "asm_code.h"

namespace mivo {

namespace {

constexpr uint32_t kOsxsave = 1u << 27;  // leaf 1 ECX
constexpr uint32_t kAvx = 1u << 28;      // leaf 1 ECX
constexpr uint32_t kAvx512f = 1u << 16;  // leaf 7 EBX
constexpr uint64_t kXmmYmmState = 0x6;   // XCR0: SSE and AVX state
constexpr uint64_t kZmmState = 0xe0;     // XCR0: opmask, ZMM_Hi256, Hi16_ZMM
constexpr uint32_t kBrandFirst = 0x80000002;  // the first of the three brand-string leaves

}  // namespace

CpuInfo::CpuInfo() : cpu_vendor(AMD), cpu_model(2), cpu_stepping(0), vector_width(128) {}

void CpuInfo::GetCpuInfo() {
  Cpuid leaf0{}, leaf1{};
  GetCpuid(0, leaf0);
  GetCpuid(1, leaf1);
  Decode(leaf0, leaf1);
  vector_width = ReadVectorWidth(leaf0, leaf1);
  Cpuid top{};
  GetCpuid(static_cast<int32_t>(kBrandFirst - 2), top);
  if (top.eax >= kBrandFirst + 2) {
    Cpuid leaves[3];
    for (uint32_t i = 0; i < 3; ++i) GetCpuid(static_cast<int32_t>(kBrandFirst + i), leaves[i]);
    model_name = DecodeBrand(leaves);
  }
}

std::string CpuInfo::DecodeBrand(const Cpuid (&leaves)[3]) {
  char raw[49] = {};
  for (size_t i = 0; i < 3; ++i) memcpy(raw + 16 * i, &leaves[i], 16);
  std::string name;
  for (const char* c = raw; *c != '\0'; ++c) {
    if (*c == ' ' && (name.empty() || name.back() == ' ')) continue;
    name += *c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

int32_t CpuInfo::DecodeVectorWidth(const Cpuid& leaf1, const Cpuid& leaf7, uint64_t xcr0) {
  if (!(leaf1.ecx & kOsxsave) || !(leaf1.ecx & kAvx)) return 128;
  if ((xcr0 & kXmmYmmState) != kXmmYmmState) return 128;
  if ((leaf7.ebx & kAvx512f) && (xcr0 & kZmmState) == kZmmState) return 512;
  return 256;
}

int32_t CpuInfo::ReadVectorWidth(const Cpuid& leaf0, const Cpuid& leaf1) {
  uint32_t regs[4] = {};
  if (leaf0.eax >= 7) cpuid(7, 0, regs);
  const Cpuid leaf7{regs[0], regs[1], regs[2], regs[3]};
  // XGETBV faults unless the operating system has enabled it (OSXSAVE).
  const uint64_t xcr0 = (leaf1.ecx & kOsxsave) ? xgetbv(0) : 0;
  return DecodeVectorWidth(leaf1, leaf7, xcr0);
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
