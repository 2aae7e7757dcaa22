// How long each measurement takes, worked out from its own settings and a
// few figures of the machine; nothing here reads the machine or the clock.
#ifndef MIVO_COSTMODEL_H_
#define MIVO_COSTMODEL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

/// The machine's figures a plan rests on: the clock test's own time and a
/// short probe of the memory, or values a test injects.
struct MachineFigures {
  double clock_test_s = 0;       ///< the clock test of this run
  double hop_ns = 0;             ///< one hop of a random chase on `hop_bytes`
  int64_t hop_bytes = 0;         ///< the buffer hop_ns was measured on
  double memory_hop_ns = 0;      ///< the same on buffers larger than hop_bytes; 0: hop_ns
  double lay_ns_per_slot = 0;    ///< laying and flushing a chain, per slot
  double touch_ns_per_byte = 0;  ///< one thread's first touch of a fresh buffer
  double sample_ns = 0;          ///< the counter reads around one timed hop
  double pair_s = 0;             ///< one core-to-core pair, thread starts included
};

/// Hops of one latency chase, as the latency worker counts them.
struct ChaseHops {
  uint64_t warm = 0;     ///< one untimed lap before anything counts
  uint64_t untimed = 0;  ///< the phase timed as a whole
  uint64_t timed = 0;    ///< hops timed one by one
};

/// The settings a chase's hops follow from.
struct ChaseShape {
  int64_t slots = 0;            ///< buffer / stride
  int32_t iterations = 0;       ///< timed passes plus one, as the worker is given them
  uint64_t fewest_untimed = 0;  ///< the untimed phase's floor
  double fewest_timed = 0;      ///< fewest timed hops before passes are added
  bool loaded = false;          ///< a loaded-latency probe: a sixteenth, one pass
};
ChaseHops HopsOf(const ChaseShape& shape);

// A hop on `bytes`: hop_ns up to hop_bytes, memory_hop_ns beyond.
double HopNs(const MachineFigures& machine, int64_t bytes);

// One latency measurement: the start pause, laying the chain, and its hops;
// a delayed chase also waits `delay_ns` after each hop and calibrates the
// wait over `calibration_waits`.
double ChaseSeconds(const MachineFigures& machine, const ChaseShape& shape, bool delayed,
                    double delay_ns, uint64_t calibration_waits, double start_pause_s);

// Touching `bytes` for the first time, split evenly over `threads` that run at once.
double TouchSeconds(const MachineFigures& machine, int64_t bytes, int32_t threads);

// One bandwidth measurement of `samples` one-second samples (warm-up included).
double BandwidthSeconds(int32_t samples);

// One loaded-latency point: the load's warm-up, a fresh chain over the
// latency buffer and the burst probe, the last two slowed by half their idle
// time for each of `workers` load workers.
double LoadedPointSeconds(const MachineFigures& machine, const ChaseShape& shape, double warm_up_s,
                          int64_t workers);

// The bandwidth the plan assumes for the search: full up to the delay at
// which the pause takes as long as the load it follows, then falling as
// the pause grows.
double AssumedBandwidth(uint32_t delay, uint32_t half_delay);

// One step of a plan, with the figures it was worked out from.
struct PlanStep {
  std::string measurement;  ///< "latency", "bandwidth", ...
  std::string what;         ///< e.g. "delayed latency (random)"
  std::string target;       ///< the memory target
  std::string processors;   ///< the processors it runs on
  int64_t bytes = 0;        ///< the buffer (per worker for load traffic)
  int64_t count = 0;        ///< hops, samples, pairs or points
  std::string unit;         ///< what `count` counts
  double seconds = 0;       ///< expected time
  int64_t mapped_bytes = 0; ///< memory the step maps at once: every buffer it first touches
  std::string cache = {};   ///< the cache its processors reach where measured groups give more
};

// The plan's whole expected time.
double TotalSeconds(const std::vector<PlanStep>& steps);

}  // namespace mivo

#endif  // MIVO_COSTMODEL_H_
