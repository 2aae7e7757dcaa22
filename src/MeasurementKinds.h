// The kinds of measurement, one row each: when the configuration selects
// it, how it runs (its engine, records through the reporter) and what it
// plans (its steps, from the same engine's choosers). The run and --plan
// both walk this table in its order, the order of the run.
#ifndef MIVO_MEASUREMENTKINDS_H_
#define MIVO_MEASUREMENTKINDS_H_

#include <vector>

#include "Configurator.h"
#include "PlanBuilder.h"
#include "Reporter.h"
#include "Result.h"

namespace mivo {

struct MeasurementKindRow {
  const char* name;
  bool (*selected)(const Configurator& config);
  // `targets`: the run's memory targets, as MemoryTargets gives them.
  void (*run)(const Configurator& config, const std::vector<MemoryTarget>& targets,
              Reporter* sink);
  void (*plan)(PlanBuilder& plan, const Configurator& config,
               const std::vector<MemoryTarget>& targets);
};

// Every kind, in the run's order.
const std::vector<MeasurementKindRow>& MeasurementKinds();

// Every kind `config` selects, once, in the table's order.
void RunMeasurements(const Configurator& config, Reporter* sink);
void PlanMeasurements(PlanBuilder& plan, const Configurator& config);

}  // namespace mivo

#endif  // MIVO_MEASUREMENTKINDS_H_
