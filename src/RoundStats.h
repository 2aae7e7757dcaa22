// The spread of a figure measured in repeated rounds (--repeat): its median,
// a distribution-free 95 % confidence interval of the median and the range.
#ifndef MIVO_ROUNDSTATS_H_
#define MIVO_ROUNDSTATS_H_

#include <vector>

namespace mivo {

struct RoundStats {
  double median = 0;   ///< the middle round; the mean of the two middle ones for an even count
  double ci_low = 0;   ///< order statistics X(j) and X(n+1-j) around the median
  double ci_high = 0;
  double min = 0;
  double max = 0;
  bool full_coverage = true;  ///< false when fewer than six rounds cannot reach 95 %: min..max then
};

// An interval wider than this share of the median makes a figure unstable.
constexpr double kUnstableShare = 0.05;

// The statistics of `values` (at least one). The interval's ranks j are the
// largest with P(Binomial(n, 1/2) < j) <= 2.5 %, so that it holds the true
// median with at least 95 % probability whatever the distribution.
RoundStats SummarizeRounds(std::vector<double> values);

// Whether the interval is wider than kUnstableShare of the median.
bool IsUnstable(const RoundStats& stats);

}  // namespace mivo

#endif  // MIVO_ROUNDSTATS_H_
