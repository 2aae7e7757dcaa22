// The plan of a run: the engines' own choices of targets, processors and
// sizes, read without measuring, priced by the cost model.
#include "RunPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "MeasurementKinds.h"
#include "common.h"
#include "text_format.h"

namespace mivo {

namespace {

// Runs the options through one PlanBuilder, which gathers steps and mappings side by side.
// PlanSteps and PlanMappings each build a plan afresh and keep one of the two lists, so both
// follow the same choices.
PlanBuilder Plan(const Configurator& config, const MachineFigures& machine,
                 const PlanFacts& facts) {
  PlanBuilder plan(machine, facts);
  // Planned once, outside the loop: a repeat of 3 gives one clock test and three rounds of
  // measurements.
  plan.ClockTest();
  for (int32_t round = 0; round < config.repeat; ++round) PlanMeasurements(plan, config);
  return plan;
}

}  // namespace

std::vector<PlanStep> PlanSteps(const Configurator& config, const MachineFigures& machine,
                                const PlanFacts& facts) {
  return Plan(config, machine, facts).steps_;
}

std::vector<PlanMapping> PlanMappings(const Configurator& config, const PlanFacts& facts) {
  // Default figures will do, because the seconds priced with them go into the steps, which are
  // dropped here. This lets the memory check run before the machine has been timed.
  const MachineFigures machine;
  return Plan(config, machine, facts).mappings_;
}

std::string DurationText(double seconds) {
  char text[32];
  // The unit changes where the number would become unwieldy: 90 reads "90 s", 120 reads "2.0 min"
  // and 7200 reads "2.0 h". The limits are tested before rounding, so 119.6 still prints as "120
  // s".
  if (seconds < 10)
    snprintf(text, sizeof text, "%.1f s", seconds);
  else if (seconds < 120)
    snprintf(text, sizeof text, "%.0f s", seconds);
  else if (seconds < 7200)
    snprintf(text, sizeof text, "%.1f min", seconds / 60);
  else
    snprintf(text, sizeof text, "%.1f h", seconds / 3600);
  return text;
}

std::string PlanText(const std::vector<PlanStep>& steps, const MachineFigures& machine) {
  std::ostringstream out;
  out << "Plan of the run (nothing is measured)\n";
  // Asking HopNs for one byte more than hop_bytes yields the price of a hop in chains larger than
  // the one the figure was taken on. pair_s is held in seconds and shown in milliseconds, hence
  // the factor 1e3.
  out << "machine figures: clock test " << Fixed2(machine.clock_test_s) << " s, chase hop "
      << Fixed2(machine.hop_ns) << " ns on " << SizeText(machine.hop_bytes) << ", "
      << Fixed2(HopNs(machine, machine.hop_bytes + 1)) << " ns beyond, chain laying "
      << Fixed2(machine.lay_ns_per_slot) << " ns/slot, first touch "
      << Fixed2(machine.touch_ns_per_byte) << " ns/byte, timed sample " << Fixed2(machine.sample_ns)
      << " ns, core-to-core pair " << Fixed2(machine.pair_s * 1e3) << " ms\n";
  int32_t number = 0;
  for (const PlanStep& step : steps) {
    out << ++number << ". " << step.measurement << ": " << step.what;
    // From here on a clause is left out when the step has nothing for it: an empty text, or a size
    // or count of 0.
    if (!step.target.empty()) out << "; " << step.target;
    if (!step.processors.empty()) out << "; processors " << step.processors;
    if (step.bytes > 0) out << "; " << SizeText(step.bytes);
    if (step.count > 0) out << "; " << step.count << " " << step.unit;
    // Shown only when it adds something: a step of 64 MiB that maps 192 MiB gets the clause, one
    // that maps just its own 64 MiB does not.
    if (step.mapped_bytes > step.bytes) out << "; " << SizeText(step.mapped_bytes) << " mapped in all";
    if (!step.cache.empty()) out << "; cache reached: " << step.cache;
    out << "; about " << DurationText(step.seconds) << "\n";
  }
  out << "total: about " << DurationText(TotalSeconds(steps)) << " (" << Fixed2(TotalSeconds(steps))
      << " s)\n";
  return out.str();
}

nlohmann::json PlanJson(const std::vector<PlanStep>& steps, const MachineFigures& machine) {
  nlohmann::json rows = nlohmann::json::array();
  for (const PlanStep& step : steps) {
    // Unlike the printed plan, a row keeps its empty texts and zeros, so these keys are present in
    // each step.
    rows.push_back({{"measurement", step.measurement},
                    {"what", step.what},
                    {"target", step.target},
                    {"processors", step.processors},
                    {"bytes", step.bytes},
                    {"count", step.count},
                    {"unit", step.unit},
                    {"seconds", step.seconds},
                    {"mapped_bytes", step.mapped_bytes}});
    // The one optional key of a row; a reader of the JSON must allow for its absence.
    if (!step.cache.empty()) rows.back()["cache_reached"] = step.cache;
  }
  // memory_hop_ns is derived here the same way as in PlanText, not stored in the figures. Times
  // keep the units in their key names, so pair_s stays in seconds.
  return {{"machine",
           {{"clock_test_s", machine.clock_test_s},
            {"hop_ns", machine.hop_ns},
            {"hop_bytes", machine.hop_bytes},
            {"memory_hop_ns", HopNs(machine, machine.hop_bytes + 1)},
            {"lay_ns_per_slot", machine.lay_ns_per_slot},
            {"touch_ns_per_byte", machine.touch_ns_per_byte},
            {"sample_ns", machine.sample_ns},
            {"pair_s", machine.pair_s}}},
          {"steps", std::move(rows)},
          {"total_s", TotalSeconds(steps)}};
}

}  // namespace mivo
