/*
 * Checks that figures stated by firmware are set beside measured ones. A fake system tree is
 * parsed into an HmatInfo, measurement records are pushed through a ReporterList, and the results
 * are read from an output stream, a warning list and a second reporter that keeps what reaches it.
 * That second reporter shows whether a record carried its firmware figures by the time it was
 * passed on.
 */
#include "FirmwareReporter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common.h"
#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

class Keeping : public Reporter {
 public:
  void Done(const Record& record) override {
    // get_if gives null when the record holds another type, so a record lands in at most one of
    // the two vectors.
    if (const auto* r = std::get_if<LatencyRecord>(&record)) latency.push_back(*r);
    if (const auto* r = std::get_if<BandwidthRecord>(&record)) bandwidth.push_back(*r);
  }
  std::vector<LatencyRecord> latency;
  std::vector<BandwidthRecord> bandwidth;
};

// The firmware reporter as the entry point composes it: attaching to every
// record, then printing, then the reporters after it.
struct Composed {
  // The list {0, 0, 2, 2} gives each processor's node by index: processor 1 is on node 0,
  // processor 2 on node 2.
  Composed(const HmatInfo& hmat, bool print)
      : firmware(hmat, {0, 0, 2, 2}, print, out),
        list({&firmware, &next}, [this](Record& record) { firmware.Attach(record); }) {}
  // Members are initialised in declaration order, so the stream and the keeping reporter must stay
  // above the two members built from them.
  std::ostringstream out;
  Keeping next;
  FirmwareReporter firmware;
  ReporterList list;
};

// Node 2's memory, stated for processors of node 0: 240 ns, 20000 MB/s.
HmatInfo Stated(const TempTree& tree) {
  const std::string dir = "sys/devices/system/node/node2/access1/initiators/";
  tree.MakeDir(dir + "node0");
  tree.Write(dir + "read_latency", "240\n");
  tree.Write(dir + "read_bandwidth", "20000\n");
  HmatInfo hmat;
  hmat.Parse(tree.root(), {0, 2});
  return hmat;
}

LatencyRecord FarLatency(int32_t cpu_node, double average) {
  LatencyRecord record;
  record.cpu_node = cpu_node;
  record.target.node = 2;
  record.average_ns = average;
  return record;
}

TEST(FirmwareReporter, PrintsBesideTheFigureWarnsAndAttachesWhenAsked) {
  TempTree tree;
  const HmatInfo hmat = Stated(tree);
  WarningList warned;
  set_warning_sink(&warned);
  Composed composed(hmat, true);
  ReporterList& reporter = composed.list;
  const Keeping& next = composed.next;
  ::testing::internal::CaptureStderr();
  // Against the stated 240 ns, 300 is (300 - 240) / 240 = +25 %, which prints without a warning;
  // 400 is +66.67 %, which does both.
  reporter.Done(FarLatency(0, 300));
  reporter.Done(FarLatency(0, 400));
  reporter.Done(FarLatency(2, 400));  // nothing stated for node 2's processors
  BandwidthRecord bandwidth;
  bandwidth.target.node = 2;
  bandwidth.worker_cpus = {1};
  bandwidth.average_mbps = 9000;
  reporter.Done(bandwidth);
  bandwidth.worker_cpus = {1, 2};  // two nodes: no one path to compare
  reporter.Done(bandwidth);
  ::testing::internal::GetCapturedStderr();
  // The sink points at a local, so it is cleared before the assertions below, which can return
  // early.
  set_warning_sink(nullptr);
  const std::vector<std::string> warnings = warned.Texts();
  EXPECT_EQ(composed.out.str(),
            "Firmware   : read latency 240 ns, measured +25.00 %\n"
            "Firmware   : read latency 240 ns, measured +66.67 %\n"
            "Firmware   : read bandwidth 20000 MB/s, measured -55.00 %\n");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].find("Node 2: measured latency 400.00 ns from node 0"), 0u);
  EXPECT_EQ(warnings[1].find("Node 2: measured bandwidth 9000.00 MB/s from node 0"), 0u);
  ASSERT_EQ(next.latency.size(), 3u);
  EXPECT_EQ(next.latency[0].firmware->read_latency_ns, 240);
  EXPECT_FALSE(next.latency[2].firmware.has_value());
  ASSERT_EQ(next.bandwidth.size(), 2u);
  EXPECT_EQ(next.bandwidth[0].firmware->read_bandwidth_mbps, 20000);
  EXPECT_FALSE(next.bandwidth[1].firmware.has_value());
}

TEST(FirmwareReporter, SilentUnlessAskedButStillAttaches) {
  TempTree tree;
  const HmatInfo hmat = Stated(tree);
  Composed composed(hmat, false);
  ::testing::internal::CaptureStderr();
  // 1000 ns is about +317 % over the stated 240, far beyond the gap that warns in the test above,
  // so silence here comes from the print flag.
  composed.list.Done(FarLatency(0, 1000));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(composed.out.str(), "");
  ASSERT_EQ(composed.next.latency.size(), 1u);
  EXPECT_TRUE(composed.next.latency[0].firmware.has_value());
}

}  // namespace
}  // namespace mivo
