// Latency worker: pointer chasing timed with the time-stamp counter,
// statistics, histogram and log files.
#ifndef MIVO_LATWORKER_H_
#define MIVO_LATWORKER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ChaseSettings.h"
#include "Configurator.h"
#include "DisturbanceWatch.h"
#include "Result.h"
#include "StartGate.h"
#include "ThreadTimes.h"
#include "common.h"

namespace mivo {

struct lat_result {
  double avg;
  uint32_t median;
  uint32_t qos01;
  uint32_t qos1;
  uint32_t qos99;
  uint32_t qos999;
  double overhead;
  uint64_t samples;  ///< timed hops counted in the histogram
  // A laid chain's empty pairs reached the last entry of their histogram too
  // often to give the counter's share: the percentiles are not shifted.
  bool counter_share_unknown;
};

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

  // Histogram entries: one per tick below kOverflowBucket, then the overflow entry.
  static constexpr uint64_t kOverflowBucket = 1000000;
  // Last entry of the empty-pair histogram: pairs take tens of ticks, a
  // microsecond or more only when interrupted.
  static constexpr uint64_t kPairOverflow = 4095;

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
  // Untimed delayed hops per block, and calibration blocks over kDelayIter.
  static constexpr uint64_t kBlockHops = 1000;
  static constexpr uint64_t kCalibrationBlocks = 100;
  // About the shortest interruption of a processor (interrupt entry and
  // exit, a VM exit); delayed samples this far beyond the median are not loads.
  static constexpr double kInterruptNs = 1000;
  // Burst blocks start at kBurstFirstBlockHops hops and double until one
  // lasts kBurstBlockNs: short enough that a scheduler's time slice (some
  // milliseconds) leaves most blocks whole, long enough that the clock read
  // between two blocks is a small share of one.
  static constexpr uint64_t kBurstFirstBlockHops = 256;
  static constexpr uint64_t kBurstMaxBlockHops = uint64_t{1} << 20;
  static constexpr int64_t kBurstBlockNs = 50000;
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
  struct DelayCalibration {
    double wait_ns;  // one wait as the loop around it sees it
    double gap_ns;   // the part of it outside the wait's own clock reads
  };
  DelayCalibration CalibrateDelay(int64_t delay);
  uint64_t* UntimedDelayedChase(uint64_t* addr, int64_t delay, double gap_ns);
  uint64_t* UntimedBurstChase(uint64_t* addr);
  // Empties the histogram and the figures of the previous measurement.
  void ResetFigures();
  uint64_t LoadBound() const;
  void Consume(uint64_t* addr);
  void Debug(const std::string& line);
  void ReadPercentiles(uint64_t n_data, uint64_t bound);
  LatencyRecord MakeRecord(uint64_t n_data, double qos_avg, double avg_diff) const;
  std::vector<HistogramRow> NsHistogram(double diff) const;

  ChaseSettings chase_;
  class Reporter* sink_ = nullptr;
  std::optional<PlacementRecord> placement_;
  DisturbanceWatch* watch_ = nullptr;
  int64_t watch_slot_ = -1;
};

}  // namespace mivo

#endif  // MIVO_LATWORKER_H_
