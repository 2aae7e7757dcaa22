/*
 * Checks how the firmware's memory figures are read from sysfs, looked up, printed and compared
 * with measurements. StageHmat writes a tree, Parse reads it for the nodes it is given, and For
 * then finds the entry for a processor node and a memory node. The comparison tests need no tree:
 * they fill a FirmwareFigures by hand and check the printed lines and the limits for warnings.
 */
#include "HmatInfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

// Processor nodes 0 and 1, memory-only node 2 whose best processor initiator
// is node 0 and whose best initiator of all is node 1 (a device there).
void StageHmat(const TempTree& tree) {
  const std::string node = "sys/devices/system/node/node";
  // Writes one access class of one memory node. The initiator is stated by an empty directory's
  // name, and an empty string leaves that figure's file out.
  auto stage = [&](int mem, int access, const std::string& initiator, const std::string& rl,
                   const std::string& wl, const std::string& rb, const std::string& wb) {
    const std::string dir =
        node + std::to_string(mem) + "/access" + std::to_string(access) + "/initiators/";
    tree.MakeDir(dir + initiator);
    if (!rl.empty()) tree.Write(dir + "read_latency", rl);
    if (!wl.empty()) tree.Write(dir + "write_latency", wl);
    if (!rb.empty()) tree.Write(dir + "read_bandwidth", rb);
    if (!wb.empty()) tree.Write(dir + "write_bandwidth", wb);
  };
  stage(0, 0, "node0", "90\n", "95\n", "80000\n", "60000\n");
  stage(2, 0, "node1", "200\n", "210\n", "30000\n", "20000\n");
  // Node 2 now has two classes with different initiators, so a lookup has to choose by the
  // processor's node.
  stage(2, 1, "node0", "240\n", "250\n", "25000\n", "15000\n");
  // Node 1 states nothing usable: every figure is malformed.
  stage(1, 0, "node1", "abc\n", "12 34\n", "-5\n", "99999999999999\n");
}

TEST(HmatInfoParse, FiguresPerNodeAndClassMalformedAndMissingLeftOut) {
  TempTree tree;
  StageHmat(tree);
  HmatInfo hmat;
  hmat.Parse(tree.root(), {0, 1, 2, 3});
  // Four nodes are asked for and three entries remain: node 0 class 0, and node 2 with classes 0
  // and 1. Node 1 has only malformed figures and node 3 has no files, so neither gets an entry.
  ASSERT_EQ(hmat.figures().size(), 3u);
  const FirmwareFigures* local = hmat.For(0, 0);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->read_latency_ns, 90);
  EXPECT_EQ(local->write_bandwidth_mbps, 60000);
  // Processors of node 0 read node 2 as class 1 names them, not as class 0 does.
  const FirmwareFigures* far = hmat.For(0, 2);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->access_class, 1);
  EXPECT_EQ(far->read_latency_ns, 240);
  EXPECT_EQ(far->initiators, std::vector<int32_t>({0}));
  // Node 1 is an initiator of node 2 in class 0 only, so this lookup gets class 0 while the one
  // from node 0 got class 1.
  const FirmwareFigures* device = hmat.For(1, 2);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->access_class, 0);
  EXPECT_EQ(device->read_bandwidth_mbps, 30000);
  EXPECT_EQ(hmat.For(1, 1), nullptr);  // malformed only
  EXPECT_EQ(hmat.For(0, 3), nullptr);  // no directory
  EXPECT_EQ(hmat.For(1, 0), nullptr);  // not an initiator of node 0
}

// A machine without these files is a normal case: parsing leaves the list empty, and printing
// still gives the heading and a line that says so.
TEST(HmatInfoParse, NoTreeMeansNoFigures) {
  TempTree tree;
  HmatInfo hmat;
  hmat.Parse(tree.root(), {0, 1});
  EXPECT_TRUE(hmat.Empty());
  std::ostringstream out;
  hmat.PrintInfo(out);
  EXPECT_EQ(out.str(), "Firmware Memory Performance (HMAT)\n\nNo figures published by the firmware\n\n");
}

// A figure is a plain decimal number with optional white space around it. Zero is valid, so -1
// marks text that is no figure. The largest accepted value is 1000000000000, and one more is
// refused. The last row does not even fit in 64 bits and must be refused, not wrapped to some
// other number.
TEST(HmatInfoParse, FigureText) {
  const struct {
    const char* text;
    int64_t value;
  } rows[] = {{"240\n", 240},       {"  7 ", 7},       {"0", 0},
              {"1000000000000", 1000000000000LL},       {"1000000000001", -1},
              {"", -1},             {"\n", -1},        {"-5", -1},
              {"12 34", -1},        {"0x10", -1},      {"240ns", -1},
              {"99999999999999999999", -1}};
  for (const auto& row : rows)
    EXPECT_EQ(HmatInfo::ParseFigure(row.text), row.value) << "'" << row.text << "'";
}

TEST(HmatInfoPrint, OneSectionPerNodeAndClass) {
  TempTree tree;
  StageHmat(tree);
  HmatInfo hmat;
  // Only node 2 is parsed, so node 0's figures stay out of the print although the tree holds them.
  hmat.Parse(tree.root(), {2});
  std::ostringstream out;
  hmat.PrintInfo(out);
  EXPECT_EQ(out.str(),
            "Firmware Memory Performance (HMAT)\n\n"
            "----------------------------------------\n"
            "numa_id        : 2\n"
            "access class   : 0 (any initiator)\n"
            "initiators     : 1\n"
            "read latency   : 200 ns\n"
            "write latency  : 210 ns\n"
            "read bandwidth : 30000 MB/s\n"
            "write bandwidth: 20000 MB/s\n"
            "----------------------------------------\n"
            "numa_id        : 2\n"
            "access class   : 1 (processors)\n"
            "initiators     : 0\n"
            "read latency   : 240 ns\n"
            "write latency  : 250 ns\n"
            "read bandwidth : 25000 MB/s\n"
            "write bandwidth: 15000 MB/s\n"
            "----------------------------------------\n\n");
}

// Stated: 240 ns read latency, 20000 MB/s read bandwidth, of memory node 2.
TEST(HmatInfoCompare, LinesAndWarningThresholds) {
  // Only the two read figures are set, as the lines and warnings below compare with nothing else.
  FirmwareFigures stated;
  stated.mem_node = 2;
  stated.read_latency_ns = 240;
  stated.read_bandwidth_mbps = 20000;
  // The difference is relative to the stated figure: 250.35 - 240 is 10.35, and 10.35 / 240 gives
  // 4.31 %. The sign is printed for increases too.
  EXPECT_EQ(FirmwareLatencyLine(&stated, 250.35), "Firmware   : read latency 240 ns, measured +4.31 %");
  EXPECT_EQ(FirmwareBandwidthLine(&stated, 15000),
            "Firmware   : read bandwidth 20000 MB/s, measured -25.00 %");
  // For returns null when nothing is stated for a path, and its result can be passed on directly:
  // the line is then empty.
  EXPECT_EQ(FirmwareLatencyLine(nullptr, 250), "");
  // The limit is one and a half times the stated latency, 240 * 1.5 = 360, and exactly 360 does
  // not warn yet. A latency far below the stated one, such as 120, gives no warning either.
  const struct {
    double latency_ns;
    bool warned;
  } latency[] = {{120, false}, {360, false}, {360.01, true}, {1000, true}};
  for (const auto& row : latency)
    EXPECT_EQ(!FirmwareLatencyWarning(&stated, 0, row.latency_ns).empty(), row.warned)
        << row.latency_ns;
  EXPECT_EQ(FirmwareLatencyWarning(&stated, 0, 400),
            "Node 2: measured latency 400.00 ns from node 0 is 66.67 % above the firmware's read "
            "latency of 240 ns.\n");
  // The limit is half the stated bandwidth, 10000, and again the exact value does not warn. Only
  // low results count, so 30000 passes, while a measured 0 gives a warning.
  const struct {
    double mbps;
    bool warned;
  } bandwidth[] = {{30000, false}, {10000, false}, {9999.99, true}, {0, true}};
  for (const auto& row : bandwidth)
    EXPECT_EQ(!FirmwareBandwidthWarning(&stated, 1, row.mbps).empty(), row.warned) << row.mbps;
  EXPECT_EQ(FirmwareBandwidthWarning(&stated, 1, 9000),
            "Node 2: measured bandwidth 9000.00 MB/s from node 1 is below half of the firmware's "
            "read bandwidth of 20000 MB/s.\n");
  // A figure the firmware leaves out is no reason to warn.
  FirmwareFigures silent;
  // A billion nanoseconds here and 0 MB/s below would be far past the limits of any stated figure,
  // so only the absence of one explains the empty texts.
  EXPECT_EQ(FirmwareLatencyWarning(&silent, 0, 1e9), "");
  EXPECT_EQ(FirmwareBandwidthWarning(&silent, 0, 0), "");
}

}  // namespace
}  // namespace mivo
