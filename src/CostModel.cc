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
