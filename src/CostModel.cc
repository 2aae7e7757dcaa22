// The cost of each kind of measurement; the arithmetic follows the engines'
// own counts so that a plan stays right when they change together.
#include "CostModel.h"

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

// Stopping the load workers: their exit flag and the pause before they are joined.
constexpr double kLoadStopS = 0.1;
// Under load a hop and each slot of a new chain wait behind the traffic's
// own misses, the longer the more workers: one point with 1 and with 13
// workers took 9.5 and 21 s here, against 7 s of warm-up, laying and hops idle.
constexpr double kSlowingPerWorker = 0.5;

double HopsSeconds(uint64_t hops, double ns_each) {
  return static_cast<double>(hops) * ns_each * 1e-9;
}

}  // namespace

double HopNs(const MachineFigures& machine, int64_t bytes) {
  return bytes > machine.hop_bytes && machine.memory_hop_ns > 0 ? machine.memory_hop_ns
                                                                : machine.hop_ns;
}

ChaseHops HopsOf(const ChaseShape& shape) {
  ChaseHops hops;
  if (shape.slots <= 0) return hops;
  const uint64_t slots = static_cast<uint64_t>(shape.slots);
  uint64_t untimed = std::max(shape.fewest_untimed, slots);
  uint64_t iterations = shape.iterations > 0 ? static_cast<uint64_t>(shape.iterations) : 0;
  const uint64_t passes = iterations > 0 ? iterations - 1 : 0;
  if (static_cast<double>(slots * passes) < shape.fewest_timed)
    iterations = static_cast<uint64_t>(shape.fewest_timed / static_cast<double>(slots) + 1.0);
  if (shape.loaded) {
    untimed /= 16;
    hops = {untimed, untimed, untimed};
    return hops;
  }
  hops.warm = slots;
  hops.untimed = untimed;
  hops.timed = (iterations > 0 ? iterations - 1 : 0) * slots;
  return hops;
}

double ChaseSeconds(const MachineFigures& machine, const ChaseShape& shape, bool delayed,
                    double delay_ns, uint64_t calibration_waits, double start_pause_s) {
  const ChaseHops hops = HopsOf(shape);
  const double wait = delayed ? delay_ns : 0.0;
  double seconds =
      start_pause_s + HopsSeconds(static_cast<uint64_t>(shape.slots), machine.lay_ns_per_slot);
  seconds += HopsSeconds(hops.warm, machine.hop_ns);
  if (delayed) seconds += HopsSeconds(calibration_waits, delay_ns);
  seconds += HopsSeconds(hops.untimed, machine.hop_ns + wait);
  seconds += HopsSeconds(hops.timed, machine.hop_ns + wait + machine.sample_ns);
  return seconds;
}

double TouchSeconds(const MachineFigures& machine, int64_t bytes, int32_t threads) {
  if (bytes <= 0) return 0;
  return static_cast<double>(bytes) / std::max(threads, 1) * machine.touch_ns_per_byte * 1e-9;
}

double BandwidthSeconds(int32_t samples) { return std::max(samples, 0) + kLoadStopS; }

double LoadedPointSeconds(const MachineFigures& machine, const ChaseShape& shape, double warm_up_s,
                          int64_t workers) {
  const ChaseHops hops = HopsOf(shape);
  const double slowing = 1 + kSlowingPerWorker * static_cast<double>(std::max<int64_t>(workers, 0));
  const double hop = slowing * machine.hop_ns;
  return warm_up_s + kLoadStopS +
         HopsSeconds(static_cast<uint64_t>(shape.slots), slowing * machine.lay_ns_per_slot) +
         HopsSeconds(hops.warm + hops.untimed, hop) +
         HopsSeconds(hops.timed, hop + machine.sample_ns);
}

namespace {

struct Search {
  const std::function<double(uint32_t)>& bandwidth;
  const std::vector<uint32_t>& steps;
  double strong_change;
  double highest = 0;
  std::vector<uint32_t> visited;

  double Measure(uint32_t delay) {
    const double figure = bandwidth(delay);
    highest = std::max(highest, figure);
    visited.push_back(delay);
    return figure;
  }
  void Bisect(uint32_t low, uint32_t high, double low_bw, double change) {
    if (high - low < steps[0]) return;
    const uint32_t mid = (low + high) / 2;
    const double mid_bw = Measure(mid);
    const double first = std::fabs(low_bw - mid_bw) / highest;
    if (first > strong_change) Bisect(low, mid, low_bw, first);
    if (change - first > strong_change) Bisect(mid, high, mid_bw, change - first);
  }
};

}  // namespace

std::vector<uint32_t> SearchDelays(const std::function<double(uint32_t)>& bandwidth,
                                   const std::vector<uint32_t>& steps, uint32_t end,
                                   double strong_change, double exit_ratio) {
  Search search{bandwidth, steps, strong_change, 0, {}};
  if (steps.empty()) return search.visited;
  double previous = search.Measure(0);
  size_t step = 0;
  uint32_t delay = steps[0];
  while (delay < end) {
    const double current = search.Measure(delay);
    const double change = search.highest > 0 ? std::fabs(current - previous) / search.highest : 0;
    if (change < strong_change) {
      if (step + 1 < steps.size()) ++step;
    } else if (step != 0) {
      search.Bisect(delay - steps[step], delay, previous, change);
    }
    delay += steps[step];
    if (search.highest > 0 && current / search.highest < exit_ratio) break;
    previous = current;
  }
  return search.visited;
}

double AssumedBandwidth(uint32_t delay, uint32_t half_delay) {
  if (half_delay == 0 || delay <= half_delay) return 1.0;
  return static_cast<double>(half_delay) / delay;
}

double TotalSeconds(const std::vector<PlanStep>& steps) {
  double total = 0;
  for (const PlanStep& step : steps) total += step.seconds;
  return total;
}

}  // namespace mivo
