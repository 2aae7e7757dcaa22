// Which processors carry the main thread and the load workers of a
// bandwidth or loaded-latency measurement.
#ifndef MIVO_LOADPROCESSORS_H_
#define MIVO_LOADPROCESSORS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Configurator.h"

namespace mivo {

struct LoadProcessors {
  std::vector<int32_t> cpus;    // ascending; the first carries the main thread
  std::vector<int> load_nodes;  // nodes of the load workers, ascending, unique
  std::string cpus_text;        // the load workers' processors as ranges ("9-15")
  std::string nodes_text;       // their nodes as ranges
};

// Keeps the first `requested` candidates (all of them for -1), sorted by
// processor; asking for more than there are warns, with `note` lines after
// the first, and keeps them all.
LoadProcessors ChooseLoadProcessors(std::vector<cpu_ctx> candidates, int32_t requested,
                                    const std::string& note);

// The same choice without the warning: what a plan of the run names.
LoadProcessors PickLoadProcessors(std::vector<cpu_ctx> candidates, int32_t requested);

// The processor that measures memory from processor node `node` of
// `cpu_lists`: its first, or where that is processor 0, which serves the
// system's housekeeping, the first on another core. cpu_id -1 when the node
// has no processor.
cpu_ctx MeasuringProcessor(const std::vector<std::vector<cpu_ctx>>& cpu_lists, int32_t node);

// The processors a bandwidth measurement draws its main thread and load
// workers from: -l, else node `node`'s where `from_node` (-T, -n, --matrix),
// else every node's.
std::vector<cpu_ctx> BandwidthCandidates(const Configurator& config, bool from_node, int32_t node);

// The same for loaded latency: -l, else every processor off the latency
// processor's core, of node `local_node` in the local mode (-T, -C) and of
// every node otherwise.
std::vector<cpu_ctx> LoadedLatencyCandidates(const Configurator& config, const cpu_ctx& latency,
                                             int32_t local_node);

// The most load workers a loaded-latency run can have, from the options and
// the topology alone: -l less the main thread's processor, else every
// processor off the latency core (of -C's node) less the main thread's, over
// every processor the latency thread could take when -k does not name it.
int32_t MostLoadWorkers(const Configurator& config);

}  // namespace mivo

#endif  // MIVO_LOADPROCESSORS_H_
