/*
 * Drives load workers against each memory target and turns their combined rate into one-second
 * samples. RunTarget() picks processors, settles the region size, refuses what cannot run, then
 * maps the buffers once and measures every mix on them before releasing them. Measure() builds a
 * fresh load group per mix and goes one of two ways: Sample() reads the running workers window by
 * window, while ReportProtocolAnalyzer() waits for workers that finish by themselves. The steps
 * share used_cpus_ and mem_pool_, in which entry 0 belongs to the main thread and entry i to load
 * worker i.
 */
#include "Bandwidth.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iomanip>
#include <iostream>

#include "DisturbanceWatch.h"
#include "FirstTouch.h"
#include "LoadProcessors.h"
#include "LoadSizing.h"
#include "RecordText.h"
#include "common.h"
#include "text_format.h"

namespace mivo {

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int32_t kWarmUpIterations = 4;
constexpr int64_t kSampleNs = 1000000000;
const char kSeparator[] = "\n----------------------------------------\n";

// Sleeps rather than polls: on a processor that shares its core with a load
// worker a polling main thread takes about half of the worker's bandwidth,
// and each rate is timed by its own clock reading, so waking late costs nothing.
void SleepUntil(int64_t deadline_ns) {
  struct timespec deadline;
  deadline.tv_sec = deadline_ns / 1000000000;
  deadline.tv_nsec = deadline_ns % 1000000000;
  // A signal can end the sleep early, hence the loop; because the deadline is absolute, sleeping
  // again does not lengthen the wait.
  while (monotonic_ns() < deadline_ns)
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

}  // namespace

Bandwidth::Bandwidth(Configurator config, Reporter* sink, std::vector<MemoryTarget> targets,
                     LoadNodes load_nodes)
    : Bench(config, sink, std::move(targets)),
      load_nodes_(load_nodes),
      n_thread_(0),
      mem_size_(0),
      now_ns_(monotonic_ns),
      wait_until_(SleepUntil),
      window_sources_(WindowWatch::Sources::System()) {}

std::string Bandwidth::ResultName(const std::string& filename, uint32_t id, int32_t r, int32_t w,
                                  bool non_temp_write, const struct tm& local) {
  BandwidthRecord record;
  record.target.index = static_cast<int32_t>(id);
  record.mix = record.mix.WithRatios(r, w, non_temp_write);
  return BandwidthFileName(filename, record, FileTimeStamp(local));
}

int64_t Bandwidth::AutoMemSize(int64_t free_space, int32_t n_load) {
  return AutoRegionBytes(free_space, n_load);
}

std::vector<int> Bandwidth::SpinnerNodes(const std::vector<std::vector<cpu_ctx>>& cpu_lists,
                                         const std::vector<int>& load_nodes, int main_cpu) {
  std::vector<int> nodes;
  // Walks the nodes and the sorted load_nodes together, k being the next load node to meet. With
  // processors on nodes 0 to 3, load_nodes {1, 3} and main_cpu first on node 0, node 0 is skipped,
  // 1 advances k, 2 is taken, and 3 ends the walk: the result is {2}.
  size_t k = 0;
  for (size_t n = 0; n < cpu_lists.size() && k < load_nodes.size(); ++n) {
    if (cpu_lists[n].empty()) continue;
    if (static_cast<int>(n) == load_nodes[k]) {
      ++k;
    } else if (cpu_lists[n][0].cpu_id != main_cpu) {
      nodes.push_back(static_cast<int>(n));
    }
  }
  return nodes;
}

void Bandwidth::Run() {
  std::cout << "Measure Memory Bandwidth\n";
  if (!config_.do_partial) std::cout << "Using Full Instruction\n";
  RunTargets();
}

void Bandwidth::RunTargets() {
  for (id_ = 0; id_ < TargetCount(); ++id_) RunTarget();
}

std::vector<cpu_ctx> Bandwidth::LoadCandidates(uint32_t id, MemoryTarget* target) {
  // Candidates() and Target() work on the current target, so id_ has to move first and stays moved
  // after the call.
  id_ = id;
  // The probe's buffer takes the free space, as a target's turn finds it.
  if (FromTargetNode() && Target().cpu_node == -1) free_space_ = GetFreeMemSize();
  std::vector<cpu_ctx> candidates = Candidates();
  *target = Target();
  return candidates;
}

bool Bandwidth::FromTargetNode() const {
  return config_.load_cpu_ctxs.empty() &&
         (load_nodes_ == LoadNodes::kTargetNode || config_.bw_mode != 0);
}

void Bandwidth::RunTarget() {
  used_cpus_str_.clear();
  used_numas_str_.clear();
  // Read before this target's buffers are mapped, since SizeBuffers() divides this figure among
  // the workers.
  free_space_ = GetFreeMemSize();
  mem_size_ = config_.mem_size;
  if (sink_ != nullptr)
    sink_->TargetBegins({TargetIndex(), MeasurementKind::kBandwidth});
  const std::vector<int> load_nodes = ChooseThreads();
  WriteMemoryTarget(std::cout, Target());
  SizeBuffers();
  WarnOfLoadCache("Memory #" + std::to_string(TargetIndex()), TrafficMix::Of(config_), mem_size_,
                  std::vector<int32_t>(used_cpus_.begin() + 1, used_cpus_.end()));
  const std::vector<TrafficMix> mixes = Mixes();
  CheckWorkloads(mixes);
  // Each worker's buffer is two regions long, so the layout and page pool checks use twice
  // mem_size_, the same length that AllocateBuffers() maps. Both checks come before the spinners
  // and the mapping, so a refusal leaves nothing to undo.
  const std::string coarse = LayoutProblem(std::vector<int64_t>(n_thread_ - 1, 2 * mem_size_));
  if (!coarse.empty()) fail(coarse);
  const std::string shortage = PoolShortage(std::vector<int64_t>(n_thread_ - 1, 2 * mem_size_));
  if (!shortage.empty()) fail(shortage);
  Spinners spinners(SpinnerProcessors(load_nodes));
  // The main thread moves to its own processor before it maps and samples, which keeps it off the
  // processors of the load workers.
  set_cpu_affinity(used_cpus_[0]);
  AllocateBuffers();
  placement_ = ReportPlacement(Buffers());
  for (const TrafficMix& mix : mixes) Measure(mix);
  ReleaseBuffers();
  used_cpus_.clear();
  spinners.Stop();
}

std::vector<cpu_ctx> Bandwidth::Candidates() {
  if (!config_.load_cpu_ctxs.empty()) return config_.load_cpu_ctxs;
  if (!FromTargetNode()) {
    // Without a single measuring node there are no spinners. This changes the object's own
    // configuration, so it also holds for SpinnerProcessors() later in the pass.
    config_.do_spin = false;
    return BandwidthCandidates(config_, false, -1);
  }
  GetCPUNode();
  // The node is read only after GetCPUNode() and then checked against cpu_lists, because a
  // negative or too large value must not be used to pick a node's processors.
  const int32_t node = Target().cpu_node;
  if (node < 0 || static_cast<size_t>(node) >= config_.cpu_lists.size())
    fail("No processor node found to measure memory #" + std::to_string(TargetIndex()));
  return BandwidthCandidates(config_, true, node);
}

// The first n_thread candidates, the lowest of them for the main thread.
LoadProcessors Bandwidth::ProcessorsOf(uint32_t index) {
  id_ = index;
  return ChooseLoadProcessors(Candidates(), config_.n_thread, "");
}

std::vector<int> Bandwidth::ChooseThreads() {
  const LoadProcessors chosen = ProcessorsOf(id_);
  // This count includes the main thread, so n_thread_ - 1 workers make the load; one processor
  // alone would leave nobody to produce traffic.
  n_thread_ = static_cast<int32_t>(chosen.cpus.size());
  if (n_thread_ < 2)
    fail(
        "Bandwidth needs at least two processors: one for the main thread and one per load "
        "worker. Processors available: " +
        std::to_string(n_thread_));
  used_cpus_ = chosen.cpus;
  used_cpus_str_ = chosen.cpus_text;
  used_numas_str_ = chosen.nodes_text;
  std::cout << "BW threads cpu-numa_id: " << used_numas_str_ << "\n"
            << "BW threads cpu_id: " << used_cpus_str_ << "\n"
            << "main thread cpu_id: " << used_cpus_[0] << "\n";
  return chosen.load_nodes;
}

void Bandwidth::SizeBuffers() {
  // The value -1 asks for an automatic size and must reach BandwidthRegion() unchanged, so only a
  // given size is rounded. The overflow check follows the rounding and sees the size that would be
  // used.
  if (mem_size_ != -1) mem_size_ = WholeLines(mem_size_);
  const int32_t n_load = n_thread_ - 1;
  const std::string overflow = RegionOverflow(mem_size_, n_load);
  if (!overflow.empty()) fail(overflow);
  const RegionChoice region = BandwidthRegion(mem_size_, free_space_, n_load, FollowsSystem());
  if (region.too_large) WarnRegionsTooLarge(std::cout);
  if (region.auto_sized) AnnounceAutoSize(std::cout);
  region_given_ = !region.auto_sized;
  mem_size_ = region.bytes;
  std::cout << "memory size: " << mem_size_ / kMiB << " MiB/thread\n"
            << "chunk size : " << 8 * config_.chunk_size << " Byte\n"
            << "the number of BW threads: " << n_load << "\n";
  if (config_.use_bw_mask)
    std::cout << "the number of BW cycle (PA option): " << config_.bw_n_cycle << "\n";
}

std::vector<TrafficMix> Bandwidth::Mixes() const {
  const TrafficMix configured = TrafficMix::Of(config_);
  if (!config_.do_all_workload) return {configured};
  std::vector<TrafficMix> mixes;
  // A row holds the read ratio, the write ratio and a non-temporal flag; everything else, such as
  // the width, comes from the configured mix. The row {2, 1, 1} is thus 2 reads to 1 non-temporal
  // write.
  for (const auto& row : workload) mixes.push_back(configured.WithRatios(row[0], row[1], row[2] != 0));
  return mixes;
}

// A region smaller than one cycle's advance would let a kernel run off it:
// refuse every mix this pass will run before any thread starts.
void Bandwidth::CheckWorkloads(const std::vector<TrafficMix>& mixes) {
  for (const TrafficMix& mix : mixes) LoadWorker::CheckRegion(mix, mem_size_);
}

std::vector<int32_t> Bandwidth::SpinnerProcessors(const std::vector<int>& load_nodes) const {
  std::vector<int32_t> cpus;
  if (!config_.do_spin) return cpus;
  for (int node : SpinnerNodes(config_.cpu_lists, load_nodes, used_cpus_[0]))
    cpus.push_back(config_.cpu_lists[node][0].cpu_id);
  return cpus;
}

// A mapping failure ends the run here on the main thread; the first touch
// then happens on each worker's own processor.
void Bandwidth::AllocateBuffers() {
  // Entry 0 stays null for the main thread, which has no buffer, so that mem_pool_[i] and
  // used_cpus_[i] describe the same worker.
  mem_pool_.assign(n_thread_, nullptr);
  std::vector<TouchedBuffer> touched;
  int64_t offset = 0;
  for (int32_t i = 1; i < n_thread_; ++i) {
    MapMem(mem_pool_[i], 2 * mem_size_, offset);
    touched.push_back({mem_pool_[i], 2 * mem_size_, used_cpus_[i]});
    // The offset is the total length mapped so far: with regions of 100 MiB, three workers map at
    // offsets 0, 200 and 400 MiB.
    offset += 2 * mem_size_;
  }
  FirstTouch(touched);
}

std::vector<PlacedBuffer> Bandwidth::Buffers() const {
  std::vector<PlacedBuffer> buffers;
  for (int32_t i = 1; i < n_thread_; ++i) buffers.push_back({mem_pool_[i], 2 * mem_size_});
  return buffers;
}

void Bandwidth::ReleaseBuffers() {
  for (int32_t i = 1; i < n_thread_; ++i) {
    // The length must equal the mapped one, so mem_size_ may not change between AllocateBuffers()
    // and this call.
    ReleaseMem(mem_pool_[i], 2 * mem_size_);
    mem_pool_[i] = nullptr;
  }
}

std::unique_ptr<LoadGroup> Bandwidth::MakeGroup(const TrafficMix& mix) const {
  // Both lists drop entry 0, which makes worker i of the group the one on used_cpus_[i + 1].
  std::vector<int32_t> cpus(used_cpus_.begin() + 1, used_cpus_.end());
  std::vector<void*> regions(mem_pool_.begin() + 1, mem_pool_.end());
  auto group =
      std::make_unique<LoadGroup>(config_, mix, cpus, regions, mem_size_, config_.use_bw_mask);
  // The group takes the same clock as the sampling loop, so a substituted clock governs both; it
  // is set before Launch() starts the group.
  group->now_ns = now_ns_;
  return group;
}

void Bandwidth::Measure(const TrafficMix& mix) {
  std::cout << "\nRead Ratio : " << mix.read << "\n"
            << "Write Ratio: " << mix.write << "\n";
  if (mix.non_temporal) std::cout << "Using non-temporal write\n";
  std::cout << WidthLine(mix.width) << "\n";
  std::unique_ptr<LoadGroup> group = MakeGroup(mix);
  group->Launch();
  if (config_.use_bw_mask) {
    std::cout << MIVO_INFO << "BW thread setting is complete. Start Protocol Analyzer.\n\n";
    std::cout.flush();
    std::this_thread::sleep_for(kAnalyzerStart);
  }
  group->Open();
  if (config_.use_bw_mask) {
    ReportProtocolAnalyzer(*group, mix);
  } else {
    record_ = MakeRecord(mix);
    BandwidthRecord& record = record_;
    // The minimum starts far above a real rate so that the first sample replaces it.
    double sum_bw = 0, max_bw = 0, min_bw = 10000000000.0;
    DisturbanceWatch watch(record.worker_cpus, watch_sources_);
    {
      // The scanner lives only in this block, so it is gone before the watch's figures are read.
      DisturbanceScanner scanner(watch, record.worker_cpus);
      Sample(*group, mix, sum_bw, max_bw, min_bw, &watch);
    }
    record.disturbance = watch.Figures();
    group->Stop();
    if (sink_ != nullptr) sink_->Done(record);
  }
  std::cout << kSeparator;
}

void Bandwidth::ReportProtocolAnalyzer(LoadGroup& group, const TrafficMix& mix) {
  std::this_thread::sleep_for(kAnalyzerSettle);
  // These workers run a fixed number of cycles, so they are joined without being told to stop.
  // Their rates are read after the join, when no worker can still be writing them.
  group.Join();
  ProtocolAnalyzerRecord record;
  record.target = Target();
  record.mix = mix;
  record.region_bytes = mem_size_;
  for (size_t i = 0; i < group.size(); ++i) {
    record.worker_cpus.push_back(used_cpus_[i + 1]);
    record.worker_mbps.push_back(group.worker(i).bw);
    record.sum_mbps += group.worker(i).bw;
  }
  if (sink_ != nullptr) sink_->Done(record);
}

// One sample a second; the first iterations only warm up. Each worker's rate
// is taken over its own interval, read and reset with one atomic exchange.
// Every mix starts from zero: -a runs six of them on one target. A counted
// sample in which a worker waited to run, or that the main thread ended late,
// is taken again, at most half as many times as there are counted samples;
// so is one that no machine could give: above 1.5 times the run's median (a
// worker's interval misread), or above the sum of the workers' solo rates.
void Bandwidth::Sample(LoadGroup& group, const TrafficMix& mix, double& sum_bw, double& max_bw,
                       double& min_bw, DisturbanceWatch* disturbance) {
  BandwidthRecord& record = record_;
  total_bw_.assign(std::max(config_.iter, 0), 0.0);
  const std::string name = "Memory #" + std::to_string(TargetIndex()) + " bandwidth " +
                           std::to_string(mix.read) + "R" + std::to_string(mix.write) + "W" +
                           (mix.non_temporal ? " non-temporal" : "");
  // With 10 iterations, 4 warm up and 6 count, which allows (6 + 1) / 2 = 3 repeats. With 4 or
  // fewer iterations nothing is counted, and the average and minimum are recorded as 0.
  const int32_t counted = std::max(config_.iter - kWarmUpIterations, 0);
  WindowTally tally((counted + 1) / 2);
  WindowWatch watch(window_sources_);
  const std::vector<pid_t> tids = group.Tids();
  // One window; true when it is disturbed.
  auto window = [&](int32_t i) {
    if (sink_ != nullptr) sink_->MeasurementBegins(name, i + 1, config_.iter);
    // Warm-up windows are left out of the disturbance watch because their samples are discarded as
    // well.
    const bool watched = disturbance != nullptr && i >= kWarmUpIterations;
    if (watched)
      for (pid_t tid : tids) disturbance->Begin(tid);
    watch.Begin(tids, kSampleNs);
    wait_until_(now_ns_() + kSampleNs);
    total_bw_[i] = group.AddRates(0.0, true);
    const bool disturbed = WindowDisturbed(watch.End());
    if (watched)
      for (pid_t tid : tids) disturbance->End(tid);
    return disturbed;
  };
  std::vector<int32_t> parts;  // each counted sample's part of the watch
  // Takes sample `slot` (0 the first counted), again while its window is
  // disturbed and repeats are left.
  auto take = [&](size_t slot) {
    const int32_t i = kWarmUpIterations + static_cast<int32_t>(slot);
    while (true) {
      const bool disturbed = window(i);
      const bool dropped = tally.Drop(disturbed);
      if (disturbance != nullptr && dropped) disturbance->Drop();
      if (!dropped) break;
    }
    // Scales by a millionth to MB/s, so 12000000000 becomes 12000. This comes after the loop,
    // since each repeated window overwrites the entry with an unscaled sum.
    total_bw_[i] *= 0.000001;
    const double mbps = total_bw_[i];
    // A first take appends; a retake finds its slot already there and overwrites it, so the
    // samples keep their order and count.
    if (slot == record.samples_mbps.size()) {
      record.samples_mbps.push_back(mbps);
      parts.push_back(-1);
    }
    record.samples_mbps[slot] = mbps;
    if (disturbance != nullptr) parts[slot] = disturbance->Keep();
    if (sink_ != nullptr) sink_->BandwidthSample(record, static_cast<int32_t>(slot) + 1, mbps);
  };
  for (int32_t i = 0; i < std::min(config_.iter, kWarmUpIterations); ++i) window(i);
  for (int32_t slot = 0; slot < counted; ++slot) take(static_cast<size_t>(slot));
  // Each round either spends one of the tally's limited repeats or marks the slot as judged, so
  // the loop ends. The median is computed anew each round because a retake changes it.
  std::vector<bool> judged(record.samples_mbps.size(), false);
  for (size_t slot = ImpossibleSample(record.samples_mbps, judged); slot < judged.size();
       slot = ImpossibleSample(record.samples_mbps, judged)) {
    if (!tally.Drop(true)) {
      judged[slot] = true;  // counted, with the warning
      continue;
    }
    // The old part of the watch goes before the retake, because take() stores the new part's
    // number over it.
    if (disturbance != nullptr) disturbance->Forget(parts[slot]);
    take(slot);
  }
  // The totals wait until all retakes are done; adding samples as they arrived would leave
  // replaced values in the sum and the maximum.
  sum_bw = 0;
  for (double mbps : record.samples_mbps) {
    min_bw = std::min(min_bw, mbps);
    max_bw = std::max(max_bw, mbps);
    sum_bw += mbps;
  }
  const size_t kept = record.samples_mbps.size();
  record.average_mbps = kept > 0 ? sum_bw / static_cast<double>(kept) : 0.0;
  record.max_mbps = max_bw;
  record.min_mbps = kept > 0 ? min_bw : 0.0;
  record.windows_dropped = tally.dropped();
  record.windows_repeated = tally.repeated();
  bool warning = false;
  const std::string note = tally.Note(name, "samples", &warning);
  if (warning)
    warn(std::cerr, note);
  else if (!note.empty())
    std::cerr << MIVO_INFO << note;
}

size_t Bandwidth::ImpossibleSample(const std::vector<double>& samples,
                                   const std::vector<bool>& judged) const {
  // Sorts a copy, because the returned index must refer to the original order. For 100, 102, 98
  // and 160 the median is (100 + 102) / 2 = 101 and the limit 151.5, so slot 3 is returned.
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  if (n == 0) return samples.size();
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  for (size_t slot = 0; slot < n; ++slot) {
    if (judged[slot]) continue;
    if (samples[slot] > kMostOfMedian * median ||
        (sample_ceiling_mbps_ > 0 && samples[slot] > sample_ceiling_mbps_))
      return slot;
  }
  return samples.size();
}

BandwidthRecord Bandwidth::MakeRecord(const TrafficMix& mix) const {
  BandwidthRecord record;
  record.target = Target();
  record.mix = mix;
  record.chunk_bytes = 8 * config_.chunk_size;
  record.main_cpu = used_cpus_[0];
  record.worker_cpus.assign(used_cpus_.begin() + 1, used_cpus_.end());
  record.worker_cpus_text = used_cpus_str_;
  record.worker_nodes_text = used_numas_str_;
  record.region_bytes = mem_size_;
  record.region_given = region_given_;
  record.placement = placement_;
  return record;
}

}  // namespace mivo
