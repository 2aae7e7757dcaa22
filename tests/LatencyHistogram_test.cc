#include "LatencyHistogram.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mivo {
namespace {

// Histograms of a 1 GHz counter (a tick is a nanosecond) from (ticks, samples) pairs.
std::vector<int64_t> Loads(std::vector<std::pair<uint64_t, int64_t>> rows) {
  std::vector<int64_t> h(kLatencyOverflowBucket + 1, 0);
  for (const auto& row : rows) h[row.first] += row.second;
  return h;
}
std::vector<int64_t> Pairs(std::vector<std::pair<uint64_t, int64_t>> rows) {
  std::vector<int64_t> h(kPairOverflowBucket + 1, 0);
  for (const auto& row : rows) h[row.first] += row.second;
  return h;
}

// The shift takes the counter's share off the median and the high
// percentiles (not the two low ones) and off every histogram row: in a burst
// run the timed mean less the untimed one, in a laid chain the typical empty
// pair, and nothing where the pairs have no length.
TEST(LatencyHistogram, PercentilesShiftedByTheCountersShare) {
  const struct Case {
    const char* name;
    std::vector<int64_t> loads, pairs;
    double untimed_ns;
    double timed, overhead;
    uint32_t low, median, p99, p999;
    std::vector<HistogramRow> rows;
    bool share_unknown;
  } cases[] = {
      // Timed mean (990 * 100 + 10 * 400) / 1000 = 103, 13 above the untimed 90.
      {"burst", Loads({{100, 990}, {400, 10}}), {}, 90, 103, 13, 100, 87, 387, 387,
       {{87, 990}, {387, 10}}, false},
      {"laid chain", Loads({{40, 1000}}), Pairs({{30, 1000}}), 12, 40, 30, 40, 10, 10, 10,
       {{10, 1000}}, false},
      {"pairs past their last entry", Loads({{40, 1000}}), Pairs({{kPairOverflowBucket, 1000}}),
       12, 40, 0, 40, 40, 40, 40, {{40, 1000}}, true},
      {"no timed samples", Loads({}), {}, 55, 55, 0, 0, 0, 0, 0, {}, false},
  };
  for (const Case& c : cases) {
    const LatencySummary s = SummariseLatency(c.loads, c.pairs, c.untimed_ns, 0, 1e9);
    EXPECT_DOUBLE_EQ(s.timed_average_ns, c.timed) << c.name;
    EXPECT_DOUBLE_EQ(s.overhead_ns, c.overhead) << c.name;
    EXPECT_DOUBLE_EQ(s.result.avg, c.untimed_ns) << c.name;
    EXPECT_EQ(s.result.qos01, c.low) << c.name;
    EXPECT_EQ(s.result.median, c.median) << c.name;
    EXPECT_EQ(s.result.qos99, c.p99) << c.name;
    EXPECT_EQ(s.result.qos999, c.p999) << c.name;
    EXPECT_EQ(s.histogram_ns, c.rows) << c.name;
    EXPECT_EQ(s.result.counter_share_unknown, c.share_unknown) << c.name;
  }
}

}  // namespace
}  // namespace mivo
