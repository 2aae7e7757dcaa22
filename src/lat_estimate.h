// Estimates of the delayed latency that stay right when the measuring
// processor is interrupted: block medians and the bound that tells an
// interrupted timed sample from a slow load.
#ifndef MIVO_LAT_ESTIMATE_H_
#define MIVO_LAT_ESTIMATE_H_

#include <cstdint>
#include <vector>

namespace mivo {

// Median of the values (the mean of the two middle ones for an even count);
// 0 for none. Reorders `values`.
double median_of(std::vector<double>& values);

// First histogram index at which a timed delayed sample counts as
// interrupted: the raw median plus four times the median's excess over the
// calibrated wait `wait_ticks`, and at least `floor_ticks` beyond the median.
// Never past the overflow entry, which never counts as uninterrupted.
uint64_t interrupt_bound(const std::vector<int64_t>& bucket, double wait_ticks, double floor_ticks);

// Count and mean (in ticks) of the samples below `bound`.
struct SampleMean {
  uint64_t count;
  double mean_ticks;
};
SampleMean mean_below(const std::vector<int64_t>& bucket, uint64_t bound);

// Mean index (in ticks) of the middle half of the samples, those ranked from
// a quarter to three quarters: finer than the whole-tick median, and blind
// to interruptions in the tail. 0 for an empty histogram.
double middle_half_mean(const std::vector<int64_t>& bucket);

// False when more than a quarter of the samples lie in the last entry, which
// holds every longer sample too: the middle half's mean is then a bound's.
bool middle_half_below_last(const std::vector<int64_t>& bucket);

}  // namespace mivo

#endif  // MIVO_LAT_ESTIMATE_H_
