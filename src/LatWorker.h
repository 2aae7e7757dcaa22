// Latency worker: a chain's set-up, the simple, delayed and burst runs that
// time it with the time-stamp counter, and the record of each.
#ifndef MIVO_LATWORKER_H_
#define MIVO_LATWORKER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ChaseSettings.h"
#include "Configurator.h"
#include "DisturbanceWatch.h"
#include "LatencyHistogram.h"
#include "Result.h"
#include "StartGate.h"
#include "ThreadTimes.h"
#include "common.h"

namespace mivo {

// Aligned to 1024 bytes wherever it lives: no line of a worker's state is
// shared with an object another thread writes.
class alignas(1024) LatWorker {
 public:
  explicit LatWorker(Configurator config);
  virtual ~LatWorker();

  void SetMem(void* mem);
  // The chain this worker builds and times; until set, what its configuration
  // names for memory #0. Restarts the pass count.
  void SetChase(const ChaseSettings& chase);
  const ChaseSettings& chase() const { return chase_; }
  // Empty when a buffer of mem_size bytes holds a chain at this stride;
  // otherwise the reason it does not. InitParameter ends the process with it.
  static std::string ChainProblem(int64_t mem_size, int32_t stride);
  void InitParameter(access_type_t access_type, int32_t id, int32_t verbose, bool is_loaded_lat);
  // For a chain laid by the caller (a sweep's cycle): `warm_hops` untimed
  // hops first, then `untimed_hops` for the average and `passes` laps of
  // `warm_hops` timed hops for the histogram; prints nothing. Each timed hop
  // is paired with an empty one, whose typical length is the shift; in a
  // burst run `gap_hops` untimed hops go before each timed one, in a delayed
  // run the wait, outside both timed intervals.
  void InitLaidChain(uint64_t warm_hops, uint64_t untimed_hops, uint32_t passes,
                     uint64_t gap_hops = 0);
  void Simple();
  // Each prints its start line, waits at `gate`, then measures.
  void Delayed(StartGate& gate);
  void Burst(StartGate& gate);
  void Summary();
  // Receives the record of every measurement; without one nothing is reported.
  void SetSink(class Reporter* sink) { sink_ = sink; }
  // Where the buffer lies, carried into every record.
  void SetPlacement(std::optional<PlacementRecord> placement) { placement_ = std::move(placement); }
  // Where the chase marks its measuring window (under `slot`, see
  // DisturbanceWatch::Begin) and its gaps, and the records take their
  // disturbance from; without one the records carry none.
  void SetWatch(DisturbanceWatch* watch, int64_t slot = -1) {
    watch_ = watch;
    watch_slot_ = slot;
  }

  // The last entries of the two histograms.
  static constexpr uint64_t kOverflowBucket = kLatencyOverflowBucket;
  static constexpr uint64_t kPairOverflow = kPairOverflowBucket;

  lat_result result_;
  Configurator config_;
  void* mem_;
  int32_t verbose_;
  std::string info_str_;
  bool delayed_ = false;  // the chase that ran last: delayed, else burst
  uint32_t iter_;
  std::vector<int64_t> lat_bucket_;
  // Empty counter pairs, timed beside the hops of a laid chain; empty otherwise.
  std::vector<int64_t> pair_bucket_;
  uint64_t gap_hops_ = 0;
  double normal_avg_;
  uint32_t id_;
  access_type_t access_type_;
  static constexpr uint32_t kDelayIter = 100000;
  static constexpr uint32_t kSimpleIter = 10000000;
  static constexpr uint32_t kNoneQoSEntry = 20000000;
  static constexpr double kMinimumEntry = 30000000.0;
  // --interleave-sweep times eleven layouts and takes fewer hops of each.
  static constexpr double kSweepMinimumEntry = 3000000.0;
  int32_t real_delay_;
  // Calibrated length of one delayed wait in ns; 0 outside a delayed run,
  // where the percentile shift uses every timed sample.
  double wait_ns_ = 0;
  // The calibrated part of a delayed wait's cycle outside its own clock
  // reads, which the untimed phase takes off each hop; 0 outside a delayed run.
  double gap_ns_ = 0;
  uint64_t entry_;
  uint64_t none_qos_entry_;
  // The clock of the burst blocks (ns); tests hand in one of their own.
  std::function<int64_t()> now_ns;
  // Set, a burst run reads its own scheduler figures after the gate and at
  // its end, and keeps its run-queue wait in between (-1 when unknown): the
  // thread is gone before its caller could read them.
  std::function<ThreadTimes()> read_own_times;
  int64_t own_wait_ns_ = -1;

 private:
  // Empties the histogram and the figures of the previous measurement.
  void ResetFigures();
  void Consume(uint64_t* addr);
  void Debug(const std::string& line);
  LatencyRecord MakeRecord(const LatencySummary& figures) const;

  ChaseSettings chase_;
  class Reporter* sink_ = nullptr;
  std::optional<PlacementRecord> placement_;
  DisturbanceWatch* watch_ = nullptr;
  int64_t watch_slot_ = -1;
};

}  // namespace mivo

#endif  // MIVO_LATWORKER_H_
