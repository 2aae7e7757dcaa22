/*
 * Checks that a command line leads to the right kinds of measurement and that these put the
 * expected steps into the plan. Staged options are parsed into a configuration, the table of kinds
 * is asked which rows it selects, and the same configuration is then planned, so selection and
 * planning are compared side by side.
 */
#include "MeasurementKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "staged_options.h"

namespace mivo {
namespace {

// Each command line selects its kinds in the run's order, and each selected
// kind plans steps of its own: what runs is what the plan lists.
TEST(MeasurementKinds, CommandsSelectTheirKindsInRunOrderAndEachPlansSteps) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> kinds;
    std::vector<std::string> measurements;  // of the plan's steps, the clock test's left out
  };
  // A kind's name and the measurement named in its steps may differ: the latency sweep plans
  // "sweep" steps, mixes plans loaded latency, the matrix with -B plans bandwidth, and the
  // interleave sweep plans both bandwidth and latency.
  const std::vector<Row> rows = {
      {{"-B", "-m", "16m"}, {"bandwidth"}, {"bandwidth"}},
      {{"-B", "--scaling", "-m", "16m"}, {"scaling"}, {"scaling"}},
      {{"-B", "--sweep=4k:1m"}, {"bandwidth sweep"}, {"bandwidth sweep"}},
      {{"-Y", "-m", "16m", "-k", "1"}, {"latency"}, {"latency"}},
      {{"-Y", "--sweep=4k:1m", "-k", "1"}, {"latency sweep"}, {"sweep"}},
      {{"-B", "-L", "-m", "16m", "-k", "1", "-M", "0"}, {"bandwidth", "latency"},
       {"bandwidth", "latency"}},
      {{"-Z", "-m", "16m", "-k", "1", "-l", "2,3"}, {"loaded latency"}, {"loaded latency"}},
      {{"-Z", "-m", "16m", "-k", "1", "-l", "2,3", "--mixes", "1:0,2:1"}, {"mixes"},
       {"loaded latency"}},
      {{"--c2c"}, {"core-to-core"}, {"core-to-core"}},
      {{"--matrix", "-B", "-m", "16m"}, {"matrix"}, {"bandwidth"}},
      {{"-B", "--interleave-sweep=0,3", "-m", "16m"}, {"interleave sweep"},
       {"bandwidth", "latency"}},
  };
  for (const Row& row : rows) {
    Configurator config;
    mivo_test::ParseStaged(config, row.args);
    std::vector<std::string> kinds;
    for (const MeasurementKindRow& kind : MeasurementKinds()) {
      // Names are gathered in the table's own order, so the comparison below also fails when rows
      // of the table change places.
      if (!kind.selected(config)) continue;
      kinds.push_back(kind.name);
    }
    EXPECT_EQ(kinds, row.kinds) << row.args[0] << " " << row.args[1];
    // Default machine figures and facts are enough here, because only the measurement names of the
    // steps are compared.
    const MachineFigures machine;
    const PlanFacts facts;
    PlanBuilder plan(machine, facts);
    PlanMeasurements(plan, config);
    std::vector<std::string> measurements;
    // Keeps the first appearance of each name, so a measurement with many steps counts once and
    // the order of the plan is still checked.
    for (const PlanStep& step : plan.steps_)
      if (std::find(measurements.begin(), measurements.end(), step.measurement) ==
          measurements.end())
        measurements.push_back(step.measurement);
    EXPECT_EQ(measurements, row.measurements) << row.args[0] << " " << row.args[1];
  }
}

}  // namespace
}  // namespace mivo
