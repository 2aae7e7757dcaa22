#include "LatencyHistogram.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "lat_estimate.h"

namespace mivo {
namespace {

// A shifted latency in ns as the unsigned field holds it: truncated toward
// zero, never below 0 or beyond the field.
uint32_t to_field(double ns) {
  if (!(ns > 0)) return 0;
  if (ns >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(ns);
}

// First histogram entry that holds no load: past the end for burst runs.
// A delayed sample holds a whole wait, so a host interruption lands in one
// far more often than in an untimed load, and lengthens it by up to the
// interruption. In the shift's mean those samples dragged every shifted
// percentile down (to 0 ns in runs on a virtual machine), and as percentiles
// they report the host, not the memory. On an idle memory a load five times
// slower than the median, and at least a microsecond (about the shortest
// interruption) beyond it, is an interruption, not a load.
uint64_t load_bound(const std::vector<int64_t>& loads, bool paired, double wait_ns,
                    double tsc_hz) {
  // A laid chain's delayed samples hold no wait: all of them count, as in a burst run.
  if (!(wait_ns > 0) || paired) return kLatencyOverflowBucket + 1;
  const double ticks_per_ns = tsc_hz / 1e9;
  return interrupt_bound(loads, wait_ns * ticks_per_ns, kInterruptNs * ticks_per_ns);
}

// Each field takes the latency of the first entry where the running count
// passes its share of the samples.
void read_percentiles(const std::vector<int64_t>& loads, uint64_t n_data, uint64_t bound,
                      double tsc_hz, lat_result& result) {
  const uint64_t thresholds[5] = {
      static_cast<uint64_t>(n_data * 0.001), static_cast<uint64_t>(n_data * 0.01), n_data / 2,
      static_cast<uint64_t>(n_data * 0.99), static_cast<uint64_t>(n_data * 0.999)};
  uint32_t* fields[5] = {&result.qos01, &result.qos1, &result.median, &result.qos99,
                         &result.qos999};
  bool found[5] = {false, false, false, false, false};
  uint64_t psum = 0;
  for (uint64_t i = 0; i <= kLatencyOverflowBucket && i < bound && !found[4]; ++i) {
    psum += loads[i];
    for (int f = 0; f < 5; ++f) {
      if (found[f] || psum <= thresholds[f]) continue;
      found[f] = true;
      *fields[f] = to_field(std::trunc(static_cast<double>(i) * 1e9 / tsc_hz));
    }
  }
}

// Whole nanoseconds of shifted latency: row 0 collects everything at or below
// 0 ns, the last row everything from 500000 ns on.
std::vector<HistogramRow> ns_histogram(const std::vector<int64_t>& loads, double diff,
                                       double tsc_hz) {
  const double ns_per_tick = 1e9 / tsc_hz;
  std::vector<HistogramRow> rows;
  for (uint64_t i = 0; i <= kLatencyOverflowBucket; ++i) {
    if (loads[i] == 0) continue;
    double shifted = std::trunc(static_cast<double>(i) * ns_per_tick + diff);
    int64_t ns = static_cast<int64_t>(std::max(std::min(shifted, 1e12), -1e12));
    ns = std::max<int64_t>(0, std::min(ns, kHistogramNsRows));
    // The shift keeps rows ascending with the ticks, so equal rows are neighbours.
    if (!rows.empty() && rows.back().first == ns)
      rows.back().second += loads[i];
    else
      rows.emplace_back(ns, loads[i]);
  }
  return rows;
}

}  // namespace

LatencySummary SummariseLatency(const std::vector<int64_t>& loads,
                                const std::vector<int64_t>& pairs, double untimed_ns,
                                double wait_ns, double tsc_hz) {
  LatencySummary s;
  lat_result& result = s.result;
  const double ns_per_tick = 1e9 / tsc_hz;
  uint64_t n_data = 0;
  for (uint64_t i = 0; i <= kLatencyOverflowBucket; ++i) n_data += loads[i];
  const uint64_t bound = load_bound(loads, !pairs.empty(), wait_ns, tsc_hz);
  const SampleMean timed = mean_below(loads, bound);
  // Without timed samples there is no spread to place; nothing is shifted.
  s.timed_average_ns = timed.count > 0 ? timed.mean_ticks * ns_per_tick : untimed_ns;
  // Timed samples carry the counter's own cost, which the shift takes off.
  // The difference of the means counts an interruption's share of the timed
  // mean as counter cost too, and on a virtual machine it took cache-resident
  // percentiles down to 0 ns; the typical empty pair, where measured, does not.
  // Pairs in the last entry have no length, only a bound: when they reach
  // the middle half, nothing is taken off and the result says so.
  double avg_diff = s.timed_average_ns - untimed_ns;
  if (!pairs.empty()) {
    result.counter_share_unknown = !middle_half_below_last(pairs);
    avg_diff = result.counter_share_unknown ? 0 : middle_half_mean(pairs) * ns_per_tick;
  }
  result.avg = untimed_ns;
  read_percentiles(loads, timed.count, bound, tsc_hz, result);
  result.samples = n_data;
  result.overhead = avg_diff;
  const double diff = -avg_diff;
  result.median = to_field(result.median + diff);
  result.qos99 = to_field(result.qos99 + diff);
  result.qos999 = to_field(result.qos999 + diff);
  s.overhead_ns = avg_diff;
  s.histogram_ns = ns_histogram(loads, diff, tsc_hz);
  return s;
}

}  // namespace mivo
