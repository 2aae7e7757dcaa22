// --survey's plan: the measurements that describe the whole machine, each an
// ordinary command line of mivo, priced by the run plan and cut to a budget
// in a fixed order.
#ifndef MIVO_SURVEYPLAN_H_
#define MIVO_SURVEYPLAN_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Configurator.h"

namespace mivo {

/// One node as the survey sees it.
struct SurveyNode {
  int32_t node = -1;
  bool has_cpu = false;
  int64_t memory_bytes = 0;        ///< 0: no memory of its own
  int32_t nearest_cpu_node = -1;   ///< for a memory-only node, the processor node nearest it
  int64_t last_level_bytes = -1;   ///< the largest last-level cache of its processors (or nearest)
  int32_t processors = 0;          ///< online processors
};

/// What the survey covers: the machine's nodes and what -M, -C and -l narrow.
struct SurveyScope {
  std::vector<SurveyNode> nodes;
  int32_t cpu_node = -1;   ///< -C; -1: every processor node
  int32_t mem_node = -1;   ///< -M; -1: every memory
  std::string load_cpus;   ///< -l as given; "": each node's own processors
  int64_t mem_size = -1;   ///< -m: the latency buffer; -1: four times the last-level cache
  int32_t processors = 0;  ///< online processors of the machine
};

/// One measurement of the survey.
struct SurveyItem {
  std::string kind;               ///< "latency", "sweep", "bandwidth", "bandwidth sweep", "loaded latency", "matrix", "c2c"
  std::string what;               ///< e.g. "node 0 -> memory 0: burst and delayed latency"
  std::vector<std::string> args;  ///< its command line, without the program's name
  int32_t cpu_node = -1;          ///< the processor node it runs on; -1: several
  int32_t mem_node = -1;          ///< the memory it measures; -1: several
  bool nearest = false;           ///< of the nearest (first) node, which no cut drops
  bool few_hops = false;          ///< a tenth of the latency hops
  bool sampled = false;           ///< --c2c samples the processors already
  int32_t processors = 0;         ///< how many processors --c2c pairs
  std::vector<uint32_t> loaded_delays;  ///< fixed loaded-latency delays; empty: the search
  int64_t chase_bytes = 0;        ///< four times the last-level cache, 256 MiB at least
  double seconds = 0;             ///< its planned time
};

// Reads the nodes of `config`'s topology and its -M, -C and -l.
SurveyScope ReadSurveyScope(const Configurator& config);

// Every measurement the survey would take of `scope`, before any cut; the
// nearest node's come first. Fails (exits) for -M or -C naming a node the
// survey cannot measure.
std::vector<SurveyItem> SurveyItems(const SurveyScope& scope);

/// The result of fitting the items to a budget.
struct SurveyFit {
  std::vector<SurveyItem> items;  ///< with their seconds
  std::vector<std::string> cuts;  ///< what each applied cut gave up, in order
  double total_s = 0;             ///< fixed_s plus every item
  double least_s = 0;             ///< the total with every cut applied
  bool fits = false;
  /// What the machine's processors reach by --cache-groups, where it is more
  /// than sysfs describes (ReachText); "" otherwise.
  std::string cache_reached;
};

// The cuts, in the order they are tried: each makes the items cheaper and
// says what it gave up, or returns "" when it changed nothing.
using SurveyCut = std::function<std::string(std::vector<SurveyItem>& items)>;
const std::vector<SurveyCut>& SurveyCuts();

// Applies cuts in order until the total of `cost` over the items, plus
// `fixed_s`, is within `budget_s`.
SurveyFit FitBudget(std::vector<SurveyItem> items, double budget_s, double fixed_s,
                    const std::function<double(const SurveyItem&)>& cost);

// The configuration of one item: `base`'s platform and clock figures, the
// item's options parsed and checked as a command line would be.
Configurator ItemConfig(const Configurator& base, const SurveyItem& item);

// The part of `config` a fresh command line starts from: the platform, the
// clock test's figures and the options that concern every measurement.
Configurator SurveyBase(const Configurator& config);

// The plan as printed: one line per item with its time, what the cuts gave
// up, the total against the budget.
std::string SurveyPlanText(const SurveyFit& fit, double budget_s);
nlohmann::json SurveyPlanJson(const SurveyFit& fit, double budget_s);

// The seconds the report and plots take after the measurements.
constexpr double kSurveyReportSeconds = 15;

}  // namespace mivo

#endif  // MIVO_SURVEYPLAN_H_
