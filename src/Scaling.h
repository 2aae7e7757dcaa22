// Bandwidth against the number of load cores (--scaling): the ordinary
// bandwidth measurement with 1, 2, ... load workers, on the processors the
// bandwidth benchmark would choose, in its order.
#ifndef MIVO_SCALING_H_
#define MIVO_SCALING_H_

#include <cstdint>
#include <vector>

#include "Configurator.h"
#include "Reporter.h"
#include "Result.h"
#include "VariantRunner.h"

namespace mivo {

class Scaling {
 public:
  // `targets`: the run's memory targets; empty takes them from `config`.
  explicit Scaling(Configurator config, Reporter* sink = nullptr,
                   std::vector<MemoryTarget> targets = {});
  void Run();

  // The counts of load workers measured: 1 to `most`; past kEveryCountUpTo
  // (unless `all`) the powers of two below `most`, and `most`.
  static constexpr int32_t kEveryCountUpTo = 16;
  static std::vector<int32_t> Counts(int32_t most, bool all);
  // One variant per count of Counts(most, config.scaling_all), each measuring
  // `target` alone with that many workers beside the main thread.
  static std::vector<Variant> Variants(const Configurator& config, const MemoryTarget& target,
                                       int32_t most);
  // The target's record from the records of its variants, one per count in order.
  static ScalingRecord Fold(const Configurator& config, const MemoryTarget& target,
                            const std::vector<Records>& counts);
  // A variant's measurement: the ordinary bandwidth run without its heading.
  static void MeasureBandwidth(const Variant& variant, Reporter* sink);

  // The fewest cores whose figure reaches 95 % of the highest; 0 for no rows.
  static int32_t SaturationCores(const std::vector<ScalingRow>& rows);
  // Load workers of the largest count: the candidates less the main
  // thread's processor, and no more than -j allows.
  static int32_t MostWorkers(size_t candidates, int32_t n_thread);

 private:
  Configurator config_;
  Reporter* sink_;
  std::vector<MemoryTarget> targets_;
};

}  // namespace mivo

#endif  // MIVO_SCALING_H_
