// Bandwidth against working-set size (--sweep with -B or -T): for each size,
// every load worker streams through a set of that size of its own, all at
// once, with the mix and width of the bandwidth benchmark; one curve per
// count of load cores.
#ifndef MIVO_BANDWIDTHSWEEP_H_
#define MIVO_BANDWIDTHSWEEP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bandwidth.h"
#include "CacheInfo.h"
#include "Result.h"

namespace mivo {

// How long a point measures: untimed passes for kWarmNs (one at least), then
// timed ones for kPointNs and kMinPasses passes, whichever takes longer. A
// point in the caches is then time-bound at about a quarter second; one of
// 256 MiB sets in memory with every core loading stays about the same,
// since four passes there take about as long. The 65 sizes of a default
// sweep then take about 15 s per curve.
struct SweepPointTime {
  static constexpr int64_t kWarmNs = 20000000;
  static constexpr int64_t kPointNs = 200000000;
  static constexpr uint64_t kMinPasses = 4;
};

class BandwidthSweep : public Bandwidth {
 public:
  explicit BandwidthSweep(Configurator config, Reporter* sink = nullptr,
                          std::vector<MemoryTarget> targets = {});
  void Run() override;

  // The load-core counts of the curves: one and `most` (one curve where they
  // agree); with --scaling the counts the scaling measurement takes.
  static std::vector<int32_t> CurveCounts(int32_t most, const Configurator& config);
  // The largest working set per worker: TO of --sweep, else -m, else from
  // `caches`; at most each of `workers` workers' share of `free_space`.
  static int64_t LargestSet(const Configurator& config, const std::vector<CacheLevel>& caches,
                            int64_t free_space, int32_t workers);
  // The working sets of a target's curves, each worker's own: from FROM of
  // --sweep up to LargestSet of the first worker's caches, in steps of the
  // mix's load cycle (one byte where the mix has none).
  struct SetSizes {
    int64_t largest = 0;
    std::vector<int64_t> sizes;
  };
  static SetSizes SizesOf(const Configurator& config, int32_t first_worker, int64_t free_space,
                          int32_t workers);
  // The levels per worker: a cache that k of the workers share holds 1/k of
  // itself for each (the smallest share over its instances). `caches_of`
  // gives the caches of a processor, as DataCaches does.
  static std::vector<HierarchyLevel> WorkerLevels(
      const std::vector<int32_t>& worker_cpus,
      const std::function<std::vector<CacheLevel>(int32_t)>& caches_of);
  // Fills the record's levels: `levels` where sysfs gave any, else those
  // found from the steps of the curve's time per byte; and each point's level.
  static void NameLevels(BandwidthSweepRecord& record, const std::vector<HierarchyLevel>& levels);
  // The seconds a sweep of `sizes` sizes and `curves` curves is expected to take.
  static double ExpectedSeconds(size_t sizes, size_t curves);

 protected:  // not private: tests give the points figures of their choosing
  struct PointRate {
    double mbps = 0;
    bool disturbed = false;
  };
  // One point: every worker on its processor, its set at the start of its
  // buffer; the rate of all of them together.
  virtual PointRate MeasurePoint(const TrafficMix& mix, const std::vector<int32_t>& cpus,
                                 int64_t set_bytes, DisturbanceWatch& watch);

 private:
  void RunSweepTarget();
  BandwidthSweepRecord MeasureCurve(const TrafficMix& mix, const std::vector<int32_t>& cpus,
                                    const std::vector<int64_t>& sizes, int32_t curve,
                                    int32_t curves);

  std::vector<void*> sets_;  // one buffer per worker of the largest count
  int64_t set_bytes_ = 0;    // each of them
};

}  // namespace mivo

#endif  // MIVO_BANDWIDTHSWEEP_H_
