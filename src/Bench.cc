// Benchmark base: free memory per target, buffer mapping, spinners and the
// choice of the measuring processor.
#include "Bench.h"

#include <numa.h>
#include <sys/vfs.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>

#include "CacheInfo.h"
#include "CacheReach.h"
#include "LatWorker.h"
#include "LoadProcessors.h"
#include "LoadWorker.h"
#include "MemoryTargets.h"
#include "mem_control.h"

namespace mivo {

namespace {

// The cap on the probe's buffer, 2 GiB: with 8 GiB free the probe takes 2 GiB, with 1 GiB free it
// takes that 1 GiB.
constexpr int64_t kProbeMaxBytes = 2147483648LL;
// In ns, the figure a probe has to stay below for its node to be chosen at all.
constexpr double kProbeMaxLatency = 100000.0;

}  // namespace

// Static, so one flag governs the spinning threads of every benchmark object in the process;
// clearing it ends all their loops.
std::atomic<bool> Bench::spin_flag_{true};

Bench::Bench(Configurator config, Reporter* sink, std::vector<MemoryTarget> targets)
    : config_(config), targets_(std::move(targets)), id_(0), free_space_(0), sink_(sink) {}
Bench::~Bench() {}

// Without a list, the configuration as it stands now names the target.
MemoryTarget Bench::Target() const {
  if (id_ < targets_.size()) return targets_[id_];
  return MemoryTargetAt(config_, static_cast<int32_t>(id_));
}

uint32_t Bench::TargetCount() const {
  if (!targets_.empty()) return static_cast<uint32_t>(targets_.size());
  // A negative count becomes 0 before the cast; -1 would otherwise turn into 4294967295 targets.
  return static_cast<uint32_t>(std::max(config_.cnt_mem, 0));
}

// Only node memory has a node to bind to; other kinds keep the option as given.
bool Bench::FollowsSystem() const {
  const MemoryTarget target = Target();
  return target.type == SYSMEM ? target.follows_system : config_.no_mem_bind;
}

int64_t Bench::GetFreeMemSize() {
  // The warning fits the one case where the size returned is a fixed 4 GiB, not a measured one,
  // and no -m limits it.
  if (config_.mem_type == SYSMEM && Target().interleave.empty() && FollowsSystem() &&
      config_.mem_size == -1)
    warn(std::cout,
         "mem-numa_id: none. It is recommended that use -m option to set memory buffer "
         "size or use -M option to bind memory node.\n");
  return FreeBytesOf(config_, Target());
}

// The order of the cases matters: interleaving is asked first, so a target with a node list is
// sized by its weights even where it also follows the system. A bound node gives 80 % of its free
// memory, so 10 GiB free yields 8 GiB.
int64_t Bench::FreeBytesOf(const Configurator& config, const MemoryTarget& target) {
  const bool follows_system =
      target.type == SYSMEM ? target.follows_system : config.no_mem_bind;
  if (config.mem_type == SYSMEM && !target.interleave.empty())
    return InterleavedFreeBytes(target.interleave);
  if (config.mem_type == SYSMEM && follows_system) return 4294967296LL;
  if (config.mem_type == SYSMEM) {
    long long free_bytes = 0;
    numa_node_size64(target.node, &free_bytes);
    return static_cast<int64_t>(static_cast<double>(free_bytes) * kFreeMemRatio);
  }
  // A device maps no further than its end; beyond it every access faults.
  if (config.mem_type == DEVDAX) return devdax_bytes(config.mem_path);
  if (config.mem_type == PMEM) {
    struct statfs fs;
    if (statfs(config.mem_path.c_str(), &fs) != 0)
      fail("Failed to get free space on " + config.mem_path + "\n" +
           "              Check the pmem path.\n");
    // f_bavail counts the blocks open to unprivileged users, not all free ones. The product is
    // formed in double, and the ratio is applied before going back to an integer.
    double bytes = static_cast<double>(fs.f_bsize) * static_cast<double>(fs.f_bavail);
    return static_cast<int64_t>(bytes * kFreeMemRatio);
  }
  // Reached by physical ranges, for which no free size is determined here.
  return 0;
}

void Bench::AllocMem(void*& mem, int64_t mem_size, int64_t offset) {
  AllocMem(mem, mem_size, offset, config_.page_size);
}

void Bench::ReleaseMem(void*& mem, int64_t mem_size) {
  ReleaseMem(mem, mem_size, config_.page_size);
}

// The memset runs on the calling thread and writes the whole buffer, so every page is present when
// this returns. A caller that wants another processor to touch the pages first uses MapMem.
void Bench::AllocMem(void*& mem, int64_t mem_size, int64_t offset, PageSize page) {
  MapMem(mem, mem_size, offset, page);
  // The first touch also places the pages of node memory.
  memset(mem, 0, mem_size);
}

void Bench::MapMem(void*& mem, int64_t mem_size, int64_t offset) {
  MapMem(mem, mem_size, offset, config_.page_size);
}

// The page size matters to node memory alone and the offset to physical ranges alone; the other
// kinds ignore them. A negative node is passed on as 0.
void Bench::MapMem(void*& mem, int64_t mem_size, int64_t offset, PageSize page) {
  switch (config_.mem_type) {
    case SYSMEM:
      if (!Target().interleave.empty())
        mmap_interleaved(mem, mem_size, Target().interleave, page);
      else
        mmap_numa(mem, mem_size, std::max(Target().node, 0), FollowsSystem(), page);
      break;
    case DEVDAX:
      mmap_devdax(mem, mem_size, config_.mem_path);
      break;
    case PMEM:
      mmap_pmem(mem, mem_size, config_.mem_path);
      break;
    case DEVMEM:
      mmap_devmem(mem, Target().base_addr, mem_size, true, offset);
      break;
  }
}

// Size and page size have to be those the buffer was mapped with, since node memory is unmapped by
// both. A null buffer is skipped, so one that was never mapped may be passed.
void Bench::ReleaseMem(void*& mem, int64_t mem_size, PageSize page) {
  if (mem == nullptr) return;
  switch (config_.mem_type) {
    case SYSMEM:
      munmap_numa(mem, mem_size, page);
      break;
    case DEVDAX:
      munmap_devdax(mem, mem_size);
      break;
    case PMEM:
      munmap_pmem(mem, mem_size);
      break;
    case DEVMEM:
      munmap_devmem(mem, mem_size);
      break;
  }
}

std::string Bench::PoolShortage(const std::vector<int64_t>& buffer_bytes) const {
  if (config_.mem_type != SYSMEM || !IsHugetlb(config_.page_size)) return "";
  return HugePoolProblem(config_.sysfs_root, Target().node, config_.page_size,
                         HugePagesFor(buffer_bytes, config_.page_size));
}

std::string Bench::LayoutProblem(const std::vector<int64_t>& buffer_bytes) const {
  if (config_.mem_type != SYSMEM || Target().interleave.empty()) return "";
  return CoarseLayoutProblem(buffer_bytes, config_.page_size, Target().interleave);
}

std::optional<PlacementRecord> Bench::ReportPlacement(const std::vector<PlacedBuffer>& buffers) {
  PlacementRecord record;
  if (config_.mem_type == DEVDAX || config_.mem_type == PMEM) {
    record.path = config_.mem_path;
  } else if (config_.mem_type == SYSMEM) {
    // This assigns the whole record, so the interleave shares have to be filled in after it or
    // they would be overwritten.
    record =
        SamplePlacement(buffers, Target().node, PageSizeName(config_.page_size), placement_probe_);
    if (!Target().interleave.empty()) ReportInterleave(buffers, &record);
  } else {
    return std::nullopt;
  }
  const std::string warning = PlacementWarning(TargetIndex(), record);
  if (!warning.empty()) warn(std::cerr, warning);
  if (config_.show_placement) std::cout << PlacementLine(record) << "\n";
  return record;
}

// The bytes an interleaved buffer can take: as much as the node that runs
// short first allows for its share.
int64_t Bench::InterleavedFreeBytes(const std::vector<InterleaveWeight>& weights) {
  // Node i receives weight_i / weight_sum of the buffer, so its free memory allows a total of free
  // * 0.8 * weight_sum / weight_i. With weights 3 and 1 and 30 and 20 GiB free, the nodes allow 32
  // and 64 GiB; the result is 32 GiB, of which the first node holds 24.
  int64_t weight_sum = 0;
  for (const InterleaveWeight& entry : weights) weight_sum += entry.weight;
  // Below zero means no node has been looked at yet; an empty list leaves it so, and the max at
  // the end turns that into 0 bytes.
  double bytes = -1;
  for (const InterleaveWeight& entry : weights) {
    long long free_bytes = 0;
    numa_node_size64(entry.node, &free_bytes);
    const double allows = static_cast<double>(free_bytes) * kFreeMemRatio *
                          static_cast<double>(weight_sum) / entry.weight;
    if (bytes < 0 || allows < bytes) bytes = allows;
  }
  return static_cast<int64_t>(std::max(bytes, 0.0));
}

void Bench::ReportInterleave(const std::vector<PlacedBuffer>& buffers, PlacementRecord* record) {
  record->interleave =
      SampleInterleave(buffers, config_.page_size, Target().interleave, placement_probe_);
  const std::string warning = InterleaveWarning(TargetIndex(), record->interleave);
  if (!warning.empty()) warn(std::cerr, warning);
  std::cout << InterleaveLine(record->interleave) << "\n";
}

void Bench::WarnOfCache(const std::string& what, int64_t buffer_bytes,
                        const std::vector<int32_t>& cpus) const {
  const std::string text =
      ReachWarning(what, buffer_bytes, ReachOf("", cpus, config_.cache_groups));
  if (!text.empty()) warn(std::cerr, text);
}

void Bench::WarnOfLoadCache(const std::string& what, const TrafficMix& mix, int64_t region_bytes,
                            const std::vector<int32_t>& cpus) const {
  // Both halves of every worker count here: regions of 64 MiB on 4 processors make 512 MiB.
  const int64_t all = 2 * region_bytes * static_cast<int64_t>(cpus.size());
  const std::string text = ReachWarning(what, all, ReachOf("", cpus, config_.cache_groups));
  // At most one of the two warnings is given; the check per worker runs only when the total has
  // passed.
  if (!text.empty()) {
    warn(std::cerr, text);
    return;
  }
  int64_t largest = -1;
  for (int32_t cpu : cpus) largest = std::max(largest, LastLevelCache("", cpu).bytes);
  const LoadWorker::Plan plan = LoadWorker::MakePlan(mix, region_bytes);
  // A half that the plan never advances through is not counted. With 32 MiB regions, a plan that
  // advances both halves gives 64 MiB per worker, and one with w_advance 0 gives 32 MiB.
  const int32_t halves = (plan.r_advance > 0 ? 1 : 0) + (plan.w_advance > 0 ? 1 : 0);
  const std::string shared = SharedCacheWarning(what, halves * region_bytes, halves, largest);
  if (!shared.empty()) warn(std::cerr, shared);
}

// The time read is thrown away; the calls just keep the processor busy until spin_flag_ is
// cleared.
void Bench::Spin() {
  struct timespec ts;
  while (spin_flag_) clock_gettime(CLOCK_MONOTONIC, &ts);
}

// Not capped by -m: a buffer that fits in a cache would rank the nodes by
// cache latency, and one below two probe strides cannot hold a chain.
int64_t Bench::ProbeBytes() const { return ProbeBytesFor(free_space_); }

int64_t Bench::ProbeBytesFor(int64_t free_space) { return std::min(free_space, kProbeMaxBytes); }

// Runs the same random chase from the first processor of each node over one shared buffer and
// returns the index of the fastest node. free_space_ has to be set before, because the buffer is
// sized from it and it starts at 0.
int32_t Bench::ProbeLocalNode() {
  LatWorker worker(config_);
  const int64_t mem_size = ProbeBytes();
  std::cout << "\n" << std::flush;
  std::cout << MIVO_INFO << "===== Find Local CPU node =====\n";
  void* mem = nullptr;
  // Any page size ranks the nodes alike; the probe takes no hugetlb pages.
  AllocMem(mem, mem_size, 0, PageSize::kDefault);
  ChaseSettings chase = ChaseSettings::Of(config_, Target());
  chase.buffer_bytes = mem_size;
  chase.stride = kProbeStride;
  worker.SetChase(chase);
  worker.SetMem(mem);
  double min_avg_lat = kProbeMaxLatency;
  // Stays -1 when every node was skipped or no probe came in under the limit; GetCPUNode ends the
  // run on it.
  int32_t cpu_node = -1;
  for (size_t i = 0; i < config_.cpu_lists.size(); ++i) {
    if (config_.cpu_lists[i].empty()) continue;
    worker.InitParameter(RANDOM, id_, 0, false);
    const double avg = ProbeLatency(worker, config_.cpu_lists[i][0].cpu_id);
    // Strictly below: of nodes that tie, the earlier one stays chosen.
    if (avg < min_avg_lat) {
      min_avg_lat = avg;
      cpu_node = static_cast<int32_t>(i);
    }
  }
  std::cout << "\n" << std::flush;
  std::cout << MIVO_INFO << "===========   End   ===========\n\n";
  // The page size is named again because the shorter overload would unmap with that of
  // --page-size, which may differ from the mapping.
  ReleaseMem(mem, mem_size, PageSize::kDefault);
  return cpu_node;
}

double Bench::ProbeLatency(LatWorker& worker, int32_t cpu_id) {
  std::thread thread = StartThread(&LatWorker::Simple, &worker);
  set_thread_affinity(&thread, cpu_id);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The result is read only after the join, when the worker thread can no longer be writing it.
  thread.join();
  return worker.result_.avg;
}

// A target that already names its processor node is taken at its word; -1 starts the probe, whose
// answer is stored so that the target is not probed again.
cpu_ctx Bench::GetCPUNode() {
  int32_t cpu_node = Target().cpu_node;
  if (cpu_node == -1) {
    cpu_node = ProbeLocalNode();
    // Nothing to measure from: going on would index a node that does not exist.
    if (cpu_node == -1)
      fail("Failed to find a local CPU node for memory #" + std::to_string(TargetIndex()) +
           ": no node has processors, or every probe took 100000 ns or more per load.");
    // Later turns on the same target, and the load side's node choice, read it there.
    if (id_ < targets_.size()) targets_[id_].cpu_node = cpu_node;
    // The configuration is indexed by the target's number in the run, not by id_: a run given only
    // memory #3 has id_ 0 but has to write entry 3.
    const size_t index = static_cast<size_t>(TargetIndex());
    if (index < config_.cpu_nodes.size()) config_.cpu_nodes[index] = cpu_node;
  }
  // Checks named nodes as well as probed ones. The sign is tested before the cast, which would
  // make a negative node a huge index, and the list is read only once the index is known to be in
  // range.
  if (cpu_node < 0 || static_cast<size_t>(cpu_node) >= config_.cpu_lists.size() ||
      config_.cpu_lists[cpu_node].empty())
    fail("CPU node " + std::to_string(cpu_node) + " has no processor to measure memory #" +
         std::to_string(TargetIndex()) + " from.");
  return MeasuringProcessor(config_.cpu_lists, cpu_node);
}

}  // namespace mivo
