/*
 * Tables check the arithmetic behind the buffer size and the choice of spinner processors, and one
 * full run then checks what the benchmark prints, records, logs and leaves in the prefetch
 * register. The run works in a scratch directory that is also the working directory, so its log
 * files land where the fixture can list and remove them. The prefetch switch is reached through a
 * function and not owned by the fixture, so its paths are redirected before the run and its
 * settings reset afterwards.
 */
#include "Latency.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TextReporter.h"
#include "VariantRunner.h"
#include "msr_control.h"
#include "test_support.h"

namespace mivo {
namespace {

// Both fields are bytes. 3000000 free holds one whole 2097152-byte page and the rest is dropped;
// 1000000 holds none, so the 2 GiB fallback applies.
struct SpaceCase {
  int64_t free_mem;
  int64_t usable;
};

TEST(LatencySizing, UsableSpaceIsWholeTwoMiBPagesOrTwoGiB) {
  const SpaceCase cases[] = {
      {3000000, 2097152},
      {1000000, 2147483648LL},  // less than a page: the back-end cannot tell
      {0, 2147483648LL},
      {(10LL << 30) + 1, 10LL << 30},
  };
  for (const SpaceCase& c : cases) EXPECT_EQ(Latency::UsableSpace(c.free_mem), c.usable);
}

// All three are bytes, and a mem_size of -1 means none was given. The cap also applies to the 2
// GiB default: with 1 GiB free, -1 yields 1 GiB.
struct SizeCase {
  int64_t mem_size;
  int64_t free_space;
  int64_t buffer;
};

TEST(LatencySizing, BufferIsTheConfiguredSizeCappedByFreeSpace) {
  const SizeCase cases[] = {
      {64LL << 20, 8LL << 30, 64LL << 20},
      {4LL << 30, 1LL << 30, 1LL << 30},
      {-1, 8LL << 30, 2LL << 30},  // no size given with a bandwidth command: 2 GiB
      {-1, 1LL << 30, 1LL << 30},
  };
  for (const SizeCase& c : cases)
    EXPECT_EQ(Latency::BufferSize(c.mem_size, c.free_space), c.buffer) << c.mem_size;
}

struct SpinnerCase {
  const char* why;
  std::vector<std::vector<cpu_ctx>> cpu_lists;
  cpu_ctx lat_cpu;
  // Expected processor ids, at most one per node list and in list order. Measuring on processor 0
  // passes over it in the first list and takes 1; the second list gives 2, whose core id is also 0
  // but whose node differs.
  std::vector<int32_t> spinners;
};

cpu_ctx Cpu(int32_t cpu_id, int32_t core_id, int32_t numa_id) {
  return cpu_ctx{true, cpu_id, core_id, numa_id};
}

TEST(LatencySpinners, NeverOnTheMeasuringCore) {
  // Two packages, one node each, with the same core ids; processors 4-7 are
  // the second threads of the cores of processors 0-3.
  const std::vector<std::vector<cpu_ctx>> two_packages = {
      {Cpu(0, 0, 0), Cpu(1, 1, 0), Cpu(4, 0, 0), Cpu(5, 1, 0)},
      {Cpu(2, 0, 1), Cpu(3, 1, 1), Cpu(6, 0, 1), Cpu(7, 1, 1)}};
  const SpinnerCase cases[] = {
      {"core 0 of the other package is another core", two_packages, Cpu(0, 0, 0), {1, 2}},
      {"measuring on the second package", two_packages, Cpu(2, 0, 1), {0, 3}},
      {"a node of the measuring core alone gets none",
       {{Cpu(0, 0, 0), Cpu(4, 0, 0)}, {}, {Cpu(2, 0, 2)}},
       Cpu(4, 0, 0),
       {2}},
  };
  for (const SpinnerCase& c : cases)
    EXPECT_EQ(Latency::SpinnerProcessors(c.cpu_lists, c.lat_cpu), c.spinners) << c.why;
}

// A whole run on a small cache-resident buffer, measured from processor 1,
// in a scratch working directory with a stand-in register device. The
// fallback without a device is covered end to end (tests/e2e).
class LatencyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the name has to be a writable array.
    char name[] = "/tmp/mivo_latency_XXXXXX";
    dir_ = mkdtemp(name);
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof(cwd));
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    prefetch_switch().SetPaths(PrefetchPaths{dir_ + "/msr%d", dir_ + "/state"});
  }
  // The order matters: the state directory goes first because unlink cannot remove directories,
  // and the scratch directory last, once it is empty and no longer the working directory.
  void TearDown() override {
    prefetch_switch().SetPaths(PrefetchPaths());
    CpuInfo none;
    none.cpu_vendor = CpuInfo::NONE_VENDOR;
    prefetch_switch().ChooseRegister(none);
    rmdir((dir_ + "/state").c_str());
    // The listed names are relative to the scratch directory, so they resolve only until the chdir
    // below.
    for (const std::string& file : Files()) unlink(file.c_str());
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    rmdir(dir_.c_str());
  }
  std::vector<std::string> Files() {
    return mivo_test::ListFiles(dir_);
  }
  static Configurator SmallRun() {
    Configurator config;
    config.cnt_mem = 1;
    config.mem_type = SYSMEM;
    config.no_mem_bind = false;
    config.mem_nodes = {0};
    config.cpu_nodes = {0};
    config.cpu_lists = {{{true, 0, 0, 0}, {true, 1, 1, 0}}};
    // 16 KiB at a 64-byte stride is 256 positions.
    config.mem_size = 16 << 10;
    config.stride = 64;
    config.iter = 2;
    config.delay = 0;
    config.cpu_freq = 2e9;
    config.do_spin = false;  // the spinners are the base's, tested there
    config.cpu_info_.cpu_vendor = CpuInfo::AMD;
    config.cpu_info_.cpu_model = 25;
    return config;
  }
  // The file offset selects the register, as in the Linux msr device. If the open fails, the pread
  // expectation fails too and 0 is returned.
  uint64_t Register() {
    uint64_t value = 0;
    int fd = open((dir_ + "/msr1").c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &value, 8, 0xC0000108), 8);
    close(fd);
    return value;
  }

  std::string dir_;
  std::string old_cwd_;
};

TEST_F(LatencyRun, SequentialThenRandomWithPrefetchersOffThenRestored) {
  int fd = open((dir_ + "/msr1").c_str(), O_RDWR | O_CREAT, 0600);
  // Non-zero, so a register merely left cleared after the run would fail the final comparison.
  uint64_t original = 0x3;
  // Writing at this offset leaves a hole before it, so the file looks about 3 GiB long but takes
  // little disk space.
  ASSERT_EQ(pwrite(fd, &original, 8, 0xC0000108), 8);
  close(fd);
  Configurator config = SmallRun();
  config.do_delayed_lat = config.do_burst_lat = true;
  config.verbose = 1;
  TextReporter text(config.verbose, config.filename);
  RecordingReporter records;
  ReporterList both({&text, &records});
  Latency bench(config, &both);
  bench.SetWatchSources(mivo_test::QuietSources());
  ::testing::internal::CaptureStdout();
  bench.Run();
  // Capture ends before the first assertion, so failure messages are not swallowed.
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::vector<LatencyRecord> latency = records.records.Of<LatencyRecord>();
  ASSERT_EQ(latency.size(), 3u);
  for (const LatencyRecord& record : latency)
    mivo_test::ExpectQuiet(record.disturbance, record.delayed ? "delayed" : "burst");

  size_t delayed = out.find("\nStart Delayed Latency\n");
  size_t burst_seq = out.find("\nStart Burst Latency (Sequential)\n");
  size_t burst_rnd = out.find("\nStart Burst Latency (Random)\n");
  ASSERT_NE(delayed, std::string::npos) << out;
  EXPECT_LT(delayed, burst_seq);
  EXPECT_LT(burst_seq, burst_rnd);
  // npos is the largest size_t, so a missing random section would still pass the comparison above
  // and needs its own check.
  EXPECT_NE(burst_rnd, std::string::npos);
  // A position of 0 means the output starts with this text. The 16384-byte buffer is 0.015625 MiB,
  // printed as 0.02.
  EXPECT_EQ(out.find("Measure Memory Latency\n\n" + std::string(40, '-') +
                     "\nMemory #0 Result\n"
                     "cpu-numa_id: 0\nmem-numa_id: 0\ncpu_id     : 1\nmemory size: 0.02 MiB\n"
                     "chunk size : 16 Byte\nstride size: 64 Byte\n"),
            0u)
      << out;
  EXPECT_EQ(Register(), original);
  std::vector<std::string> logs = Files();
  int seq_delayed = 0, seq_burst = 0, rnd_burst = 0;
  for (const std::string& log : logs) {
    // rfind with position 0 can match only at the start, which makes it a prefix test; the rest of
    // the log name is left open.
    seq_delayed += log.rfind("mem0_seq_delayed-lat_", 0) == 0;
    seq_burst += log.rfind("mem0_seq_burst-lat_", 0) == 0;
    rnd_burst += log.rfind("mem0_rnd_burst-lat_", 0) == 0;
  }
  EXPECT_EQ(seq_delayed + seq_burst + rnd_burst, 3);
  EXPECT_TRUE(seq_delayed == 1 && seq_burst == 1 && rnd_burst == 1);
}

}  // namespace
}  // namespace mivo
