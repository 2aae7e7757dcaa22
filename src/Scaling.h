// Bandwidth against the number of load cores (--scaling): the ordinary
// bandwidth measurement with 1, 2, ... load workers, on the processors the
// bandwidth benchmark would choose, in its order.
#ifndef MIVO_SCALING_H_
#define MIVO_SCALING_H_

#include <cstdint>
#include <vector>

#include "Configurator.h"
#include "DisturbanceWatch.h"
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
  // Once one core's rate is known (`solo_mbps` > 0), no sample of a count may
  // pass that many solo rates; the one-core count sets `solo_mbps`.
  static void MeasureBandwidth(const Variant& variant, Reporter* sink, double* solo_mbps,
                               const DisturbanceWatch::Sources& sources);
  // Room above the one-core rate times the cores for a worker on a processor
  // that runs faster than the first one alone.
  static constexpr double kSoloAllowance = 1.1;

  // The fewest cores whose figure reaches 95 % of the highest, among the
  // rows that are neither disturbed nor above their cores' solo rates
  // (`usable` says whether any was left); 0 for none.
  static int32_t SaturationCores(const std::vector<ScalingRow>& rows, bool* usable = nullptr);
  // The row's figure cannot be trusted: disturbed, or above its cores times the one-core rate.
  static bool Unusable(const ScalingRow& row, double solo_mbps);
  // The highest figure of the rows that can be; 0 when none can.
  static double TrustedHighest(const std::vector<ScalingRow>& rows);
  // The clocks and files the disturbance watches read; tests script them.
  void SetWatchSources(DisturbanceWatch::Sources sources) { watch_sources_ = std::move(sources); }
  // Load workers of the largest count: the candidates less the main
  // thread's processor, and no more than -j allows.
  static int32_t MostWorkers(size_t candidates, int32_t n_thread);

 private:
  Configurator config_;
  Reporter* sink_;
  std::vector<MemoryTarget> targets_;
  DisturbanceWatch::Sources watch_sources_ = DisturbanceWatch::Sources::System();
};

}  // namespace mivo

#endif  // MIVO_SCALING_H_
