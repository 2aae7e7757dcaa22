/*
 * Exercises the matrix of processor nodes against memory nodes on staged topologies instead of the
 * host's own. A topology and a memory-size callback go into Matrix, and its stages are then
 * checked apart: pairing, benchmark setup, extraction of figures and settings, collection and
 * printing. These stages share one cell index that runs along the memory nodes of a row before
 * moving to the next processor node, so a change of order in one of them shows up as figures in
 * the wrong cells. The cache test stages files in a temporary sysfs tree to check how the latency
 * buffer is sized.
 */
#include "Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "big_topology.h"
#include "fake_platform.h"
#include "TextReporter.h"
#include "staged_options.h"
#include "test_support.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

// The staged machine: processors on nodes 0 and 2, node 1 offline, memory
// on nodes 0, 2 and the memory-only node 3; node 4 is online without memory.
Configurator StagedConfig() {
  Configurator config;
  const NumaInfo topology = mivo_test::StagedTopology();
  config.numa_info_.cpu_list = topology.cpu_list;
  config.numa_info_.numa_list = topology.numa_list;
  // The lists are indexed by node number, so nodes 1, 3 and 4 need empty entries; without the one
  // for node 1, node 2's processors would sit at index 1.
  config.cpu_lists = {{topology.cpu_list[0], topology.cpu_list[1]}, {},
                      {topology.cpu_list[2], topology.cpu_list[3]}, {}, {}};
  return config;
}

// Gives 1 GiB to a node with memory and 0 to nodes 1 and 4. The zero is what keeps node 4 out of
// the matrix's columns although it is online.
long long StagedMemory(int32_t node) { return node == 4 || node == 1 ? 0 : 1LL << 30; }

TEST(MatrixPairs, EveryProcessorNodeAgainstEveryMemoryNodeRowByRow) {
  const Matrix matrix(StagedConfig(), nullptr, StagedMemory);
  EXPECT_EQ(matrix.CpuNodes(), std::vector<int32_t>({0, 2}));
  EXPECT_EQ(matrix.MemNodes(), std::vector<int32_t>({0, 2, 3}));
  // A cell's index is row times the number of memory nodes plus column: processor node 2 with
  // memory node 3 is row 1, column 2, so 1 * 3 + 2 = 5.
  const std::vector<MemoryTarget> pairs = Matrix::PairTargets({0, 2}, {0, 2, 3});
  // A wrong count has to end the test here, because the loop below indexes two arrays of six
  // entries by the same counter.
  ASSERT_EQ(pairs.size(), 6u);
  const int32_t cpu_nodes[] = {0, 0, 0, 2, 2, 2}, mem_nodes[] = {0, 2, 3, 0, 2, 3};
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(pairs[i].cpu_node, cpu_nodes[i]) << i;
    EXPECT_EQ(pairs[i].node, mem_nodes[i]) << i;
    EXPECT_EQ(pairs[i].type, SYSMEM);
    EXPECT_FALSE(pairs[i].follows_system) << "each pair binds its memory node";
  }
}

// Two sockets numbered alternately, as many servers number them: node 0 has
// processors 0, 2 and 4, node 1 has 1, 3 and 5; node 2 is memory-only.
NumaInfo AlternatingSockets() {
  NumaInfo info;
  // An entry reads online, processor, core, node: {true, 3, 1, 1} is processor 3 on core 1 of node
  // 1. The two sockets repeat the core numbers, so a core number alone doesn't identify a
  // processor.
  info.cpu_list = {{true, 0, 0, 0}, {true, 1, 0, 1}, {true, 2, 1, 0},
                   {true, 3, 1, 1}, {true, 4, 2, 0}, {true, 5, 2, 1}};
  // Node 2 has no processors, and its third field names node 0 as the nearest node that has some.
  info.numa_list = {{true, true, 0, {0, 2, 4}}, {true, true, 1, {1, 3, 5}}, {true, false, 0, {}}};
  info.cnt_numa = 3;
  info.success_flag = true;
  return info;
}

// Every cell of a row is loaded from the row's node alone, whatever memory it
// measures: not from every processor, the lowest-numbered ones, or the
// memory's node.
TEST(MatrixBandwidth, EachRowLoadedFromItsOwnNodesProcessors) {
  Configurator config;
  mivo_test::ParseStaged(config, {"--matrix", "-B"}, AlternatingSockets());
  // The callback reports memory on whatever node it is asked about, so the memory-only node 2
  // becomes a third column while the rows stay at nodes 0 and 1.
  const Matrix matrix(config, nullptr, [](int32_t) { return 1LL << 30; });
  ASSERT_EQ(matrix.CpuNodes(), std::vector<int32_t>({0, 1}));
  ASSERT_EQ(matrix.MemNodes(), std::vector<int32_t>({0, 1, 2}));
  Bandwidth bench = matrix.BandwidthBench(nullptr, matrix.CpuNodes(), matrix.MemNodes());
  const struct {
    const char* what;
    int32_t main_cpu;
    std::vector<int32_t> workers;
  } rows[] = {
      {"node 0 on its own memory", 0, {2, 4}},
      {"node 0 on node 1's memory", 0, {2, 4}},
      {"node 0 on the memory-only node", 0, {2, 4}},
      {"node 1 on node 0's memory", 1, {3, 5}},
      {"node 1 on its own memory", 1, {3, 5}},
      {"node 1 on the memory-only node", 1, {3, 5}},
  };
  // The position in rows is the cell index: 0 to 2 are node 0's row and 3 to 5 node 1's, in the
  // order of the columns.
  for (uint32_t index = 0; index < std::size(rows); ++index) {
    const LoadProcessors chosen = bench.ProcessorsOf(index);
    // The front() and begin() + 1 below need at least one processor, so an empty choice stops the
    // test here.
    ASSERT_FALSE(chosen.cpus.empty()) << rows[index].what;
    EXPECT_EQ(chosen.cpus.front(), rows[index].main_cpu) << rows[index].what;
    // The first processor is the main one and the rest are the workers, so node 1's row must give
    // 1 followed by 3 and 5.
    EXPECT_EQ(std::vector<int32_t>(chosen.cpus.begin() + 1, chosen.cpus.end()), rows[index].workers)
        << rows[index].what;
  }
}

// Builds a latency record from the fields the figure tests vary; what isn't set here keeps its
// default, and a test that needs more fills it in afterwards.
LatencyRecord LatencyOf(int32_t index, bool delayed, access_type_t pattern, double average) {
  LatencyRecord record;
  record.target.index = index;
  record.delayed = delayed;
  record.pattern = pattern;
  record.average_ns = average;
  return record;
}

TEST(MatrixFigures, BurstRandomElseDelayedPerTargetAndEachBandwidthAverage) {
  Records turn;
  // Target 0 ran all three chases (prefetchers off), target 1 only delayed,
  // target 3 burst random before the delayed chase.
  turn.all = {LatencyOf(0, true, SEQUENTIAL, 100), LatencyOf(0, false, SEQUENTIAL, 80),
              LatencyOf(0, false, RANDOM, 120),   LatencyOf(1, true, RANDOM, 150),
              LatencyOf(3, false, RANDOM, 95),    LatencyOf(3, true, RANDOM, 170)};
  BandwidthRecord bandwidth;
  bandwidth.target.index = 2;
  bandwidth.average_mbps = 9000;
  turn.all.push_back(bandwidth);
  // Target 0 yields its burst random 120, neither the faster sequential 80 nor the delayed 100.
  // Target 1 has nothing but the delayed chase and yields 150. Target 3 yields 95 although its
  // delayed 170 comes later in the list, so the choice must not depend on the last record seen.
  // Target 2 is the bandwidth average.
  EXPECT_EQ(Matrix::Figures(turn),
            (std::map<int32_t, double>{{0, 120}, {1, 150}, {2, 9000}, {3, 95}}));
}

// The matrix record carries what its cells were measured with: a latency
// turn's chain buffer, stride and page size; a bandwidth turn's mix and the
// region -m gave (none when sized from the free memory).
TEST(MatrixSettings, TakenFromTheTurnsRecords) {
  Records latency_turn;
  LatencyRecord chase = LatencyOf(0, false, RANDOM, 120);
  chase.buffer_bytes = 268435456;
  chase.stride_bytes = 256;
  PlacementRecord placed;
  placed.page_size = "2m";
  // The page size reaches the matrix record through the chase's placement, not through a field of
  // the latency record itself.
  chase.placement = placed;
  latency_turn.all = {chase};
  MatrixRecord latency;
  Matrix::TakeSettings(latency_turn, &latency);
  EXPECT_EQ(latency.buffer_bytes, 268435456);
  EXPECT_EQ(latency.stride_bytes, 256);
  EXPECT_EQ(latency.page_size, "2m");
  // A latency turn leaves the mix unset, which tells its record apart from a bandwidth turn's.
  EXPECT_FALSE(latency.mix.has_value());

  Records bandwidth_turn;
  BandwidthRecord load;
  load.mix.read = 2;
  load.mix.write = 1;
  load.mix.width = 256;
  load.region_bytes = 67108864;
  bandwidth_turn.all = {load};
  MatrixRecord bandwidth;
  Matrix::TakeSettings(bandwidth_turn, &bandwidth);
  ASSERT_TRUE(bandwidth.mix.has_value());
  EXPECT_EQ(bandwidth.mix->write, 1);
  EXPECT_EQ(bandwidth.mix->width, 256);
  // region_bytes is already 64 MiB at this point, but region_given is still unset, so the size
  // counts as derived and the matrix record must show 0.
  EXPECT_EQ(bandwidth.buffer_bytes, 0);
  // Setting the flag alone and taking the settings again into the same matrix record must now
  // bring the 67108864 bytes through.
  std::get<BandwidthRecord>(bandwidth_turn.all[0]).region_given = true;
  Matrix::TakeSettings(bandwidth_turn, &bandwidth);
  EXPECT_EQ(bandwidth.buffer_bytes, 67108864);
}

// Pads text with spaces on the left up to width. The text must not be longer than the width: the
// subtraction is unsigned and would wrap round to an enormous count.
std::string Right(const std::string& text, size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

TEST(MatrixTable, MeasuredCellsLocalMarksAndFirmwareDeviation) {
  TempTree tree;
  // In this sysfs path the node directory names the memory and the initiator names the processor
  // side, so the 240 ns belongs to processor node 0 reading memory node 3, which is row 0, column
  // 2.
  const std::string dir = "sys/devices/system/node/node3/access1/initiators/";
  tree.MakeDir(dir + "node0");
  tree.Write(dir + "read_latency", "240\n");
  Configurator config = StagedConfig();
  config.do_burst_lat = true;
  // The firmware figures have to be parsed before the Matrix is built from config, since the
  // table's second line and its bracketed figures come from them.
  config.hmat_info_.Parse(tree.root(), {0, 2, 3});
  const Matrix matrix(config, nullptr, StagedMemory);
  // Cell 5 (node 2 to node 3) never finished.
  const MatrixRecord record = matrix.Collect(
      "latency", {{0, 120.333}, {1, 180.22}, {2, 310}, {3, 181}, {4, 119.87}}, {0, 2}, {0, 2, 3});
  // -1 marks a pair the firmware says nothing about. Just one file was staged, so five of the six
  // entries stay -1.
  EXPECT_EQ(record.firmware, (std::vector<std::vector<int64_t>>{{-1, -1, 240}, {-1, -1, -1}}));
  // Index 5 has no entry in the map handed to Collect. It becomes NaN rather than 0, so that the
  // table prints a dash instead of a latency nobody measured.
  EXPECT_TRUE(std::isnan(record.cells[1][2]));
  std::ostringstream out;
  PrintMatrixTable(out, record);
  // 310 ns against the stated 240 ns: 29.17 % above.
  const size_t w = 23;  // the widest cell and two spaces
  // The widest cell, "310.00 [240 +29.17 %]", has 21 characters, which with two spaces gives 23.
  // The row labels are padded to the 19 characters of the header's first column. A star goes where
  // the processor node and the memory node are the same.
  EXPECT_EQ(out.str(),
            "\nLatency matrix: burst random average latency in ns, * marks the local node;\n"
            "[firmware read latency, deviation of the measured figure]\n"
            "cpu-node \\ mem-node" + Right("0", w) + Right("2", w) + Right("3", w) + "\n" +
            "0                  " + Right("* 120.33", w) + Right("180.22", w) +
            Right("310.00 [240 +29.17 %]", w) + "\n" +
            "2                  " + Right("181.00", w) + Right("* 119.87", w) + Right("-", w) +
            "\n");
}

TEST(MatrixTable, BandwidthWithoutFirmware) {
  Configurator config = StagedConfig();
  // No firmware figures were parsed into this config, so the table must have neither the bracket
  // legend nor bracketed deviations.
  const Matrix matrix(config, nullptr, StagedMemory);
  const MatrixRecord record = matrix.Collect("bandwidth", {{0, 31000.5}, {1, 12000}}, {0}, {0, 3});
  EXPECT_EQ(record.unit, "MB/s");
  std::ostringstream out;
  PrintMatrixTable(out, record);
  // The widest cell is "* 31000.50" with 10 characters, so the columns are 12 wide here and not
  // 23: the width follows the table's own contents.
  EXPECT_EQ(out.str(),
            "\nBandwidth matrix: average bandwidth in MB/s, * marks the local node\n"
            "cpu-node \\ mem-node" + Right("0", 12) + Right("3", 12) + "\n" +
            "0                  " + Right("* 31000.50", 12) + Right("12000.00", 12) + "\n");
}


// --matrix latency sizes each cell to four times the largest last-level
// cache a processor sees, at least 256 MiB, unless -m says otherwise.
TEST(MatrixLatency, CellBufferFollowsTheLargestCacheUnlessMGivesOne) {
  struct Row {
    const char* name;
    const char* cache;  // processor 8's; processor 0 has 32 MiB
    std::vector<std::string> size;
    int64_t bytes;
  };
  // Four times 32 MiB is 128 MiB, which the floor lifts to 256 MiB. Four times 96 MiB is 384 MiB
  // and stands. With -m the 64 MiB given is used even though it lies below the floor.
  const std::vector<Row> rows = {
      {"32 MiB caches", "32768K", {}, 256LL << 20},
      {"a 96 MiB cache", "98304K", {}, 384LL << 20},
      {"-m", "98304K", {"-m", "64m"}, 64LL << 20},
  };
  for (const Row& row : rows) {
    TempTree tree;
    // Two level-3 caches are staged, one shared by processors 0 to 7 and one by 8 to 15. The
    // larger one is not processor 0's, so looking at the first processor alone would miss it.
    for (const auto& cache : {std::make_pair(0, "32768K"), std::make_pair(8, row.cache)}) {
      const std::string dir =
          "sys/devices/system/cpu/cpu" + std::to_string(cache.first) + "/cache/index3/";
      tree.Write(dir + "level", "3\n");
      tree.Write(dir + "type", "Unified\n");
      tree.Write(dir + "size", std::string(cache.second) + "\n");
      tree.Write(dir + "shared_cpu_list", std::to_string(cache.first) + "-" +
                                              std::to_string(cache.first + 7) + "\n");
    }
    Configurator config;
    std::vector<std::string> args = {"--matrix", "-Y"};
    args.insert(args.end(), row.size.begin(), row.size.end());
    mivo_test::ParseStaged(config, args, mivo_test::BigTopology());
    // Points the cache lookup at the staged tree, so that the sizes don't come from the host's
    // caches.
    config.sysfs_root = tree.root();
    const Matrix matrix(config, nullptr, [](int32_t) { return 1LL << 30; });
    const Variant turn = matrix.LatencyTurn(matrix.CpuNodes(), matrix.MemNodes());
    EXPECT_EQ(turn.config.mem_size, row.bytes) << row.name;
    EXPECT_EQ(turn.targets.size(), 64u) << "eight nodes by eight";
  }
  // An unknown cache size, passed as -1, must end at the floor and not at four times -1.
  EXPECT_EQ(Matrix::LatencyBytes(-1), 256LL << 20) << "no cache described";
}

}  // namespace
}  // namespace mivo
