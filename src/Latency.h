// Idle latency benchmark: delayed and burst pointer chasing per memory target.
#ifndef MIVO_LATENCY_H_
#define MIVO_LATENCY_H_

#include "Bench.h"

namespace mivo {

class Latency : public Bench {
 public:
  explicit Latency(Configurator config);
  void Run() override;
};

}  // namespace mivo

#endif  // MIVO_LATENCY_H_
