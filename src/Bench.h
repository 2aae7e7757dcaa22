// Common base of the benchmarks: buffer sizing, mapping, spinners and the
// choice of the processor that measures a memory target.
#ifndef MIVO_BENCH_H_
#define MIVO_BENCH_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Configurator.h"
#include "DisturbanceWatch.h"
#include "Placement.h"
#include "Reporter.h"
#include "TrafficMix.h"

namespace mivo {

class LatWorker;

class Bench {
 public:
  // `sink` receives every record, set-up blocks included; the chain main built.
  // `targets`: the run's memory targets; empty takes them from `config`.
  explicit Bench(Configurator config, Reporter* sink = nullptr,
                 std::vector<MemoryTarget> targets = {});
  ~Bench();
  virtual void Run() = 0;
  // The clocks and files the disturbance watches read; tests script them.
  void SetWatchSources(DisturbanceWatch::Sources sources) { watch_sources_ = std::move(sources); }

 protected:
  friend class Spinners;
  // The memory target id_ measures, and how many the run has.
  MemoryTarget Target() const;
  uint32_t TargetCount() const;
  // "Memory #<n>" of target id_: its index in the run, which a run given only
  // that target keeps.
  int32_t TargetIndex() const { return Target().index; }
  // Buffers of target id_ left to the kernel's placement instead of bound to its node.
  bool FollowsSystem() const;
  int64_t GetFreeMemSize();

 public:
  // The bytes the buffers of `target` may take, as the engines size them:
  // 80 % of a bound node's free memory, 4 GiB where the kernel places them.
  static int64_t FreeBytesOf(const Configurator& config, const MemoryTarget& target);
  // The local-node probe's buffer out of `free_space`: all of it, at most 2 GiB.
  static int64_t ProbeBytesFor(int64_t free_space);
  // The probe's random chain takes a slot this many bytes long.
  static constexpr int32_t kProbeStride = 1024;

 protected:
  // Buffers of the target id_, node memory with the pages of --page-size.
  void AllocMem(void*& mem, int64_t mem_size, int64_t offset);
  void ReleaseMem(void*& mem, int64_t mem_size);
  // The same with node memory of the given page size.
  void AllocMem(void*& mem, int64_t mem_size, int64_t offset, PageSize page);
  // Maps without the first touch, which the caller does on the right processor.
  void MapMem(void*& mem, int64_t mem_size, int64_t offset);
  void MapMem(void*& mem, int64_t mem_size, int64_t offset, PageSize page);
  void ReleaseMem(void*& mem, int64_t mem_size, PageSize page);
  // Why the hugetlb pool of target id_ cannot hold these buffers; empty when
  // it can or --page-size asks for no hugetlb pages.
  std::string PoolShortage(const std::vector<int64_t>& buffer_bytes) const;
  // Why --interleave cannot keep its weights in these buffers of target id_
  // with the pages of --page-size; empty when it can or nothing is interleaved.
  std::string LayoutProblem(const std::vector<int64_t>& buffer_bytes) const;
  // Where the touched buffers of target id_ lie: warned about when off the
  // bound node, printed with --placement; nullopt for physical ranges.
  std::optional<PlacementRecord> ReportPlacement(const std::vector<PlacedBuffer>& buffers);
  // --interleave: each listed node's share of the buffers, printed, with a
  // warning for a share off its weight.
  void ReportInterleave(const std::vector<PlacedBuffer>& buffers, PlacementRecord* record);
  static int64_t InterleavedFreeBytes(const std::vector<InterleaveWeight>& weights);
  static void Spin();
  // Warns when `buffer_bytes` is below four times the last-level caches that
  // `cpus` share, or the more that --cache-groups says they reach; silent
  // where sysfs describes no cache.
  void WarnOfCache(const std::string& what, int64_t buffer_bytes,
                   const std::vector<int32_t>& cpus) const;
  // Load workers on `cpus`, each with regions of `region_bytes` per half for
  // `mix`: warns when all their buffers together stay below four times their
  // caches (WarnOfCache), else when each worker's own stays below four times
  // the largest last-level cache among them.
  void WarnOfLoadCache(const std::string& what, const TrafficMix& mix, int64_t region_bytes,
                       const std::vector<int32_t>& cpus) const;
  cpu_ctx GetCPUNode();
  // The processor node with the lowest random-chase latency to target id_;
  // -1 when no node has processors or every probe took 100000 ns or more.
  int32_t ProbeLocalNode();
  // The probe's buffer: the free space, at most 2 GiB.
  int64_t ProbeBytes() const;
  // The average latency in ns of one probe of `worker` run on processor
  // cpu_id; virtual so tests can give the nodes latencies of their choosing.
  virtual double ProbeLatency(LatWorker& worker, int32_t cpu_id);

  Configurator config_;
  std::vector<MemoryTarget> targets_;
  uint32_t id_;
  int64_t free_space_;
  Reporter* sink_;
  // The kernel queries of ReportPlacement; tests feed placements of their own.
  PlacementProbe placement_probe_ = PlacementProbe::Real();
  DisturbanceWatch::Sources watch_sources_ = DisturbanceWatch::Sources::System();
  static constexpr double kFreeMemRatio = 0.8;

  static std::atomic<bool> spin_flag_;
};

}  // namespace mivo

#endif  // MIVO_BENCH_H_
