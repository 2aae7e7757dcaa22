// Processor vendor, model, stepping and brand string from CPUID.
#ifndef MIVO_CPUINFO_H_
#define MIVO_CPUINFO_H_

#include <cstdint>
#include <string>

namespace mivo {

class CpuInfo {
 public:
  enum CPU_VENDOR { NONE_VENDOR = 0, INTEL = 1, AMD = 2 };
  enum CPU_MODEL { NONE_MODEL = 0, SPR = 143, GNR_D = 173, GNR_E = 174, EMR = 207 };
  struct Cpuid {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
  };

  CpuInfo();
  void GetCpuInfo();
  // Fills the record from already queried leaves; GetCpuInfo feeds it the real ones.
  void Decode(const Cpuid& leaf0, const Cpuid& leaf1);
  // The widest vector move in bits (128, 256 or 512) that the processor has
  // and the operating system saves the registers of; xcr0 is read only when
  // leaf 1 reports OSXSAVE, and leaf7 is subleaf 0 of leaf 7.
  static int32_t DecodeVectorWidth(const Cpuid& leaf1, const Cpuid& leaf7, uint64_t xcr0);
  // The processor's name from leaves 0x80000002 to 0x80000004, in order: the
  // 48 bytes up to the first NUL, without the padding firmware puts around
  // and inside it.
  static std::string DecodeBrand(const Cpuid (&leaves)[3]);

  uint32_t cpu_vendor;
  uint32_t cpu_model;
  uint32_t cpu_stepping;
  int32_t vector_width;  // 128 until GetCpuInfo has asked the processor
  std::string model_name;  // empty where the processor gives no brand string

 private:
  void GetCpuid(int32_t leaf, Cpuid& cpuid);
  int32_t ReadVectorWidth(const Cpuid& leaf0, const Cpuid& leaf1);
};

}  // namespace mivo

#endif  // MIVO_CPUINFO_H_
