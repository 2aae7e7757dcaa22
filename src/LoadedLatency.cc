// Loaded latency: processor choice, buffer sizing, the delay search with its
// bandwidth bisection and latency refinement, one sample, and the report.
#include "LoadedLatency.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iomanip>
#include <iostream>

#include "FirstTouch.h"
#include "LoadProcessors.h"
#include "LoadSizing.h"
#include "ChasePattern.h"
#include "DelaySearch.h"
#include "RecordText.h"
#include "common.h"
#include "msr_control.h"

namespace mivo {
namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1073741824;
constexpr int64_t kHugePage = 2097152;
constexpr int64_t kDefaultLatMemSize = 2 * kGiB;
constexpr int64_t kDefaultBwMemSize = 100 * kMiB;

bool by_delay(const LoadedLatency::Result& a, const LoadedLatency::Result& b) {
  return a.delay < b.delay;
}

}  // namespace

LoadedLatency::LoadedLatency(Configurator config, Reporter* sink)
    : Bench(config, sink),
      chk(false),
      n_thread_(0),
      lat_cpu_{false, -1, -1, -1},
      lat_mem_size_(kDefaultLatMemSize),
      bw_mem_size_(0),
      total_bw_(0.0),
      max_bw_(0.0),
      lat_verbose_(-1) {}

void LoadedLatency::Run() {
  std::cout << "Measure Memory Loaded Latency\n";
  if (!config_.do_partial) std::cout << "Using Full Instruction\n";
  lat_verbose_ = -1;
  find_offset(config_.cpu_info_);
  for (id_ = 0; id_ < static_cast<uint32_t>(config_.cnt_mem); ++id_) RunTarget();
}

void LoadedLatency::RunTarget() {
  results_.clear();
  measured_.clear();
  windows_ = WindowTally(kWindowRepeats);
  used_cpus_.clear();
  placement_.reset();
  max_bw_ = 0.0;
  lat_mem_size_ = kDefaultLatMemSize;
  free_space_ = GetFreeMemSize();
  bw_mem_size_ = config_.mem_size;
  if (sink_ != nullptr)
    sink_->TargetBegins({static_cast<int32_t>(id_), MeasurementKind::kLoadedLatency});

  lat_cpu_ = LatencyProcessor();
  std::cout << "latency thread cpu-numa_id: " << lat_cpu_.numa_id << std::endl
            << "latency thread cpu_id : " << lat_cpu_.cpu_id << std::endl;
  ChooseProcessors();
  watch_ = std::make_unique<DisturbanceWatch>(MeasuredCpus(), watch_sources_);
  if (config_.do_spin) spinners_ = std::make_unique<Spinners>(SpinnerProcessors());
  set_cpu_affinity(used_cpus_[0]);
  WriteMemoryTarget(std::cout, Target());

  SizeBuffers();
  if (sink_ != nullptr) sink_->LoadedLatencySetUp(MakeRecord());
  if (bw_mem_size_ > 0)
    WarnOfLoadCache("Memory #" + std::to_string(TargetIndex()) + " loaded latency",
                    TrafficMix::Of(config_), bw_mem_size_,
                    std::vector<int32_t>(used_cpus_.begin() + 1, used_cpus_.end()));
  const std::string coarse = LayoutProblem(BufferBytes());
  if (!coarse.empty()) Refuse(coarse);
  const std::string shortage = PoolShortage(BufferBytes());
  if (!shortage.empty()) Refuse(shortage);
  AllocateBuffers();
  std::vector<PlacedBuffer> buffers;
  const std::vector<int64_t> bytes = BufferBytes();
  for (size_t i = 0; i < bytes.size(); ++i) buffers.push_back({mem_pool_[i], bytes[i]});
  placement_ = ReportPlacement(buffers);

  Search();
  PrintResult();
  bool warning = false;
  const std::string note =
      windows_.Note("Memory #" + std::to_string(id_) + " loaded latency", "windows", &warning);
  if (warning)
    warn(std::cerr, note);
  else if (!note.empty())
    std::cerr << MIVO_INFO << note;

  spinners_.reset();
  used_cpus_.clear();
  ReleaseBuffers();
}

cpu_ctx LoadedLatency::LatencyProcessor() {
  return config_.lat_cpu_ctx.cpu_id != -1 ? config_.lat_cpu_ctx : GetCPUNode();
}

// Processors that may carry the main thread and the load workers.
std::vector<cpu_ctx> LoadedLatency::Candidates() {
  if (!config_.load_cpu_ctxs.empty()) return config_.load_cpu_ctxs;
  if (config_.bw_mode != 0) return LoadedLatencyCandidates(config_, lat_cpu_, LocalNode());
  // Load workers on every node leave no node idle worth keeping awake.
  config_.do_spin = false;
  return LoadedLatencyCandidates(config_, lat_cpu_, -1);
}

// The processor node of the local mode: the bound one, else the memory target's
// own, probed first when it is not known yet.
int32_t LoadedLatency::LocalNode() {
  if (config_.bind_cpu_node != -1) return config_.bind_cpu_node;
  if (config_.cpu_nodes[id_] == -1) GetCPUNode();
  const int32_t node = config_.cpu_nodes[id_];
  if (node < 0 || node >= static_cast<int32_t>(config_.cpu_lists.size()))
    fail("No processor node found for memory #" + std::to_string(id_) + ".");
  return node;
}

void LoadedLatency::ChooseProcessors() {
  std::vector<cpu_ctx> cpus = Candidates();
  if (cpus.empty()) fail("No processor is left for the load threads besides the latency processor.");
  const LoadProcessors chosen = ChooseLoadProcessors(
      std::move(cpus), config_.n_thread,
      "                Note that one cpu core will be used to measure latency\n");
  std::cerr.flush();
  n_thread_ = static_cast<uint32_t>(chosen.cpus.size());
  used_cpus_ = chosen.cpus;
  load_numas_ = chosen.load_nodes;
  used_cpus_str_ = chosen.cpus_text;
  used_numas_str_ = chosen.nodes_text;
  std::cout << "BW threads cpu-numa_id: " << used_numas_str_ << std::endl
            << "BW threads cpu_id: " << used_cpus_str_ << std::endl
            << "main thread cpu_id: " << used_cpus_[0] << std::endl;
  if (n_thread_ == 1 && !config_.without_load_told)
    warn(std::cerr, "No processor is left for load threads; latency is measured without load.\n");
}

// The first processor of a node that has no job in the sample and is not a
// sibling of the latency processor; -1 when the node has none.
int32_t LoadedLatency::IdleProcessor(const std::vector<cpu_ctx>& cpus) const {
  for (const cpu_ctx& cpu : cpus) {
    const bool latency_core = cpu.numa_id == lat_cpu_.numa_id && cpu.core_id == lat_cpu_.core_id;
    const bool in_use =
        std::find(used_cpus_.begin(), used_cpus_.end(), cpu.cpu_id) != used_cpus_.end();
    if (!latency_core && !in_use) return cpu.cpu_id;
  }
  return -1;
}

// Idle nodes below the highest load-worker node get one spinner each, never on
// a processor that already has a job in the sample.
std::vector<int32_t> LoadedLatency::SpinnerProcessors() const {
  std::vector<int32_t> spinners;
  size_t cursor = 0;
  for (size_t node = 0; node < config_.cpu_lists.size(); ++node) {
    const std::vector<cpu_ctx>& cpus = config_.cpu_lists[node];
    if (cpus.empty()) continue;
    if (cursor < load_numas_.size() && static_cast<int>(node) == load_numas_[cursor]) {
      if (++cursor == load_numas_.size()) break;
      continue;
    }
    const int32_t cpu = IdleProcessor(cpus);
    if (cpu != -1) spinners.push_back(cpu);
  }
  return spinners;
}

void LoadedLatency::SizeBuffers() {
  const int64_t workers = n_thread_ - 1;
  const LoadedSizes sizes = LoadedLatencySizes(bw_mem_size_, free_space_, n_thread_, FollowsSystem());
  if (sizes.too_large) WarnRegionsTooLarge(std::cout);
  if (sizes.auto_sized) {
    AnnounceAutoSize(std::cout);
    std::cout.flush();
  }
  lat_mem_size_ = sizes.latency_bytes;
  bw_mem_size_ = sizes.region_bytes;
  if (workers == 0) return;
  // A region too small for one load cycle is refused before any thread starts.
  const std::string overflow = RegionOverflow(bw_mem_size_, workers);
  if (!overflow.empty()) Refuse(overflow);
  const std::string problem = LoadWorker::RegionProblem(TrafficMix::Of(config_), bw_mem_size_);
  if (!problem.empty()) Refuse(problem);
}

// Ends the run with a message; the spinners must not outlive the decision.
void LoadedLatency::Refuse(const std::string& message) {
  spinners_.reset();
  fail(message);
}

std::vector<int64_t> LoadedLatency::BufferBytes() const {
  std::vector<int64_t> bytes(n_thread_, 2 * bw_mem_size_);
  if (!bytes.empty()) bytes[0] = lat_mem_size_;
  return bytes;
}

// Every buffer is mapped here, so a mapping failure ends the run on the main
// thread; each load buffer is first touched on its worker's processor.
void LoadedLatency::AllocateBuffers() {
  mem_pool_.assign(n_thread_, nullptr);
  AllocMem(mem_pool_[0], lat_mem_size_, 0);
  std::vector<TouchedBuffer> touched;
  int64_t offset = lat_mem_size_;
  for (uint32_t i = 1; i < n_thread_; ++i) {
    MapMem(mem_pool_[i], 2 * bw_mem_size_, offset);
    touched.push_back({mem_pool_[i], 2 * bw_mem_size_, used_cpus_[i]});
    offset += 2 * bw_mem_size_;
  }
  FirstTouch(touched);
}

void LoadedLatency::ReleaseBuffers() {
  if (mem_pool_.empty()) return;
  ReleaseMem(mem_pool_[0], lat_mem_size_);
  mem_pool_[0] = nullptr;
  for (uint32_t i = 1; i < n_thread_ && i < mem_pool_.size(); ++i) {
    ReleaseMem(mem_pool_[i], 2 * bw_mem_size_);
    mem_pool_[i] = nullptr;
  }
}

void LoadedLatency::Search() {
  if (config_.bw_delay != -1) {
    Measure(config_.bw_delay);
  } else if (!config_.loaded_delays.empty() && n_thread_ > 1) {
    // A curve of known length: no refinement adds points its time did not allow for.
    for (uint32_t delay : config_.loaded_delays) Measure(delay);
    return;
  } else if (n_thread_ <= 1) {
    // Without load workers the delay throttles nothing; a search would only chase noise.
    Measure(0);
  } else {
    SearchDelays();
  }
  RefineLatency();
}

// The shared search, measuring each delay it visits.
void LoadedLatency::SearchDelays() {
  mivo::SearchDelays([this](uint32_t delay) { return Measure(delay).bw_avg; });
}

// Fills gaps where latency falls to less than half between neighbouring delays.
void LoadedLatency::RefineLatency() {
  std::stable_sort(results_.begin(), results_.end(), by_delay);
  chk = false;
  // Samples taken here are appended behind the first n and not visited.
  const size_t n = results_.size();
  for (size_t i = 1; i < n; ++i) {
    const Result before = results_[i - 1];
    const Result after = results_[i];
    if (after.lat_avg / before.lat_avg < kTargetLatRatio)
      RecursiveLat(static_cast<uint32_t>(before.delay), static_cast<uint32_t>(after.delay),
                   before.lat_avg * kExitMinRange, before.lat_avg * kExitMaxRange);
  }
}

void LoadedLatency::RecursiveLat(uint32_t left, uint32_t right, double min_target,
                                 double max_target) {
  if (right - left < kDelaySteps[0]) return;
  const uint32_t mid = (left + right) / 2;
  const Result ret = Measure(mid);
  if (min_target <= ret.lat_avg && ret.lat_avg <= max_target) {
    chk = true;
    RecursiveLat(left, mid, ret.lat_avg * kExitMinRange, ret.lat_avg * kExitMaxRange);
  } else if (chk) {
    return;
  } else if (ret.lat_avg < min_target) {
    RecursiveLat(left, mid, min_target, max_target);
  } else {
    RecursiveLat(mid, right, min_target, max_target);
  }
}

LoadedLatency::Result LoadedLatency::Measure(uint32_t delay) {
  // The latency thread of the previous sample is joined: nobody waits at the gate.
  lat_gate_.Reset();
  total_bw_ = 0.0;
  lat_worker_ = std::make_unique<LatWorker>(config_);
  ChaseSettings chase = ChaseSettings::Of(config_, Target());
  chase.buffer_bytes = lat_mem_size_;
  lat_worker_->SetChase(chase);
  lat_worker_->SetMem(mem_pool_[0]);
  if (watch_ != nullptr) lat_worker_->SetWatch(watch_.get(), 0);
  std::unique_ptr<LoadGroup> load =
      MakeLoadGroup(TrafficMix::Of(config_).WithDelay(static_cast<int32_t>(delay)));
  load->Launch();
  PrepareLatencyWorker();
  if (sink_ != nullptr)
    sink_->MeasurementBegins(
        "Memory #" + std::to_string(id_) + " loaded latency, delay " + std::to_string(delay),
        static_cast<int32_t>(measured_.size()) + 1, 0);
  lat_thread_ =
      std::make_unique<std::thread>(StartThread(&LatWorker::Burst, lat_worker_.get(), std::ref(lat_gate_)));
  set_thread_affinity(lat_thread_.get(), lat_cpu_.cpu_id);
  std::unique_ptr<DisturbanceScanner> scanner;
  if (watch_ != nullptr) scanner = std::make_unique<DisturbanceScanner>(*watch_, MeasuredCpus());
  load->Open();
  std::this_thread::sleep_for(warm_up_);
  MeasureWindow(*load);
  scanner.reset();

  const lat_result& lat = lat_worker_->result_;
  total_bw_ = WindowBandwidth(*load, lat.avg);
  load->Stop();
  const Result sample{static_cast<double>(delay),
                      total_bw_,
                      lat.avg,
                      lat.median,
                      lat.qos99,
                      lat.qos999,
                      lat.overhead};
  Record(sample);
  load.reset();
  DestroyWorkers();
  if (!rollback_msr()) warn(std::cerr, "Failed to rollback msr.\n");
  return sample;
}

// The latency probe under the running load. A window in which the probe or a
// load worker waited to run is taken again with a fresh probe thread over a
// fresh chain, at most kWindowRepeats times per sample: a waiting worker
// moved less data and so loaded the probe less, and a waiting probe read high.
void LoadedLatency::MeasureWindow(LoadGroup& load) {
  WindowTally tally(kWindowRepeats);
  WindowWatch watch(window_sources_);
  const std::vector<pid_t> tids = load.Tids();
  const std::function<ThreadTimes(pid_t)> read = window_sources_.read;
  lat_worker_->read_own_times = [read] { return read(CurrentThreadId()); };
  while (true) {
    load.MarkWindow();
    watch.Begin(tids);
    for (size_t i = 0; i < tids.size() && watch_ != nullptr; ++i) watch_->Begin(tids[i], 1 + i);
    ReleaseLatencyWorker();
    lat_thread_->join();
    for (size_t i = 0; i < tids.size() && watch_ != nullptr; ++i) watch_->End(tids[i], 1 + i);
    const WindowFigures window = watch.End({lat_worker_->own_wait_ns_});
    const bool dropped = tally.Drop(WindowDisturbed(window));
    // A window taken again leaves nothing in the disturbance either.
    if (watch_ != nullptr) dropped ? watch_->Drop() : static_cast<void>(watch_->Keep());
    if (!dropped) break;
    lat_gate_.Reset();
    lat_worker_->InitParameter(lat_pattern_, id_, lat_verbose_, true);
    lat_thread_ = std::make_unique<std::thread>(
        StartThread(&LatWorker::Burst, lat_worker_.get(), std::ref(lat_gate_)));
    set_thread_affinity(lat_thread_.get(), lat_cpu_.cpu_id);
  }
  windows_.Absorb(tally);
}

// The latency thread's processor and the load workers'.
std::vector<int32_t> LoadedLatency::MeasuredCpus() const {
  std::vector<int32_t> cpus;
  if (!used_cpus_.empty()) cpus.assign(used_cpus_.begin() + 1, used_cpus_.end());
  cpus.push_back(lat_cpu_.cpu_id);
  return cpus;
}

std::unique_ptr<LoadGroup> LoadedLatency::MakeLoadGroup(const TrafficMix& mix) const {
  const size_t n_load = n_thread_ > 0 ? n_thread_ - 1 : 0;
  std::vector<int32_t> cpus(used_cpus_.begin() + 1, used_cpus_.begin() + 1 + n_load);
  std::vector<void*> regions(mem_pool_.begin() + 1, mem_pool_.begin() + 1 + n_load);
  return std::make_unique<LoadGroup>(config_, mix, cpus, regions, bw_mem_size_, false);
}

// Sequential chains need the prefetchers off; without that a random chain
// with at least 256-byte slots keeps them from guessing the next line.
void LoadedLatency::PrepareLatencyWorker() {
  ChaseSettings chase = lat_worker_->chase();
  lat_pattern_ = ChooseChasePattern(lat_cpu_.cpu_id, chase.stride);
  lat_worker_->SetChase(chase);
  lat_worker_->InitParameter(lat_pattern_, id_, lat_verbose_, true);
}

// An open gate also starts a latency thread that reaches it only after the warm-up.
void LoadedLatency::ReleaseLatencyWorker() { lat_gate_.Open(); }

double LoadedLatency::WindowBandwidth(LoadGroup& load, double lat_avg) {
  return load.AddRates(lat_avg > 0.0 ? 64e9 / lat_avg : 0.0, false) * 1e-6;
}

void LoadedLatency::DestroyWorkers() {
  lat_thread_.reset();
  lat_worker_.reset();
}

void LoadedLatency::Record(const Result& sample) {
  results_.push_back(sample);
  measured_.push_back(sample);
  total_bw_ = sample.bw_avg;
  max_bw_ = std::max(max_bw_, total_bw_);
  const LoadedLatencyRecord record = MakeRecord();
  if (sink_ != nullptr) sink_->LoadedLatencyPoint(record, sample);
}

void LoadedLatency::PrintResult() {
  std::stable_sort(results_.begin(), results_.end(), by_delay);
  LoadedLatencyRecord record = MakeRecord();
  if (watch_ != nullptr) record.disturbance = watch_->Figures();
  if (sink_ != nullptr) sink_->Done(record);
}

LoadedLatencyRecord LoadedLatency::MakeRecord() const {
  LoadedLatencyRecord record;
  record.target = Target();
  record.pattern = lat_pattern_;
  record.latency_cpu = lat_cpu_.cpu_id;
  record.latency_node = lat_cpu_.numa_id;
  record.main_cpu = used_cpus_.empty() ? -1 : used_cpus_[0];
  if (!used_cpus_.empty()) record.load_cpus.assign(used_cpus_.begin() + 1, used_cpus_.end());
  record.load_cpus_text = used_cpus_str_;
  record.load_nodes_text = used_numas_str_;
  record.n_load_workers = static_cast<int32_t>(n_thread_) - 1;
  record.mix = TrafficMix::Of(config_);
  record.chunk_bytes = config_.chunk_size * 8;
  record.stride_bytes = config_.stride;
  record.latency_buffer_bytes = lat_mem_size_;
  record.load_region_bytes = bw_mem_size_;
  record.max_bandwidth_mbps = max_bw_;
  record.points = measured_;
  record.windows_dropped = windows_.dropped();
  record.windows_repeated = windows_.repeated();
  record.curve = results_;
  record.placement = placement_;
  return record;
}

}  // namespace mivo
