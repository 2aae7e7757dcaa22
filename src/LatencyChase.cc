#include "LatencyChase.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "LatencyHistogram.h"
#include "asm_code.h"
#include "common.h"
#include "lat_estimate.h"

namespace mivo {
namespace {

inline __attribute__((always_inline)) int64_t clock_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec * 1e9) + ts.tv_nsec;
}

// The monotonic clock keeps the wait finite if the wall clock steps back.
// Returns the time between the first and the last clock read: an
// interruption inside the wait shows up there, so the caller can charge it to
// the wait instead of to the load.
inline __attribute__((always_inline)) int64_t busy_wait(int64_t delay_ns) {
  int64_t spin_start = clock_ns();
  int64_t now;
  do {
    now = clock_ns();
  } while (now - spin_start < delay_ns);
  return now - spin_start;
}

}  // namespace

MIVO_MEASURING_LOOP uint64_t* lat_chase(uint64_t* addr, uint64_t hops) {
  return chase_hops(addr, hops);
}

MIVO_MEASURING_LOOP uint64_t* lat_chase_timed(uint64_t* addr, uint64_t passes, uint64_t hops,
                                              int64_t* bucket) {
  return chase_timed(addr, passes, hops, bucket, kLatencyOverflowBucket);
}

MIVO_MEASURING_LOOP uint64_t* lat_chase_timed_paired(uint64_t* addr, uint64_t passes,
                                                     uint64_t hops, uint64_t gap,
                                                     int64_t* bucket, int64_t* pair_bucket) {
  return chase_timed_paired(addr, passes, hops, gap, bucket, kLatencyOverflowBucket,
                            pair_bucket, kPairOverflowBucket);
}

// Both return the summed length of their waits as the waits measured them.
// The `lfence` before each hop keeps the load from starting while the last
// clock read of the previous wait still computes its time, and the one after
// it keeps the first clock read of the next wait (a call into the vDSO and a
// load of its sequence count, ahead of the fenced counter read) from running
// under the load. Overlapped there, about 10 ns of every load each (measured
// at -d 100 and 2000) hid outside both the wait and the calibrated gap. The
// calibration runs the same two fences.
MIVO_MEASURING_LOOP static int64_t lat_chase_delay_only(uint64_t repeats, int64_t delay_ns) {
  int64_t waited = 0;
  for (uint64_t i = 0; i < repeats; ++i) {
    lfence();
    lfence();
    waited += busy_wait(delay_ns);
  }
  return waited;
}

MIVO_MEASURING_LOOP static uint64_t* lat_chase_delayed(uint64_t* addr, uint64_t hops,
                                                       int64_t delay_ns, int64_t* waited) {
  int64_t sum = 0;
  for (uint64_t i = 0; i < hops; ++i) {
    lfence();
    addr = chase_hop(addr);
    lfence();
    sum += busy_wait(delay_ns);
  }
  *waited = sum;
  return addr;
}

MIVO_MEASURING_LOOP uint64_t* lat_chase_delayed_timed(uint64_t* addr, uint64_t passes,
                                                      uint64_t hops, int64_t delay_ns,
                                                      int64_t* bucket) {
  for (uint64_t it = 0; it < passes; ++it) {
    for (uint64_t i = 0; i < hops; ++i) {
      uint64_t st = rdtsc();
      addr = chase_hop(addr);
      busy_wait(delay_ns);
      uint64_t ed = rdtscp();
      histogram_add(bucket, ed - st, kLatencyOverflowBucket);
      lfence();
      mfence();
    }
  }
  return addr;
}

// A laid chain's delayed samples: the wait, then the hop timed as a burst
// hop is, then an empty sample (the same counter reads around no load). The
// wait lies outside both, so the pair is the counter's own share whatever the
// pause, and stays far below the pair histogram's last entry; timed inside
// them, every pair of a pause above some 1.9 us at 2.1 GHz landed in that
// entry, and the sweep shifted its percentiles by the entry's bound.
MIVO_MEASURING_LOOP uint64_t* lat_chase_delayed_timed_paired(uint64_t* addr, uint64_t passes,
                                                             uint64_t hops, int64_t delay_ns,
                                                             int64_t* bucket,
                                                             int64_t* pair_bucket) {
  for (uint64_t it = 0; it < passes; ++it) {
    for (uint64_t i = 0; i < hops; ++i) {
      busy_wait(delay_ns);
      uint64_t st = rdtsc();
      addr = chase_hop(addr);
      uint64_t ed = rdtscp();
      histogram_add(bucket, ed - st, kLatencyOverflowBucket);
      lfence();
      mfence();
      st = rdtsc();
      ed = rdtscp();
      histogram_add(pair_bucket, ed - st, kPairOverflowBucket);
      lfence();
      mfence();
    }
  }
  return addr;
}

// The wait is calibrated in blocks and each figure is the median over them:
// a host interruption (a VM exit, an interrupt, an SMI) lengthens the one
// block it lands in and leaves the median alone. `gap_ns` is the part of a
// wait's cycle that the wait's own clock reads do not see (the loop and half
// of each clock read); the untimed phase subtracts it along with each wait.
DelayCalibration CalibrateDelay(int64_t delay, uint64_t waits) {
  const uint64_t per_block = waits / kCalibrationBlocks;
  std::vector<double> wait_ns(kCalibrationBlocks), gap_ns(kCalibrationBlocks);
  for (uint64_t b = 0; b < kCalibrationBlocks; ++b) {
    int64_t first = monotonic_ns();
    int64_t waited = lat_chase_delay_only(per_block, delay);
    int64_t total = monotonic_ns() - first;
    wait_ns[b] = static_cast<double>(total) / per_block;
    gap_ns[b] = static_cast<double>(total - waited) / per_block;
  }
  return {median_of(wait_ns), median_of(gap_ns)};
}

// The untimed phase in blocks of about kBlockHops hops. Each block's latency
// is its time less the waits as they measured themselves, so an interruption
// inside a wait (at the default delay more than nine in ten of them) costs
// nothing; one inside a load spoils only its block, and the median over the
// blocks drops it. Subtracting a separately timed average wait instead
// amplified every interrupted microsecond by (delay + latency) / latency.
UntimedChase UntimedDelayedChase(uint64_t* addr, uint64_t total, int64_t delay, double gap_ns) {
  const uint64_t blocks = std::max<uint64_t>(1, total / kBlockHops);
  std::vector<double> block_latency(blocks);
  for (uint64_t b = 0; b < blocks; ++b) {
    uint64_t hops = total / blocks + (b < total % blocks ? 1 : 0);
    int64_t waited = 0;
    int64_t first = monotonic_ns();
    addr = lat_chase_delayed(addr, hops, delay, &waited);
    int64_t spent = monotonic_ns() - first;
    block_latency[b] = static_cast<double>(spent - waited) / hops - gap_ns;
  }
  return {addr, median_of(block_latency)};
}

// The untimed phase in blocks, and its latency the median of theirs. Timed
// as a whole, every moment the thread spent off its processor (another task
// runnable there, a host interruption) counted as memory latency: on a busy
// two-processor guest it read three times the quiet figure. A stall now
// spoils the block it lands in, and the median drops that block. The first
// blocks only find the block length and stay out of the median while longer
// blocks follow.
UntimedChase UntimedBurstChase(uint64_t* addr, uint64_t total,
                               const std::function<int64_t()>& now_ns) {
  uint64_t hops = std::min(kBurstFirstBlockHops, total);
  uint64_t done = 0;
  std::vector<double> probe;
  probe.reserve(32);
  int64_t last = now_ns();
  while (done < total) {
    addr = lat_chase(addr, hops);
    const int64_t now = now_ns();
    probe.push_back(static_cast<double>(now - last) / hops);
    done += hops;
    const bool long_enough = now - last >= kBurstBlockNs || hops >= kBurstMaxBlockHops;
    last = now;
    if (long_enough) break;
    hops = std::min(2 * hops, total - done);
  }
  const uint64_t rest = total - done;
  const uint64_t blocks = rest / std::max<uint64_t>(hops, 1);
  if (blocks == 0) {
    addr = lat_chase(addr, rest);
    return {addr, median_of(probe)};
  }
  std::vector<double> block_latency(blocks);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t block_hops = rest / blocks + (b < rest % blocks ? 1 : 0);
    addr = lat_chase(addr, block_hops);
    const int64_t now = now_ns();
    block_latency[b] = static_cast<double>(now - last) / block_hops;
    last = now;
  }
  return {addr, median_of(block_latency)};
}

}  // namespace mivo
