// What one latency worker needs to build and time its chain, taken from the
// configuration by the engine that runs it.
#ifndef MIVO_CHASESETTINGS_H_
#define MIVO_CHASESETTINGS_H_

#include <cstdint>

#include "NumaInfo.h"
#include "Result.h"
#include "common.h"

namespace mivo {

class Configurator;

struct ChaseSettings {
  int64_t buffer_bytes = 0;        ///< the buffer the chain spans
  int32_t stride = 0;              ///< bytes from one slot to the next
  chunk_size_t chunk = CHUNK_64b;  ///< what the end of each chase reads, in 8-byte words
  int32_t delay_ns = 0;            ///< the wait after each hop of a delayed chase
  int32_t load_delay = -1;         ///< the injection delay a record names; -1 without load
  int32_t iterations = 0;          ///< timed passes asked for, raised for too few samples
  double tsc_hz = 0;               ///< time-stamp counter rate from the clock test
  double clock_overhead_ns = 0;    ///< cost of one clock read, as the clock test found it
  NumaInfo::cpu_ctx cpu{false, -1, -1, -1};  ///< the measuring processor
  MemoryTarget target;                       ///< the memory the chain lies in

  // The settings `config` names for `target`; the engine adjusts the buffer,
  // stride or processor it chose itself.
  static ChaseSettings Of(const Configurator& config, const MemoryTarget& target);
};

}  // namespace mivo

#endif  // MIVO_CHASESETTINGS_H_
