// The latency worker's pointer chases: the measuring loops, which call
// nothing but the clock of a delayed wait (tests/check_measuring_loops.sh
// disassembles them), and the untimed phases and the wait's calibration that
// drive them in blocks.
#ifndef MIVO_LATENCY_CHASE_H_
#define MIVO_LATENCY_CHASE_H_

#include <cstdint>
#include <functional>

namespace mivo {

// `hops` untimed hops from `addr`; returns where the chain stopped.
uint64_t* lat_chase(uint64_t* addr, uint64_t hops);
// `passes` laps of `hops` hops, each hop's ticks counted in `bucket`
// (kLatencyOverflowBucket + 1 entries). The paired forms time an empty
// counter pair beside each hop into `pair_bucket` (kPairOverflowBucket + 1
// entries); the burst one goes `gap` untimed hops before each timed one, the
// delayed ones wait `delay_ns` outside the timed hop.
uint64_t* lat_chase_timed(uint64_t* addr, uint64_t passes, uint64_t hops, int64_t* bucket);
uint64_t* lat_chase_timed_paired(uint64_t* addr, uint64_t passes, uint64_t hops, uint64_t gap,
                                 int64_t* bucket, int64_t* pair_bucket);
// Without a pair the wait lies inside the timed sample.
uint64_t* lat_chase_delayed_timed(uint64_t* addr, uint64_t passes, uint64_t hops,
                                  int64_t delay_ns, int64_t* bucket);
uint64_t* lat_chase_delayed_timed_paired(uint64_t* addr, uint64_t passes, uint64_t hops,
                                         int64_t delay_ns, int64_t* bucket, int64_t* pair_bucket);

// Untimed delayed hops per block of the untimed phase, and blocks of the
// wait's calibration.
constexpr uint64_t kBlockHops = 1000;
constexpr uint64_t kCalibrationBlocks = 100;

// Burst blocks start at kBurstFirstBlockHops hops and double until one
// lasts kBurstBlockNs: short enough that a scheduler's time slice (some
// milliseconds) leaves most blocks whole, long enough that the clock read
// between two blocks is a small share of one.
constexpr uint64_t kBurstFirstBlockHops = 256;
constexpr uint64_t kBurstMaxBlockHops = uint64_t{1} << 20;
constexpr int64_t kBurstBlockNs = 50000;

struct DelayCalibration {
  double wait_ns;  // one wait as the loop around it sees it
  double gap_ns;   // the part of it outside the wait's own clock reads
};
// `waits` waits of `delay_ns`, in kCalibrationBlocks blocks.
DelayCalibration CalibrateDelay(int64_t delay_ns, uint64_t waits);

// Where an untimed phase left the chain, and its latency per hop in ns.
struct UntimedChase {
  uint64_t* addr;
  double latency_ns;
};
UntimedChase UntimedDelayedChase(uint64_t* addr, uint64_t hops, int64_t delay_ns, double gap_ns);
// `now_ns` is the clock of the blocks (tests hand in one of their own).
UntimedChase UntimedBurstChase(uint64_t* addr, uint64_t hops,
                               const std::function<int64_t()>& now_ns);

}  // namespace mivo

#endif  // MIVO_LATENCY_CHASE_H_
