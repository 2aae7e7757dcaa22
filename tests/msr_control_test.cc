/*
 * Drives the prefetcher switch, its crash records and the process-wide exit hooks against plain
 * files, so no real register is touched. The usual path is ChooseRegister, then Stage to put a
 * starting value at the register's offset, then Disable and Restore, with the device file and the
 * record directory checked afterwards. Those files are also what a forked child and its parent
 * share, so cases that need a process to end, or a second run to hold a change, do the work in a
 * child and judge it by its exit status, a pipe or the files it leaves.
 */
#include "msr_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <fstream>
#include <string>

#include "common.h"
#include "msr_record.h"
#include "test_support.h"

namespace {

using mivo::CpuInfo;
using mivo::PrefetchPaths;
using mivo::PrefetchSwitch;

CpuInfo MakeCpu(uint32_t vendor, uint32_t model) {
  CpuInfo info;
  info.cpu_vendor = vendor;
  info.cpu_model = model;
  return info;
}

// Sparse files in a scratch directory stand in for the register devices of
// processors 0 to 3; each test has its own switch keeping its records there too.
class MsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
    // string literal.
    char name[] = "/tmp/mivo_msr_XXXXXX";
    dir_ = mkdtemp(name);
    sw_.SetPaths(Paths());
  }
  void TearDown() override {
    // Comes before the unlinks: a test that stopped halfway may still have a change outstanding,
    // and putting it back needs the device file. The records go before the directories because
    // rmdir removes only empty ones.
    sw_.Restore();
    for (int cpu = 0; cpu < 4; ++cpu) unlink(Device(cpu).c_str());
    for (const std::string& file : mivo_test::ListFiles(StateDir()))
      unlink((StateDir() + "/" + file).c_str());
    rmdir(StateDir().c_str());
    rmdir(dir_.c_str());
  }
  // The switch fills %d with the processor number, and Device() must build the same name:
  // processor 2 is cpu2_msr in both. SetUp does not create the state directory.
  PrefetchPaths Paths() { return PrefetchPaths{dir_ + "/cpu%d_msr", StateDir()}; }
  std::string StateDir() { return dir_ + "/state"; }
  std::string Device(int cpu) { return dir_ + "/cpu" + std::to_string(cpu) + "_msr"; }
  // The register number is used as the byte offset, as in the Linux msr device. Writing far past
  // the end leaves a hole, so staging 0xC0000108 does not fill some 3 GB of disk. The ASSERT
  // leaves only this helper; the calling test carries on.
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
  PrefetchSwitch sw_;
};

// One row: the value staged first and the value expected after Disable. Restore must bring back
// `before` exactly.
struct RegisterCase {
  uint32_t vendor;
  uint32_t model;
  uint64_t reg;
  uint64_t before;
  uint64_t disabled;
};

TEST_F(MsrTest, SwitchesOffAndRestoresByVendorAndModel) {
  // For 0x1A0 the bits 0xA000080200 are or-ed in: 0x1 becomes 0xA000080201, and 0x850089 becomes
  // 0xA0008D0289. The last row shows that its register is overwritten instead: merging 0x10 into
  // 0x1EF would give 0x1FF.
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
    sw_.ChooseRegister(info);
    EXPECT_EQ(sw_.register_number(), c.reg);
    // Every row reuses processor 2's file. In a plain file the eight bytes at 0x1A0 and those at
    // 0x1A4 overlap, unlike real registers, so each row has to stage its own start value just
    // before it is used.
    Stage(2, c.reg, c.before);
    ASSERT_TRUE(sw_.Disable(2));
    EXPECT_EQ(Read(2, c.reg), c.disabled);
    EXPECT_EQ(sw_.outstanding_cpu(), 2);
    ASSERT_TRUE(sw_.Restore());
    EXPECT_EQ(Read(2, c.reg), c.before);
    EXPECT_EQ(sw_.outstanding_cpu(), -1);
  }
}

TEST_F(MsrTest, UnknownVendorOrMissingDeviceOnlyWarns) {
  CpuInfo other = MakeCpu(CpuInfo::NONE_VENDOR, 1);
  sw_.ChooseRegister(other);
  EXPECT_EQ(sw_.register_number(), 0u);
  // Offset 0 is made readable on purpose: the refusal below must come from the register number 0,
  // which means none was chosen, and not from a missing file.
  Stage(1, 0, 7);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sw_.Disable(1));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to access msr.\n"),
            std::string::npos);

  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sw_.Disable(3));  // no device file for processor 3
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to access msr.\n"),
            std::string::npos);
  EXPECT_EQ(sw_.outstanding_cpu(), -1);
}

TEST_F(MsrTest, RollbackWithNothingOutstandingTouchesNoDevice) {
  // With these paths an attempt to open a device would fail, so a true result shows that Restore
  // had nothing to do. It is tried both before and after a register is chosen.
  sw_.SetPaths(PrefetchPaths{"/nonexistent/%d", "/nonexistent"});
  EXPECT_TRUE(sw_.Restore());
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  EXPECT_TRUE(sw_.Restore());
}

TEST_F(MsrTest, RepeatedDisableKeepsTheOriginalValue) {
  CpuInfo intel = MakeCpu(CpuInfo::INTEL, 15);
  sw_.ChooseRegister(intel);
  Stage(1, 0x1A0, 0x5);
  ASSERT_TRUE(sw_.Disable(1));
  // The register now reads 0xA000080205. Saving that as the value to put back would make the
  // change permanent, so the second call has to keep the 0x5 saved by the first.
  ASSERT_TRUE(sw_.Disable(1));
  ASSERT_TRUE(sw_.Restore());
  EXPECT_EQ(Read(1, 0x1A0), 0x5u);
  EXPECT_TRUE(sw_.Restore());  // a second restore writes nothing
  EXPECT_EQ(Read(1, 0x1A0), 0x5u);
}

TEST_F(MsrTest, SwitchingAnotherProcessorRestoresTheFirst) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  Stage(1, 0xC0000108, 0x11);
  Stage(2, 0xC0000108, 0x22);
  ASSERT_TRUE(sw_.Disable(1));
  // A switch holds one outstanding processor at a time, so moving on to processor 2 first puts
  // 0x11 back on processor 1.
  ASSERT_TRUE(sw_.Disable(2));
  EXPECT_EQ(Read(1, 0xC0000108), 0x11u);
  ASSERT_TRUE(sw_.Restore());
  EXPECT_EQ(Read(2, 0xC0000108), 0x22u);
}

TEST_F(MsrTest, FailedWriteLeavesNothingToRestore) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  sw_.SetPaths(PrefetchPaths{"/dev/full", StateDir()});  // reads zeros, refuses every write
  ::testing::internal::CaptureStderr();
  // Reading the old value succeeds, so Disable gets as far as the write. By then the record
  // exists, and the failure has to take it away again.
  EXPECT_FALSE(sw_.Disable(0));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to write msr.\n"),
            std::string::npos);
  EXPECT_EQ(sw_.outstanding_cpu(), -1);
  EXPECT_TRUE(mivo_test::ListFiles(StateDir()).empty());  // no record of a change not made
}

TEST_F(MsrTest, FailedRestoreIsKeptForTheNextTry) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  Stage(0, 0xC0000108, 0x9);
  ASSERT_TRUE(sw_.Disable(0));
  // The device path goes bad while a change is outstanding; the state directory stays the same.
  // The failed Restore must hold on to the saved 0x9 so that the call after the paths are mended
  // can still write it.
  sw_.SetPaths(PrefetchPaths{"/nonexistent/%d", StateDir()});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sw_.Restore());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to access msr.\n"),
            std::string::npos);
  sw_.SetPaths(Paths());
  EXPECT_TRUE(sw_.Restore());
  EXPECT_EQ(Read(0, 0xC0000108), 0x9u);
}

TEST_F(MsrTest, FinalRollbackRefusesLaterChanges) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  Stage(0, 0xC0000108, 0x4);
  // The child disables, calls RestoreFinal, tries to disable again and reads the register. Its
  // exit status carries all three results to the parent: 0 only if the restore worked, the later
  // change was refused and the register still holds 0x4.
  std::string device = Device(0);
  // The seal lasts for the switch's life, so it is tried in a child process.
  EXPECT_EXIT(
      {
        sw_.Disable(0);
        bool restored = sw_.RestoreFinal();
        bool refused = !sw_.Disable(0);
        int fd = open(device.c_str(), O_RDONLY);
        uint64_t value = 0;
        bool original = pread(fd, &value, 8, 0xC0000108) == 8 && value == 0x4;
        exit(restored && refused && original ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The crash record: durable before the write, naming processor, register and
// the value to put back, gone once that value is back.
TEST_F(MsrTest, RecordNamesTheChangeUntilItIsRestored) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  Stage(2, 0xC0000108, 0x11);
  ASSERT_TRUE(sw_.Disable(2));
  // The record's path is built from the directory and the owner's process id, so a process has one
  // record at a time.
  mivo::MsrRecord record;
  ASSERT_TRUE(
      mivo::ParseRecord(mivo_test::SlurpFile(mivo::RecordPath(StateDir(), getpid())), &record));
  EXPECT_EQ(record.pid, getpid());
  EXPECT_EQ(record.cpu_id, 2);
  EXPECT_EQ(record.reg, 0xC0000108u);
  EXPECT_EQ(record.value, 0x11u);
  ASSERT_TRUE(sw_.Disable(2));  // a repeat keeps the record of the first value
  ASSERT_TRUE(sw_.Restore());
  EXPECT_TRUE(mivo_test::ListFiles(StateDir()).empty());
}

TEST_F(MsrTest, ChangeThatCannotBeRecordedIsNotMade) {
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  sw_.ChooseRegister(amd);
  Stage(1, 0xC0000108, 0x11);
  // The parent directory is absent too, so the record cannot be written, while the device path
  // stays good. The untouched 0x11 below shows the order that matters: no record, no register
  // write.
  sw_.SetPaths(PrefetchPaths{Paths().device, dir_ + "/missing/state"});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sw_.Disable(1));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to record msr state in "),
            std::string::npos);
  EXPECT_EQ(Read(1, 0xC0000108), 0x11u);
  EXPECT_EQ(sw_.outstanding_cpu(), -1);
}

// In a death test's child: with the hooks main installs, the process-wide
// switch turns processor 1's prefetchers off on an AMD processor through the
// staged files.
void SwitchOffProcessorOne(const PrefetchPaths& paths) {
  mivo::InstallRestoreHooks();
  // This runs in the child, so the test process's own copy of the process-wide switch keeps its
  // paths. The paths must be set before disable_prefetch, which would otherwise go to the switch's
  // earlier ones.
  mivo::prefetch_switch().SetPaths(paths);
  CpuInfo amd = MakeCpu(CpuInfo::AMD, 25);
  find_offset(amd);
  // Status 2 is neither the status 1 nor the SIGABRT the callers expect, so a setup that failed
  // cannot pass for a restored register.
  if (!disable_prefetch(1)) exit(2);
}

// Every exit with status 1 goes through fail(), which restores the register of
// the process-wide switch first.
TEST_F(MsrTest, ErrorExitRestoresTheRegister) {
  Stage(1, 0xC0000108, 0x11);
  const PrefetchPaths paths = Paths();
  EXPECT_EXIT(
      {
        SwitchOffProcessorOne(paths);
        fail("Memory size 64 Byte is too small");
      },
      ::testing::ExitedWithCode(1), "too small");
  // The fixture's sw_ made no change here, so the value can only have been put back by the child
  // on its way out.
  EXPECT_EQ(Read(1, 0xC0000108), 0x11u);
  EXPECT_TRUE(mivo_test::ListFiles(StateDir()).empty());
}

TEST_F(MsrTest, AbnormalEndRestoresTheRegister) {
  Stage(1, 0xC0000108, 0x11);
  const PrefetchPaths paths = Paths();
  EXPECT_EXIT(
      {
        SwitchOffProcessorOne(paths);
        std::terminate();  // what an uncaught exception ends in
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The child still died of SIGABRT, so the hook has to restore the register and then let the
  // abort go on.
  EXPECT_EQ(Read(1, 0xC0000108), 0x11u);
}

// Returns once the child has ended, since waitid blocks until then. With `reap` false the caller
// still owes a waitpid for it.
pid_t ExitedChild(bool reap) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  siginfo_t info;
  // Without reaping it stays a zombie: ended, but its process id still taken.
  waitid(P_PID, pid, &info, WEXITED | (reap ? 0 : WNOWAIT));
  return pid;
}

// A process id can be reused, so a record names its owner by id and start time together. A zombie
// still has a start time to read.
uint64_t StartTime(pid_t pid) {
  uint64_t start = 0;
  bool zombie = false;
  EXPECT_TRUE(mivo::ReadProcessStart(pid, &start, &zombie));
  return start;
}

// `restored` decides three checks at once: the register's value, whether the record is gone and
// whether the message was printed.
struct OrphanCase {
  const char* owner;
  pid_t pid;
  uint64_t start_time;
  bool restored;
};

TEST_F(MsrTest, RestoresTheRecordsOfEndedProcessesOnly) {
  // Made ahead of the table because its id fills two fields of a row, and left unreaped until the
  // end of the test so that it is still a zombie when its row runs.
  const pid_t zombie = ExitedChild(false);
  // The parent process serves as an owner that is still running. Moving a start time by one makes
  // the same id stand for a different process, which counts as ended; that holds for this
  // process's own id as well.
  const OrphanCase cases[] = {
      {"ended and reaped", ExitedChild(true), 1, true},
      {"zombie", zombie, StartTime(zombie), true},
      {"running", getppid(), StartTime(getppid()), false},
      {"process id reused by a later process", getppid(), StartTime(getppid()) + 1, true},
      {"this process", getpid(), StartTime(getpid()), false},
      {"this process id, from an earlier process", getpid(), StartTime(getpid()) - 1, true},
  };
  for (const OrphanCase& c : cases) {
    SCOPED_TRACE(c.owner);
    Stage(3, 0xC0000108, 0x2F);
    // 0x11 is the value to put back; the 0x2F staged above is what the ended owner would have left
    // in the register.
    mivo::MsrRecord record{c.pid, c.start_time, 3, 0xC0000108, 0x11};
    ASSERT_TRUE(mivo::WriteRecord(StateDir(), record));
    ::testing::internal::CaptureStderr();
    sw_.RestoreOrphans();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read(3, 0xC0000108), c.restored ? 0x11u : 0x2Fu);
    EXPECT_EQ(mivo_test::ListFiles(StateDir()).empty(), c.restored);
    EXPECT_EQ(err.find("Restored prefetcher register 0xc0000108 of processor 3 to 0x11, left "
                       "changed by process " +
                       std::to_string(c.pid)) != std::string::npos,
              c.restored)
        << err;
    // Rows that are not restored keep their record. Left there, it would spoil the next row's
    // check for an empty directory, and a running owner's claim on the register would hold back
    // later restores.
    mivo::RemoveRecord(StateDir(), c.pid);
  }
  waitpid(zombie, nullptr, 0);
}

// A running process changed the register after the ended one did: its own
// restore puts back what it saw, so the ended one's value must wait for it.
TEST_F(MsrTest, OrphanWaitsForARunningChangeOfTheSameRegister) {
  Stage(1, 0xC0000108, 0x2F);
  const pid_t ended = ExitedChild(true);
  ASSERT_TRUE(mivo::WriteRecord(StateDir(), {ended, 1, 1, 0xC0000108, 0x11}));
  ASSERT_TRUE(
      mivo::WriteRecord(StateDir(), {getppid(), StartTime(getppid()), 1, 0xC0000108, 0x2F}));
  ::testing::internal::CaptureStderr();
  // Writing 0x11 now would be undone later: the running process saved 0x2F and would put that
  // back, leaving the prefetchers off with no record of 0x11. So the register and both records
  // stay as they are.
  sw_.RestoreOrphans();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Read(1, 0xC0000108), 0x2Fu);
  EXPECT_EQ(mivo_test::ListFiles(StateDir()).size(), 2u);
  EXPECT_NE(err.find("the record is kept"), std::string::npos) << err;
}

TEST_F(MsrTest, MalformedRecordIsIgnoredWithAWarning) {
  ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
  // The header is right but the processor is not a number and later fields are absent, so the file
  // earns a warning. The file named notes is passed over in silence, and neither is deleted.
  const std::string bad = StateDir() + "/prefetch-77";
  std::ofstream(bad) << "mivo prefetcher record\npid 77\ncpu x\n";
  std::ofstream(StateDir() + "/notes") << "not a record";
  ::testing::internal::CaptureStderr();
  sw_.RestoreOrphans();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ignoring malformed prefetcher record " + bad), std::string::npos) << err;
  EXPECT_EQ(err.find("notes"), std::string::npos) << err;
  EXPECT_EQ(mivo_test::ListFiles(StateDir()).size(), 2u);
}

}  // namespace

namespace {

// Another run in a process of its own: it switches processor 1 off on start
// and restores when told, reporting each step over a pipe.
class OtherRun {
 public:
  explicit OtherRun(const PrefetchPaths& paths) {
    if (pipe(to_) != 0 || pipe(from_) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    // Only the parent returns from the constructor. Each path of the child ends in _exit, so it
    // cannot go on to run the test body a second time.
    if (pid_ != 0) return;
    PrefetchSwitch sw(paths);
    sw.ChooseRegister(MakeCpu(CpuInfo::AMD, 25));
    char step = sw.Disable(1) ? 'd' : 'f';
    // After reporting, the child blocks here with its change outstanding until End() sends a byte.
    // That lets the test decide which run ends first.
    if (write(from_[1], &step, 1) != 1 || read(to_[0], &step, 1) != 1) _exit(2);
    step = sw.Restore() ? 'r' : 'f';
    _exit(write(from_[1], &step, 1) == 1 ? 0 : 2);
  }
  // Waits for the child's first report. Call it before End(), because both take the next letter
  // from the same pipe.
  char Started() { return Next(); }
  char End() {
    char go = 'e';
    if (write(to_[1], &go, 1) != 1) return '?';
    const char step = Next();
    waitpid(pid_, nullptr, 0);
    return step;
  }

 private:
  // '?' is not a letter the child sends, so a failed read fails the caller's comparison.
  char Next() {
    char step = '?';
    return read(from_[0], &step, 1) == 1 ? step : '?';
  }
  // to_ carries bytes from parent to child and from_ the other way; index 0 is the reading end,
  // index 1 the writing end.
  int to_[2] = {-1, -1};
  int from_[2] = {-1, -1};
  pid_t pid_ = -1;
};

}  // namespace

// Two runs switch the same processor off at once: whichever ends first, the
// register stays off for the other, and the last one out puts back the value
// from before either run, not the other's change.
TEST_F(MsrTest, RunsSharingARegisterLeaveItToTheLastOneOut) {
  sw_.ChooseRegister(MakeCpu(CpuInfo::AMD, 25));
  for (bool other_ends_first : {true, false}) {
    SCOPED_TRACE(other_ends_first ? "the earlier run ends first" : "the later run ends first");
    Stage(1, 0xC0000108, 0x11);
    OtherRun other(Paths());
    // The other run must have made its change before sw_ makes its own, or there would be no
    // earlier record for sw_ to find.
    ASSERT_EQ(other.Started(), 'd');
    ASSERT_EQ(Read(1, 0xC0000108), 0x2Fu);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(sw_.Disable(1));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "has switched the prefetchers of processor 1 off too; the last run to end "
                  "switches them back on."),
              std::string::npos);
    mivo::MsrRecord record;
    ASSERT_TRUE(
        mivo::ParseRecord(mivo_test::SlurpFile(mivo::RecordPath(StateDir(), getpid())), &record));
    // The register already read 0x2F when this run switched it off, so 0x11 can only come from the
    // other run's record. Without that, the last restore would write 0x2F.
    EXPECT_EQ(record.value, 0x11u);
    // In both orders the first restore succeeds without writing 0x11, because the other record
    // still claims the register. The second finds no other claim and puts 0x11 back.
    if (other_ends_first) {
      EXPECT_EQ(other.End(), 'r');
      EXPECT_EQ(Read(1, 0xC0000108), 0x2Fu) << "switched back on under the later run";
      ASSERT_TRUE(sw_.Restore());
    } else {
      ASSERT_TRUE(sw_.Restore());
      EXPECT_EQ(Read(1, 0xC0000108), 0x2Fu) << "switched back on under the earlier run";
      EXPECT_EQ(other.End(), 'r');
    }
    EXPECT_EQ(Read(1, 0xC0000108), 0x11u);
    EXPECT_TRUE(mivo_test::ListFiles(StateDir()).empty());
  }
}
