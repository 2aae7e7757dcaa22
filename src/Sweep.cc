#include "Sweep.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>

#include "CounterStep.h"
#include "DisturbanceWatch.h"
#include "Latency.h"
#include "PageSize.h"
#include "RecordText.h"
#include "Reporter.h"
#include "Spinners.h"
#include "SweepChain.h"
#include "text_format.h"

namespace mivo {

namespace {

constexpr uint64_t kUntimedHops = uint64_t{1} << 22;
constexpr uint64_t kTimedHops = uint64_t{1} << 20;
constexpr uint64_t kFewestHops = uint64_t{1} << 18;
constexpr double kUntimedNs = 0.1e9;
constexpr double kTimedNs = 0.15e9;
constexpr uint64_t kDelayedShare = 32;
// What a burst sample adds to its hop: four counter reads and the fences.
constexpr double kSampleOverheadNs = 100;
constexpr uint64_t kMostGap = 15;
// Hops before anything counts, at least: a lap of a small set is over in
// nanoseconds, before the processor has settled on the chase.
constexpr uint64_t kMinWarmHops = uint64_t{1} << 16;

// Hops that take about `ns` at `hop_ns` each, within [kFewestHops, most].
uint64_t HopsFor(double ns, double hop_ns, uint64_t most) {
  if (!(hop_ns > 0)) return most;
  const double hops = ns / hop_ns;
  return hops >= static_cast<double>(most)
             ? most
             : std::max(kFewestHops, static_cast<uint64_t>(hops));
}

}  // namespace

SweepHops SweepHops::For(int64_t slots, bool delayed, double previous_ns) {
  const uint64_t share = delayed ? kDelayedShare : 1;
  SweepHops hops;
  // A sample spreads its overhead over gap + 1 hops; at most half a hop's
  // worth each keeps two thirds of the pace.
  if (!delayed)
    hops.gap = previous_ns > 0
                   ? std::min<uint64_t>(kMostGap, static_cast<uint64_t>(std::ceil(
                                                      2 * kSampleOverheadNs / previous_ns)) - 1)
                   : kMostGap;
  const double sample_ns =
      previous_ns > 0 ? (hops.gap + 1) * previous_ns + (delayed ? 0 : kSampleOverheadNs) : 0;
  const uint64_t timed = HopsFor(kTimedNs, sample_ns, kTimedHops) / share;
  hops.untimed = HopsFor(kUntimedNs, previous_ns, kUntimedHops) / share;
  hops.warm = std::min(timed, std::max<uint64_t>(static_cast<uint64_t>(slots), kMinWarmHops));
  hops.passes = static_cast<uint32_t>((timed + hops.warm - 1) / hops.warm);
  return hops;
}

Sweep::Sweep(Configurator config, Reporter* sink, std::vector<MemoryTarget> targets)
    : Bench(config, sink, std::move(targets)) {}

void Sweep::Run() {
  std::cout << "Measure Memory Latency against working-set size\n";
  const uint64_t ticks = CounterStep();
  const std::string step = CounterStepWarning(ticks, config_.cpu_freq);
  if (!step.empty()) warn(std::cerr, step);
  counter_step_ns_ = config_.cpu_freq > 0 ? static_cast<double>(ticks) * 1e9 / config_.cpu_freq : 0;
  for (id_ = 0; id_ < TargetCount(); ++id_) RunTurn();
}

int64_t Sweep::LargestSet(const std::vector<CacheLevel>& caches) const {
  const int64_t wanted = config_.sweep_to > 0 ? config_.sweep_to : DefaultSweepBytes(caches);
  if (wanted > free_space_)
    warn(std::cerr, "Memory #" + std::to_string(id_) + ": the sweep ends at " +
                        std::to_string(free_space_) + " Byte, the free space, not at " +
                        std::to_string(wanted) + " Byte.\n");
  return LargestBytes(config_.sweep_to, caches, free_space_);
}

int64_t Sweep::LargestBytes(int64_t sweep_to, const std::vector<CacheLevel>& caches,
                            int64_t usable) {
  return std::min(sweep_to > 0 ? sweep_to : DefaultSweepBytes(caches), usable);
}

Sweep::TurnChoice Sweep::ChoiceOf(uint32_t index) {
  id_ = index;
  free_space_ = Latency::UsableSpace(GetFreeMemSize());
  TurnChoice choice;
  choice.cpu = config_.lat_cpu_ctx;
  if (choice.cpu.cpu_id == -1) choice.cpu = GetCPUNode();
  choice.caches = DataCaches(config_.sysfs_root, choice.cpu.cpu_id);
  choice.largest = LargestSet(choice.caches);
  return choice;
}

void Sweep::RunTurn() {
  if (sink_ != nullptr) sink_->TargetBegins({static_cast<int32_t>(id_), MeasurementKind::kLatency});
  const TurnChoice choice = ChoiceOf(id_);
  const cpu_ctx& cpu = choice.cpu;
  const std::vector<CacheLevel>& caches = choice.caches;
  const int64_t largest = choice.largest;
  const std::vector<int64_t> sizes = SweepSizes(config_.sweep_from, largest, config_.stride);
  if (sizes.empty())
    fail("--sweep starts at " + std::to_string(config_.sweep_from) + " Byte, above the buffer of " +
         std::to_string(largest) + " Byte.");
  std::cout << "cpu-numa_id: " << cpu.numa_id << "\n";
  WriteMemoryTarget(std::cout, Target());
  std::cout << "cpu_id     : " << cpu.cpu_id << "\n"
            << "working set: " << SizeText(sizes.front()) << " to " << SizeText(sizes.back())
            << ", " << sizes.size() << " sizes\n"
            << "stride size: " << config_.stride << " Byte\n";
  const std::string shortage = PoolShortage({largest});
  if (!shortage.empty()) fail(shortage);
  // Each chain is laid by this thread, so it must lay it on the measuring
  // processor: lines another core wrote stay in that core's cache, and the
  // measuring core's misses then fetch them from there, up to twice as
  // slowly as from the shared cache (measured just past the second level).
  set_cpu_affinity(static_cast<uint32_t>(cpu.cpu_id));
  // The other processors spin as they do for every latency measurement.
  Spinners spinners(config_.do_spin ? Latency::SpinnerProcessors(config_.cpu_lists, cpu)
                                    : std::vector<int32_t>());
  void* mem = nullptr;
  AllocMem(mem, largest, 0);
  ReportPlacement({{mem, largest}});
  const int32_t modes = (config_.do_delayed_lat ? 1 : 0) + (config_.do_burst_lat ? 1 : 0);
  int32_t mode = 0;
  for (bool delayed : {true, false}) {
    if (delayed ? !config_.do_delayed_lat : !config_.do_burst_lat) continue;
    SweepRecord record = MeasureSets(mem, sizes, cpu, delayed, mode++, modes);
    NameLevels(record, caches);
    if (sink_ != nullptr) sink_->Done(record);
  }
  spinners.Stop();
  ReleaseMem(mem, largest);
}

SweepRecord Sweep::MeasureSets(void* mem, const std::vector<int64_t>& sizes, const cpu_ctx& cpu,
                               bool delayed, int32_t mode, int32_t modes) {
  SweepRecord record;
  record.target = Target();
  record.cpu_id = cpu.cpu_id;
  record.cpu_node = cpu.numa_id;
  record.delayed = delayed;
  record.delay_ns = delayed ? ChaseSettings::Of(config_, Target()).delay_ns : 0;
  record.stride_bytes = config_.stride;
  record.page_size = PageSizeName(config_.page_size);
  record.counter_step_ns = counter_step_ns_;
  LatWorker worker(config_);
  worker.SetMem(mem);
  // The points' threads run one after another: one slot holds them all.
  DisturbanceWatch watch({cpu.cpu_id}, watch_sources_);
  worker.SetWatch(&watch, 0);
  DisturbanceScanner scanner(watch, {cpu.cpu_id});
  const int32_t total = static_cast<int32_t>(sizes.size()) * modes;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sink_ != nullptr)
      sink_->MeasurementBegins("Memory #" + std::to_string(id_) + (delayed ? " delayed" : " burst") +
                                   " sweep, " + SizeText(sizes[i]),
                               mode * static_cast<int32_t>(sizes.size()) + static_cast<int32_t>(i) + 1,
                               total);
    const double previous_ns = record.points.empty() ? 0 : record.points.back().average_ns;
    record.points.push_back(MeasureSet(worker, mem, sizes[i], cpu, delayed, previous_ns));
  }
  record.disturbance = watch.Figures();
  return record;
}

SweepPoint Sweep::MeasureSet(LatWorker& worker, void* mem, int64_t bytes, const cpu_ctx& cpu,
                             bool delayed, double previous_ns) {
  // A fixed seed per size: a rerun walks the same order.
  const std::string problem = MakeCycleChain(mem, bytes, config_.stride, static_cast<uint64_t>(bytes));
  if (!problem.empty()) fail(problem);
  ChaseSettings chase = ChaseSettings::Of(config_, Target());
  chase.buffer_bytes = bytes;
  chase.cpu = cpu;
  worker.SetChase(chase);
  const SweepHops hops = SweepHops::For(bytes / config_.stride, delayed, previous_ns);
  worker.InitLaidChain(hops.warm, hops.untimed, hops.passes, hops.gap);
  StartGate gate;
  std::thread thread =
      StartThread(delayed ? &LatWorker::Delayed : &LatWorker::Burst, &worker, std::ref(gate));
  set_thread_affinity(&thread, cpu.cpu_id);
  gate.Open();
  thread.join();
  const lat_result& r = worker.result_;
  if (r.counter_share_unknown)
    warn(std::cerr, "Memory #" + std::to_string(id_) + (delayed ? " delayed" : " burst") +
                        " sweep, " + SizeText(bytes) +
                        ": more than a quarter of the empty counter pairs took " +
                        std::to_string(LatWorker::kPairOverflow) +
                        " ticks or more, so the counter's share is unknown; the median and "
                        "percentiles include it.\n");
  SweepPoint point;
  point.bytes = bytes;
  point.samples = r.samples;
  point.average_ns = r.avg;
  point.median_ns = r.median;
  point.p99_ns = r.qos99;
  point.p999_ns = r.qos999;
  return point;
}

// Sizes sysfs gives are the caches' own; without them the steps of the
// curve's averages (which, unlike the whole-nanosecond medians, still
// resolve the first level) stand in.
void Sweep::NameLevels(SweepRecord& record, const std::vector<CacheLevel>& caches) {
  std::vector<int64_t> bytes;
  std::vector<double> ns;
  for (const SweepPoint& point : record.points) {
    bytes.push_back(point.bytes);
    ns.push_back(point.average_ns);
  }
  record.curve_steps = FindSteps(bytes, ns);
  record.levels_from_sysfs = !caches.empty();
  record.levels =
      record.levels_from_sysfs ? LevelsFromCaches(caches) : LevelsFromSteps(record.curve_steps);
  for (SweepPoint& point : record.points) point.level = record.levels[LevelOf(point.bytes, record.levels)].name;
}

}  // namespace mivo
