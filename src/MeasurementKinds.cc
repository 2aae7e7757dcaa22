/*
 * Decides which measurements a configuration asks for, and runs or plans them from one table. Each
 * row joins a test on the configuration with a function that runs the kind and one that adds it to
 * a plan. RunMeasurements and PlanMeasurements walk the rows from top to bottom, so the plan
 * follows the order of the run. Several rows can match at once; kinds that exclude each other do
 * so in their tests, not through the table. When cache groups are to be measured, a core-to-core
 * run comes first and its result goes into the configuration used for the rows.
 */
#include "MeasurementKinds.h"

#include "Bandwidth.h"
#include "BandwidthSweep.h"
#include "C2c.h"
#include "C2cGroups.h"
#include "InterleaveSweep.h"
#include "Latency.h"
#include "LoadedLatency.h"
#include "Matrix.h"
#include "MemoryTargets.h"
#include "Mixes.h"
#include "Scaling.h"
#include "Sweep.h"

namespace mivo {

namespace {

using Targets = std::vector<MemoryTarget>;

// One bandwidth kind of a run at most: an interleave sweep takes the place
// of the others, a working-set sweep that of scaling, and --matrix measures
// its own bandwidth cells.
bool OneBandwidthKind(const Configurator& config) {
  // Shared by the sweep, scaling and plain bandwidth rows, which then divide the cases by their
  // own flags. The matrix flag is not tested here but in the plain bandwidth row.
  return config.interleave_sweep.empty() && config.do_bw;
}

// The order of the rows is the order of execution. With do_bw, do_lat and sweep set and the other
// options off, two rows match: the bandwidth sweep runs, then the latency sweep.
const std::vector<MeasurementKindRow> kKinds = {
    {"core-to-core", [](const Configurator& config) { return config.c2c; },
     [](const Configurator& config, const Targets&, Reporter* sink) { C2c(config, sink).Run(); },
     [](PlanBuilder& plan, const Configurator& config, const Targets&) {
       plan.CoreToCore(config);
     }},
    {"matrix", [](const Configurator& config) { return config.matrix; },
     [](const Configurator& config, const Targets&, Reporter* sink) {
       Matrix matrix(config, sink);
       // The two flags are independent: with both set, one Matrix produces two tables, bandwidth
       // first.
       if (config.do_bw) matrix.RunBandwidth();
       if (config.do_lat) matrix.RunLatency();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets&) {
       plan.MatrixTurns(config);
     }},
    {"interleave sweep", [](const Configurator& config) { return !config.interleave_sweep.empty(); },
     [](const Configurator& config, const Targets&, Reporter* sink) {
       InterleaveSweep(config, sink).Run();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets&) {
       plan.InterleaveSweepLayouts(config);
     }},
    {"bandwidth sweep",
     [](const Configurator& config) { return OneBandwidthKind(config) && config.sweep; },
     [](const Configurator& config, const Targets& targets, Reporter* sink) {
       BandwidthSweep(config, sink, targets).Run();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets& targets) {
       plan.BandwidthSweepTargets(config, targets);
     }},
    {"scaling",
     [](const Configurator& config) {
       // With sweep and scaling both set, only the sweep row matches.
       return OneBandwidthKind(config) && !config.sweep && config.scaling;
     },
     [](const Configurator& config, const Targets& targets, Reporter* sink) {
       Scaling(config, sink, targets).Run();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets& targets) {
       plan.ScalingTargets(config, targets);
     }},
    {"bandwidth",
     [](const Configurator& config) {
       // The fallback among the bandwidth kinds: any flag that selects a more specific one has to
       // be excluded here, or the targets would be measured twice.
       return OneBandwidthKind(config) && !config.sweep && !config.scaling && !config.matrix;
     },
     [](const Configurator& config, const Targets& targets, Reporter* sink) {
       Bandwidth(config, sink, targets).Run();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets& targets) {
       plan.BandwidthTargets(config, targets, "", false);
     }},
    {"latency sweep", [](const Configurator& config) { return config.do_lat && config.sweep; },
     [](const Configurator& config, const Targets& targets, Reporter* sink) {
       Sweep(config, sink, targets).Run();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets& targets) {
       plan.SweepTargets(config, targets);
     }},
    {"latency",
     [](const Configurator& config) { return config.do_lat && !config.sweep && !config.matrix; },
     [](const Configurator& config, const Targets& targets, Reporter* sink) {
       Latency(config, sink, targets).Run();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets& targets) {
       plan.LatencyTargets(config, targets, "");
     }},
    {"mixes", [](const Configurator& config) { return config.do_loaded_lat && !config.mixes.empty(); },
     [](const Configurator& config, const Targets&, Reporter* sink) { RunMixes(config, sink); },
     [](PlanBuilder& plan, const Configurator& config, const Targets& targets) {
       // The loaded latency row plans through the same call. Their tests differ only in whether
       // mixes is empty, so at most one of them adds these entries.
       plan.LoadedTargets(config, targets);
     }},
    {"loaded latency",
     [](const Configurator& config) { return config.do_loaded_lat && config.mixes.empty(); },
     [](const Configurator& config, const Targets&, Reporter* sink) {
       // The constructor of LoadedLatency takes no targets, so the list stays unused here, though
       // the plan below does receive it.
       LoadedLatency(config, sink).Run();
     },
     [](PlanBuilder& plan, const Configurator& config, const Targets& targets) {
       plan.LoadedTargets(config, targets);
     }},
};

// Passes every event on and keeps the cache groups of a core-to-core record.
class GroupCatcher : public ReporterList {
 public:
  explicit GroupCatcher(Reporter* sink) : ReporterList({sink}) {}
  void Done(const Record& record) override {
    // get_if yields null for every other kind of record, which leaves caches alone. A further
    // core-to-core record would replace the groups kept so far.
    if (const C2cRecord* c2c = std::get_if<C2cRecord>(&record)) caches = MeasuredCachesOf(*c2c);
    ReporterList::Done(record);
  }
  // Stays default-constructed if no core-to-core record arrives.
  MeasuredCaches caches;
};

}  // namespace

const std::vector<MeasurementKindRow>& MeasurementKinds() { return kKinds; }

void RunMeasurements(const Configurator& config, Reporter* sink) {
  // Built once from the configuration as given; the kinds run after the cache measurement use this
  // same list.
  const Targets targets = MemoryTargets(config);
  if (config.cache_groups.measure) {
    // The handoffs first, with their record and tables, so that what
    // follows is sized by the caches they find.
    GroupCatcher catcher(sink);
    // Runs on the unsized configuration, since the groups are not known until it ends. The catcher
    // stands between C2c and the sink, so the record is still reported as usual.
    C2c(config, &catcher).Run();
    // The caller's configuration is const, so the measured groups go into a copy. It must be made
    // after the run above, when the catcher holds its result.
    Configurator sized = config;
    sized.cache_groups = catcher.caches;
    for (const MeasurementKindRow& kind : kKinds)
      if (kind.selected(sized)) kind.run(sized, targets, sink);
    // Without this return, the loop below would run the selected kinds again, with the unsized
    // configuration.
    return;
  }
  for (const MeasurementKindRow& kind : kKinds)
    if (kind.selected(config)) kind.run(config, targets, sink);
}

// Measures nothing, so the rows are planned with the configuration as given, not a sized one. No
// row's test reads cache_groups, so the plan still selects the same kinds as the run.
void PlanMeasurements(PlanBuilder& plan, const Configurator& config) {
  const Targets targets = MemoryTargets(config);
  // Stands ahead of the rows because RunMeasurements does this extra core-to-core run first.
  if (config.cache_groups.measure) plan.CoreToCore(config);
  for (const MeasurementKindRow& kind : kKinds)
    if (kind.selected(config)) kind.plan(plan, config, targets);
}

}  // namespace mivo
