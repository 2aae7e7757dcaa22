/*
 * Decides which processors carry load and which one measures latency. Candidates come from the
 * configured load list if there is one, otherwise from the per-node lists; they are then cut to
 * the requested count and sorted by number. The lowest-numbered processor chosen does not count
 * towards the load nodes, and the worker maximum leaves one out in the same way.
 */
#include "LoadProcessors.h"

#include <algorithm>
#include <iostream>

#include "common.h"

namespace mivo {

// Core numbers start again in every package, so a core is its number within
// its node: a node never spans packages.
static bool SameCore(const cpu_ctx& a, const cpu_ctx& b) {
  return a.core_id == b.core_id && a.numa_id == b.numa_id;
}

LoadProcessors ChooseLoadProcessors(std::vector<cpu_ctx> candidates, int32_t requested,
                                    const std::string& note) {
  const size_t length = candidates.size();
  if (requested != -1 && static_cast<size_t>(requested) > length) {
    warn(std::cerr, "The number of online cpu is less than -j (--thread) argument\n" + note +
                        "                Maximum online cpu: " + std::to_string(length) + "\n");
  }
  return PickLoadProcessors(std::move(candidates), requested);
}

LoadProcessors PickLoadProcessors(std::vector<cpu_ctx> candidates, int32_t requested) {
  // The cut comes before the sort, so it keeps the first candidates in the caller's order, not the
  // lowest numbers: 8, 2, 5 with 2 requested gives 2, 8. A request of -1 means no limit.
  if (requested != -1 && static_cast<size_t>(requested) < candidates.size())
    candidates.resize(requested);
  std::sort(candidates.begin(), candidates.end(),
            [](const cpu_ctx& a, const cpu_ctx& b) { return a.cpu_id < b.cpu_id; });
  LoadProcessors chosen;
  for (const cpu_ctx& cpu : candidates) chosen.cpus.push_back(cpu.cpu_id);
  // Starts at 1 to pass over the lowest-numbered processor; its node is listed only if another
  // chosen processor shares it.
  for (size_t i = 1; i < candidates.size(); ++i) chosen.load_nodes.push_back(candidates[i].numa_id);
  std::sort(chosen.load_nodes.begin(), chosen.load_nodes.end());
  chosen.load_nodes.erase(std::unique(chosen.load_nodes.begin(), chosen.load_nodes.end()),
                          chosen.load_nodes.end());
  chosen.cpus_text = vector_to_str_range(chosen.cpus, 1);
  chosen.nodes_text = vector_to_str_range(chosen.load_nodes, 0);
  return chosen;
}

// Keeps off processor 0 and its core where the node's list starts with it: processors 0 to 3 on
// cores 0, 0, 1, 1 give processor 2. A node with a single core still gets processor 0, and an
// unknown or empty node gets ids of -1.
cpu_ctx MeasuringProcessor(const std::vector<std::vector<cpu_ctx>>& cpu_lists, int32_t node) {
  if (node < 0 || static_cast<size_t>(node) >= cpu_lists.size() || cpu_lists[node].empty())
    return {false, -1, -1, -1};
  const std::vector<cpu_ctx>& cpus = cpu_lists[node];
  if (cpus[0].cpu_id != 0) return cpus[0];
  for (const cpu_ctx& cpu : cpus)
    if (cpu.core_id != cpus[0].core_id) return cpu;
  return cpus[0];
}

std::vector<cpu_ctx> BandwidthCandidates(const Configurator& config, bool from_node, int32_t node) {
  if (!config.load_cpu_ctxs.empty()) return config.load_cpu_ctxs;
  if (from_node) {
    if (node < 0 || static_cast<size_t>(node) >= config.cpu_lists.size()) return {};
    return config.cpu_lists[node];
  }
  std::vector<cpu_ctx> candidates;
  for (const auto& list : config.cpu_lists)
    candidates.insert(candidates.end(), list.begin(), list.end());
  return candidates;
}

// A configured load list is returned as it stands, even if it shares the measuring core; only the
// per-node lists are filtered.
std::vector<cpu_ctx> LoadedLatencyCandidates(const Configurator& config, const cpu_ctx& latency,
                                             int32_t local_node) {
  if (!config.load_cpu_ctxs.empty()) return config.load_cpu_ctxs;
  std::vector<cpu_ctx> found;
  auto take_other_cores = [&](const std::vector<cpu_ctx>& cpus) {
    for (const cpu_ctx& cpu : cpus)
      if (!SameCore(cpu, latency)) found.push_back(cpu);
  };
  if (config.bw_mode != 0) {
    if (local_node >= 0 && static_cast<size_t>(local_node) < config.cpu_lists.size())
      take_other_cores(config.cpu_lists[local_node]);
    return found;
  }
  for (const std::vector<cpu_ctx>& cpus : config.cpu_lists) take_other_cores(cpus);
  return found;
}

// Upper bound over every processor that might measure latency. With one node of 4 cores and 8
// processors, each choice rules out its own core and leaves 6 candidates, so the result is 5, or 3
// when n_thread is 4.
int32_t MostLoadWorkers(const Configurator& config) {
  if (!config.load_cpu_ctxs.empty()) return static_cast<int32_t>(config.load_cpu_ctxs.size()) - 1;
  const bool one_node = config.bw_mode != 0 && config.bind_cpu_node >= 0 &&
                        config.bind_cpu_node < static_cast<int32_t>(config.cpu_lists.size());
  std::vector<cpu_ctx> latency_choices;
  if (config.lat_cpu_ctx.cpu_id != -1) {
    latency_choices.push_back(config.lat_cpu_ctx);
  } else {
    for (size_t node = 0; node < config.cpu_lists.size(); ++node) {
      if (one_node && static_cast<int32_t>(node) != config.bind_cpu_node) continue;
      const std::vector<cpu_ctx>& cpus = config.cpu_lists[node];
      latency_choices.insert(latency_choices.end(), cpus.begin(), cpus.end());
    }
  }
  int32_t most = 0;
  for (const cpu_ctx& latency : latency_choices) {
    int32_t candidates = 0;
    for (size_t node = 0; node < config.cpu_lists.size(); ++node) {
      if (one_node && static_cast<int32_t>(node) != config.bind_cpu_node) continue;
      for (const cpu_ctx& cpu : config.cpu_lists[node])
        candidates += !SameCore(cpu, latency);
    }
    if (config.n_thread != -1) candidates = std::min(candidates, config.n_thread);
    // Starting from 0 keeps the result from going negative when a choice leaves no candidates.
    most = std::max(most, candidates - 1);
  }
  return most;
}

}  // namespace mivo
