#include "CpuInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace mivo {
namespace {

// Leaf 0 as the processor returns it: the vendor text in EBX, EDX, ECX.
CpuInfo::Cpuid VendorLeaf(const char (&vendor)[13]) {
  CpuInfo::Cpuid leaf{};
  memcpy(&leaf.ebx, vendor, 4);
  memcpy(&leaf.edx, vendor + 4, 4);
  memcpy(&leaf.ecx, vendor + 8, 4);
  return leaf;
}

// Leaf 1 EAX of family 6 with the given model fields and stepping.
CpuInfo::Cpuid SignatureLeaf(uint32_t ext_model, uint32_t model, uint32_t stepping) {
  return CpuInfo::Cpuid{ext_model << 16 | 6u << 8 | model << 4 | stepping, 0, 0, 0};
}

struct DecodeCase {
  const char* vendor;
  uint32_t ext_model, model, stepping;
  uint32_t cpu_vendor, cpu_model, cpu_stepping;
};

class CpuInfoDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CpuInfoDecode, VendorModelAndStepping) {
  const DecodeCase& c = GetParam();
  char vendor[13] = {};
  strncpy(vendor, c.vendor, 12);
  CpuInfo info;
  info.Decode(VendorLeaf(vendor), SignatureLeaf(c.ext_model, c.model, c.stepping));
  EXPECT_EQ(info.cpu_vendor, c.cpu_vendor);
  EXPECT_EQ(info.cpu_model, c.cpu_model);
  EXPECT_EQ(info.cpu_stepping, c.cpu_stepping);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, CpuInfoDecode,
    ::testing::Values(DecodeCase{"GenuineIntel", 8, 15, 8, CpuInfo::INTEL, CpuInfo::SPR, 8},
                      DecodeCase{"GenuineIntel", 12, 15, 2, CpuInfo::INTEL, CpuInfo::EMR, 2},
                      DecodeCase{"GenuineIntel", 0, 15, 11, CpuInfo::INTEL, 15, 11},
                      DecodeCase{"AuthenticAMD", 1, 1, 0, CpuInfo::AMD, 17, 0},
                      // An unknown vendor keeps the constructor's value.
                      DecodeCase{"SomeOtherCPU", 10, 13, 1, CpuInfo::AMD, CpuInfo::GNR_D, 1}));

// The three brand leaves holding text, as the processor returns them.
std::string Brand(const std::string& text) {
  CpuInfo::Cpuid leaves[3] = {};
  memcpy(leaves, text.data(), std::min<size_t>(text.size(), sizeof(leaves)));
  return CpuInfo::DecodeBrand(leaves);
}

TEST(CpuInfoTest, BrandStringWithoutItsPadding) {
  // (leaves' text, name)
  const std::pair<std::string, std::string> cases[] = {
      {"AMD EPYC 9654 96-Core Processor                ", "AMD EPYC 9654 96-Core Processor"},
      {"       Intel(R) Xeon(R) Platinum 8480+", "Intel(R) Xeon(R) Platinum 8480+"},
      {"Intel(R) Core(TM)  i7  CPU", "Intel(R) Core(TM) i7 CPU"},
      // All 48 bytes used, no NUL: nothing read past the third leaf.
      {std::string(47, 'x') + "y", std::string(47, 'x') + "y"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(Brand(text), name) << text;
}

TEST(CpuInfoTest, UnknownVendorKeepsThePreviousValue) {
  CpuInfo info;
  info.Decode(VendorLeaf("GenuineIntel"), SignatureLeaf(0, 0, 0));
  info.Decode(VendorLeaf("SomeOtherCPU"), SignatureLeaf(0, 0, 0));
  EXPECT_EQ(info.cpu_vendor, CpuInfo::INTEL);
}

// Bits: leaf 1 ECX 27 OSXSAVE, 28 AVX; leaf 7 EBX 16 AVX-512F; XCR0 bits 1-2
// SSE/AVX state, 5-7 opmask and ZMM state.
struct WidthCase {
  uint32_t leaf1_ecx;
  uint32_t leaf7_ebx;
  uint64_t xcr0;
  int32_t width;
};

TEST(CpuInfoVectorWidth, NeedsTheInstructionsAndTheStateTheSystemSaves) {
  const uint32_t osxsave = 1u << 27, avx = 1u << 28, avx512f = 1u << 16;
  const WidthCase cases[] = {
      {0, 0, 0, 128},
      {avx, avx512f, 0xe7, 128},     // no OSXSAVE: XCR0 cannot be trusted
      {osxsave | avx, 0, 0x3, 128},  // the system does not save YMM
      {osxsave | avx, 0, 0x7, 256},
      {osxsave | avx, avx512f, 0x7, 256},   // ZMM state not saved
      {osxsave | avx, avx512f, 0x67, 256},  // one of the three ZMM parts missing
      {osxsave | avx, 0, 0xe7, 256},        // ZMM state saved, but no AVX-512F
      {osxsave | avx, avx512f, 0xe7, 512},
      {osxsave, avx512f, 0xe7, 128},  // AVX-512F without AVX is no usable state
  };
  for (const WidthCase& c : cases) {
    const CpuInfo::Cpuid leaf1{0, 0, c.leaf1_ecx, 0}, leaf7{0, c.leaf7_ebx, 0, 0};
    EXPECT_EQ(CpuInfo::DecodeVectorWidth(leaf1, leaf7, c.xcr0), c.width)
        << std::hex << c.leaf1_ecx << " " << c.leaf7_ebx << " " << c.xcr0;
  }
}

// The kernel's flags name the same width: avx512f and avx appear in
// /proc/cpuinfo only when the kernel enabled their register state.
TEST(CpuInfoVectorWidth, MatchesTheKernelsFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  line += " ";
  const int32_t expected = line.find(" avx512f ") != std::string::npos ? 512
                           : line.find(" avx ") != std::string::npos   ? 256
                                                                       : 128;
  CpuInfo info;
  info.GetCpuInfo();
  EXPECT_EQ(info.vector_width, expected);
}

// The kernel decodes the same signature: model and stepping must agree with
// /proc/cpuinfo on families 6 and above, where both include the extended model.
TEST(CpuInfoTest, MatchesTheKernelsView) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, vendor;
  int family = -1, model = -1, stepping = -1;
  while (std::getline(cpuinfo, line) && line.find("power management") != 0) {
    std::string value = line.substr(line.find(':') + 1);
    if (line.rfind("vendor_id", 0) == 0) vendor = value.substr(1);
    if (line.rfind("cpu family", 0) == 0) family = std::stoi(value);
    if (line.rfind("model\t", 0) == 0) model = std::stoi(value);
    if (line.rfind("stepping", 0) == 0) stepping = std::stoi(value);
  }
  if (family < 6 || model < 0 || stepping < 0) GTEST_SKIP() << "no usable /proc/cpuinfo";
  CpuInfo info;
  info.GetCpuInfo();
  if (vendor == "GenuineIntel") {
    EXPECT_EQ(info.cpu_vendor, CpuInfo::INTEL);
  } else if (vendor == "AuthenticAMD") {
    EXPECT_EQ(info.cpu_vendor, CpuInfo::AMD);
  }
  EXPECT_EQ(info.cpu_model, static_cast<uint32_t>(model));
  EXPECT_EQ(info.cpu_stepping, static_cast<uint32_t>(stepping));
}

}  // namespace
}  // namespace mivo
