/*
 * Copies the configuration and one target into the values a latency chase runs on; the clock test
 * must come first, as its tick rate and clock cost are copied as they stand.
 */
#include "ChaseSettings.h"

#include "Configurator.h"

namespace mivo {

ChaseSettings ChaseSettings::Of(const Configurator& config, const MemoryTarget& target) {
  ChaseSettings chase;
  chase.buffer_bytes = config.mem_size;
  chase.stride = config.stride;
  chase.chunk = config.chunk_size;
  chase.delay_ns = config.delay;
  chase.load_delay = config.bw_delay;
  chase.iterations = config.iter;
  chase.tsc_hz = config.cpu_freq;
  chase.clock_overhead_ns = config.clock_overhead;
  chase.cpu = config.lat_cpu_ctx;
  chase.target = target;
  return chase;
}

}  // namespace mivo
