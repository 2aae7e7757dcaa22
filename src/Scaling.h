// Bandwidth against the number of load cores (--scaling): the ordinary
// bandwidth measurement with 1, 2, ... load workers, on the processors the
// bandwidth benchmark would choose, in its order.
#ifndef MIVO_SCALING_H_
#define MIVO_SCALING_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "Bandwidth.h"

namespace mivo {

class Scaling : public Bandwidth {
 public:
  explicit Scaling(Configurator config, Reporter* sink = nullptr,
                   std::vector<MemoryTarget> targets = {});
  ~Scaling();
  void Run() override;

  // The fewest cores whose figure reaches 95 % of the highest; 0 for no rows.
  static int32_t SaturationCores(const std::vector<ScalingRow>& rows);
  // Load workers of the largest count: the candidates less the main
  // thread's processor, and no more than -j allows.
  static int32_t MostWorkers(size_t candidates, int32_t n_thread);

 private:
  class Collector;
  std::unique_ptr<Collector> collector_;
  Reporter* downstream_;
};

}  // namespace mivo

#endif  // MIVO_SCALING_H_
