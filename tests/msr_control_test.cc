#include "msr_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using mivo::CpuInfo;

CpuInfo MakeCpu(uint32_t vendor, uint32_t model) {
  CpuInfo info;
  info.cpu_vendor = vendor;
  info.cpu_model = model;
  return info;
}

// Sparse files in a scratch directory stand in for the register devices of
// processors 0 to 3; the globals start from their initial values each test.
class MsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/mivo_msr_XXXXXX";
    dir_ = mkdtemp(name);
    saved_path_ = MSR_PATH;
    MSR_PATH = dir_ + "/cpu%d_msr";
    offset = 0;
    cpu_model = 0;
    store_msr = 0;
    store_cpu_id = -1;
  }
  void TearDown() override {
    rollback_msr();
    MSR_PATH = saved_path_;
    offset = 0;
    for (int cpu = 0; cpu < 4; ++cpu) unlink(Device(cpu).c_str());
    rmdir(dir_.c_str());
  }
  std::string Device(int cpu) { return dir_ + "/cpu" + std::to_string(cpu) + "_msr"; }
  void Stage(int cpu, uint64_t reg, uint64_t value) {
    int fd = open(Device(cpu).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(pwrite(fd, &value, 8, reg), 8);
    close(fd);
  }
  uint64_t Read(int cpu, uint64_t reg) {
    uint64_t value = 0;
    int fd = open(Device(cpu).c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &value, 8, reg), 8);
    close(fd);
    return value;
  }

  std::string dir_;
  std::string saved_path_;
};

struct RegisterCase {
  uint32_t vendor;
  uint32_t model;
  uint64_t reg;
  uint64_t before;
  uint64_t disabled;
};

TEST_F(MsrTest, SwitchesOffAndRestoresByVendorAndModel) {
  const RegisterCase cases[] = {
      {CpuInfo::INTEL, 143, 0x1A4, 0x0, 0x2F},         // SPR
      {CpuInfo::INTEL, 173, 0x1A4, 0x0, 0x1EF},        // GNR_D
      {CpuInfo::INTEL, 174, 0x1A4, 0x3, 0x1EF},        // written whole, not merged
      {CpuInfo::INTEL, 15, 0x1A0, 0x1, 0xA000080201},  // bits merged into the value
      {CpuInfo::INTEL, 23, 0x1A0, 0x850089, 0xA0008D0289},
      {CpuInfo::AMD, 25, 0xC0000108, 0x0, 0x2F},
      {CpuInfo::AMD, 173, 0xC0000108, 0x10, 0x1EF},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE("vendor " + std::to_string(c.vendor) + " model " + std::to_string(c.model));
    CpuInfo info = MakeCpu(c.vendor, c.model);
    find_offset(info);
    EXPECT_EQ(offset, c.reg);
    Stage(2, c.reg, c.before);
    ASSERT_TRUE(disable_prefetch(2));
    EXPECT_EQ(Read(2, c.reg), c.disabled);
    EXPECT_EQ(store_cpu_id, 2);
    ASSERT_TRUE(rollback_msr());
    EXPECT_EQ(Read(2, c.reg), c.before);
    EXPECT_EQ(store_cpu_id, -1);
  }
}

TEST_F(MsrTest, UnknownVendorOrMissingDeviceOnlyWarns) {
  CpuInfo other = MakeCpu(CpuInfo::NONE_VENDOR, 1);
  find_offset(other);
  EXPECT_EQ(offset, 0u);
  Stage(1, 0, 7);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(disable_prefetch(1));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to access msr.\n"),
            std::string::npos);

  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  find_offset(amd);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(disable_prefetch(3));  // no device file for processor 3
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to access msr.\n"),
            std::string::npos);
  EXPECT_EQ(store_cpu_id, -1);
}

TEST_F(MsrTest, RollbackWithNothingOutstandingTouchesNoDevice) {
  MSR_PATH = "/nonexistent/%d";
  EXPECT_TRUE(rollback_msr());
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  find_offset(amd);
  EXPECT_TRUE(rollback_msr());
}

TEST_F(MsrTest, RepeatedDisableKeepsTheOriginalValue) {
  CpuInfo intel = MakeCpu(CpuInfo::INTEL, 15);
  find_offset(intel);
  Stage(1, 0x1A0, 0x5);
  ASSERT_TRUE(disable_prefetch(1));
  ASSERT_TRUE(disable_prefetch(1));
  ASSERT_TRUE(rollback_msr());
  EXPECT_EQ(Read(1, 0x1A0), 0x5u);
  EXPECT_TRUE(rollback_msr());  // a second restore writes nothing
  EXPECT_EQ(Read(1, 0x1A0), 0x5u);
}

TEST_F(MsrTest, SwitchingAnotherProcessorRestoresTheFirst) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  find_offset(amd);
  Stage(1, 0xC0000108, 0x11);
  Stage(2, 0xC0000108, 0x22);
  ASSERT_TRUE(disable_prefetch(1));
  ASSERT_TRUE(disable_prefetch(2));
  EXPECT_EQ(Read(1, 0xC0000108), 0x11u);
  ASSERT_TRUE(rollback_msr());
  EXPECT_EQ(Read(2, 0xC0000108), 0x22u);
}

TEST_F(MsrTest, FailedWriteLeavesNothingToRestore) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  find_offset(amd);
  MSR_PATH = "/dev/full";  // reads zeros, refuses every write
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(disable_prefetch(0));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to write msr.\n"),
            std::string::npos);
  EXPECT_EQ(store_cpu_id, -1);
}

TEST_F(MsrTest, FailedRestoreIsKeptForTheNextTry) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  find_offset(amd);
  Stage(0, 0xC0000108, 0x9);
  ASSERT_TRUE(disable_prefetch(0));
  std::string path = MSR_PATH;
  MSR_PATH = "/nonexistent/%d";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(rollback_msr());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to access msr.\n"),
            std::string::npos);
  MSR_PATH = path;
  EXPECT_TRUE(rollback_msr());
  EXPECT_EQ(Read(0, 0xC0000108), 0x9u);
}

TEST_F(MsrTest, FinalRollbackRefusesLaterChanges) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  find_offset(amd);
  Stage(0, 0xC0000108, 0x4);
  std::string device = Device(0);
  // The seal is process-wide, so it is tried in a child process.
  EXPECT_EXIT(
      {
        disable_prefetch(0);
        bool restored = rollback_msr_final();
        bool refused = !disable_prefetch(0);
        int fd = open(device.c_str(), O_RDONLY);
        uint64_t value = 0;
        bool original = pread(fd, &value, 8, 0xC0000108) == 8 && value == 0x4;
        exit(restored && refused && original ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
