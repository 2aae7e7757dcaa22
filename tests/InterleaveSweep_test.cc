#include "InterleaveSweep.h"

#include <gtest/gtest.h>

#include <sstream>

#include "InterleaveSweepText.h"
#include "KernelInterleave.h"
#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

TEST(InterleaveSweep, ElevenRatiosFromAllOfAToAllOfB) {
  const auto ratios = InterleaveSweep::Ratios(0, 2);
  ASSERT_EQ(ratios.size(), 11u);
  EXPECT_EQ(ratios[0], (std::vector<InterleaveWeight>{{0, 10}}));
  EXPECT_EQ(ratios[1], (std::vector<InterleaveWeight>{{0, 9}, {2, 1}}));
  EXPECT_EQ(ratios[5], (std::vector<InterleaveWeight>{{0, 5}, {2, 5}}));
  EXPECT_EQ(ratios[10], (std::vector<InterleaveWeight>{{2, 10}}));
}

TEST(InterleaveSweep, BestRowIsTheFirstHighestBandwidth) {
  EXPECT_EQ(InterleaveSweep::BestRow({}), -1);
  EXPECT_EQ(InterleaveSweep::BestRow({{100, 0, 50, 90}, {90, 10, 70, 95}, {80, 20, 70, 99},
                                      {70, 30, 60, 120}}),
            1);
}

TEST(InterleaveSweepText, TableWithBestAndKernelRatio) {
  InterleaveSweepRecord record;
  record.node_a = 0;
  record.node_b = 2;
  record.read = 2;
  record.write = 1;
  record.rows = {{100, 0, 10000, 90.5}, {90, 10, 11000.25, 95}, {0, 100, 4000, 250}};
  record.best_row = 1;
  record.kernel_weight_a = 3;
  record.kernel_weight_b = 1;
  std::ostringstream out;
  PrintInterleaveSweepTable(out, record);
  EXPECT_EQ(out.str(),
            "\nInterleave sweep of nodes 0 and 2 (read 2 : write 1)\n"
            "  Node 0  Node 2          MB/s    Latency[ns]\n"
            "   100 %     0 %      10000.00          90.50\n"
            "    90 %    10 %      11000.25          95.00\n"
            "     0 %   100 %       4000.00         250.00\n"
            "Best ratio : 90:10 (11000.25 MB/s); the kernel's weights 3:1 give 75.00:25.00\n");
  record.kernel_weight_b = -1;  // the kernel publishes no weight for node 2
  std::ostringstream without;
  PrintInterleaveSweepTable(without, record);
  EXPECT_NE(without.str().find("Best ratio : 90:10 (11000.25 MB/s)\n"), std::string::npos);
}

TEST(KernelInterleave, ReadsEveryWellFormedNodeWeight) {
  TempTree tree;
  const std::string dir = "sys/kernel/mm/mempolicy/weighted_interleave/";
  EXPECT_TRUE(ReadKernelInterleaveWeights(tree.root()).empty());  // not published
  tree.Write(dir + "node0", "3\n");
  tree.Write(dir + "node2", "1\n");
  tree.Write(dir + "node3", "x\n");      // malformed
  tree.Write(dir + "node4", "0\n");      // no weight
  tree.Write(dir + "node5", "1 2\n");    // more than a number
  tree.Write(dir + "nodes", "7\n");      // not a node
  const auto weights = ReadKernelInterleaveWeights(tree.root());
  EXPECT_EQ(weights, (std::map<int32_t, int32_t>{{0, 3}, {2, 1}}));
  std::ostringstream out;
  PrintKernelInterleaveWeights(out, weights);
  EXPECT_EQ(out.str(),
            "Kernel weighted-interleave weights (/sys/kernel/mm/mempolicy/weighted_interleave, "
            "read only):\n  node 0: 3\n  node 2: 1\n");
}

}  // namespace
}  // namespace mivo
