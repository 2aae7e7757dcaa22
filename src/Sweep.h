// Latency against working-set size (--sweep): on each memory target, a
// random cycle over every slot of each working set, timed per hop.
#ifndef MIVO_SWEEP_H_
#define MIVO_SWEEP_H_

#include <cstdint>
#include <vector>

#include "Bench.h"
#include "LatWorker.h"

namespace mivo {

// The hops of one working set, in time rather than in number: the untimed
// hops that give the average take about 0.1 s and the timed samples about
// 0.15 s at the previous (smaller) set's latency. Either count stays between
// bounds: at most 4 Mi untimed hops (at 1 ns they still outweigh the two
// clock reads around them a thousandfold) and 1 Mi timed samples; at least
// 256 Ki of each, which leave some 250 samples beyond the 99.9th percentile.
// A burst sample is one timed hop, its empty counter pair and `gap` untimed
// hops before it, enough that the walk keeps at least two thirds of its
// untimed pace (the counter reads of a sample take about 100 ns here);
// a memory-resident walk needs none.
// A point in memory then costs about half a second, and the 73 points of a
// default 1 GiB sweep take about 45 s, chain laying included. A
// delayed hop also waits, so a delayed point takes a thirty-second of each,
// and its waits pace the walk without gaps.
struct SweepHops {
  uint64_t warm = 0;     ///< untimed hops before anything is counted; also a timed pass
  uint64_t untimed = 0;  ///< for the average
  uint32_t passes = 0;   ///< timed passes of `warm` samples
  uint64_t gap = 0;      ///< untimed hops before each timed one
  // `previous_ns`: the average of the set before, 0 for the first.
  static SweepHops For(int64_t slots, bool delayed, double previous_ns = 0);
};

class Sweep : public Bench {
 public:
  explicit Sweep(Configurator config, Reporter* sink = nullptr,
                 std::vector<MemoryTarget> targets = {});
  void Run() override;

  // The largest working set: TO of --sweep or -m (`sweep_to`, 0: none),
  // else from `caches`, capped by the usable space.
  static int64_t LargestBytes(int64_t sweep_to, const std::vector<CacheLevel>& caches,
                              int64_t usable);
  // What a turn on target `index` takes: the measuring processor (probed
  // where no option names it), its data caches and the largest working set.
  // Tests read the choice without measuring.
  struct TurnChoice {
    cpu_ctx cpu;
    std::vector<CacheLevel> caches;
    int64_t largest = 0;
  };
  TurnChoice ChoiceOf(uint32_t index);

 private:
  void RunTurn();
  // LargestBytes of this turn, with a warning where the free space cuts it.
  int64_t LargestSet(const std::vector<CacheLevel>& caches) const;
  SweepRecord MeasureSets(void* mem, const std::vector<int64_t>& sizes, const cpu_ctx& cpu,
                          bool delayed, int32_t mode, int32_t modes);
  SweepPoint MeasureSet(LatWorker& worker, void* mem, int64_t bytes, const cpu_ctx& cpu,
                        bool delayed, double previous_ns);
  static void NameLevels(SweepRecord& record, const std::vector<CacheLevel>& caches);

  double counter_step_ns_ = 0;
};

}  // namespace mivo

#endif  // MIVO_SWEEP_H_
