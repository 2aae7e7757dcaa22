// Latency worker: chain set-up, the start at the gate, the simple, delayed and
// burst runs around the chases of LatencyChase, and their record.
#include "LatWorker.h"

#include <algorithm>
#include <iostream>

#include "CounterStep.h"
#include "LatencyChase.h"
#include "MemoryTargets.h"
#include "Reporter.h"
#include "asm_code.h"
#include "mem_control.h"
#include "text_format.h"

namespace mivo {

// The histogram has one entry more than the overflow bucket's index, so that bucket is itself a
// valid entry. pair_bucket_ starts empty, which selects the unpaired timing loops until
// InitLaidChain sizes it.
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

// InitParameter may raise iter_ or set it to 2, and the changed value would carry over to the next
// measurement; setting the chase puts the asked count back.
void LatWorker::SetChase(const ChaseSettings& chase) {
  chase_ = chase;
  iter_ = static_cast<uint32_t>(chase.iterations);
}

// The stride is tested first, which also keeps the division from dividing by zero. With a stride
// of 64, 128 bytes give two slots and pass, while 127 give one and are refused.
std::string LatWorker::ChainProblem(int64_t mem_size, int32_t stride) {
  // A chain of one slot would time the same cached line forever.
  if (stride > 0 && mem_size / stride >= 2) return "";
  return "Memory size " + std::to_string(mem_size) + " Byte is too small for stride " +
         std::to_string(stride) + " Byte: a pointer chain needs at least two slots.";
}

// Needs SetMem and SetChase first, because it writes the chain into the buffer. A pattern other
// than sequential or random lays no chain and keeps the earlier label.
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
  // The untimed phase runs at least 20,000,000 hops, or one full lap when the chain is longer than
  // that.
  none_qos_entry_ = std::max<uint64_t>(kNoneQoSEntry, entry_);
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  // Short chains get more laps so that enough hops are timed. With 1,000,000 slots and iter_ 11,
  // ten passes make 10,000,000 hops, below the 30,000,000 wanted, so iter_ becomes 31, or 30 timed
  // passes.
  const double minimum = config_.few_latency_hops ? kSweepMinimumEntry : kMinimumEntry;
  if (static_cast<double>(entry_ * passes) < minimum)
    iter_ = static_cast<uint32_t>(minimum / entry_ + 1.0);

  char* slot = static_cast<char*>(mem_);
  // Laying the chain left its lines in the caches; flushing each slot makes the warm-up start
  // without them.
  for (uint64_t s = 0; s < entry_; ++s, slot += chase_.stride) clflushopt(slot);

  if (is_loaded_lat) {
    // Under load both phases are cut to a sixteenth, for example 20,000,000 to 1,250,000 hops, and
    // a single timed pass remains. This comes last so that it overrides the minimum above.
    none_qos_entry_ = none_qos_entry_ / 16;
    entry_ = none_qos_entry_;
    iter_ = 2;
  }
}

// Clears the counts but keeps the sizes, so a worker whose pair histogram was sized stays with the
// paired loops.
void LatWorker::ResetFigures() {
  std::fill(lat_bucket_.begin(), lat_bucket_.end(), 0);
  std::fill(pair_bucket_.begin(), pair_bucket_.end(), 0);
  result_ = {};
  normal_avg_ = 0;
  real_delay_ = 0;
  wait_ns_ = 0;
  gap_ns_ = 0;
}

// Lays and flushes nothing; the buffer must already hold the chain. Verbosity -1 silences even the
// start lines, which appear from 0 up. The hop counts are raised to at least 1, and iter_ is
// passes + 1 because the runs time iter_ - 1 laps.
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

// Times the whole chase with two clock reads and divides: one second over 10,000,000 hops gives
// 100 ns. Only result_.avg is set; no histogram is filled and no record is sent.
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

// Runs in a fixed order: warm-up, calibration of the wait, untimed chase for the average, timed
// chase for the histogram, then Summary. Each phase goes on from the address where the last one
// stopped.
void LatWorker::Delayed(StartGate& gate) {
  delayed_ = true;
  if (verbose_ >= 0) std::cout << "\nStart Delayed Latency\n" << std::flush;
  gate.Wait();
  // The window opens after the gate, so time spent waiting for the start is not counted as
  // disturbance.
  if (watch_ != nullptr) watch_->Begin(CurrentThreadId(), watch_slot_);
  uint64_t* addr = static_cast<uint64_t*>(mem_);
  const int64_t delay = chase_.delay_ns;
  Debug("start warm-up (look up all address)");
  addr = lat_chase(addr, entry_);
  Consume(addr);
  if (verbose_ >= 2) std::cout << "\n" << MIVO_DEBUG << "measure delay [ns]\n" << std::flush;

  int64_t aa = monotonic_ns();
  // One calibration serves two uses: wait_ns goes to Summary for the timed samples, and gap_ns is
  // taken off the untimed hops.
  const DelayCalibration calibration = CalibrateDelay(delay, kDelayIter);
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
  const UntimedChase untimed = UntimedDelayedChase(addr, none_qos_entry_, delay, calibration.gap_ns);
  addr = untimed.addr;
  normal_avg_ = untimed.latency_ns;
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
    // The gaps are searched for once the window is closed, so the scan of the histogram stays
    // outside it. The second argument is ticks per nanosecond: 2.5 GHz gives 2.5.
    watch_->AddGaps(FindCounterGaps(lat_bucket_, chase_.tsc_hz / 1e9));
  }
  if (verbose_ >= 2)
    std::cout << MIVO_DEBUG << "QoS dt: " << Fixed2((end - begin) * 1e-9) << "\n" << std::flush;
  Summary();
}

// Follows the order of Delayed without a calibration; wait_ns_ stays at the 0 that ResetFigures
// gave it.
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
  const UntimedChase untimed = UntimedBurstChase(addr, none_qos_entry_, now_ns);
  addr = untimed.addr;
  normal_avg_ = untimed.latency_ns;
  int64_t bb = monotonic_ns();
  Consume(addr);
  if (verbose_ >= 2) {
    std::cout << MIVO_DEBUG << "none QoS dt: " << Fixed2((bb - aa) * 1e-9) << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "none QoS latency: " << Fixed2(normal_avg_) << "\n" << std::flush;
    Debug("start QoS latency");
  }

  int64_t begin = monotonic_ns();
  // One lap fewer than iter_ is timed, and the test keeps an iter_ of 0 from wrapping round to a
  // huge count.
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  if (pair_bucket_.empty())
    addr = lat_chase_timed(addr, passes, entry_, lat_bucket_.data());
  else
    addr = lat_chase_timed_paired(addr, passes, entry_, gap_hops_, lat_bucket_.data(),
                                  pair_bucket_.data());
  Consume(addr);
  int64_t end = monotonic_ns();
  if (read_own_times) {
    // Read before Summary, so the work of making and reporting the record is not charged to the
    // measurement.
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

// Joins the two phases: the untimed average and the timed histogram together give the overhead and
// the percentiles. Both runs call it last, on the thread that measured, so the sink receives the
// record there.
void LatWorker::Summary() {
  const LatencySummary figures =
      SummariseLatency(lat_bucket_, pair_bucket_, normal_avg_, wait_ns_, chase_.tsc_hz);
  const double qos_avg = figures.timed_average_ns;
  const double avg_diff = figures.overhead_ns;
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
  result_ = figures.result;
  const LatencyRecord record = MakeRecord(figures);
  if (sink_ != nullptr) sink_->Done(record);
}

// The average comes from the untimed chase, the median and the percentiles from the timed one.
LatencyRecord LatWorker::MakeRecord(const LatencySummary& figures) const {
  LatencyRecord record;
  record.target = chase_.target;
  record.cpu_id = chase_.cpu.cpu_id;
  record.cpu_node = chase_.cpu.numa_id;
  record.pattern = access_type_;
  record.delayed = delayed_;
  record.delay_ns = chase_.delay_ns;
  record.load_delay = chase_.load_delay;
  record.stride_bytes = chase_.stride;
  // The chunk setting counts units of 8 bytes, so 2 is recorded as 16.
  record.chunk_bytes = static_cast<int>(chase_.chunk) * 8;
  record.buffer_bytes = chase_.buffer_bytes;
  record.samples = figures.result.samples;
  record.average_ns = normal_avg_;
  record.median_ns = figures.result.median;
  record.p99_ns = figures.result.qos99;
  record.p999_ns = figures.result.qos999;
  record.overhead_ns = figures.overhead_ns;
  record.histogram_ns = figures.histogram_ns;
  record.timed_average_ns = figures.timed_average_ns;
  record.real_delay_ns = real_delay_;
  record.clock_overhead_ns = chase_.clock_overhead_ns;
  record.tsc_hz = chase_.tsc_hz;
  // With no known frequency, ticks cannot be turned into nanoseconds, and the step keeps its
  // default.
  if (chase_.tsc_hz > 0)
    record.counter_step_ns = static_cast<double>(CounterStep()) * 1e9 / chase_.tsc_hz;
  record.placement = placement_;
  // Relies on the run having closed its window and added its gaps before Summary.
  if (watch_ != nullptr) record.disturbance = watch_->Figures();
  return record;
}

}  // namespace mivo
