#include "RunChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoadProcessors.h"
#include "staged_options.h"
#include "test_support.h"

namespace mivo {
namespace {

// Processors as {cpu, node, core}, all online, on as many nodes as named.
NumaInfo Machine(const std::vector<std::vector<int32_t>>& cpus) {
  NumaInfo info;
  int32_t nodes = 0;
  for (const auto& cpu : cpus) nodes = std::max(nodes, cpu[1] + 1);
  info.numa_list.assign(nodes, {true, true, 0, {}});
  for (const auto& cpu : cpus) {
    info.cpu_list.push_back({true, cpu[0], cpu[2], cpu[1]});
    info.numa_list[cpu[1]].cpus.push_back(cpu[0]);
  }
  for (int32_t n = 0; n < nodes; ++n) info.numa_list[n].local_id = n;
  info.cnt_numa = nodes;
  info.success_flag = true;
  return info;
}

struct WorkersCase {
  const char* name;
  std::vector<std::vector<int32_t>> cpus;
  std::vector<std::string> args;
  int32_t most;
};
void PrintTo(const WorkersCase& row, std::ostream* os) { *os << row.name; }
class LoadWorkers : public ::testing::TestWithParam<WorkersCase> {};

// The latency thread's core and the main thread's processor are not load
// workers; whatever is left is.
TEST_P(LoadWorkers, CountsWhatTheLatencyAndMainThreadsLeave) {
  Configurator config;
  mivo_test::ParseStaged(config, GetParam().args, Machine(GetParam().cpus));
  EXPECT_EQ(MostLoadWorkers(config), GetParam().most) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Machines, LoadWorkers, ::testing::Values(
    WorkersCase{"two cores", {{0, 0, 0}, {1, 0, 1}}, {"-Z"}, 0},
    WorkersCase{"three cores", {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}, {"-Z"}, 1},
    WorkersCase{"two cores of two threads", {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}}, {"-Z"},
                1},
    WorkersCase{"-j caps them", {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}, {"-Z", "-j", "2"}, 1},
    WorkersCase{"-l names them", {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}},
                {"-Z", "-k", "0", "-l", "1-3"}, 2},
    WorkersCase{"-C keeps to its node", {{0, 0, 0}, {1, 0, 1}, {2, 1, 2}, {3, 1, 3}, {4, 1, 4}},
                {"-Z", "-C", "0"}, 0}));

Configurator Staged(const std::vector<std::string>& args,
                    const std::vector<std::vector<int32_t>>& cpus) {
  Configurator config;
  mivo_test::ParseStaged(config, args, Machine(cpus));
  return config;
}

TEST(MeasurementProblem, MixesWithoutALoadWorkerAreRefused) {
  Configurator config = Staged({"-Z", "--mixes", "1:0,2:1"}, {{0, 0, 0}, {1, 0, 1}});
  EXPECT_EQ(MeasurementProblem(config).rfind("--mixes compares latency under load, but no "
                                             "processor is left for load threads",
                                             0),
            0u);
}

TEST(MeasurementProblem, PlainLoadedLatencyIsWarnedOnceAndRuns) {
  mivo_test::Captured run = mivo_test::RunCaptured([] {
    Configurator config = Staged({"-Z"}, {{0, 0, 0}, {1, 0, 1}});
    if (!MeasurementProblem(config).empty() || !config.without_load_told) exit(3);
  });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, std::string(MIVO_WARNING) +
                         "No processor is left for load threads; latency is measured without "
                         "load.\n");
  Configurator loaded = Staged({"-Z"}, {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}});
  EXPECT_EQ(MeasurementProblem(loaded), "");
  EXPECT_FALSE(loaded.without_load_told);
}

TEST(MeasurementProblem, CoreToCoreSamplingNeedsTwoProcessorsLeft) {
  Configurator config = Staged({"--c2c", "--c2c-every=2"}, {{0, 0, 0}, {1, 0, 1}});
  EXPECT_EQ(MeasurementProblem(config), "--c2c needs two processors or more; the choice leaves 1.");
  Configurator all = Staged({"--c2c"}, {{0, 0, 0}, {1, 0, 1}});
  EXPECT_EQ(MeasurementProblem(all), "");
}

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

// Fifteen processors and 24 GiB, as this project's machine: the buffers a
// step maps at once against all the memory, and the largest -m that fits.
TEST(MappingProblem, EveryBufferOfAStepCountsAgainstTheMemory) {
  std::vector<std::vector<int32_t>> fifteen;
  for (int32_t cpu = 0; cpu < 15; ++cpu) fifteen.push_back({cpu, 0, cpu});
  struct Row {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Row> rows = {
      // Fourteen workers of two 1 GiB halves: 28 GiB; 877 x 28 MiB is the
      // most of 24 GiB.
      {{"-B", "-m", "1g"},
       "Memory #0 would have 28.00 GiB mapped at once (bandwidth: buffers first touch), more "
       "than the 24.00 GiB it holds (the machine): -m 877m or less fits."},
      {{"-B", "-m", "877m"}, ""},
      // The 2 GiB chain beside thirteen workers: 2048 + 26 x 866 MiB fits.
      {{"-Z", "-k", "0", "-l", "1-14", "-m", "1g"},
       "Memory #0 would have 28.00 GiB mapped at once (loaded latency: buffers first touch), "
       "more than the 24.00 GiB it holds (the machine): -m 866m or less fits."},
      // The largest count of --scaling maps the most.
      {{"-B", "--scaling", "-m", "1g", "-i", "1"},
       "Memory #0 would have 28.00 GiB mapped at once (scaling: load cores: 14 of 14), more "
       "than the 24.00 GiB it holds (the machine): -m 877m or less fits."},
      {{"-Y", "-m", "1g"}, ""},
      // The bandwidth sweep caps each worker's set at its share of the free space.
      {{"-B", "--sweep", "-m", "1g"}, ""},
  };
  for (const Row& row : rows) {
    Configurator config = Staged(row.args, fifteen);
    const std::string problem =
        MappingProblem(config, {4 * kGiB}, [](const MemoryTarget&) {
          return MemoryCapacity{24 * kGiB, "the machine"};
        });
    EXPECT_EQ(problem, row.problem) << row.args[0] << " " << row.args[2];
  }
}

// A bound node's buffers are sized from its free memory, so they fit; its
// MemTotal, not the machine's, is the limit of the probe and the chain.
TEST(MappingProblem, BoundNodeIsHeldToItsOwnMemory) {
  Configurator config = Staged({"-Y", "-M", "0", "-m", "1g", "-k", "1"}, {{0, 0, 0}, {1, 0, 1}});
  std::vector<int32_t> nodes;
  const std::string problem =
      MappingProblem(config, {2 * kGiB}, [&nodes](const MemoryTarget& target) {
        nodes.push_back(target.node);
        return MemoryCapacity{512 * kMiB, "node 0"};
      });
  EXPECT_EQ(problem,
            "Memory #0 would have 1.00 GiB mapped at once (latency: buffer first touch), more than "
            "the 512.00 MiB it holds (node 0): -m 512m or less fits.");
  EXPECT_EQ(nodes.front(), 0);
}

}  // namespace
}  // namespace mivo
