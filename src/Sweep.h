// Latency against working-set size (--sweep): on each memory target, a
// random cycle over every slot of each working set, timed per hop.
#ifndef MIVO_SWEEP_H_
#define MIVO_SWEEP_H_

#include <cstdint>
#include <vector>

#include "Bench.h"
#include "LatWorker.h"

namespace mivo {

// The hops of one working set. Untimed hops give the average and must
// outweigh the two clock reads around them at the smallest sets (4 Mi hops
// of about 1 ns against tens of ns); timed hops fill the histogram, and 1 Mi
// of them leave about a thousand beyond the 99.9th percentile. Both stay
// fixed as the set grows, so a point costs some 6 Mi hops: about a second
// where each hop goes to memory, and the 73 points of a default 1 GiB sweep
// take well under a minute, chain laying included. A delayed hop also waits,
// so a delayed point takes a thirty-second of each.
struct SweepHops {
  uint64_t warm = 0;     ///< untimed hops before anything is counted; also a timed pass
  uint64_t untimed = 0;  ///< for the average
  uint32_t passes = 0;   ///< timed passes of `warm` hops
  static SweepHops For(int64_t slots, bool delayed);
};

class Sweep : public Bench {
 public:
  explicit Sweep(Configurator config, Reporter* sink = nullptr,
                 std::vector<MemoryTarget> targets = {});
  void Run() override;

 private:
  void RunTurn();
  // The largest working set: TO of --sweep or -m, else from the caches, capped by free space.
  int64_t LargestSet(int32_t cpu) const;
  SweepRecord MeasureSets(void* mem, const std::vector<int64_t>& sizes, const cpu_ctx& cpu,
                          bool delayed, int32_t mode, int32_t modes);
  SweepPoint MeasureSet(LatWorker& worker, void* mem, int64_t bytes, const cpu_ctx& cpu,
                        bool delayed);
  static void NameLevels(SweepRecord& record, const std::vector<CacheLevel>& caches);
};

}  // namespace mivo

#endif  // MIVO_SWEEP_H_
