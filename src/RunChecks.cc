#include "RunChecks.h"

#include <iostream>

#include "C2c.h"
#include "LoadProcessors.h"
#include "Matrix.h"
#include "common.h"

namespace mivo {

namespace {

const char kNoLoad[] = "No processor is left for load threads; latency is measured without load.\n";

// One processor chases, one drives the run; a load worker needs a third, off
// the latency core.
std::string NoLoadProblem(const Configurator& config) {
  return "--mixes compares latency under load, but no processor is left for load threads: the "
         "latency thread takes a core and the main thread a processor. Give -k with -l naming "
         "two processors or more besides it, or -C a node with more processors (" +
         std::to_string(config.numa_info_.cpu_list.size()) + " known).";
}

}  // namespace

std::string MeasurementProblem(Configurator& config) {
  if (config.c2c) return C2c(config, nullptr).ChoiceProblem();
  if (config.matrix && config.do_bw) {
    const std::string problem = Matrix(config, nullptr).BandwidthProblem();
    if (!problem.empty()) return problem;
  }
  if (config.do_loaded_lat && MostLoadWorkers(config) < 1) {
    if (!config.mixes.empty()) return NoLoadProblem(config);
    warn(std::cerr, kNoLoad);
    config.without_load_told = true;
  }
  return "";
}

}  // namespace mivo
