/*
 * Checks how repeated rounds are summed up and how the result is worded. SummarizeRounds turns the
 * values into a median, an interval and a flag for full coverage; IsUnstable weighs the interval's
 * width against the median; the text functions build their sentences from figures that carry such
 * a summary. The sentences are compared in full, so a change of wording or number format has to be
 * made here too.
 */
#include "RoundStats.h"

#include <gtest/gtest.h>

#include "RepeatText.h"

namespace mivo {
namespace {

TEST(RoundStats, MedianIntervalAndSpreadByRoundCount) {
  const struct {
    std::vector<double> values;
    double median, low, high;
    bool full;
  } rows[] = {
      // Ten rounds: P(Bin(10, 1/2) <= 1) = 11/1024 <= 2.5 % < P(<= 2), so X(2)..X(9).
      {{10, 1, 9, 2, 8, 3, 7, 4, 6, 5}, 5.5, 2, 9, true},
      // Six rounds: only X(1)..X(6) reaches 95 % (1 - 2/64).
      {{6, 5, 4, 3, 2, 1}, 3.5, 1, 6, true},
      // Five rounds cannot reach 95 %: min..max, marked.
      {{3, 1, 2, 5, 4}, 3, 1, 5, false},
      // Twenty rounds: P(<= 5) = 2.1 % <= 2.5 % < P(<= 6), so X(6)..X(15).
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 10.5, 6, 15, true},
      {{42}, 42, 42, 42, false},
  };
  // The rows are partly out of order, so the summary has to rank the values itself. With an even
  // count the median is the mean of the middle two, such as 5 and 6 giving 5.5.
  for (const auto& row : rows) {
    const RoundStats s = SummarizeRounds(row.values);
    EXPECT_EQ(s.median, row.median) << row.values.size();
    EXPECT_EQ(s.ci_low, row.low) << row.values.size();
    EXPECT_EQ(s.ci_high, row.high) << row.values.size();
    EXPECT_EQ(s.full_coverage, row.full) << row.values.size();
  }
}

TEST(RoundStats, UnstableBeyondFivePercentOfTheMedian) {
  // Six rounds give the interval min..max. Here that is 98..103 around a median of (100 + 101) / 2
  // = 100.5, whose 5 % is 5.025: a width of 5 stays below it, while 6 in the next case exceeds it.
  EXPECT_FALSE(IsUnstable(SummarizeRounds({100, 102, 103, 98, 100, 101})));  // 5 of 100.5
  EXPECT_TRUE(IsUnstable(SummarizeRounds({100, 102, 104, 98, 100, 101})));   // 6 of 100.5
  // Filled in by hand to meet the limit itself: a width of 5 on a median of 100 still counts as
  // stable, 5.5 does not.
  RoundStats s;
  s.median = 100;
  s.ci_low = 98;
  s.ci_high = 103;
  EXPECT_FALSE(IsUnstable(s));  // exactly 5 %
  s.ci_high = 103.5;
  EXPECT_TRUE(IsUnstable(s));
}

TEST(RepeatText, SpreadLineAndUnstableWarning) {
  Figure figure;
  figure.name = "average_ns";
  figure.unit = "ns";
  figure.measurement = "latency of memory #0 (burst, random)";
  // Three rounds are too few for full coverage, so the interval is 110..130. Its width of 20 is
  // far beyond 6, which is 5 % of 120, hence the warning below.
  figure.repeat = RepeatSummary{3, SummarizeRounds({130, 110, 120})};
  EXPECT_EQ(RepeatLine(figure),
            "Repeat     : average_ns median 120.00 ns, min..max 110.00..130.00 (too few rounds "
            "for a 95 % CI), spread 110.00..130.00 (3 rounds)");
  EXPECT_EQ(UnstableWarning(figure, {"NUMA balancing is on"}),
            "latency of memory #0 (burst, random): average_ns is unstable: its 95 % interval "
            "110.00..130.00 ns is wider than 5 % of its median 120.00 over 3 rounds. Likely "
            "causes: NUMA balancing is on.\n");
  // Equal rounds give an interval of no width; a stable figure yields an empty string.
  figure.repeat = RepeatSummary{3, SummarizeRounds({300, 300, 300})};
  EXPECT_EQ(UnstableWarning(figure, {}), "");
}

// One line for all moved pairs, the first eight named.
TEST(RepeatText, OneWarningNamesThePairsThatMoved) {
  std::vector<Figure> summaries;
  for (int b = 1; b <= 10; ++b) {
    Figure figure;
    figure.key[kKeyCpus] = "0+" + std::to_string(b);
    figure.repeat = RepeatSummary{3, SummarizeRounds({50, 200, 50})};
    // All pairs but 0+3 are marked, so nine moved: eight are named and the ninth, 0+10, becomes "1
    // more". The mark decides, not the values, which are the same for every pair.
    figure.moved = b != 3;
    summaries.push_back(figure);
  }
  EXPECT_EQ(MovedPairsWarning(summaries),
            "Core-to-core: 9 pairs changed measured cache group between rounds (0+1, 0+2, 0+4, "
            "0+5, 0+6, 0+7, 0+8, 0+9 and 1 more), as when the host moves processors between its "
            "cores: their figures are unstable.\n");
  // Keeps 0+1 and 0+2; with the first unmarked, one pair is left and the sentence turns to the
  // singular.
  summaries.resize(2);
  summaries[0].moved = false;
  EXPECT_EQ(MovedPairsWarning(summaries),
            "Core-to-core: 1 pair changed measured cache group between rounds (0+2), as when the "
            "host moves processors between its cores: their figures are unstable.\n");
  summaries[1].moved = false;
  EXPECT_EQ(MovedPairsWarning(summaries), "");
}

TEST(RepeatText, TheSpreadLineCountsDisturbedRounds) {
  const struct {
    int32_t rounds_disturbed;
    bool disturbed;
    const char* tail;
  } cases[] = {{0, false, "(3 rounds)"},
               {1, false, "(3 rounds; 1 round left out as disturbed)"},
               {2, false, "(3 rounds; 2 rounds left out as disturbed)"},
               {3, true, "(3 rounds, all disturbed)"}};
  for (const auto& c : cases) {
    Figure figure;
    figure.name = "average_mbps";
    figure.unit = "MB/s";
    figure.disturbed = c.disturbed;
    // The number of rounds stays 3 in every case: disturbed rounds are told beside it, not
    // subtracted. When all three are disturbed none is reported as left out, and the wording
    // changes.
    figure.repeat = RepeatSummary{3, SummarizeRounds({9000, 9100, 9050}), c.rounds_disturbed};
    EXPECT_EQ(RepeatLine(figure),
              std::string("Repeat     : average_mbps median 9050.00 MB/s, min..max "
                          "9000.00..9100.00 (too few rounds for a 95 % CI), spread "
                          "9000.00..9100.00 ") + c.tail);
  }
}

}  // namespace
}  // namespace mivo
