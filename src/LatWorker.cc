// Latency worker: chain set-up, the start at the gate, the simple, delayed and
// burst pointer chases, and the statistics with their log file.
#include "LatWorker.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "asm_code.h"
#include "lat_estimate.h"
#include "mem_control.h"

// The measuring loops live in functions of their own, never inlined or
// cloned, so that a disassembly check can prove they contain no calls other
// than the clock reads of the delayed wait.
#define MIVO_MEASURING_LOOP __attribute__((noinline, noclone))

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

// Two decimals whatever the stream's standing format.
std::string fixed2(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << value;
  return text.str();
}

// A shifted latency in ns as the unsigned field holds it: truncated toward
// zero, never below 0 or beyond the field.
uint32_t to_field(double ns) {
  if (!(ns > 0)) return 0;
  if (ns >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(ns);
}

// Local time as year-month-day-hour-minute-second without leading zeros.
std::string file_time() {
  time_t cur_time = time(nullptr);
  struct tm tm_local;
  localtime_r(&cur_time, &tm_local);
  std::ostringstream text;
  text << tm_local.tm_year + 1900 << "-" << tm_local.tm_mon + 1 << "-" << tm_local.tm_mday << "-"
       << tm_local.tm_hour << "-" << tm_local.tm_min << "-" << tm_local.tm_sec;
  return text.str();
}

constexpr int64_t kHistogramNsRows = 500000;

}  // namespace

MIVO_MEASURING_LOOP static uint64_t* lat_chase(uint64_t* addr, uint64_t hops) {
  return chase_hops(addr, hops);
}

MIVO_MEASURING_LOOP static uint64_t* lat_chase_timed(uint64_t* addr, uint64_t passes, uint64_t hops,
                                                     int64_t* bucket) {
  return chase_timed(addr, passes, hops, bucket, mivo::LatWorker::kOverflowBucket);
}

// Both return the summed length of their waits as the waits measured them.
MIVO_MEASURING_LOOP static int64_t lat_chase_delay_only(uint64_t repeats, int64_t delay_ns) {
  int64_t waited = 0;
  for (uint64_t i = 0; i < repeats; ++i) waited += busy_wait(delay_ns);
  return waited;
}

MIVO_MEASURING_LOOP static uint64_t* lat_chase_delayed(uint64_t* addr, uint64_t hops,
                                                       int64_t delay_ns, int64_t* waited) {
  int64_t sum = 0;
  for (uint64_t i = 0; i < hops; ++i) {
    addr = chase_hop(addr);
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

namespace mivo {

LatWorker::LatWorker(Configurator config)
    : result_{},
      config_(config),
      mem_(nullptr),
      verbose_(0),
      iter_(config.iter),
      lat_bucket_(kOverflowBucket + 1, 0),
      normal_avg_(0),
      fd_(0),
      id_(0),
      access_type_(NONE),
      real_delay_(0),
      entry_(0),
      none_qos_entry_(0) {}

LatWorker::~LatWorker() {}

void LatWorker::SetMem(void* mem) { mem_ = mem; }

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
  const std::string problem = ChainProblem(config_.mem_size, config_.stride);
  if (!problem.empty()) fail(problem);
  int64_t slots = config_.mem_size / config_.stride;
  if (verbose > 0) log_name_ = "mem" + std::to_string(id) + "_";
  if (access_type == SEQUENTIAL) {
    make_seq_chain(mem_, config_.mem_size, config_.stride);
    log_name_ += "seq_";
    info_str_ = "(Sequential)";
  } else if (access_type == RANDOM) {
    make_rnd_chain(mem_, config_.mem_size, config_.stride);
    log_name_ += "rnd_";
    info_str_ = "(Random)";
  }
  std::fill(lat_bucket_.begin(), lat_bucket_.end(), 0);
  result_.avg = 0;
  result_.median = result_.qos01 = result_.qos1 = result_.qos99 = result_.qos999 = 0;
  normal_avg_ = 0;
  real_delay_ = 0;
  wait_ns_ = 0;

  entry_ = slots;
  none_qos_entry_ = std::max<uint64_t>(kNoneQoSEntry, entry_);
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  if (static_cast<double>(entry_ * passes) < kMinimumEntry)
    iter_ = static_cast<uint32_t>(kMinimumEntry / entry_ + 1.0);

  char* slot = static_cast<char*>(mem_);
  for (uint64_t s = 0; s < entry_; ++s, slot += config_.stride) clflushopt(slot);

  if (is_loaded_lat) {
    none_qos_entry_ = none_qos_entry_ / 16;
    entry_ = none_qos_entry_;
    iter_ = 2;
  }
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
  switch (config_.chunk_size) {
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
  if (verbose_ > 0) {
    log_name_ += "delayed-lat_";
    metric_ = "Delayed Latency";
  }
  if (verbose_ >= 0) std::cout << "\nStart Delayed Latency\n" << std::flush;
  gate.Wait();
  uint64_t* addr = static_cast<uint64_t*>(mem_);
  const int64_t delay = config_.delay;
  Debug("start warm-up (look up all address)");
  addr = lat_chase(addr, entry_);
  Consume(addr);
  if (verbose_ >= 2) std::cout << "\n" << MIVO_DEBUG << "measure delay [ns]\n" << std::flush;

  int64_t aa = monotonic_ns();
  const DelayCalibration calibration = CalibrateDelay(delay);
  int64_t bb = monotonic_ns();
  const double delay_dt = calibration.wait_ns;
  wait_ns_ = delay_dt;
  if (verbose_ >= 2) {
    real_delay_ = static_cast<int32_t>(delay_dt);
    std::cout << MIVO_DEBUG << "input delay: " << config_.delay << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "real delay : " << delay_dt << "\n" << std::flush;
    std::cout << "\n" << MIVO_DEBUG << "start normal latency\n" << std::flush;
  }

  aa = monotonic_ns();
  addr = UntimedDelayedChase(addr, delay, calibration.gap_ns);
  bb = monotonic_ns();
  Consume(addr);
  if (verbose_ >= 2) {
    std::cout << MIVO_DEBUG << "none QoS dt: " << (bb - aa) * 1e-9 << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "none QoS latency: " << normal_avg_ << "\n" << std::flush;
    std::cout << "\n" << MIVO_DEBUG << "start QoS latency\n" << std::flush;
  }

  int64_t begin = monotonic_ns();
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  addr = lat_chase_delayed_timed(addr, passes, entry_, delay, lat_bucket_.data());
  Consume(addr);
  int64_t end = monotonic_ns();
  if (verbose_ >= 2)
    std::cout << MIVO_DEBUG << "QoS dt: " << (end - begin) * 1e-9 << "\n" << std::flush;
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

void LatWorker::Burst(StartGate& gate) {
  if (verbose_ > 0) {
    log_name_ += "burst-lat_";
    metric_ = "Burst Latency";
  }
  if (verbose_ >= 0) std::cout << "\nStart Burst Latency " << info_str_ << "\n" << std::flush;
  gate.Wait();
  uint64_t* addr = static_cast<uint64_t*>(mem_);
  Debug("start warm-up (look up all address)");
  addr = lat_chase(addr, entry_);
  Consume(addr);
  Debug("start normal latency");

  int64_t aa = monotonic_ns();
  addr = lat_chase(addr, none_qos_entry_);
  int64_t bb = monotonic_ns();
  Consume(addr);
  normal_avg_ = static_cast<double>(bb - aa) / none_qos_entry_;
  if (verbose_ >= 2) {
    std::cout << MIVO_DEBUG << "none QoS dt: " << (bb - aa) * 1e-9 << "\n" << std::flush;
    std::cout << MIVO_DEBUG << "none QoS latency: " << normal_avg_ << "\n" << std::flush;
    Debug("start QoS latency");
  }

  int64_t begin = monotonic_ns();
  uint64_t passes = iter_ > 0 ? iter_ - 1 : 0;
  addr = lat_chase_timed(addr, passes, entry_, lat_bucket_.data());
  Consume(addr);
  int64_t end = monotonic_ns();
  if (verbose_ >= 2)
    std::cout << MIVO_DEBUG << "QoS dt: " << (end - begin) * 1e-9 << "\n" << std::flush;
  Summary();
}

void LatWorker::Summary() {
  const double ns_per_tick = 1e9 / config_.cpu_freq;
  uint64_t n_data = 0;
  for (uint64_t i = 0; i <= kOverflowBucket; ++i) n_data += lat_bucket_[i];
  const uint64_t bound = LoadBound();
  const SampleMean loads = mean_below(lat_bucket_, bound);
  // Without timed samples there is no spread to place; nothing is shifted.
  double qos_avg = loads.count > 0 ? loads.mean_ticks * ns_per_tick : normal_avg_;
  double avg_diff = qos_avg - normal_avg_;
  result_.avg = normal_avg_;
  if (verbose_ >= 2) {
    std::cout << MIVO_DEBUG << "QoS Average (latency + overhead): " << qos_avg - real_delay_ << "\n"
              << std::flush;
    std::cout << MIVO_DEBUG << "none-Qos Average (latency)      : " << normal_avg_ << "\n"
              << std::flush;
    std::cout << MIVO_DEBUG << "overhead: " << avg_diff - real_delay_ << "\n" << std::flush;
    if (avg_diff - real_delay_ > 100.0)
      std::cerr << MIVO_DEBUG << MIVO_WARNING
                << "Result has a lot of noise. QoS results are not accurate\n";
  }

  ReadPercentiles(loads.count, bound);
  result_.overhead = avg_diff;
  const double diff = -avg_diff;
  result_.median = to_field(result_.median + diff);
  result_.qos99 = to_field(result_.qos99 + diff);
  result_.qos999 = to_field(result_.qos999 + diff);

  if (verbose_ >= 0) {
    std::cout << "\nSample: " << n_data << "\n" << std::flush;
    std::cout << "Avg.  : " << fixed2(normal_avg_) << " ns\n" << std::flush;
    std::cout << "Median: " << result_.median << " ns\n" << std::flush;
    std::cout << "99th  : " << result_.qos99 << " ns\n" << std::flush;
    std::cout << "99.9th: " << result_.qos999 << " ns\n" << std::flush;
  }
  if (verbose_ >= 1) WriteLog(n_data, qos_avg, avg_diff);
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
  if (!(wait_ns_ > 0)) return kOverflowBucket + 1;
  const double ticks_per_ns = config_.cpu_freq / 1e9;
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
      *fields[f] = to_field(std::trunc(static_cast<double>(i) * 1e9 / config_.cpu_freq));
    }
  }
}

void LatWorker::WriteLog(uint64_t n_data, double qos_avg, double avg_diff) {
  if (!config_.filename.empty()) log_name_ = config_.filename;
  if (config_.bw_delay != -1) log_name_ += "delay" + std::to_string(config_.bw_delay) + "_";
  log_name_ += file_time() + ".txt";
  std::ofstream out(log_name_, std::ios::out | std::ios::trunc);
  if (!out) return;
  if (chmod(log_name_.c_str(), 0666) != 0)
    std::cerr << MIVO_WARNING << "Failed to chmod log file\n";

  out << std::fixed;
  out << metric_ << (access_type_ == SEQUENTIAL ? " (Sequential)\n\n" : " (Random)\n\n");
  if (config_.bw_delay != -1) out << "delay      : " << config_.bw_delay << "\n";
  out << "memory size: " << config_.mem_size / 1048576 << " MiB\n";
  out << "chunk size : " << static_cast<int>(config_.chunk_size) * 8 << " Byte\n";
  out << "stride size: " << config_.stride << " Byte\n";
  out << "cpu-numa_id: " << config_.lat_cpu_ctx.numa_id << "\n";
  out << "cpu-id     : " << config_.lat_cpu_ctx.cpu_id << "\n";
  if (config_.mem_type == SYSMEM && config_.no_mem_bind)
    out << "mem-numa_id: none (follow the system allocation)\n";
  else if (config_.mem_type == SYSMEM)
    out << "mem-numa_id: " << config_.mem_nodes[id_] << "\n";
  else if (config_.mem_type == DEVDAX || config_.mem_type == PMEM)
    out << "mem_path: " << config_.mem_path << "\n";
  else if (config_.mem_type == DEVMEM)
    out << "base addr  : 0x" << std::hex << config_.base_addrs[id_] << std::dec << "\n";
  out << "\n";
  out << "Sample: " << n_data << "\n";
  out << "Avg.  : " << std::setprecision(2) << normal_avg_ << " ns\n";
  out << "Median: " << result_.median << " ns\n";
  out << "99th  : " << result_.qos99 << " ns\n";
  out << "99.9th: " << result_.qos999 << " ns\n";
  if (verbose_ >= 2) WriteDebugSection(out, qos_avg, avg_diff);
}

void LatWorker::WriteDebugSection(std::ostream& out, double qos_avg, double avg_diff) {
  out << std::string(63, '=') << "\n";
  out << "\nDebug Logs\n";
  out << "System Information\n";
  out << "    clock overhead: " << std::setprecision(2) << config_.clock_overhead << " ns\n";
  out << "    cpu frequency : " << std::setprecision(0) << config_.cpu_freq * 1e-6 << " MHz\n";
  out << "Latency Information\n";
  out << "    QoS Avg. (latency + overhead): " << std::setprecision(2) << qos_avg - real_delay_
      << " ns\n";
  out << "    none-QoS Avg. (latency)      : " << normal_avg_ << " ns\n";
  out << "    overhead: " << avg_diff - real_delay_ << " ns\n";
  if (real_delay_ != 0) {
    out << "Delayed Latency Information\n";
    out << "    input delay: " << config_.delay << " ns\n";
    out << "    real delay : " << real_delay_ << " ns\n";
  }
  out << "\n";
  out << "\nLatency Histogram [ns]\n";
  WriteHistogram(out, -avg_diff);
}

// Rows per whole nanosecond of shifted latency: "< 0" collects everything at
// or below 0 ns, the last row everything from 500000 ns on.
void LatWorker::WriteHistogram(std::ostream& out, double diff) {
  const double ns_per_tick = 1e9 / config_.cpu_freq;
  std::vector<int64_t> cnt_ns(kHistogramNsRows + 1, 0);
  int64_t max_latency = 0;
  for (uint64_t i = 0; i <= kOverflowBucket; ++i) {
    if (lat_bucket_[i] == 0) continue;
    double shifted = std::trunc(static_cast<double>(i) * ns_per_tick + diff);
    int64_t t = static_cast<int64_t>(std::max(std::min(shifted, 1e12), -1e12));
    max_latency = t;
    if (t <= 0)
      cnt_ns[0] += lat_bucket_[i];
    else if (t >= kHistogramNsRows)
      cnt_ns[kHistogramNsRows] += lat_bucket_[i];
    else
      cnt_ns[t] += lat_bucket_[i];
  }
  int64_t rows = std::min(max_latency, kHistogramNsRows);
  out << "< 0: " << cnt_ns[0] << "\n";
  for (int64_t k = 1; k < rows; ++k) out << k << ": " << cnt_ns[k] << "\n";
  // With every sample at or below 0 ns the "< 0" row already holds them all.
  if (max_latency >= kHistogramNsRows)
    out << ">= " << kHistogramNsRows << ": " << cnt_ns[kHistogramNsRows] << "\n";
  else if (rows >= 1)
    out << rows << ": " << cnt_ns[rows] << "\n";
}

}  // namespace mivo
