#include "Bandwidth.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace mivo {
namespace {

struct tm March7() {
  struct tm local {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 30;
  return local;
}

struct NameCase {
  std::string filename;
  uint32_t id;
  int32_t r;
  int32_t w;
  bool non_temp_write;
  std::string name;
};

TEST(BandwidthResultName, CarriesPrefixMixAndTimeStamp) {
  const NameCase cases[] = {
      {"", 0, 1, 0, false, "mem0_BW_result_1r_2024-3-7-9-5-30.txt"},
      {"", 1, 2, 1, true, "mem1_BW_result_2r1wn_2024-3-7-9-5-30.txt"},
      {"", 0, 0, 1, true, "mem0_BW_result_1wn_2024-3-7-9-5-30.txt"},
      {"", 0, 3, 1, false, "mem0_BW_result_3r1w_2024-3-7-9-5-30.txt"},
      // -o run is stored as "run_"; the report adds one more "_".
      {"run_", 0, 2, 1, true, "run__2r1wn_2024-3-7-9-5-30.txt"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(Bandwidth::ResultName(c.filename, c.id, c.r, c.w, c.non_temp_write, March7()),
              c.name);
}

TEST(BandwidthAutoMemSize, SharesFreeSpaceInWhole2MiBRegions) {
  const int64_t gib10 = 10LL << 30;
  EXPECT_EQ(Bandwidth::AutoMemSize(gib10, 5), 1073741824);
  EXPECT_EQ(Bandwidth::AutoMemSize(gib10, 3), 1788870656);  // 1789569706 lowered
  EXPECT_EQ(Bandwidth::AutoMemSize(0, 3), 104857600);       // unknown free space
}

std::vector<cpu_ctx> Node(int node, std::vector<int> cpus) {
  std::vector<cpu_ctx> list;
  for (int cpu : cpus) list.push_back(cpu_ctx{true, cpu, cpu, node});
  return list;
}

struct SpinCase {
  const char* what;
  std::vector<int> load_nodes;
  int main_cpu;
  std::vector<int> spinners;
};

TEST(BandwidthSpinnerNodes, IdleNodesBelowTheHighestLoadNodeSpin) {
  // Four nodes with processors and a memory-only node 4 between them and node 5.
  const std::vector<std::vector<cpu_ctx>> lists = {
      Node(0, {0, 1}), Node(1, {2, 3}), Node(2, {4, 5}), Node(3, {6, 7}), {}, Node(5, {8, 9})};
  const SpinCase cases[] = {
      {"local run on node 1", {1}, 2, {0}},
      {"load on nodes 0 and 2", {0, 2}, 0, {1}},
      {"memory-only node skipped", {5}, 8, {0, 1, 2, 3}},
      {"main thread keeps node 0 busy", {1}, 0, {}},
      {"every node loaded", {0, 1, 2, 3, 5}, 0, {}},
  };
  for (const SpinCase& c : cases)
    EXPECT_EQ(Bandwidth::SpinnerNodes(lists, c.load_nodes, c.main_cpu), c.spinners) << c.what;
}

// A configuration for one memory target without a node binding, over the
// given processors of node 0.
Configurator OneTarget(std::vector<int> cpus, int64_t mem_size) {
  Configurator config;
  config.do_bw = true;
  config.cnt_mem = 1;
  config.mem_nodes = {0};
  config.cpu_nodes = {-1};
  config.cpu_lists = {Node(0, cpus)};
  config.mem_size = mem_size;
  config.iter = 5;
  config.r = 1;
  return config;
}

TEST(BandwidthRunDeath, RefusesASingleProcessor) {
  EXPECT_EXIT(Bandwidth(OneTarget({0}, 128 << 20)).Run(), ::testing::ExitedWithCode(1),
              "at least two processors");
}

TEST(BandwidthRunDeath, RefusesRegionsSmallerThanOneCycleBeforeAnyThreadStarts) {
  // 4 KiB is far below the 256 KiB an R1 cycle reads. In the basic-workload
  // series 256 KiB + 10 bytes is cut to whole lines, enough for R1 but not for
  // the 512 KiB read advance of 3r1w.
  EXPECT_EXIT(Bandwidth(OneTarget({0, 1}, 4096)).Run(), ::testing::ExitedWithCode(1),
              "Memory size per load region is too small: 4096 bytes");
  Configurator all = OneTarget({0, 1}, 256 * 1024 + 10);
  all.do_all_workload = true;
  EXPECT_EXIT(Bandwidth(all).Run(), ::testing::ExitedWithCode(1),
              "too small: 262144 bytes. With read ratio 3, write ratio 1");
}

// Processor choice is printed before the sizes are checked; a region too
// small for one cycle then stops the run before any thread starts.
struct ChoiceCase {
  const char* what;
  int32_t bw_mode;
  int32_t n_thread;
  std::vector<cpu_ctx> load_cpus;
  std::string out;  // expected console lines
  std::string err;  // expected thread-count warning, "" = none
};

TEST(BandwidthRun, ChoosesMainThreadAndLoadThreads) {
  const std::vector<cpu_ctx> explicit_list = {cpu_ctx{true, 5, 5, 1}, cpu_ctx{true, 2, 2, 0},
                                              cpu_ctx{true, 3, 3, 0}};
  // clang-format off
  const ChoiceCase cases[] = {
      {"system-wide", 0, -1, {},
       "BW threads cpu-numa_id: 0-1\nBW threads cpu_id: 1-15\nmain thread cpu_id: 0\n", ""},
      {"local, four threads", 1, 4, {},
       "BW threads cpu-numa_id: 1\nBW threads cpu_id: 9-11\nmain thread cpu_id: 8\n", ""},
      {"local, more threads than processors", 1, 20, {},
       "BW threads cpu-numa_id: 1\nBW threads cpu_id: 9-15\nmain thread cpu_id: 8\n",
       "The number of online cpu is less than -j (--thread) argument\n"
       "                Maximum online cpu: 8\n"},
      {"explicit list, sorted", 0, -1, explicit_list,
       "BW threads cpu-numa_id: 0-1\nBW threads cpu_id: 3,5\nmain thread cpu_id: 2\n", ""},
  };
  // clang-format on
  for (const ChoiceCase& c : cases) {
    Configurator config = OneTarget({}, 4096);
    config.cpu_lists = {Node(0, {0, 1, 2, 3, 4, 5, 6, 7}), Node(1, {8, 9, 10, 11, 12, 13, 14, 15})};
    config.cpu_nodes = {1};
    config.bw_mode = c.bw_mode;
    config.n_thread = c.n_thread;
    config.load_cpu_ctxs = c.load_cpus;
    const mivo_test::Captured run = mivo_test::RunCaptured([&] { Bandwidth(config).Run(); });
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.what << "\n" << run.out;
    EXPECT_NE(run.err.find("too small"), std::string::npos) << c.what << "\n" << run.err;
    const bool warned = run.err.find("less than -j") != std::string::npos;
    EXPECT_EQ(warned, !c.err.empty()) << c.what << "\n" << run.err;
    if (warned) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << "\n" << run.err;
    }
  }
}

}  // namespace
}  // namespace mivo
