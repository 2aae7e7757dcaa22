/*
 * Checks the report on where a buffer's pages really lie: how addresses are sampled, how samples
 * are counted per node, when a warning is due and how the result reads as text and as JSON. A fake
 * probe takes the place of the kernel, answering node queries from a prepared list and supplying
 * the smaps text. SamplePlacement turns buffers and probe into a record, and the warning, the line
 * and the JSON are derived from that record. The last tests go through the benchmark base to see
 * which output appears on which stream.
 */
#include "Placement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "RecordJson.h"
#include "Bench.h"
#include "JsonReporter.h"
#include "test_support.h"

namespace mivo {
namespace {

constexpr int64_t kMiB = 1048576;
// Read at run time, so sizes given in pages follow the host. The 64 MiB buffers hold at least 1024
// pages for page sizes up to 64 KiB, which the expected sample counts rely on.
const int64_t kPage = getpagesize();

// Makes a pointer from a chosen number. No test maps memory there, so the code under test may
// calculate with these addresses but must not read through them.
void* At(uintptr_t address) { return reinterpret_cast<void*>(address); }

// A probe whose sampled pages lie as `nodes` says, page k of the sample on
// nodes[k] (a negative entry: no node), and whose smaps text is `smaps`.
PlacementProbe FakeProbe(std::vector<int> nodes, std::string smaps = "", long result = 0) {
  PlacementProbe probe;
  // The list is captured by value, because the probe outlives the argument. The counter k starts
  // again at 0 with each query, so a list describes the samples of one query and not of several.
  probe.query_nodes = [nodes, result](unsigned long count, void**, int* status) {
    // Samples past the end of the list get a negative status, the way the kernel reports a page
    // that has no node.
    for (unsigned long k = 0; k < count; ++k) status[k] = k < nodes.size() ? nodes[k] : -ENOENT;
    // A failing call has to set errno as well as return non-zero, as a real system call would.
    if (result != 0) errno = ENOSYS;
    return result;
  };
  probe.read_smaps = [smaps] { return smaps; };
  return probe;
}

// `count` samples: `first` of them on node `a`, the rest on node `b`.
std::vector<int> Split(int count, int first, int a, int b) {
  // Fills the list with b and then overwrites the first entries with a; first must not exceed
  // count.
  std::vector<int> nodes(count, b);
  std::fill(nodes.begin(), nodes.begin() + first, a);
  return nodes;
}

TEST(PlacementSamples, SpreadEvenlyOverTheBufferFirstPageFirst) {
  // The page counts lie on both sides of the limit of 1024 samples: up to it each page is sampled,
  // and from 1025 on some are skipped.
  for (int64_t pages :
       {int64_t{1}, int64_t{5}, int64_t{1024}, int64_t{1025}, int64_t{16384}, int64_t{262145}}) {
    char* start = static_cast<char*>(At(0x7f0000000000));
    // Taking 8 bytes off leaves the last page partly filled, and it must still count as a page.
    const std::vector<void*> sample = SampleAddresses(start, pages * kPage - 8, kPage);
    ASSERT_EQ(static_cast<int64_t>(sample.size()), std::min<int64_t>(pages, 1024)) << pages;
    EXPECT_EQ(sample.front(), start) << pages;
    // Distinct pages in order, none past the last, no gap over one share of the buffer.
    const int64_t max_gap = (pages + 1023) / 1024 * kPage;
    for (size_t k = 0; k < sample.size(); ++k) {
      const int64_t offset = static_cast<char*>(sample[k]) - start;
      EXPECT_EQ(offset % kPage, 0);
      EXPECT_LT(offset, pages * kPage);
      if (k > 0) {
        const int64_t gap = static_cast<char*>(sample[k]) - static_cast<char*>(sample[k - 1]);
        EXPECT_GT(gap, 0) << pages;
        EXPECT_LE(gap, max_gap) << pages;
      }
    }
    // The last sample lies in the last share of the buffer.
    EXPECT_GE(static_cast<char*>(sample.back()) - start, pages * kPage - max_gap) << pages;
  }
}

// One distribution of samples with the record and warning it must lead to. An intended node of -1
// means no node was bound.
struct ShareCase {
  std::string what;
  std::vector<int> nodes;  // of the 1024 samples
  int32_t intended;
  double percent;
  std::vector<std::pair<int32_t, int64_t>> node_pages;
  int64_t unplaced;
  std::string warning;  // "" for none
};

TEST(PlacementShares, CountSamplesPerNodeAndWarnBelowNinetyNinePercent) {
  const ShareCase cases[] = {
      {"all on the node", std::vector<int>(1024, 1), 1, 100.0, {{1, 1024}}, 0, ""},
      {"1000 on node 1, 24 on node 0",
       Split(1024, 24, 0, 1),
       1,
       97.65625,
       {{0, 24}, {1, 1000}},
       0,
       "Memory #3: only 97.66 % of 1024 sampled pages lie on node 1, the node it is bound to; "
       "found node 0: 2.34 %, node 1: 97.66 %. The figures are partly those of other nodes.\n"},
      // 99 % of 1024 is 1013.76 samples: 1014 pass, 1013 do not.
      {"1014 on the node", Split(1024, 10, 2, 0), 0, 99.0234375, {{0, 1014}, {2, 10}}, 0, ""},
      {"1013 on the node",
       Split(1024, 11, 2, 0),
       0,
       98.92578125,
       {{0, 1013}, {2, 11}},
       0,
       "Memory #3: only 98.93 % of 1024 sampled pages lie on node 0, the node it is bound to; "
       "found node 0: 98.93 %, node 2: 1.07 %. The figures are partly those of other nodes.\n"},
      {"pages without a node count against",
       Split(1024, 512, -ENOENT, 0),
       0,
       50.0,
       {{0, 512}},
       512,
       "Memory #3: only 50.00 % of 1024 sampled pages lie on node 0, the node it is bound to; "
       "found node 0: 50.00 %, no node: 50.00 %. The figures are partly those of other nodes.\n"},
      {"memory that follows the system is not judged",
       Split(1024, 512, 0, 1),
       -1,
       0.0,
       {{0, 512}, {1, 512}},
       0,
       ""},
  };
  for (const ShareCase& c : cases) {
    // The percentage is the intended node's share of all samples, so 1000 of 1024 gives 97.65625.
    // Pages without a node stay in the total, which is how 512 of them bring the share down to 50.
    const PlacementRecord record = SamplePlacement({{At(0x7f0000000000), 64 * kMiB}}, c.intended,
                                                   "default", FakeProbe(c.nodes));
    EXPECT_TRUE(record.queried) << c.what;
    EXPECT_EQ(record.sampled_pages, 1024) << c.what;
    EXPECT_DOUBLE_EQ(record.on_node_percent, c.percent) << c.what;
    EXPECT_EQ(record.node_pages, c.node_pages) << c.what;
    EXPECT_EQ(record.unplaced_pages, c.unplaced) << c.what;
    // The first argument is the target's number and appears as "Memory #3" in the expected texts.
    EXPECT_EQ(PlacementWarning(3, record), c.warning) << c.what;
  }
}

TEST(PlacementShares, ABufferPerWorkerAddsItsOwnSamples) {
  // Two 64 MiB buffers and one of 16 pages: 1024 + 1024 + 16 samples.
  const std::vector<PlacedBuffer> buffers = {{At(0x7f0000000000), 64 * kMiB},
                                             {At(0x7f1000000000), 64 * kMiB},
                                             {At(0x7f2000000000), 16 * kPage}};
  const PlacementRecord record =
      SamplePlacement(buffers, 0, "2m", FakeProbe(Split(2064, 2000, 0, 1)));
  // The limit of 1024 applies to each buffer and not to the sum. The last 64 entries of the fake
  // list are reached only if one query carries the samples of all three buffers; separate queries
  // would find node 0 everywhere.
  EXPECT_EQ(record.sampled_pages, 2064);
  EXPECT_EQ(record.buffer_bytes, 128 * kMiB + 16 * kPage);
  EXPECT_EQ(record.node_pages, (std::vector<std::pair<int32_t, int64_t>>{{0, 2000}, {1, 64}}));
  // 2000 of 2064 samples are on node 0, which is 96.899 %.
  EXPECT_NEAR(record.on_node_percent, 96.899, 0.001);
  EXPECT_EQ(record.page_size, "2m");
}

TEST(PlacementShares, AKernelThatCannotBeAskedIsNoWarning) {
  const PlacementRecord record =
      SamplePlacement({{At(0x7f0000000000), 64 * kMiB}}, 0, "default", FakeProbe({}, "", -1));
  // A failed query leaves no samples at all, although the fake did fill in statuses. The record
  // must not pass for one with 0 % on the node, which would raise a warning.
  EXPECT_FALSE(record.queried);
  EXPECT_EQ(record.sampled_pages, 0);
  EXPECT_EQ(PlacementWarning(0, record), "");
  // The huge-page part comes from smaps and not from the node query, so it is printed even when
  // the nodes are unknown.
  EXPECT_EQ(PlacementLine(record),
            "Placement  : unknown (the kernel could not be asked where the pages lie); huge "
            "pages back 0.00 % (0.00 of 64.00 MiB)");
}

struct SmapsCase {
  std::string what;
  std::vector<PlacedBuffer> buffers;
  int64_t huge_bytes;
};

TEST(PlacementSmaps, HugeBytesOfTheMappingsOverlappingTheBuffers) {
  const std::string smaps = mivo_test::SlurpFile(MIVO_TESTDATA "/smaps_buffers.txt");
  // A mapping's huge bytes count up to the bytes of the buffers that lie in it. The 100 MiB buffer
  // gets 100 of its mapping's 128 MiB. The two 64 MiB buffers share a mapping of 256 MiB and get
  // 128 MiB together, where adding the mapping once per buffer would give too much.
  const SmapsCase cases[] = {
      {"transparent huge pages of one mapping", {{At(0x7f0000000000), 64 * kMiB}}, 60 * kMiB},
      {"hugetlb pages past the buffer's end are not its own",
       {{At(0x7f1000000000), 100 * kMiB}},
       100 * kMiB},
      {"two buffers in one merged mapping count it once, up to their bytes",
       {{At(0x7f2000000000), 64 * kMiB}, {At(0x7f2008000000), 64 * kMiB}},
       128 * kMiB},
      {"a buffer outside every mapping", {{At(0x7f3000000000), 64 * kMiB}}, 0},
      {"all of them",
       {{At(0x7f0000000000), 64 * kMiB},
        {At(0x7f1000000000), 128 * kMiB},
        {At(0x7f2000000000), 256 * kMiB}},
       (60 + 128 + 256) * kMiB},
  };
  for (const SmapsCase& c : cases)
    EXPECT_EQ(HugePageBytes(smaps, c.buffers), c.huge_bytes) << c.what;
}

TEST(PlacementLines, ShareNodesAndHugePagesWithTwoDecimals) {
  const std::string smaps = mivo_test::SlurpFile(MIVO_TESTDATA "/smaps_buffers.txt");
  const PlacedBuffer buffer{At(0x7f0000000000), 64 * kMiB};
  // With all samples on the bound node the line leaves out the list of nodes. The smaps text gives
  // 60 of 64 MiB, which is 93.75 %.
  EXPECT_EQ(
      PlacementLine(SamplePlacement({buffer}, 0, "thp", FakeProbe(Split(1024, 1024, 0, 0), smaps))),
      "Placement  : 100.00 % of 1024 sampled pages on node 0; huge pages back 93.75 % "
      "(60.00 of 64.00 MiB)");
  // As soon as some pages lie elsewhere, the nodes are listed in ascending order behind the share.
  EXPECT_EQ(
      PlacementLine(SamplePlacement({buffer}, 1, "default", FakeProbe(Split(1024, 24, 0, 1)))),
      "Placement  : 97.66 % of 1024 sampled pages on node 1 (node 0: 2.34 %, node 1: "
      "97.66 %); huge pages back 0.00 % (0.00 of 64.00 MiB)");
  // Without a bound node there is no share to state, so the line gives the number of samples and
  // where they were found.
  EXPECT_EQ(
      PlacementLine(SamplePlacement({buffer}, -1, "default", FakeProbe(Split(1024, 256, 1, 0)))),
      "Placement  : 1024 sampled pages, no node bound (node 0: 75.00 %, node 1: 25.00 %); "
      "huge pages back 0.00 % (0.00 of 64.00 MiB)");
  // A record with a path describes mapped storage: the path replaces the node and huge-page
  // figures, and there is nothing to warn about.
  PlacementRecord dax;
  dax.path = "/dev/dax0.0";
  EXPECT_EQ(PlacementLine(dax), "Placement  : mapped from /dev/dax0.0");
  EXPECT_EQ(PlacementWarning(0, dax), "");
}

TEST(PlacementJson, NodeMemoryFiguresOrThePath) {
  PlacementRecord record =
      SamplePlacement({{At(0x7f0000000000), 64 * kMiB}}, 1, "2m", FakeProbe(Split(1024, 24, 0, 1)));
  // The fake probe's smaps text is empty, so the huge-page figures are set by hand to get values
  // other than zero into the JSON.
  record.huge_page_bytes = 64 * kMiB;
  record.huge_page_percent = 100.0;
  // The comparison covers the whole text, so the alphabetical order of the keys and the unrounded
  // percentages are checked along with the values.
  EXPECT_EQ(ToJson(record).dump(),
            "{\"buffer_bytes\":67108864,\"huge_page_bytes\":67108864,\"huge_page_percent\":100.0,"
            "\"intended_node\":1,\"nodes\":[{\"node\":0,\"pages\":24,\"percent\":2.34375},"
            "{\"node\":1,\"pages\":1000,\"percent\":97.65625}],\"on_intended_node_percent\":"
            "97.65625,\"page_size\":\"2m\",\"sampled_pages\":1024,\"unplaced_pages\":0}");
  // Changing the intended node to -1 must turn the share into null as well, although the record
  // still holds the 97.65625 computed before.
  record.intended_node = -1;
  EXPECT_TRUE(ToJson(record)["intended_node"].is_null());
  EXPECT_TRUE(ToJson(record)["on_intended_node_percent"].is_null());
  PlacementRecord dax;
  dax.path = "/mnt/pmem0";
  EXPECT_EQ(ToJson(dax).dump(), "{\"path\":\"/mnt/pmem0\"}");
  // Without a placement the key is left out altogether instead of being written as null.
  EXPECT_FALSE(
      WithPlacement({{"kind", "latency"}}, std::nullopt).contains("placement"));
  EXPECT_EQ(WithPlacement({{"kind", "latency"}}, dax)["placement"],
            ToJson(dax));
}

// The benchmark base asks the probe about its target's buffers: the warning
// always, the line only with --placement.
class PlacementBench : public Bench {
 public:
  using Bench::Bench;
  // Run does nothing because the tests call ReportPlacement directly; the using-declarations below
  // make the base's members reachable from them.
  void Run() override {}
  using Bench::id_;
  using Bench::placement_probe_;
  using Bench::ReportPlacement;
};

Configurator BoundTo(int32_t node, bool show) {
  Configurator config;
  config.mem_type = SYSMEM;
  config.no_mem_bind = false;
  config.cnt_mem = 2;
  // The nodes are indexed by the target's number, so the second target is the one bound to the
  // given node. Using the first entry by mistake would show as node 0.
  config.mem_nodes = {0, node};
  config.show_placement = show;
  return config;
}

TEST(PlacementReport, WarnsAlwaysAndPrintsTheLineOnlyWhenAsked) {
  for (bool show : {false, true}) {
    std::vector<std::string> warnings;
    const mivo_test::Captured run = mivo_test::RunCaptured([&] {
      PlacementBench bench(BoundTo(1, show));
      // Selects the second target before the report is made; both the node it is judged against
      // and the "Memory #1" of the warning depend on it.
      bench.id_ = 1;
      bench.placement_probe_ = FakeProbe(Split(1024, 24, 0, 1));
      const std::optional<PlacementRecord> record =
          bench.ReportPlacement({{At(0x7f0000000000), 64 * kMiB}});
      // A wrong record ends the captured run with code 3, which the check of exit_code after it
      // turns into a failure.
      if (!record || record->intended_node != 1) _exit(3);
    });
    EXPECT_EQ(run.exit_code, 0);
    // The warning goes to standard error and the line to standard output, so the two are compared
    // apart. The warning is the same with and without the line.
    EXPECT_EQ(run.err, std::string(MIVO_WARNING) +
                           "Memory #1: only 97.66 % of 1024 sampled pages lie on node 1, the node "
                           "it is bound to; found node 0: 2.34 %, node 1: 97.66 %. The figures "
                           "are partly those of other nodes.\n");
    EXPECT_EQ(run.out, show ? "Placement  : 97.66 % of 1024 sampled pages on node 1 (node 0: "
                              "2.34 %, node 1: 97.66 %); huge pages back 0.00 % (0.00 of 64.00 "
                              "MiB)\n"
                            : "")
        << "show " << show;
  }
}

TEST(PlacementReport, PathBuffersNameTheirPathAndAskNothing) {
  Configurator config;
  config.mem_type = PMEM;
  config.mem_path = "/mnt/pmem0";
  config.show_placement = true;
  PlacementBench bench(config);
  bench.placement_probe_ = FakeProbe({});
  // Replaces the query with one that fails the test when called, so asking the kernel about a
  // path-backed buffer is noticed even if the printed line comes out right.
  bench.placement_probe_.query_nodes = [](unsigned long, void**, int*) -> long {
    ADD_FAILURE() << "a pmem file has no node to ask about";
    return -1;
  };
  ::testing::internal::CaptureStdout();
  const std::optional<PlacementRecord> record = bench.ReportPlacement({{At(0x7f0000000000), kMiB}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Placement  : mapped from /mnt/pmem0\n");
  // The record must still be returned, so that the path can be reported with the measurement;
  // dereferencing it below needs this check first.
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->path, "/mnt/pmem0");
}

}  // namespace
}  // namespace mivo
