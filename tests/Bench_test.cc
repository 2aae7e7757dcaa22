/*
 * Checks the services a benchmark inherits from Bench: sizing free memory, mapping and releasing
 * buffers, running spinner threads and finding the processor nearest a memory target. Apart from
 * the spinner test, each test starts from one small configuration, changes what its case needs and
 * gives it to a subclass that makes the inherited members callable. The search for a local node
 * runs over real memory, with free_space_ set by hand, or over a table of latencies that fixes the
 * winner. Its result is stored in config_.cpu_nodes, so tests look there as well as at the
 * returned processor. Paths that end the process run as death tests, in a child process.
 */
#include "Bench.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "Spinners.h"

namespace mivo {
namespace {

// Opens the base's services to the tests.
class TestBench : public Bench {
 public:
  using Bench::Bench;
  // Empty because no test here starts a benchmark; the services are called directly.
  void Run() override {}
  using Bench::AllocMem;
  using Bench::config_;
  using Bench::free_space_;
  using Bench::GetCPUNode;
  using Bench::GetFreeMemSize;
  using Bench::id_;
  using Bench::ProbeBytes;
  using Bench::ReleaseMem;
  using Bench::Spin;
  using Bench::spin_flag_;
};

// The processor comes before the core, and swapped arguments would still compile. Entries of one
// node with equal core_id are sibling threads.
cpu_ctx Cpu(int32_t cpu_id, int32_t core_id, int32_t numa_id = 0) {
  return cpu_ctx{true, cpu_id, core_id, numa_id};
}

// One memory target on node 0 whose processor node is already known, so GetCPUNode has nothing to
// search for. Tests of the search set cpu_nodes to -1 first.
Configurator NodeConfig() {
  Configurator config;
  config.mem_type = SYSMEM;
  config.no_mem_bind = false;
  config.cnt_mem = 1;
  config.mem_nodes = {0};
  config.cpu_nodes = {0};
  // Processor 1 has a core of its own, so a pick that avoids processor 0 has somewhere to go. The
  // later expectations of cpu_id 1 depend on this.
  config.cpu_lists = {{Cpu(0, 0), Cpu(1, 1)}};
  config.stride = 64;
  config.iter = 2;
  config.cpu_freq = 1e9;
  return config;
}

TEST(BenchFreeMem, UnboundMemoryAssumesFourGiBAndWarnsWithoutSize) {
  Configurator config = NodeConfig();
  config.no_mem_bind = true;
  for (int64_t mem_size : {int64_t{-1}, int64_t{1} << 20}) {
    config.mem_size = mem_size;
    TestBench bench(config);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(bench.GetFreeMemSize(), 4294967296LL);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Comparing two truth values checks both directions: the advice must appear for -1 and must be
    // absent for the 1 MiB size.
    EXPECT_EQ(out.find("It is recommended that use -m option") != std::string::npos, mem_size == -1)
        << out;
  }
}

TEST(BenchFreeMem, SharesOfNodeAndFileSystemSpace) {
  TestBench node(NodeConfig());
  // The amount depends on the machine running the test, so only its sign can be checked.
  EXPECT_GT(node.GetFreeMemSize(), 0);

  Configurator config = NodeConfig();
  config.mem_type = PMEM;
  config.mem_path = "/dev/shm";
  TestBench pmem(config);
  struct statfs fs;
  ASSERT_EQ(statfs("/dev/shm", &fs), 0);
  // Four fifths of the blocks open to unprivileged users: 1,000,000 available blocks of 4096 bytes
  // would give 3,276,800,000 bytes.
  double expected = static_cast<double>(fs.f_bsize) * fs.f_bavail * 0.8;
  // The file system is read twice, and other processes may write to it in between, hence the 1 %
  // tolerance.
  EXPECT_NEAR(static_cast<double>(pmem.GetFreeMemSize()), expected, expected * 0.01);

  config.mem_type = DEVDAX;
  TestBench devdax(config);
  // For this type the result is 0 even though mem_path still names a file system with space.
  EXPECT_EQ(devdax.GetFreeMemSize(), 0);
}

TEST(BenchFreeMemDeath, UnreadablePmemPathEndsTheRun) {
  Configurator config = NodeConfig();
  config.mem_type = PMEM;
  config.mem_path = "/nonexistent/pmem";
  TestBench bench(config);
  // The expected text is a regular expression, so the plus sign means one or more spaces before
  // "Check", not a printed plus.
  EXPECT_EXIT(bench.GetFreeMemSize(), ::testing::ExitedWithCode(1),
              "Failed to get free space on /nonexistent/pmem\n +Check the pmem path.");
}

// Fresh pages read as zero anyway; what the fill does is touch every page,
// which places it, so every page must be resident before anyone reads it.
TEST(BenchAlloc, MapsTouchedPagesAndReleases) {
  TestBench bench(NodeConfig());
  void* mem = nullptr;
  bench.AllocMem(mem, 1 << 20, 0);
  // mincore fills one byte per page, and its lowest bit tells whether the page is resident. With 4
  // KiB pages, 1 MiB needs 256 entries.
  std::vector<unsigned char> resident((1 << 20) / 4096);
  ASSERT_EQ(mincore(mem, 1 << 20, resident.data()), 0);
  for (size_t page = 0; page < resident.size(); ++page) ASSERT_TRUE(resident[page] & 1) << page;
  bench.ReleaseMem(mem, 1 << 20);
  void* none = nullptr;
  bench.ReleaseMem(none, 1 << 20);  // nothing mapped: nothing to do
}

// The spinners run until Stop or the end of their scope, whichever comes first.
TEST(BenchSpin, SpinnersRunUntilStoppedOrOutOfScope) {
  {
    Spinners spinners({0, 0});
    EXPECT_EQ(spinners.size(), 2u);
    // They yield to any other task, the measuring threads' and anyone's.
    EXPECT_EQ(spinners.Policies(), (std::vector<int>{SCHED_IDLE, SCHED_IDLE}));
    // The flag is static, so all spinners share it. Each group here ends before the next begins,
    // because stopping one clears the flag for every other.
    EXPECT_TRUE(TestBench::spin_flag_.load());
    spinners.Stop();
    EXPECT_EQ(spinners.size(), 0u);
    EXPECT_FALSE(TestBench::spin_flag_.load());
    spinners.Stop();  // nothing left to stop
  }
  {
    Spinners spinners({0});
    EXPECT_TRUE(TestBench::spin_flag_.load());
  }  // joined here, or the test would hang
  EXPECT_FALSE(TestBench::spin_flag_.load());
  Spinners none(std::vector<int32_t>{});
  EXPECT_EQ(none.size(), 0u);
}

struct PickCase {
  std::vector<cpu_ctx> cpus;
  int32_t expected_cpu;
};

TEST(BenchCpuNode, AvoidsProcessorZeroAndItsSiblingWhereItCan) {
  const PickCase cases[] = {
      {{Cpu(4, 4), Cpu(5, 5)}, 4},
      {{Cpu(0, 0), Cpu(8, 0), Cpu(1, 1)}, 1},  // 8 is processor 0's sibling thread
      {{Cpu(0, 0), Cpu(8, 0)}, 0},             // no other core: processor 0 stays
  };
  for (const PickCase& c : cases) {
    Configurator config = NodeConfig();
    // Node 0 is left empty and the case's processors go to node 1, so the pick must follow
    // cpu_nodes rather than the memory's node 0.
    config.cpu_lists = {{}, c.cpus};
    config.cpu_nodes = {1};
    TestBench bench(config);
    EXPECT_EQ(bench.GetCPUNode().cpu_id, c.expected_cpu);
  }
}

TEST(BenchCpuNode, ProbesOnceForAnUnknownNode) {
  Configurator config = NodeConfig();
  config.cpu_nodes = {-1};
  config.cpu_lists = {{Cpu(0, 0), Cpu(1, 1)}, {}};
  TestBench bench(config);
  // Bounds the probe buffer at 8 MiB, whatever memory the machine has.
  bench.free_space_ = 8 << 20;
  ::testing::internal::CaptureStdout();
  cpu_ctx first = bench.GetCPUNode();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("===== Find Local CPU node =====\n"), std::string::npos);
  EXPECT_NE(out.find("===========   End   ===========\n\n"), std::string::npos);
  // The found node replaces the -1. That is why the second call below prints nothing: it no longer
  // has to search.
  EXPECT_EQ(bench.config_.cpu_nodes[0], 0);
  EXPECT_EQ(first.cpu_id, 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bench.GetCPUNode().cpu_id, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

struct ProbeSizeCase {
  int64_t mem_size;  // -m, which the probe does not follow
  int64_t free_space;
  int64_t probe;
};

TEST(BenchCpuNode, ProbeBufferIsTheFreeSpaceUpToTwoGiB) {
  const ProbeSizeCase cases[] = {
      {1024, 8 << 20, 8 << 20},  // a 1 KiB -m would not hold two probe slots
      {-1, 3LL << 30, 2LL << 30},
      {4LL << 30, 3LL << 30, 2LL << 30},
      {1LL << 30, 3LL << 30, 2LL << 30},
  };
  for (const ProbeSizeCase& c : cases) {
    Configurator config = NodeConfig();
    config.mem_size = c.mem_size;
    TestBench bench(config);
    bench.free_space_ = c.free_space;
    // The smaller of free space and 2 GiB: 8 MiB stays 8 MiB, while 3 GiB is cut to 2 GiB, even
    // when -m asks for 4 GiB.
    EXPECT_EQ(bench.ProbeBytes(), c.probe) << c.mem_size << " " << c.free_space;
  }
}

TEST(BenchCpuNode, ProbeRunsWithATinyBenchmarkBuffer) {
  Configurator config = NodeConfig();
  config.cpu_nodes = {-1};
  config.mem_size = 1024;
  TestBench bench(config);
  bench.free_space_ = 8 << 20;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bench.GetCPUNode().cpu_id, 1);
  ::testing::internal::GetCapturedStdout();
}

// A bench whose probe reads latencies from a table by processor instead of
// chasing memory, and notes which processors it probed.
class TableProbeBench : public TestBench {
 public:
  TableProbeBench(Configurator config, std::map<int32_t, double> latency_by_cpu)
      : TestBench(config), latency_by_cpu_(std::move(latency_by_cpu)) {
    free_space_ = 1 << 20;
  }
  // A processor the table does not name answers as if far away.
  double ProbeLatency(LatWorker&, int32_t cpu_id) override {
    // Noted before the lookup, so a processor absent from the table is recorded too.
    probed.push_back(cpu_id);
    const auto found = latency_by_cpu_.find(cpu_id);
    // 1e9 lies far above the search's ceiling of 100000, so an unnamed processor can't win.
    return found == latency_by_cpu_.end() ? 1e9 : found->second;
  }
  std::vector<int32_t> probed;

 private:
  std::map<int32_t, double> latency_by_cpu_;
};

struct ProbeCase {
  const char* what;
  std::map<int32_t, double> latency_by_cpu;
  int32_t node;
};

TEST(BenchProbe, PicksTheNodeWithTheStrictlyLowestLatency) {
  // Node 1 has no processors; each other node is probed on its first one.
  const std::vector<std::vector<cpu_ctx>> lists = {
      {Cpu(0, 0, 0), Cpu(1, 1, 0)}, {}, {Cpu(4, 0, 2), Cpu(5, 1, 2)}, {Cpu(6, 0, 3)}};
  // A node must beat the best so far, which starts at the ceiling. In the tie, 80 gives way to 50
  // on node 2, and the equal 50 on node 3 changes nothing.
  const ProbeCase cases[] = {
      {"fastest in the middle", {{0, 90.0}, {4, 40.0}, {6, 60.0}}, 2},
      {"fastest last", {{0, 90.0}, {4, 70.0}, {6, 20.5}}, 3},
      {"fastest first", {{0, 10.0}, {4, 70.0}, {6, 20.5}}, 0},
      {"a tie keeps the earlier node", {{0, 80.0}, {4, 50.0}, {6, 50.0}}, 2},
      {"just under the ceiling", {{0, 100000.0}, {4, 99999.5}, {6, 100000.0}}, 2},
  };
  for (const ProbeCase& c : cases) {
    Configurator config = NodeConfig();
    config.cpu_nodes = {-1};
    config.cpu_lists = lists;
    TableProbeBench bench(config, c.latency_by_cpu);
    ::testing::internal::CaptureStdout();
    bench.GetCPUNode();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(bench.config_.cpu_nodes[0], c.node) << c.what;
    // Checks order and count as well: one probe per node with processors, in node order, with the
    // empty node 1 passed over.
    EXPECT_EQ(bench.probed, (std::vector<int32_t>{0, 4, 6})) << c.what;
  }
}

TEST(BenchProbeDeath, NoNodeUnderTheCeilingStopsTheRun) {
  Configurator config = NodeConfig();
  config.cpu_nodes = {-1};
  config.cpu_lists = {{Cpu(0, 0)}, {Cpu(1, 1, 1)}};
  // Exactly 100000 is not below the ceiling, so node 0 is refused just like node 1 with 250000.
  TableProbeBench bench(config, {{0, 100000.0}, {1, 250000.0}});
  EXPECT_EXIT(bench.GetCPUNode(), ::testing::ExitedWithCode(1),
              "Failed to find a local CPU node for memory #0");
}

// With no processor to probe, the search ends in the same error as when all latencies are too
// high.
TEST(BenchCpuNodeDeath, StopsWhenNoNodeHasProcessors) {
  Configurator config = NodeConfig();
  config.cpu_nodes = {-1};
  config.cpu_lists = {{}, {}};
  TestBench bench(config);
  bench.free_space_ = 8 << 20;
  EXPECT_EXIT(bench.GetCPUNode(), ::testing::ExitedWithCode(1),
              "Failed to find a local CPU node for memory #0");
}

}  // namespace
}  // namespace mivo
