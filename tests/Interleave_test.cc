#include "Interleave.h"

#include <gtest/gtest.h>

#include <map>

#include "Placement.h"

namespace mivo {
namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kMiB = 1 << 20;

// Bytes per node of a layout, and whether its runs cover the buffer in order.
std::map<int32_t, int64_t> BytesPerNode(const std::vector<PageRun>& runs, int64_t bytes) {
  std::map<int32_t, int64_t> per_node;
  int64_t next = 0;
  for (const PageRun& run : runs) {
    EXPECT_EQ(run.offset, next);
    per_node[run.node] += run.bytes;
    next += run.bytes;
  }
  EXPECT_EQ(next, bytes);
  return per_node;
}

TEST(InterleaveLayout, RoundRobinsUnitsByWeight) {
  // 64 pages cut into 64 units of one page: 3:1 takes three, then one.
  const std::vector<PageRun> three_one = InterleaveLayout(64 * kPage, kPage, {{0, 3}, {2, 1}});
  EXPECT_EQ(three_one[0], (PageRun{0, 2 * kPage, 0}));
  EXPECT_EQ(three_one[1], (PageRun{2 * kPage, kPage, 2}));
  EXPECT_EQ(three_one[2], (PageRun{3 * kPage, 3 * kPage, 0}));
  EXPECT_EQ(BytesPerNode(three_one, 64 * kPage), (std::map<int32_t, int64_t>{{0, 48 * kPage}, {2, 16 * kPage}}));
  // 1:1:2 over 1 GiB: 512 units of 2 MiB, a quarter, a quarter and a half.
  const std::vector<PageRun> mixed = InterleaveLayout(1024 * kMiB, kPage, {{0, 1}, {1, 1}, {3, 2}});
  EXPECT_EQ(BytesPerNode(mixed, 1024 * kMiB),
            (std::map<int32_t, int64_t>{{0, 256 * kMiB}, {1, 256 * kMiB}, {3, 512 * kMiB}}));
  EXPECT_EQ(mixed.size(), 385u);  // 3,0,1,3 repeated: the 3s of two rounds merge
}

TEST(InterleaveLayout, EdgeCases) {
  // One node: one run over everything.
  EXPECT_EQ(InterleaveLayout(100 * kMiB, kPage, {{2, 7}}),
            (std::vector<PageRun>{{0, 100 * kMiB, 2}}));
  // Smaller than one unit per weight: the pages go to the first nodes in turn.
  EXPECT_EQ(InterleaveLayout(2 * kPage, kPage, {{0, 3}, {2, 1}}),
            (std::vector<PageRun>{{0, 2 * kPage, 0}}));
  // Less than a page: the page it lies in.
  EXPECT_EQ(InterleaveLayout(100, kPage, {{0, 1}, {2, 1}}), (std::vector<PageRun>{{0, kPage, 0}}));
  // Nothing to lay out.
  EXPECT_TRUE(InterleaveLayout(0, kPage, {{0, 1}}).empty());
  // A tail shorter than a unit keeps the pattern going.
  const int64_t odd = 100 * kMiB + 5 * kPage;
  const auto per_node = BytesPerNode(InterleaveLayout(odd, kPage, {{0, 3}, {2, 1}}), odd);
  EXPECT_NEAR(per_node.at(0) * 100.0 / odd, 75.0, 100.0 / kInterleaveUnits);
}

TEST(InterleaveLayout, UnitsStayWholePagesAndFew) {
  const struct {
    int64_t bytes, page, unit;
  } rows[] = {
      {64 * kPage, kPage, kPage},          // one page per unit
      {100 * kMiB, kPage, 200 * 1024},     // 100 MiB / 512, in whole pages
      {1024 * kMiB, kPage, 2 * kMiB},      // 2 MiB: whole transparent huge pages
      {3 * 1024 * kMiB, kPage, 6 * kMiB},  // a multiple of 2 MiB above it
      {1024 * kMiB, 1024 * kMiB, 1024 * kMiB},  // never below the page
  };
  for (const auto& row : rows) {
    EXPECT_EQ(InterleaveUnitBytes(row.bytes, row.page), row.unit) << row.bytes;
    EXPECT_LE(InterleaveLayout(row.bytes, row.page, {{0, 1}, {1, 1}}).size(),
              static_cast<size_t>(kInterleaveUnits));
  }
}

// A page lies wholly on one node: every run starts and ends on a page of the
// chosen size, the last one too when the buffer ends inside a page.
TEST(InterleaveLayout, CutsOnlyWholePagesOfTheChosenSize) {
  const int64_t gib = 1024 * kMiB;
  const struct {
    int64_t bytes, page;
  } rows[] = {
      {gib + gib / 2, gib}, {4 * gib, gib}, {5 * kMiB + 1, 2 * kMiB}, {10000, kPage},
  };
  for (const auto& row : rows) {
    const std::vector<PageRun> runs = InterleaveLayout(row.bytes, row.page, {{0, 3}, {2, 2}});
    for (const PageRun& run : runs) {
      EXPECT_EQ(run.offset % row.page, 0) << row.bytes;
      EXPECT_EQ(run.bytes % row.page, 0) << row.bytes;
    }
    const int64_t pages = (row.bytes + row.page - 1) / row.page;
    EXPECT_EQ(runs.back().offset + runs.back().bytes, pages * row.page) << row.bytes;
  }
}

// Units of whole pages go to the nodes by smooth weighted round robin; at
// 3:2 the credits after each pick run (-2, 2), (1, -1), (-1, 1), (2, -2), (0, 0),
// so the nodes take A B A B A, and a sixth unit goes to A again.
TEST(LayoutShares, FollowTheRoundRobinOverWholePages) {
  const int64_t gib = 1024 * kMiB;
  const struct {
    const char* what;
    std::vector<int64_t> buffers;
    PageSize page;
    std::vector<InterleaveWeight> weights;
    std::vector<double> percent;  // per listed node
    bool refused;
  } rows[] = {
      {"4 GiB at 3:2: A B A B", {4 * gib}, PageSize::k1G, {{0, 3}, {2, 2}}, {50, 50}, true},
      {"1 GiB at 1:1: the one page on A", {gib}, PageSize::k1G, {{0, 1}, {2, 1}}, {100, 0}, true},
      {"5 GiB at 3:2: A B A B A", {5 * gib}, PageSize::k1G, {{0, 3}, {2, 2}}, {60, 40}, false},
      {"6 GiB at 3:2: A B A B A A",
       {6 * gib}, PageSize::k1G, {{0, 3}, {2, 2}}, {400.0 / 6, 200.0 / 6}, true},
      // B's page holds only the last half GiB of the buffer.
      {"1.5 GiB at 1:1", {gib + gib / 2}, PageSize::k1G, {{0, 1}, {2, 1}}, {200.0 / 3, 100.0 / 3},
       true},
      // Four buffers, each A B A B A: together as each alone.
      {"4 x 5 GiB at 3:2", {5 * gib, 5 * gib, 5 * gib, 5 * gib}, PageSize::k1G, {{0, 3}, {2, 2}},
       {60, 40}, false},
      {"100 MiB at 1:1 in 2 MiB pages: 50 units", {100 * kMiB}, PageSize::k2M, {{0, 1}, {2, 1}},
       {50, 50}, false},
      // 64 base pages at 1:255: A's credit first leads at the 128th unit.
      {"A would get nothing", {64 * kPage}, PageSize::kDefault, {{0, 1}, {2, 255}}, {0, 100},
       true},
  };
  for (const auto& row : rows) {
    const std::vector<InterleaveShare> shares = LayoutShares(row.buffers, row.page, row.weights);
    ASSERT_EQ(shares.size(), row.percent.size()) << row.what;
    for (size_t i = 0; i < shares.size(); ++i)
      EXPECT_DOUBLE_EQ(shares[i].percent, row.percent[i]) << row.what << ", node " << i;
    EXPECT_EQ(!CoarseLayoutProblem(row.buffers, row.page, row.weights).empty(), row.refused)
        << row.what;
  }
}

TEST(CoarseLayoutProblem, NamesBuffersPagesWeightsSharesAndTheWayOut) {
  const int64_t gib = 1024 * kMiB;
  EXPECT_EQ(CoarseLayoutProblem({4 * gib}, PageSize::k1G, {{0, 3}, {2, 2}}),
            "--interleave 0:3,2:2 cannot keep its weights in a buffer of 4.00 GiB made of 1 GiB "
            "pages (--page-size 1g): a page lies wholly on one node, so node 0 would hold 50.00 % "
            "(weight 3 asks for 60.00 %) and node 2 50.00 % (weight 2 asks for 40.00 %). Give a "
            "larger buffer with -m, or smaller pages with --page-size 2m or 4k.");
  // Base pages have no smaller size to offer.
  EXPECT_EQ(CoarseLayoutProblem({64 * kPage, 2 * kPage, 2 * kPage}, PageSize::kDefault,
                                {{0, 1}, {2, 255}}),
            "--interleave 0:1,2:255 cannot keep its weights in a buffer of 256.00 KiB and 2 "
            "buffers of 8.00 KiB made of 4 KiB pages: a page lies wholly on one node, so node 0 "
            "would hold 0.00 % (weight 1 asks for 0.39 %) and node 2 100.00 % (weight 255 asks "
            "for 99.61 %). Give a larger buffer with -m.");
}

TEST(ParseInterleave, ReadsEntriesAndNamesTheFirstBadOne) {
  std::vector<InterleaveWeight> weights;
  ASSERT_EQ(ParseInterleave("0:3,2:1", &weights), "");
  EXPECT_EQ(weights, (std::vector<InterleaveWeight>{{0, 3}, {2, 1}}));
  EXPECT_EQ(InterleaveText(weights), "0:3,2:1");
  ASSERT_EQ(ParseInterleave("5:255", &weights), "");
  EXPECT_EQ(weights, (std::vector<InterleaveWeight>{{5, 255}}));
  const std::string form = " in --interleave. (NODE:WEIGHT, e.g. 0:3,2:1)";
  const struct {
    const char* text;
    std::string message;
  } rows[] = {
      {"", "Invalid entry ''" + form},
      {"0:1,", "Invalid entry ''" + form},
      {"0:1,,2:1", "Invalid entry ''" + form},
      {"0", "Invalid entry '0'" + form},
      {"a:1", "Invalid entry 'a:1'" + form},
      {"0:-1", "Invalid entry '0:-1'" + form},
      {"0:1:2", "Invalid entry '0:1:2'" + form},
      {"0:0", "Invalid entry '0:0' in --interleave: the weight must be 1 to 255."},
      {"0:1,2:256", "Invalid entry '2:256' in --interleave: the weight must be 1 to 255."},
      {"0:1,2:1,0:4", "Invalid entry '0:4' in --interleave: node 0 is listed twice."},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseInterleave(row.text, &weights), row.message) << row.text;
}

// The kernel answers with the node that a fixed map gives each page.
PlacementProbe ProbeAnswering(std::function<int(const char*)> node_of) {
  PlacementProbe probe;
  probe.query_nodes = [node_of](unsigned long count, void** pages, int* status) -> long {
    for (unsigned long k = 0; k < count; ++k) status[k] = node_of(static_cast<char*>(pages[k]));
    return 0;
  };
  probe.read_smaps = [] { return std::string(); };
  return probe;
}

TEST(SampleInterleave, WeighsEachUnitByItsBytes) {
  const int64_t bytes = 100 * kMiB;
  const std::vector<InterleaveWeight> weights = {{0, 3}, {2, 1}};
  const std::vector<PageRun> runs = InterleaveLayout(bytes, kPage, weights);
  const char* base = reinterpret_cast<const char*>(0x10000000);
  auto laid_out = [&](const char* page) {
    for (const PageRun& run : runs)
      if (page - base >= run.offset && page - base < run.offset + run.bytes) return run.node;
    return -14;
  };
  const auto shares = SampleInterleave({{base, bytes}}, PageSize::kDefault, weights, ProbeAnswering(laid_out));
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_NEAR(shares[0].percent, 75.0, 0.2);
  EXPECT_NEAR(shares[1].percent, 25.0, 0.2);
  EXPECT_EQ(shares[1].weight_percent, 25.0);
  EXPECT_EQ(InterleaveWarning(0, shares), "");
  // A kernel that put everything on node 0 gets a warning for each node.
  const auto all_on_zero = SampleInterleave({{base, bytes}}, PageSize::kDefault, weights,
                                            ProbeAnswering([](const char*) { return 0; }));
  EXPECT_EQ(InterleaveLine(all_on_zero),
            "Interleave : node 0 100.00 % (weight 3, 75.00 %), node 2 0.00 % (weight 1, 25.00 %)");
  EXPECT_EQ(InterleaveWarning(1, all_on_zero),
            "Memory #1: node 0 holds 100.00 % of the interleaved buffers, its weight asks for "
            "75.00 %.\n"
            "Memory #1: node 2 holds 0.00 % of the interleaved buffers, its weight asks for "
            "25.00 %.\n");
}

// Node 2 has weight 1 of 4 (25 %); node 0 stays on its 75 % and what is
// missing from 100 % lies on a node not listed.
TEST(InterleaveWarning, OnlyMoreThanOnePointOffEitherWay) {
  const struct {
    const char* what;
    double percent;  // of node 2
    std::string warning;
  } cases[] = {
      {"on its weight", 25.00, ""},
      {"0.99 above", 25.99, ""},
      {"1.00 above is on the bound, not past it", 26.00, ""},
      {"1.01 above", 26.01,
       "Memory #2: node 2 holds 26.01 % of the interleaved buffers, its weight asks for "
       "25.00 %.\n"},
      {"0.99 below", 24.01, ""},
      {"1.00 below is on the bound, not past it", 24.00, ""},
      {"1.01 below", 23.99,
       "Memory #2: node 2 holds 23.99 % of the interleaved buffers, its weight asks for "
       "25.00 %.\n"},
  };
  for (const auto& c : cases) {
    const std::vector<InterleaveShare> shares = {{0, 3, 75.0, 75.0}, {2, 1, 25.0, c.percent}};
    EXPECT_EQ(InterleaveWarning(2, shares), c.warning) << c.what;
  }
}

}  // namespace
}  // namespace mivo
