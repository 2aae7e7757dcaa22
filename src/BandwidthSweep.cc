/*
 * Measures how bandwidth changes as each load worker's working set grows, with one curve per
 * number of workers. RunSweepTarget() reuses the base class's choice of processors, maps one
 * buffer per worker at the largest size and runs all curves on those buffers. MeasureCurve() walks
 * the sizes and repeats disturbed points within a limit, while MeasurePoint() starts new threads
 * for each point and holds them at two gates, one before warming and one before timing.
 * NameLevels() then gives each point a memory level, from the known cache sizes or else from steps
 * in the curve.
 */
#include "BandwidthSweep.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "CacheReach.h"
#include "DisturbanceWatch.h"
#include "FirstTouch.h"
#include "LoadSizing.h"
#include "LoadWorker.h"
#include "PageSize.h"
#include "RecordText.h"
#include "SampleWindow.h"
#include "Scaling.h"
#include "Spinners.h"
#include "StartGate.h"
#include "SweepLevels.h"
#include "common.h"
#include "text_format.h"

namespace mivo {

BandwidthSweep::BandwidthSweep(Configurator config, Reporter* sink,
                               std::vector<MemoryTarget> targets)
    : Bandwidth(std::move(config), sink, std::move(targets)) {}

std::vector<int32_t> BandwidthSweep::CurveCounts(int32_t most, const Configurator& config) {
  if (config.scaling) return Scaling::Counts(most, config.scaling_all);
  // Without scaling there are two curves, one worker and all of them: 8 workers give {1, 8}. A
  // single worker gives just {1}, so the same curve is not measured twice.
  if (most <= 1) return {1};
  return {1, most};
}

int64_t BandwidthSweep::LargestSet(const Configurator& config,
                                   const std::vector<CacheLevel>& caches, int64_t free_space,
                                   int32_t workers) {
  // The sweep's own upper end wins over the general memory size, and a value of zero or less in
  // both falls back to a default derived from the caches. Unknown free space leaves that wish
  // uncapped.
  int64_t wanted = config.sweep_to > 0 ? config.sweep_to : config.mem_size;
  if (wanted <= 0) wanted = DefaultSweepBytes(caches);
  if (free_space <= 0 || workers <= 0) return wanted;
  // Each worker's share of the free space, as the bandwidth benchmark's own
  // sizing gives it for its two halves.
  const int64_t share = 2 * AutoRegionBytes(free_space, workers);
  return std::min(wanted, share);
}

BandwidthSweep::SetSizes BandwidthSweep::SizesOf(const Configurator& config, int32_t first_worker,
                                                 int64_t free_space, int32_t workers) {
  SetSizes sets;
  sets.largest =
      LargestSet(config, DataCaches(config.sysfs_root, first_worker), free_space, workers);
  const uint64_t step_bytes = LoadWorker::SetBytesPerStep(TrafficMix::Of(config));
  // The floor of 1 keeps a zero step out of SweepSizes(); RunSweepTarget() refuses such a mix
  // before it gets here.
  sets.sizes = SweepSizes(config.sweep_from, sets.largest,
                          static_cast<int32_t>(std::max<uint64_t>(step_bytes, 1)));
  return sets;
}

std::vector<HierarchyLevel> BandwidthSweep::WorkerLevels(
    const std::vector<int32_t>& worker_cpus,
    const std::function<std::vector<CacheLevel>(int32_t)>& caches_of) {
  std::vector<std::vector<CacheLevel>> caches;
  for (int32_t cpu : worker_cpus) caches.push_back(caches_of(cpu));
  if (caches.empty() || caches.front().empty()) return {};
  std::vector<CacheLevel> shares = caches.front();
  // The first worker's list sets which levels exist, and each gets the smallest share found among
  // the workers. If two workers share one 32 MiB cache and a third has another to itself, the
  // shares are 16, 16 and 32 MiB, so the level counts as 16 MiB. A level without a usable size
  // becomes -1.
  for (size_t k = 0; k < shares.size(); ++k) {
    // Workers per instance of the level, told apart by their sharing lists.
    std::map<std::string, int32_t> sharing;
    for (const auto& list : caches)
      if (k < list.size()) ++sharing[list[k].shared_cpus];
    int64_t least = -1;
    for (const auto& list : caches) {
      if (k >= list.size() || list[k].bytes <= 0) continue;
      const int64_t share = list[k].bytes / sharing[list[k].shared_cpus];
      least = least < 0 ? share : std::min(least, share);
    }
    shares[k].bytes = least;
  }
  return LevelsFromCaches(shares);
}

void BandwidthSweep::NameLevels(BandwidthSweepRecord& record,
                                const std::vector<HierarchyLevel>& levels) {
  std::vector<int64_t> bytes;
  std::vector<double> ns_per_kb;
  for (const BandwidthSweepPoint& point : record.points) {
    bytes.push_back(point.bytes);
    // Bandwidth is turned into time per 1000 bytes, so that a drop in speed becomes a rise: 10000
    // MB/s is 100 ns and 5000 MB/s is 200 ns. A zero rate gives 0 instead of a division by zero.
    ns_per_kb.push_back(point.mbps_per_core > 0 ? 1e6 / point.mbps_per_core : 0);
  }
  // Where a level ends the time per byte steps up as the latency does.
  record.curve_steps = FindSteps(bytes, ns_per_kb);
  record.levels_from_sysfs = !levels.empty();
  record.levels = record.levels_from_sysfs ? levels : LevelsFromSteps(record.curve_steps);
  for (BandwidthSweepPoint& point : record.points)
    point.level = record.levels[LevelOf(point.bytes, record.levels)].name;
}

double BandwidthSweep::ExpectedSeconds(size_t sizes, size_t curves) {
  // Starting and joining a point's threads adds about a millisecond.
  const double point_s = (SweepPointTime::kWarmNs + SweepPointTime::kPointNs) * 1e-9 + 0.001;
  // Counts each point once; points repeated after a disturbance take longer than this estimate.
  return static_cast<double>(sizes * curves) * point_s;
}

void BandwidthSweep::Run() {
  std::cout << "Measure Memory Bandwidth against working-set size\n";
  if (!config_.do_partial) std::cout << "Using Full Instruction\n";
  for (id_ = 0; id_ < TargetCount(); ++id_) RunSweepTarget();
}

void BandwidthSweep::RunSweepTarget() {
  used_cpus_str_.clear();
  used_numas_str_.clear();
  free_space_ = GetFreeMemSize();
  if (sink_ != nullptr) sink_->TargetBegins({TargetIndex(), MeasurementKind::kBandwidth});
  const std::vector<int> load_nodes = ChooseThreads();
  WriteMemoryTarget(std::cout, Target());
  const int32_t most = n_thread_ - 1;
  const std::vector<int32_t> counts = CurveCounts(most, config_);
  const TrafficMix mix = TrafficMix::Of(config_);
  const uint64_t step_bytes = LoadWorker::SetBytesPerStep(mix);
  // A zero step would later be a divisor in MeasurePoint(), so the mix is refused here with the
  // worker's own explanation.
  if (step_bytes == 0) fail(LoadWorker::RegionProblem(mix, 0));
  const SetSizes sets = SizesOf(config_, used_cpus_[1], free_space_, most);
  const int64_t largest = sets.largest;
  const std::vector<int64_t>& sizes = sets.sizes;
  if (sizes.empty())
    fail("--sweep starts at " + std::to_string(config_.sweep_from) +
         " Byte, above the largest working set of " + std::to_string(largest) + " Byte.");
  std::string cores;
  // Joins the counts as a phrase: 1, 2 and 4 print as "1, 2 and 4", with " and " before the last
  // one.
  for (size_t k = 0; k < counts.size(); ++k)
    cores += (k == 0 ? "" : k + 1 == counts.size() ? " and " : ", ") + std::to_string(counts[k]);
  std::cout << "working set: " << SizeText(sizes.front()) << " to " << SizeText(sizes.back())
            << " per load worker, " << sizes.size() << " sizes\n"
            << "load cores : " << cores << "\n"
            << "Read Ratio : " << mix.read << "\n"
            << "Write Ratio: " << mix.write << "\n";
  if (mix.non_temporal) std::cout << "Using non-temporal write\n";
  std::cout << WidthLine(mix.width);
  // Buffers get the largest size once, and smaller points use the front part of them, so no pages
  // are mapped or first touched between points. Here the buffer is one working set, not two
  // regions as in the plain benchmark.
  set_bytes_ = sizes.back();
  const std::vector<int64_t> buffers(most, set_bytes_);
  const std::string coarse = LayoutProblem(buffers);
  if (!coarse.empty()) fail(coarse);
  const std::string shortage = PoolShortage(buffers);
  if (!shortage.empty()) fail(shortage);
  Spinners spinners(SpinnerProcessors(load_nodes));
  set_cpu_affinity(used_cpus_[0]);
  sets_.assign(most, nullptr);
  std::vector<TouchedBuffer> touched;
  std::vector<PlacedBuffer> placed;
  for (int32_t i = 0; i < most; ++i) {
    MapMem(sets_[i], set_bytes_, i * set_bytes_);
    touched.push_back({sets_[i], set_bytes_, used_cpus_[i + 1]});
    placed.push_back({sets_[i], set_bytes_});
  }
  FirstTouch(touched);
  ReportPlacement(placed);
  const std::string root = config_.sysfs_root;
  const MeasuredCaches& groups = config_.cache_groups;
  for (size_t k = 0; k < counts.size(); ++k) {
    // Takes the first counts[k] workers after the main thread, so a smaller curve runs on a subset
    // of a larger one's processors. Worker i therefore finds its buffer in sets_[i] on every
    // curve.
    const std::vector<int32_t> cpus(used_cpus_.begin() + 1, used_cpus_.begin() + 1 + counts[k]);
    BandwidthSweepRecord record = MeasureCurve(mix, cpus, sizes, static_cast<int32_t>(k),
                                               static_cast<int32_t>(counts.size()));
    // A worker shares its last-level cache with those of its measured group.
    NameLevels(record, WorkerLevels(cpus, [&root, &groups](int32_t cpu) {
                 return MeasuredSharing(DataCaches(root, cpu), cpu, groups);
               }));
    if (sink_ != nullptr) sink_->Done(record);
  }
  // Uses the mapped length, which set_bytes_ still holds because points receive their own size as
  // an argument.
  for (void*& set : sets_) ReleaseMem(set, set_bytes_);
  sets_.clear();
  used_cpus_.clear();
  spinners.Stop();
}

BandwidthSweepRecord BandwidthSweep::MeasureCurve(const TrafficMix& mix,
                                                  const std::vector<int32_t>& cpus,
                                                  const std::vector<int64_t>& sizes,
                                                  int32_t curve, int32_t curves) {
  BandwidthSweepRecord record;
  record.target = Target();
  record.mix = mix;
  record.cores = static_cast<int32_t>(cpus.size());
  record.main_cpu = used_cpus_[0];
  record.worker_cpus = cpus;
  record.page_size = PageSizeName(config_.page_size);
  record.point_seconds = SweepPointTime::kPointNs * 1e-9;
  const std::string name = "Memory #" + std::to_string(TargetIndex()) + " bandwidth sweep, " +
                           std::to_string(cpus.size()) + (cpus.size() == 1 ? " core" : " cores");
  DisturbanceWatch watch(cpus);
  // At most half as many repeats as there are points, rounded up: 25 sizes allow 13 for the whole
  // curve.
  WindowTally tally((static_cast<int32_t>(sizes.size()) + 1) / 2);
  {
    DisturbanceScanner scanner(watch, cpus);
    const int32_t total = curves * static_cast<int32_t>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (sink_ != nullptr)
        sink_->MeasurementBegins(name + ", " + SizeText(sizes[i]),
                                 curve * static_cast<int32_t>(sizes.size()) +
                                     static_cast<int32_t>(i) + 1,
                                 total);
      const PointRate rate = MeasurePoint(mix, cpus, sizes[i], watch);
      if (tally.Drop(rate.disturbed)) {
        // Steps back so that the loop's increment returns to the same size. At i = 0 the unsigned
        // value wraps around and the increment brings it back to 0.
        --i;
        continue;
      }
      record.points.push_back(
          {sizes[i], rate.mbps, rate.mbps / static_cast<double>(cpus.size()), ""});
    }
  }
  record.windows_dropped = tally.dropped();
  record.windows_repeated = tally.repeated();
  record.disturbance = watch.Figures();
  bool warning = false;
  const std::string note = tally.Note(name, "points", &warning);
  if (warning)
    warn(std::cerr, note);
  else if (!note.empty())
    std::cerr << MIVO_INFO << note;
  return record;
}

BandwidthSweep::PointRate BandwidthSweep::MeasurePoint(const TrafficMix& mix,
                                                       const std::vector<int32_t>& cpus,
                                                       int64_t set_bytes,
                                                       DisturbanceWatch& watch) {
  const LoadWorker::Plan plan = LoadWorker::MakePlan(mix, 0);
  const uint64_t steps = static_cast<uint64_t>(set_bytes) / LoadWorker::SetBytesPerStep(mix);
  // The plan's advance covers kRepeat steps, so the division gives the bytes one step reads. The
  // read part fills the front of the set, and the second pointer passed below starts right behind
  // it.
  const uint64_t read_bytes = steps * (plan.r_advance / LoadWorker::kRepeat);
  std::vector<std::unique_ptr<LoadWorker>> workers;
  std::vector<std::thread> threads;
  StartGate start;
  StartGate timed;
  for (size_t i = 0; i < cpus.size(); ++i) {
    workers.push_back(std::make_unique<LoadWorker>(config_, mix));
    char* set = static_cast<char*>(sets_[i]);
    // The threads hold references to gates on this function's stack, so they must all be joined
    // before it returns.
    threads.push_back(StartThread(&LoadWorker::RunPasses, workers.back().get(), std::ref(start),
                                  std::ref(timed), LoadWorker::WorkingSet{set, set + read_bytes, steps},
                                  SweepPointTime::kMinPasses * steps, SweepPointTime::kWarmNs));
    set_thread_affinity(&threads.back(), cpus[i]);
  }
  const int n = static_cast<int>(cpus.size());
  start.WaitForArrivals(n);
  std::vector<pid_t> tids;
  for (size_t i = 0; i < workers.size(); ++i) {
    // Thread ids are read only after all workers have reached the first gate, and the watch begins
    // on them before that gate opens.
    tids.push_back(workers[i]->tid.load());
    watch.Begin(tids.back(), static_cast<int64_t>(i));
  }
  start.Open();
  // Every worker's set is warm before any is timed, so that none is timed
  // alone while the others still fetch theirs.
  timed.WaitForArrivals(n);
  WindowWatch window(window_sources_);
  window.Begin(tids);
  timed.Open();
  wait_until_(now_ns_() + SweepPointTime::kPointNs);
  // The window closes before the workers are told to stop, so their shutdown does not count as a
  // disturbance.
  const WindowFigures figures = window.End();
  for (size_t i = 0; i < workers.size(); ++i) watch.End(tids[i], static_cast<int64_t>(i));
  // Every flag is set before the first join; stopping workers one after another would let the last
  // ones run with less competition. The rates are summed after the joins, when they are final.
  for (const auto& worker : workers) worker->exit_flag.store(true);
  for (std::thread& thread : threads) thread.join();
  PointRate rate;
  for (const auto& worker : workers) rate.mbps += worker->bw;
  rate.disturbed = WindowDisturbed(figures);
  return rate;
}

}  // namespace mivo
