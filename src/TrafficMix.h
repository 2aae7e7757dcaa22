// The traffic a load worker generates: what its kernels read, nothing else of
// the configuration.
#ifndef MIVO_TRAFFICMIX_H_
#define MIVO_TRAFFICMIX_H_

#include <cstdint>

#include "Configurator.h"

namespace mivo {

struct TrafficMix {
  int32_t read = 0;           // read ratio: lines read per ratio unit
  int32_t write = 0;          // write ratio: lines written per ratio unit
  bool non_temporal = false;  // stores bypass the caches
  bool partial = true;        // one access of the width per line instead of the whole line
  int32_t width = 128;        // vector width of the kernels in bits
  int32_t delay = -1;         // delay-loop count once per cycle; throttles the traffic
  int32_t stride = 64;        // bytes between the marker stamps of a marked region
  uint64_t n_cycle = 500;     // cycles a marked (-z) worker runs before it stops

  // The mix the options ask for; Bandwidth -a and the loaded-latency search
  // change ratios and delay on their own copy.
  static TrafficMix Of(const Configurator& config) {
    TrafficMix mix;
    mix.read = config.r;
    mix.write = config.w;
    mix.non_temporal = config.non_temp_write;
    mix.partial = config.do_partial;
    mix.width = config.width;
    mix.delay = config.bw_delay;
    mix.stride = config.stride;
    mix.n_cycle = config.bw_n_cycle;
    return mix;
  }
  TrafficMix WithRatios(int32_t r, int32_t w, bool nt) const {
    TrafficMix mix = *this;
    mix.read = r;
    mix.write = w;
    mix.non_temporal = nt;
    return mix;
  }
  TrafficMix WithDelay(int32_t cycles) const {
    TrafficMix mix = *this;
    mix.delay = cycles;
    return mix;
  }
};

}  // namespace mivo

#endif  // MIVO_TRAFFICMIX_H_
