/*
 * Follows an interleave sweep from its list of ratios to its printed and JSON results. A
 * configuration naming two nodes becomes one run per ratio, the records of those runs fold into
 * one sweep record, and the table and JSON writers render it. Each stage is tested alone on
 * hand-built input, so nothing here measures memory. The weights the kernel publishes are read
 * from a temporary tree that takes the place of the root directory, both inside the fold and in
 * the reader's own test.
 */
#include "InterleaveSweep.h"

#include <gtest/gtest.h>

#include <sstream>

#include "RecordJson.h"
#include "InterleaveSweepText.h"
#include "JsonReporter.h"
#include "KernelInterleave.h"
#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

TEST(InterleaveSweep, ElevenRatiosFromAllOfAToAllOfB) {
  // The weights are tenths: entry i gives the first node 10 - i and the second i, so entry 1 is 9
  // and 1. A node whose share is zero is left out of the list, which is why both ends hold a
  // single entry.
  const auto ratios = InterleaveSweep::Ratios(0, 2);
  ASSERT_EQ(ratios.size(), 11u);
  EXPECT_EQ(ratios[0], (std::vector<InterleaveWeight>{{0, 10}}));
  EXPECT_EQ(ratios[1], (std::vector<InterleaveWeight>{{0, 9}, {2, 1}}));
  EXPECT_EQ(ratios[5], (std::vector<InterleaveWeight>{{0, 5}, {2, 5}}));
  EXPECT_EQ(ratios[10], (std::vector<InterleaveWeight>{{2, 10}}));
}

TEST(InterleaveSweep, BestRowIsTheFirstHighestBandwidth) {
  EXPECT_EQ(InterleaveSweep::BestRow({}), -1);
  // Rows 1 and 2 tie at 70 MB/s and the earlier one wins. Latency plays no part: row 0 has the
  // lowest and row 3 the highest, and neither is chosen.
  EXPECT_EQ(InterleaveSweep::BestRow({{100, 0, 50, 90}, {90, 10, 70, 95}, {80, 20, 70, 99},
                                      {70, 30, 60, 120}}),
            1);
}

// A sweep of memory-only node 3 (nearest processors on node 2) and node 0,
// as --interleave-sweep 3,0 leaves the configuration.
Configurator SweepConfig() {
  Configurator config;
  // The position in the list is the node number. The third field is the node with the nearest
  // processors, -1 for node 1, and it is what leads from memory-only node 3 to node 2.
  config.numa_info_.numa_list = {
      {true, true, 0, {0, 1}}, {false, false, -1, {}}, {true, true, 2, {2, 3}}, {true, false, 2, {}}};
  config.interleave_sweep = {3, 0};
  config.mem_type = SYSMEM;
  config.no_mem_bind = true;
  config.cnt_mem = 1;
  config.mem_nodes = {0};
  // No processor node is chosen yet; each variant has to replace this -1 with the node nearest to
  // the first swept node.
  config.cpu_nodes = {-1};
  config.r = 2;
  config.w = 1;
  return config;
}

TEST(InterleaveSweepVariants, ElevenLayoutsFromANearestProcessorsBandwidthThenBurstLatency) {
  const std::vector<Variant> variants = InterleaveSweep::Variants(SweepConfig());
  const auto ratios = InterleaveSweep::Ratios(3, 0);
  ASSERT_EQ(variants.size(), 11u);
  // Labels count from 1 and name both nodes even at 0 %, although the layout itself drops a node
  // without a share.
  EXPECT_EQ(variants[0].label, "\nInterleave ratio 1 of 11: node 3 100 % : node 0 0 %\n");
  EXPECT_EQ(variants[1].label, "\nInterleave ratio 2 of 11: node 3 90 % : node 0 10 %\n");
  EXPECT_EQ(variants[10].label, "\nInterleave ratio 11 of 11: node 3 0 % : node 0 100 %\n");
  for (size_t i = 0; i < variants.size(); ++i) {
    const Configurator& config = variants[i].config;
    EXPECT_EQ(config.interleave, ratios[i]) << i;
    EXPECT_TRUE(config.interleave_sweep.empty()) << "a layout is an ordinary interleaved run";
    EXPECT_EQ(config.cpu_nodes, std::vector<int32_t>{2}) << "node 3's nearest processors";
    EXPECT_TRUE(config.do_bw && config.do_lat && config.do_burst_lat) << i;
    EXPECT_FALSE(config.do_delayed_lat) << i;
    EXPECT_TRUE(config.few_latency_hops) << i;
    EXPECT_EQ(config.r, 2);
    EXPECT_EQ(config.w, 1);
    // Both nodes belong to one target, since a layout is a single buffer spread over them and not
    // two separate memories.
    ASSERT_EQ(variants[i].targets.size(), 1u);
    EXPECT_EQ(variants[i].targets[0].interleave, ratios[i]) << i;
    EXPECT_EQ(variants[i].targets[0].cpu_node, 2) << i;
  }
}

LatencyRecord Burst(access_type_t pattern, double ns) {
  LatencyRecord record;
  record.pattern = pattern;
  record.average_ns = ns;
  return record;
}

// The records of one layout: its bandwidth figure and its burst latencies.
Records Layout(double mbps, std::vector<LatencyRecord> latency) {
  // The bandwidth record goes first and the latencies keep the order given, so a test can put the
  // random chain before or after the sequential one.
  Records records;
  BandwidthRecord bandwidth;
  bandwidth.average_mbps = mbps;
  bandwidth.mix.width = 256;
  // The placement is optional and has to exist before its page size can be set.
  bandwidth.placement.emplace();
  bandwidth.placement->page_size = "2m";
  records.all.push_back(bandwidth);
  records.all.insert(records.all.end(), latency.begin(), latency.end());
  return records;
}

TEST(InterleaveSweepFold, ARowPerLayoutTheRandomChainsLatencyAndTheKernelsWeights) {
  TempTree tree;
  // These weights reach the record only through the configuration's sysfs_root, set below.
  tree.Write("sys/kernel/mm/mempolicy/weighted_interleave/node3", "1\n");
  tree.Write("sys/kernel/mm/mempolicy/weighted_interleave/node0", "4\n");
  Configurator config = SweepConfig();
  config.sysfs_root = tree.root();
  // A layout's position decides its percentages: the third is 80:20. Each row takes the random
  // chain's latency wherever that record stands, so the second row gets 95 and not 60. The last
  // layout has only a sequential chain, and its 70 is used instead. Four layouts give four rows;
  // the full eleven are not required.
  const InterleaveSweepRecord record = InterleaveSweep::Fold(
      config, {Layout(10000, {Burst(RANDOM, 90)}),
               // Prefetchers off: the sequential chain ran first, beside the random one.
               Layout(12500, {Burst(SEQUENTIAL, 60), Burst(RANDOM, 95)}),
               Layout(12000, {Burst(RANDOM, 99), Burst(SEQUENTIAL, 61)}),
               Layout(11000, {Burst(SEQUENTIAL, 70)})});
  EXPECT_EQ(record.node_a, 3);
  EXPECT_EQ(record.node_b, 0);
  EXPECT_EQ(record.mix.read, 2);
  EXPECT_EQ(record.mix.write, 1);
  ASSERT_EQ(record.rows.size(), 4u);
  const InterleaveSweepRow rows[] = {
      {100, 0, 10000, 90}, {90, 10, 12500, 95}, {80, 20, 12000, 99}, {70, 30, 11000, 70}};
  for (size_t i = 0; i < record.rows.size(); ++i) {
    EXPECT_EQ(record.rows[i].percent_a, rows[i].percent_a) << i;
    EXPECT_EQ(record.rows[i].percent_b, rows[i].percent_b) << i;
    EXPECT_EQ(record.rows[i].bandwidth_mbps, rows[i].bandwidth_mbps) << i;
    EXPECT_EQ(record.rows[i].latency_ns, rows[i].latency_ns) << i;
  }
  EXPECT_EQ(record.best_row, 1);
  EXPECT_EQ(record.kernel_weight_a, 1);
  EXPECT_EQ(record.kernel_weight_b, 4);
  EXPECT_TRUE(record.mix.partial);
  // Width and page size are not in the configuration; they come from the layouts' bandwidth
  // records.
  EXPECT_EQ(record.mix.width, 256);
  EXPECT_EQ(record.page_size, "2m");
}

TEST(InterleaveSweepText, TableWithBestAndKernelRatio) {
  InterleaveSweepRecord record;
  record.node_a = 0;
  record.node_b = 2;
  record.mix.read = 2;
  record.mix.write = 1;
  record.rows = {{100, 0, 10000, 90.5}, {90, 10, 11000.25, 95}, {0, 100, 4000, 250}};
  record.best_row = 1;
  record.kernel_weight_a = 3;
  record.kernel_weight_b = 1;
  std::ostringstream out;
  // The kernel's weights are turned into percentages to compare with the best ratio: 3 of 3 + 1 is
  // 75.00, the rest 25.00.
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
  // The line break straight after the bandwidth shows that the kernel's part is gone entirely,
  // even though node 0 still has a weight.
  EXPECT_NE(without.str().find("Best ratio : 90:10 (11000.25 MB/s)\n"), std::string::npos);
}

TEST(InterleaveSweepJson, TheKernelsAndBuffersBesideTheRows) {
  InterleaveSweepRecord record;
  record.node_a = 0;
  record.node_b = 2;
  record.mix.partial = false;
  record.mix.width = 512;
  record.page_size = "1g";
  record.rows = {{100, 0, 10000, 90.5}};
  record.kernel_weight_b = 1;  // none published for node 0
  const nlohmann::json out = ToJson(record);
  EXPECT_EQ(out["kind"], "interleave_sweep");
  EXPECT_EQ(out["partial"], false);
  EXPECT_EQ(out["width_bits"], 512);
  EXPECT_EQ(out["page_size"], "1g");
  EXPECT_EQ(out["rows"][0], nlohmann::json::parse(R"({"percent_a":100,"percent_b":0,)"
                                                  R"("bandwidth_mbps":10000.0,"latency_ns":90.5})"));
  // No best row was set in the record, and the document says null rather than an index that points
  // at no row.
  EXPECT_EQ(out["best_row"], nullptr);
  EXPECT_EQ(out["kernel_weights"], nlohmann::json::parse(R"({"a":null,"b":1})"));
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
  // A bad file costs only its own entry: nodes 3, 4 and 5 are missing from the map while 0 and 2
  // are still read.
  const auto weights = ReadKernelInterleaveWeights(tree.root());
  EXPECT_EQ(weights, (std::map<int32_t, int32_t>{{0, 3}, {2, 1}}));
  std::ostringstream out;
  PrintKernelInterleaveWeights(out, weights);
  // The heading names the real sysfs directory, not the temporary root the weights were read from.
  EXPECT_EQ(out.str(),
            "Kernel weighted-interleave weights (/sys/kernel/mm/mempolicy/weighted_interleave, "
            "read only):\n  node 0: 3\n  node 2: 1\n");
}

}  // namespace
}  // namespace mivo
