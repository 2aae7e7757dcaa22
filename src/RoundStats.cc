/*
 * Sorts the figures of all rounds once and reads the median, the range and the confidence interval
 * off by rank; the interval's width against the median then decides whether a figure is unstable.
 */
#include "RoundStats.h"

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

// P(Binomial(n, 1/2) <= k).
double binomial_half_cdf(int n, int k) {
  double term = std::pow(0.5, n), sum = 0;  // C(n, 0) / 2^n
  for (int i = 0; i <= k; ++i) {
    sum += term;
    term = term * (n - i) / (i + 1);
  }
  return sum;
}

}  // namespace

RoundStats SummarizeRounds(std::vector<double> values) {
  RoundStats stats;
  if (values.empty()) return stats;
  std::sort(values.begin(), values.end());
  const int n = static_cast<int>(values.size());
  stats.min = values.front();
  stats.max = values.back();
  stats.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  // Largest j (1-based) with P(X < j) = P(X <= j - 1) <= 0.025.
  int j = 0;
  while (j + 1 <= n / 2 && binomial_half_cdf(n, j) <= 0.025) ++j;
  // Five rounds give 1/32 = 0.031, so j stays 0 and the interval falls back to min..max; six give
  // 1/64 = 0.016 and j = 1.
  stats.full_coverage = j >= 1;
  if (j < 1) j = 1;
  stats.ci_low = values[j - 1];
  stats.ci_high = values[n - j];
  return stats;
}

bool IsUnstable(const RoundStats& stats) {
  return stats.ci_high - stats.ci_low > kUnstableShare * std::fabs(stats.median);
}

}  // namespace mivo
