// Latency worker: chain set-up, the start at the gate, the simple, delayed and
// burst pointer chases, and the statistics with their log file.
#include "LatWorker.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "CounterStep.h"
#include "MemoryTargets.h"
#include "Reporter.h"
#include "asm_code.h"
#include "lat_estimate.h"
#include "mem_control.h"
#include "text_format.h"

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

// A shifted latency in ns as the unsigned field holds it: truncated toward
// zero, never below 0 or beyond the field.
uint32_t to_field(double ns) {
  if (!(ns > 0)) return 0;
  if (ns >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(ns);
}

}  // namespace

MIVO_MEASURING_LOOP static uint64_t* lat_chase(uint64_t* addr, uint64_t hops) {
  return chase_hops(addr, hops);
}

MIVO_MEASURING_LOOP static uint64_t* lat_chase_timed(uint64_t* addr, uint64_t passes, uint64_t hops,
                                                     int64_t* bucket) {
  return chase_timed(addr, passes, hops, bucket, mivo::LatWorker::kOverflowBucket);
}

MIVO_MEASURING_LOOP static uint64_t* lat_chase_timed_paired(uint64_t* addr, uint64_t passes,
                                                            uint64_t hops, uint64_t gap,
                                                            int64_t* bucket, int64_t* pair_bucket) {
  return chase_timed_paired(addr, passes, hops, gap, bucket, mivo::LatWorker::kOverflowBucket,
                            pair_bucket, mivo::LatWorker::kPairOverflow);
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

MIVO_MEASURING_LOOP static uint64_t* lat_chase_delayed_timed(uint64_t* addr, uint64_t passes,
                                                             uint64_t hops, int64_t delay_ns,
                                                             int64_t* bucket) {
  for (uint64_t it = 0; it < passes; ++it) {
    for (uint64_t i = 0; i < hops; ++i) {
      uint64_t st = rdtsc();
      addr = chase_hop(addr);
      busy_wait(delay_ns);
      uint64_t ed = rdtscp();
      histogram_add(bucket, ed - st, mivo::LatWorker::kOverflowBucket);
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
MIVO_MEASURING_LOOP static uint64_t* lat_chase_delayed_timed_paired(uint64_t* addr, uint64_t passes,
                                                                    uint64_t hops, int64_t delay_ns,
                                                                    int64_t* bucket,
                                                                    int64_t* pair_bucket) {
  for (uint64_t it = 0; it < passes; ++it) {
    for (uint64_t i = 0; i < hops; ++i) {
      busy_wait(delay_ns);
      uint64_t st = rdtsc();
      addr = chase_hop(addr);
      uint64_t ed = rdtscp();
      histogram_add(bucket, ed - st, mivo::LatWorker::kOverflowBucket);
      lfence();
      mfence();
      st = rdtsc();
      ed = rdtscp();
      histogram_add(pair_bucket, ed - st, mivo::LatWorker::kPairOverflow);
      lfence();
      mfence();
    }
  }
  return addr;
}

namespace mivo {

LatWorker::LatWorker(Configurator config)
    : result_{},
      config_(config),
      mem_(nullptr),
      verbose_(0),
      iter_(config.iter),
      lat_bucket_(kOverflowBucket + 1, 0),
      normal_avg_(0),
      id_(0),
      access_type_(NONE),
      real_delay_(0),
      entry_(0),
      none_qos_entry_(0),
      now_ns(monotonic_ns),
      chase_(ChaseSettings::Of(config, MemoryTargetAt(config, 0))) {}

LatWorker::~LatWorker() {}

void LatWorker::SetMem(void* mem) { mem_ = mem; }

void LatWorker::SetChase(const ChaseSettings& chase) {
  chase_ = chase;
  iter_ = static_cast<uint32_t>(chase.iterations);
}

std::string LatWorker::ChainProblem(int64_t mem_size, int32_t stride) {
  // A chain of one slot would time the same cached line forever.
  if (stride > 0 && mem_size / stride >= 2) return "";
  return "Memory size " + std::to_string(mem_size) + " Byte is too small for stride " +
         std::to_string(stride) + " Byte: a pointer chain needs at least two slots.";
}

void LatWorker::InitParameter(access_type_t access_type, int32_t id, int32_t verbose,
                              bool is_loaded_lat) {
  verbose_ = verbose;
  id_ = id;
  access_type_ = access_type;
  const std::string problem = ChainProblem(chase_.buffer_bytes, chase_.stride);
  if (!problem.empty()) fail(problem);
  int64_t slots = chase_.buffer_bytes / chase_.stride;
  if (access_type == SEQUENTIAL) {
    make_seq_chain(mem_, chase_.buffer_bytes, chase_.stride);
    info_str_ = "(Sequential)";
  } else if (access_type == RANDOM) {
    make_rnd_chain(mem_, chase_.buffer_bytes, chase_.stride);
    info_str_ = "(Random)";
  }
  ResetFigures();

  entry_ = slots;
  none_qos_entry_ = std::max<uint64_t>(kNoneQoSEntry, entry_);
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  const double minimum = config_.few_latency_hops ? kSweepMinimumEntry : kMinimumEntry;
  if (static_cast<double>(entry_ * passes) < minimum)
    iter_ = static_cast<uint32_t>(minimum / entry_ + 1.0);

  char* slot = static_cast<char*>(mem_);
  for (uint64_t s = 0; s < entry_; ++s, slot += chase_.stride) clflushopt(slot);

  if (is_loaded_lat) {
    none_qos_entry_ = none_qos_entry_ / 16;
    entry_ = none_qos_entry_;
    iter_ = 2;
  }
}

void LatWorker::ResetFigures() {
  std::fill(lat_bucket_.begin(), lat_bucket_.end(), 0);
  std::fill(pair_bucket_.begin(), pair_bucket_.end(), 0);
  result_ = {};
  normal_avg_ = 0;
  real_delay_ = 0;
  wait_ns_ = 0;
  gap_ns_ = 0;
}

void LatWorker::InitLaidChain(uint64_t warm_hops, uint64_t untimed_hops, uint32_t passes,
                              uint64_t gap_hops) {
  verbose_ = -1;
  access_type_ = RANDOM;
  info_str_ = "(Random)";
  pair_bucket_.resize(kPairOverflow + 1);
  ResetFigures();
  entry_ = std::max<uint64_t>(1, warm_hops);
  none_qos_entry_ = std::max<uint64_t>(1, untimed_hops);
  iter_ = passes + 1;
  gap_hops_ = gap_hops;
}

void LatWorker::Simple() {
  if (verbose_ == 2) {
    std::cout << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "Start Simple Latency\n";
  }
  uint64_t* addr = static_cast<uint64_t*>(mem_);
  int64_t first = monotonic_ns();
  addr = lat_chase(addr, kSimpleIter);
  int64_t second = monotonic_ns();
  consume_64(addr);
  result_.avg = static_cast<double>(second - first) / kSimpleIter;
}

void LatWorker::Consume(uint64_t* addr) {
  switch (chase_.chunk) {
    case CHUNK_128b:
      consume_128(addr);
      break;
    case CHUNK_256b:
      consume_256(addr);
      break;
    default:
      consume_64(addr);
      break;
  }
}

void LatWorker::Debug(const std::string& line) {
  if (verbose_ >= 2) std::cout << MIVO_DEBUG << line << "\n" << std::flush;
}

void LatWorker::Delayed(StartGate& gate) {
  delayed_ = true;
  if (verbose_ >= 0) std::cout << "\nStart Delayed Latency\n" << std::flush;
  gate.Wait();
  if (watch_ != nullptr) watch_->Begin(CurrentThreadId(), watch_slot_);
  uint64_t* addr = static_cast<uint64_t*>(mem_);
  const int64_t delay = chase_.delay_ns;
  Debug("start warm-up (look up all address)");
  addr = lat_chase(addr, entry_);
  Consume(addr);
  if (verbose_ >= 2) std::cout << "\n" << MIVO_DEBUG << "measure delay [ns]\n" << std::flush;

  int64_t aa = monotonic_ns();
  const DelayCalibration calibration = CalibrateDelay(delay);
  int64_t bb = monotonic_ns();
  const double delay_dt = calibration.wait_ns;
  wait_ns_ = delay_dt;
  gap_ns_ = calibration.gap_ns;
  if (verbose_ >= 2) {
    real_delay_ = static_cast<int32_t>(delay_dt);
    std::cout << MIVO_DEBUG << "input delay: " << chase_.delay_ns << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "real delay : " << Fixed2(delay_dt) << "\n" << std::flush;
    std::cout << "\n" << MIVO_DEBUG << "start normal latency\n" << std::flush;
  }

  aa = monotonic_ns();
  addr = UntimedDelayedChase(addr, delay, calibration.gap_ns);
  bb = monotonic_ns();
  Consume(addr);
  if (verbose_ >= 2) {
    std::cout << MIVO_DEBUG << "none QoS dt: " << Fixed2((bb - aa) * 1e-9) << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "none QoS latency: " << Fixed2(normal_avg_) << "\n" << std::flush;
    std::cout << "\n" << MIVO_DEBUG << "start QoS latency\n" << std::flush;
  }

  int64_t begin = monotonic_ns();
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  if (pair_bucket_.empty())
    addr = lat_chase_delayed_timed(addr, passes, entry_, delay, lat_bucket_.data());
  else
    addr = lat_chase_delayed_timed_paired(addr, passes, entry_, delay, lat_bucket_.data(),
                                          pair_bucket_.data());
  Consume(addr);
  int64_t end = monotonic_ns();
  if (watch_ != nullptr) {
    watch_->End(CurrentThreadId(), watch_slot_);
    watch_->AddGaps(FindCounterGaps(lat_bucket_, chase_.tsc_hz / 1e9));
  }
  if (verbose_ >= 2)
    std::cout << MIVO_DEBUG << "QoS dt: " << Fixed2((end - begin) * 1e-9) << "\n" << std::flush;
  Summary();
}

// The wait is calibrated in blocks and each figure is the median over them:
// a host interruption (a VM exit, an interrupt, an SMI) lengthens the one
// block it lands in and leaves the median alone. `gap_ns` is the part of a
// wait's cycle that the wait's own clock reads do not see (the loop and half
// of each clock read); the untimed phase subtracts it along with each wait.
LatWorker::DelayCalibration LatWorker::CalibrateDelay(int64_t delay) {
  const uint64_t per_block = kDelayIter / kCalibrationBlocks;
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
uint64_t* LatWorker::UntimedDelayedChase(uint64_t* addr, int64_t delay, double gap_ns) {
  const uint64_t blocks = std::max<uint64_t>(1, none_qos_entry_ / kBlockHops);
  std::vector<double> block_latency(blocks);
  for (uint64_t b = 0; b < blocks; ++b) {
    uint64_t hops = none_qos_entry_ / blocks + (b < none_qos_entry_ % blocks ? 1 : 0);
    int64_t waited = 0;
    int64_t first = monotonic_ns();
    addr = lat_chase_delayed(addr, hops, delay, &waited);
    int64_t total = monotonic_ns() - first;
    block_latency[b] = static_cast<double>(total - waited) / hops - gap_ns;
  }
  normal_avg_ = median_of(block_latency);
  return addr;
}

// The untimed phase in blocks, and its latency the median of theirs. Timed
// as a whole, every moment the thread spent off its processor (another task
// runnable there, a host interruption) counted as memory latency: on a busy
// two-processor guest it read three times the quiet figure. A stall now
// spoils the block it lands in, and the median drops that block. The first
// blocks only find the block length and stay out of the median while longer
// blocks follow.
uint64_t* LatWorker::UntimedBurstChase(uint64_t* addr) {
  const uint64_t total = none_qos_entry_;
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
    normal_avg_ = median_of(probe);
    return addr;
  }
  std::vector<double> block_latency(blocks);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t block_hops = rest / blocks + (b < rest % blocks ? 1 : 0);
    addr = lat_chase(addr, block_hops);
    const int64_t now = now_ns();
    block_latency[b] = static_cast<double>(now - last) / block_hops;
    last = now;
  }
  normal_avg_ = median_of(block_latency);
  return addr;
}

void LatWorker::Burst(StartGate& gate) {
  delayed_ = false;
  if (verbose_ >= 0) std::cout << "\nStart Burst Latency " << info_str_ << "\n" << std::flush;
  gate.Wait();
  const ThreadTimes first = read_own_times ? read_own_times() : ThreadTimes{};
  if (watch_ != nullptr) watch_->Begin(CurrentThreadId(), watch_slot_);
  uint64_t* addr = static_cast<uint64_t*>(mem_);
  Debug("start warm-up (look up all address)");
  addr = lat_chase(addr, entry_);
  Consume(addr);
  Debug("start normal latency");

  int64_t aa = monotonic_ns();
  addr = UntimedBurstChase(addr);
  int64_t bb = monotonic_ns();
  Consume(addr);
  if (verbose_ >= 2) {
    std::cout << MIVO_DEBUG << "none QoS dt: " << Fixed2((bb - aa) * 1e-9) << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "none QoS latency: " << Fixed2(normal_avg_) << "\n" << std::flush;
    Debug("start QoS latency");
  }

  int64_t begin = monotonic_ns();
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  if (pair_bucket_.empty())
    addr = lat_chase_timed(addr, passes, entry_, lat_bucket_.data());
  else
    addr = lat_chase_timed_paired(addr, passes, entry_, gap_hops_, lat_bucket_.data(),
                                  pair_bucket_.data());
  Consume(addr);
  int64_t end = monotonic_ns();
  if (read_own_times) {
    const ThreadTimes spent = read_own_times() - first;
    own_wait_ns_ = spent.valid ? spent.wait_ns : -1;
  }
  if (watch_ != nullptr) {
    watch_->End(CurrentThreadId(), watch_slot_);
    watch_->AddGaps(FindCounterGaps(lat_bucket_, chase_.tsc_hz / 1e9));
  }
  if (verbose_ >= 2)
    std::cout << MIVO_DEBUG << "QoS dt: " << Fixed2((end - begin) * 1e-9) << "\n" << std::flush;
  Summary();
}

void LatWorker::Summary() {
  const double ns_per_tick = 1e9 / chase_.tsc_hz;
  uint64_t n_data = 0;
  for (uint64_t i = 0; i <= kOverflowBucket; ++i) n_data += lat_bucket_[i];
  const uint64_t bound = LoadBound();
  const SampleMean loads = mean_below(lat_bucket_, bound);
  // Without timed samples there is no spread to place; nothing is shifted.
  double qos_avg = loads.count > 0 ? loads.mean_ticks * ns_per_tick : normal_avg_;
  // Timed samples carry the counter's own cost, which the shift takes off.
  // The difference of the means counts an interruption's share of the timed
  // mean as counter cost too, and on a virtual machine it took cache-resident
  // percentiles down to 0 ns; the typical empty pair, where measured, does not.
  // Pairs in the last entry have no length, only a bound: when they reach
  // the middle half, nothing is taken off and the result says so.
  double avg_diff = qos_avg - normal_avg_;
  if (!pair_bucket_.empty()) {
    result_.counter_share_unknown = !middle_half_below_last(pair_bucket_);
    avg_diff = result_.counter_share_unknown ? 0 : middle_half_mean(pair_bucket_) * ns_per_tick;
  }
  result_.avg = normal_avg_;
  if (verbose_ >= 2) {
    std::cout << MIVO_DEBUG << "QoS Average (latency + overhead): "
              << Fixed2(qos_avg - real_delay_) << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "none-Qos Average (latency)      : " << Fixed2(normal_avg_) << "\n"
              << std::flush;
    std::cout << MIVO_DEBUG << "overhead: " << Fixed2(avg_diff - real_delay_) << "\n" << std::flush;
    if (avg_diff - real_delay_ > 100.0) {
      const std::string noisy = "Result has a lot of noise. QoS results are not accurate\n";
      std::cerr << MIVO_DEBUG << MIVO_WARNING << noisy;
      record_warning(noisy);
    }
  }

  ReadPercentiles(loads.count, bound);
  result_.samples = n_data;
  result_.overhead = avg_diff;
  const double diff = -avg_diff;
  result_.median = to_field(result_.median + diff);
  result_.qos99 = to_field(result_.qos99 + diff);
  result_.qos999 = to_field(result_.qos999 + diff);

  const LatencyRecord record = MakeRecord(n_data, qos_avg, avg_diff);
  if (sink_ != nullptr) sink_->Done(record);
}

// First histogram entry that holds no load: past the end for burst runs.
// A delayed sample holds a whole wait, so a host interruption lands in one
// far more often than in an untimed load, and lengthens it by up to the
// interruption. In the shift's mean those samples dragged every shifted
// percentile down (to 0 ns in runs on a virtual machine), and as percentiles
// they report the host, not the memory. On an idle memory a load five times
// slower than the median, and at least a microsecond (about the shortest
// interruption) beyond it, is an interruption, not a load.
uint64_t LatWorker::LoadBound() const {
  // A laid chain's delayed samples hold no wait: all of them count, as in a burst run.
  if (!(wait_ns_ > 0) || !pair_bucket_.empty()) return kOverflowBucket + 1;
  const double ticks_per_ns = chase_.tsc_hz / 1e9;
  return interrupt_bound(lat_bucket_, wait_ns_ * ticks_per_ns, kInterruptNs * ticks_per_ns);
}

// Each field takes the latency of the first entry where the running count
// passes its share of the samples.
void LatWorker::ReadPercentiles(uint64_t n_data, uint64_t bound) {
  const uint64_t thresholds[5] = {
      static_cast<uint64_t>(n_data * 0.001), static_cast<uint64_t>(n_data * 0.01), n_data / 2,
      static_cast<uint64_t>(n_data * 0.99), static_cast<uint64_t>(n_data * 0.999)};
  uint32_t* fields[5] = {&result_.qos01, &result_.qos1, &result_.median, &result_.qos99,
                         &result_.qos999};
  bool found[5] = {false, false, false, false, false};
  uint64_t psum = 0;
  for (uint64_t i = 0; i <= kOverflowBucket && i < bound && !found[4]; ++i) {
    psum += lat_bucket_[i];
    for (int f = 0; f < 5; ++f) {
      if (found[f] || psum <= thresholds[f]) continue;
      found[f] = true;
      *fields[f] = to_field(std::trunc(static_cast<double>(i) * 1e9 / chase_.tsc_hz));
    }
  }
}

LatencyRecord LatWorker::MakeRecord(uint64_t n_data, double qos_avg, double avg_diff) const {
  LatencyRecord record;
  record.target = chase_.target;
  record.cpu_id = chase_.cpu.cpu_id;
  record.cpu_node = chase_.cpu.numa_id;
  record.pattern = access_type_;
  record.delayed = delayed_;
  record.delay_ns = chase_.delay_ns;
  record.load_delay = chase_.load_delay;
  record.stride_bytes = chase_.stride;
  record.chunk_bytes = static_cast<int>(chase_.chunk) * 8;
  record.buffer_bytes = chase_.buffer_bytes;
  record.samples = n_data;
  record.average_ns = normal_avg_;
  record.median_ns = result_.median;
  record.p99_ns = result_.qos99;
  record.p999_ns = result_.qos999;
  record.overhead_ns = avg_diff;
  record.histogram_ns = NsHistogram(-avg_diff);
  record.timed_average_ns = qos_avg;
  record.real_delay_ns = real_delay_;
  record.clock_overhead_ns = chase_.clock_overhead_ns;
  record.tsc_hz = chase_.tsc_hz;
  if (chase_.tsc_hz > 0)
    record.counter_step_ns = static_cast<double>(CounterStep()) * 1e9 / chase_.tsc_hz;
  record.placement = placement_;
  if (watch_ != nullptr) record.disturbance = watch_->Figures();
  return record;
}

// Whole nanoseconds of shifted latency: row 0 collects everything at or below
// 0 ns, the last row everything from 500000 ns on.
std::vector<HistogramRow> LatWorker::NsHistogram(double diff) const {
  const double ns_per_tick = 1e9 / chase_.tsc_hz;
  std::vector<HistogramRow> rows;
  for (uint64_t i = 0; i <= kOverflowBucket; ++i) {
    if (lat_bucket_[i] == 0) continue;
    double shifted = std::trunc(static_cast<double>(i) * ns_per_tick + diff);
    int64_t ns = static_cast<int64_t>(std::max(std::min(shifted, 1e12), -1e12));
    ns = std::max<int64_t>(0, std::min(ns, kHistogramNsRows));
    // The shift keeps rows ascending with the ticks, so equal rows are neighbours.
    if (!rows.empty() && rows.back().first == ns)
      rows.back().second += lat_bucket_[i];
    else
      rows.emplace_back(ns, lat_bucket_[i]);
  }
  return rows;
}

}  // namespace mivo
