// Robust estimates for the delayed latency.
#include "lat_estimate.h"

#include <algorithm>
#include <cmath>

namespace mivo {

// Reorders the caller's vector, since nth_element only partitions around the middle. For an even
// count the lower middle is the largest value left of it: {4,1,3,2} gives (2 + 3) / 2 = 2.5.
double median_of(std::vector<double>& values) {
  if (values.empty()) return 0;
  size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  double lower = *std::max_element(values.begin(), values.begin() + mid);
  return (lower + upper) / 2;
}

namespace {

// Index of the first entry at which the running count passes half the samples.
uint64_t median_index(const std::vector<int64_t>& bucket) {
  int64_t total = 0;
  for (int64_t count : bucket) total += count;
  int64_t running = 0;
  for (uint64_t i = 0; i < bucket.size(); ++i) {
    running += bucket[i];
    if (running > total / 2) return i;
  }
  return bucket.empty() ? 0 : bucket.size() - 1;
}

}  // namespace

// Places the cut above the median by four times its excess over the wait, or by `floor_ticks` if
// larger: median 120, wait 100 and floor 50 give 120 + 80 = 200. The last index caps it.
uint64_t interrupt_bound(const std::vector<int64_t>& bucket, double wait_ticks,
                         double floor_ticks) {
  const double median = static_cast<double>(median_index(bucket));
  const double excess = std::max(median - wait_ticks, 0.0);
  const double bound = median + std::max(4 * excess, floor_ticks);
  const double last = static_cast<double>(bucket.size() - 1);
  return static_cast<uint64_t>(std::min(std::ceil(bound), last));
}

// `bound` itself is excluded. A count of 0 tells an empty selection from a true mean of 0.
SampleMean mean_below(const std::vector<int64_t>& bucket, uint64_t bound) {
  uint64_t count = 0;
  double sum = 0;
  for (uint64_t i = 0; i < bound && i < bucket.size(); ++i) {
    count += bucket[i];
    sum += static_cast<double>(i) * static_cast<double>(bucket[i]);
  }
  return {count, count > 0 ? sum / static_cast<double>(count) : 0.0};
}

double middle_half_mean(const std::vector<int64_t>& bucket) {
  int64_t total = 0;
  for (int64_t count : bucket) total += count;
  // Sample ranks lo to hi form the middle half; counts {3,3,2} give 2 to 6.
  const int64_t lo = total / 4, hi = total - total / 4;
  if (hi <= lo) return 0;
  int64_t before = 0;
  double sum = 0;
  for (uint64_t i = 0; i < bucket.size() && before < hi; ++i) {
    // Entries straddling a quartile count only in part: {3,3,2} takes one sample from entry 0 and
    // three from entry 1, so the mean is 3 / 4.
    const int64_t from = std::max(before, lo), to = std::min(before + bucket[i], hi);
    if (to > from) sum += static_cast<double>(i) * static_cast<double>(to - from);
    before += bucket[i];
  }
  return sum / static_cast<double>(hi - lo);
}

bool middle_half_below_last(const std::vector<int64_t>& bucket) {
  if (bucket.empty()) return true;
  int64_t total = 0;
  for (int64_t count : bucket) total += count;
  // The last entry holds the highest ranks, so it stays outside the middle half while it has no
  // more than the top quarter.
  return bucket.back() <= total / 4;
}

}  // namespace mivo
