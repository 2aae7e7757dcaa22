#include "CpuInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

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

TEST(CpuInfoTest, UnknownVendorKeepsThePreviousValue) {
  CpuInfo info;
  info.Decode(VendorLeaf("GenuineIntel"), SignatureLeaf(0, 0, 0));
  info.Decode(VendorLeaf("SomeOtherCPU"), SignatureLeaf(0, 0, 0));
  EXPECT_EQ(info.cpu_vendor, CpuInfo::INTEL);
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
