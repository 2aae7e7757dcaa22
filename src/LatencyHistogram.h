// What a latency chase's tick histograms say: the untimed mean set against
// the timed samples, the percentiles with the counter's own share taken off,
// and the histogram in nanoseconds.
#ifndef MIVO_LATENCY_HISTOGRAM_H_
#define MIVO_LATENCY_HISTOGRAM_H_

#include <cstdint>
#include <vector>

#include "Result.h"

namespace mivo {

struct lat_result {
  double avg;
  uint32_t median;
  uint32_t qos01;
  uint32_t qos1;
  uint32_t qos99;
  uint32_t qos999;
  double overhead;
  uint64_t samples;  ///< timed hops counted in the histogram
  // A laid chain's empty pairs reached the last entry of their histogram too
  // often to give the counter's share: the percentiles are not shifted.
  bool counter_share_unknown;
};

// Histogram entries: one per tick below kLatencyOverflowBucket, then the overflow entry.
constexpr uint64_t kLatencyOverflowBucket = 1000000;
// Last entry of the empty-pair histogram: pairs take tens of ticks, a
// microsecond or more only when interrupted.
constexpr uint64_t kPairOverflowBucket = 4095;
// About the shortest interruption of a processor (interrupt entry and
// exit, a VM exit); delayed samples this far beyond the median are not loads.
constexpr double kInterruptNs = 1000;

struct LatencySummary {
  lat_result result{};
  double timed_average_ns = 0;  ///< the timed samples' mean below the load bound
  double overhead_ns = 0;       ///< what the shift takes off every percentile
  std::vector<HistogramRow> histogram_ns;
};

// The figures of `loads` (ticks per timed sample, kLatencyOverflowBucket + 1
// entries) beside the untimed mean `untimed_ns`. `pairs` holds the empty
// counter pairs of a laid chain (empty otherwise); `wait_ns` is the
// calibrated wait inside each delayed sample, 0 in a burst run.
LatencySummary SummariseLatency(const std::vector<int64_t>& loads,
                                const std::vector<int64_t>& pairs, double untimed_ns,
                                double wait_ns, double tsc_hz);

}  // namespace mivo

#endif  // MIVO_LATENCY_HISTOGRAM_H_
