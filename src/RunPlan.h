// --plan: what a command line would measure and how long each step would
// take, from the cost model and this machine's figures, without measuring.
#ifndef MIVO_RUNPLAN_H_
#define MIVO_RUNPLAN_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Configurator.h"
#include "CostModel.h"
#include "PlanBuilder.h"
#include "PlanProbe.h"

namespace mivo {

// Every step `config` would run, in the run's order, the clock test first.
std::vector<PlanStep> PlanSteps(const Configurator& config, const MachineFigures& machine,
                                const PlanFacts& facts);

// Every step of `config` that maps buffers, in the run's order.
std::vector<PlanMapping> PlanMappings(const Configurator& config, const PlanFacts& facts);

// Runs longer than this print the plan's total before they start.
constexpr double kLongRunSeconds = 600;

// The plan as printed: one line per step and the total.
std::string PlanText(const std::vector<PlanStep>& steps, const MachineFigures& machine);
nlohmann::json PlanJson(const std::vector<PlanStep>& steps, const MachineFigures& machine);

// "1.5 s", "12 s", "3.2 min", "1.4 h": the form every estimate is printed in.
std::string DurationText(double seconds);

}  // namespace mivo

#endif  // MIVO_RUNPLAN_H_
