/*
 * Times the core-to-core handoff between pairs of the chosen processors and passes the figures to
 * a sink and the console. Run() picks the processors, measures one pair to estimate the whole run,
 * then walks the remaining pairs with one LineArena per starting processor. MeasurePair() sets two
 * pinned threads against each other and fills histograms of ticks, which OneWay() turns into a
 * median and a 99th percentile. Grouping the finished pairs comes after the last of them, so the
 * record that Done() receives already holds the groups.
 */
#include "C2c.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>

#include "C2cGroups.h"
#include "CounterStep.h"
#include "DisturbanceWatch.h"
#include "ThreadTimes.h"
#include "asm_code.h"
#include "common.h"
#include "lat_estimate.h"
#include "text_format.h"

namespace mivo {

namespace {

// The ping side stores this after its last round and the pong loop gets it as its `stop`, so no
// round may use it as a value.
constexpr uint64_t kStop = ~uint64_t{0};
constexpr uint64_t kCounterPairs = 20000;
constexpr uint64_t kLineBytes = 64;
constexpr int64_t kScanIntervalNs = 250000000;

// Returns the value that the next call on the same line must start from. The wrappers pass
// kLastTick as the last index, so `bucket` needs kLastTick + 1 entries.
MIVO_MEASURING_LOOP uint64_t c2c_ping(uint64_t* line, uint64_t value, uint64_t rounds,
                                      int64_t* bucket) {
  return handoff_ping(line, value, rounds, bucket, C2c::kLastTick);
}

MIVO_MEASURING_LOOP void c2c_pong(uint64_t* line, uint64_t value, uint64_t stop) {
  handoff_pong(line, value, stop);
}

MIVO_MEASURING_LOOP uint64_t c2c_message_ping(uint64_t* flag, uint64_t* answer, uint64_t value,
                                              uint64_t rounds, int64_t* bucket) {
  return message_ping(flag, answer, value, rounds, bucket, C2c::kLastTick);
}

MIVO_MEASURING_LOOP void c2c_message_pong(uint64_t* flag, uint64_t* answer, uint64_t value,
                                          uint64_t stop) {
  message_pong(flag, answer, value, stop);
}

MIVO_MEASURING_LOOP void c2c_counter_pairs(uint64_t count, int64_t* bucket) {
  counter_pairs(count, bucket, C2c::kLastTick);
}

// The first index at which the running count passes `share` of `total`.
uint64_t RankIndex(const std::vector<int64_t>& bucket, uint64_t total, double share) {
  // With 20000 samples and a share of 0.99 the threshold is 19800, and the strict comparison below
  // picks the entry that holds the 19801st smallest sample.
  const uint64_t threshold = static_cast<uint64_t>(static_cast<double>(total) * share);
  uint64_t running = 0;
  for (uint64_t i = 0; i < bucket.size(); ++i) {
    running += static_cast<uint64_t>(bucket[i]);
    if (running > threshold) return i;
  }
  return bucket.empty() ? 0 : bucket.size() - 1;
}

// Lines for the pairs that one processor starts, on a page range of their
// own: the processor's thread touches each first, so the range lies on its node.
// Each pair has `stride` bytes: one line, or the two lines of a message.
class LineArena {
 public:
  // Rounds up to whole pages of 4096 bytes: 63 lines of 64 bytes are 4032 and take one page, 63
  // messages of 256 bytes take four. At least one line is counted because mmap rejects a length of
  // zero.
  LineArena(size_t lines, size_t stride)
      : stride_(stride),
        bytes_((std::max<size_t>(lines, 1) * stride + 4095) / 4096 * 4096),
        base_(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    if (base_ == MAP_FAILED) fail("Failed to map the cache lines of the core-to-core pairs.");
  }
  ~LineArena() { munmap(base_, bytes_); }
  // A copy would unmap the same range a second time in its destructor.
  LineArena(const LineArena&) = delete;
  LineArena& operator=(const LineArena&) = delete;
  uint64_t* Line(size_t index) {
    return reinterpret_cast<uint64_t*>(static_cast<char*>(base_) + index * stride_);
  }

 private:
  // The declaration order matters: bytes_ is computed before base_, whose mmap call uses it.
  size_t stride_;
  size_t bytes_;
  void* base_;
};

}  // namespace

// `sink` is not owned and may be null; Run() then measures without reporting to it.
C2c::C2c(Configurator config, Reporter* sink) : config_(std::move(config)), sink_(sink) {}

std::vector<CpuPlace> C2c::Processors(std::string* how) const {
  std::vector<CpuPlace> places;
  if (!config_.load_cpu_ctxs.empty()) {
    // Processors named explicitly are taken as they are; the online and MayRunOn tests apply to
    // the automatic choice below.
    for (const cpu_ctx& cpu : config_.load_cpu_ctxs)
      places.push_back(ReadCpuPlace(config_.sysfs_root, cpu.cpu_id, cpu.numa_id));
  } else {
    for (const cpu_ctx& cpu : config_.numa_info_.cpu_list)
      if (cpu.is_online && cpu.cpu_id >= 0 && config_.MayRunOn(cpu.cpu_id))
        places.push_back(ReadCpuPlace(config_.sysfs_root, cpu.cpu_id, cpu.numa_id));
  }
  std::vector<CpuPlace> picked =
      PickProcessors(OrderByTopology(places), config_.c2c_every, config_.c2c_one_per_core);
  // Stays empty unless the sample is taken, which happens when no other cut was asked for. 64
  // processors make 64 * 63 / 2 = 2016 pairs, 256 would make 32640.
  std::string cut;
  // Pairs grow with the square: 256 processors would take tens of thousands.
  if (!config_.c2c_all && config_.c2c_every == 1 && !config_.c2c_one_per_core)
    picked = SampleProcessors(picked, kMostProcessors, &cut);
  if (how != nullptr) *how = cut;
  return picked;
}

std::string C2c::ChoiceProblem() const {
  const size_t n = Processors().size();
  if (n >= 2) return "";
  return "--c2c needs two processors or more; the choice leaves " + std::to_string(n) + ".";
}

C2cPair C2c::OneWay(const std::vector<int64_t>& round_trips, double counter_ticks, double tsc_hz) {
  C2cPair pair;
  for (int64_t count : round_trips) pair.samples += static_cast<uint64_t>(count);
  // Without samples there is no rank to look up; the pair goes back with samples at 0, which
  // FindMeasuredGroups() tests before it uses a median.
  if (pair.samples == 0) return pair;
  auto one_way_ns = [&](uint64_t ticks) {
    // A round trip of 340 ticks less 40 for the counter leaves 300, so 150 one way, or 50 ns at 3
    // GHz. The floor of zero catches trips shorter than the counter's typical share.
    return std::max(0.0, static_cast<double>(ticks) - counter_ticks) / 2 * 1e9 / tsc_hz;
  };
  pair.median_ns = one_way_ns(RankIndex(round_trips, pair.samples, 0.5));
  pair.p99_ns = one_way_ns(RankIndex(round_trips, pair.samples, 0.99));
  return pair;
}

C2cPair C2c::MeasurePair(const CpuPlace& first, const CpuPlace& second, uint64_t* line,
                         DisturbanceWatch* watch) const {
  std::vector<int64_t> round_trips(kLastTick + 1, 0), warm(kLastTick + 1, 0), empty(kLastTick + 1, 0);
  // The pong side starts first and pins itself; the ping side's first
  // round trip waits for it however late it comes, and the warm-up rounds
  // absorb that wait.
  const bool message = config_.c2c_mode == kMessageMode;
  // 16 words of 8 bytes put the answer 128 bytes on, inside the 256 bytes that Run() reserves per
  // message pair.
  uint64_t* answer = line + kAnswerWords;
  // Both threads capture this function's locals by reference, so they must be joined before it
  // returns.
  std::thread pong = StartThread([&] {
    set_cpu_affinity(static_cast<uint32_t>(second.cpu));
    if (watch != nullptr) watch->Begin(CurrentThreadId(), 1);
    if (message)
      c2c_message_pong(line, answer, 1, kStop);
    else
      c2c_pong(line, 1, kStop);
    if (watch != nullptr) watch->End(CurrentThreadId(), 1);
  });
  std::thread ping = StartThread([&] {
    set_cpu_affinity(static_cast<uint32_t>(first.cpu));
    if (watch != nullptr) watch->Begin(CurrentThreadId(), 0);
    // Runs on the pinned ping thread, so the cost of the counter reads comes from the same
    // processor that times the round trips.
    c2c_counter_pairs(kCounterPairs, empty.data());
    if (message) {
      const uint64_t value = c2c_message_ping(line, answer, 1, kWarmRounds, warm.data());
      c2c_message_ping(line, answer, value, kRounds, round_trips.data());
    } else {
      const uint64_t value = c2c_ping(line, 1, kWarmRounds, warm.data());
      c2c_ping(line, value, kRounds, round_trips.data());
    }
    // Must follow the last round and go to the word the pong side waits on; the join of pong below
    // depends on it.
    reinterpret_cast<std::atomic<uint64_t>*>(line)->store(kStop, std::memory_order_release);
    if (watch != nullptr) watch->End(CurrentThreadId(), 0);
  });
  ping.join();
  pong.join();
  // The joins above make the histograms complete and visible to this thread.
  C2cPair pair = OneWay(round_trips, middle_half_mean(empty), config_.cpu_freq);
  pair.first_cpu = first.cpu;
  pair.second_cpu = second.cpu;
  pair.relation = RelationOf(first, second);
  return pair;
}

void C2c::Run() {
  C2cRecord record;
  std::string sampled;
  record.processors = Processors(&sampled);
  record.rounds = kRounds;
  record.every = config_.c2c_every;
  record.one_per_core = config_.c2c_one_per_core;
  record.message = config_.c2c_mode == kMessageMode;
  const size_t stride = record.message ? kMessageBytes : kLineBytes;
  const size_t n = record.processors.size();
  // Has to come before the arena of n - 1 lines and the pair (0, 1), which both need two
  // processors.
  if (n < 2) fail(ChoiceProblem());
  const int32_t total = static_cast<int32_t>(n * (n - 1) / 2);
  std::vector<int> cpus;
  for (const CpuPlace& place : record.processors) cpus.push_back(place.cpu);
  int32_t step = 0;
  DisturbanceWatch watch({}, watch_sources_);
  // Pairs last milliseconds: the scans go between them, a few a second.
  int64_t last_scan = monotonic_ns() - kScanIntervalNs;
  auto measure = [&](size_t i, size_t j, LineArena& lines) {
    const CpuPlace& a = record.processors[i];
    const CpuPlace& b = record.processors[j];
    if (sink_ != nullptr)
      sink_->MeasurementBegins("Core-to-core, processors " + std::to_string(a.cpu) + " and " +
                                   std::to_string(b.cpu),
                               ++step, total);
    watch.SetCpus({a.cpu, b.cpu});
    if (monotonic_ns() - last_scan >= kScanIntervalNs) {
      watch.Scan();
      last_scan = monotonic_ns();
    }
    record.pairs.push_back(MeasurePair(a, b, lines.Line(j - i - 1), &watch));
  };
  // The first pair, thread starts and all, is what every other pair costs on
  // this machine: the time the run announces rests on it.
  auto first_lines = std::make_unique<LineArena>(n - 1, stride);
  // The clock starts after the arena is mapped, so the estimate covers the pair alone.
  const int64_t first_start = monotonic_ns();
  measure(0, 1, *first_lines);
  const double pair_s = (monotonic_ns() - first_start) * 1e-9;
  std::cout << (record.message ? "Measure core-to-core message latency\n"
                               : "Measure core-to-core handoff latency\n")
            << "processors : " << vector_to_str_range(cpus, 0) << " (" << n << ")\n"
            << "pairs      : " << total << ", about " << Fixed2(total * pair_s) << " s\n";
  if (!sampled.empty())
    std::cout << "sampled    : " << sampled << " (--c2c=all pairs every processor)\n";
  std::cout << std::flush;
  const uint64_t ticks = CounterStep();
  if (config_.cpu_freq > 0)
    record.counter_step_ns = static_cast<double>(ticks) * 1e9 / config_.cpu_freq;
  const std::string counter = CounterStepWarning(ticks, config_.cpu_freq);
  if (!counter.empty()) warn(std::cerr, counter);
  for (size_t i = 0; i + 1 < n; ++i) {
    std::unique_ptr<LineArena> lines =
        i == 0 ? std::move(first_lines) : std::make_unique<LineArena>(n - 1 - i, stride);
    for (size_t j = i + 1; j < n; ++j)
      if (i != 0 || j != 1) measure(i, j, *lines);
  }
  record.disturbance = watch.Figures();
  // Needs all pairs, and must precede Done() and GroupsWarning(), which use what it fills in.
  FindMeasuredGroups(&record);
  if (sink_ != nullptr) sink_->Done(record);
  // After the tables, whose group lines it speaks of.
  const std::string groups = GroupsWarning(record);
  if (!groups.empty()) warn(std::cerr, groups);
}

}  // namespace mivo
