/*
 * Cuts a candidate list to the requested number of load processors and derives their sorted ids,
 * their nodes and the printable ranges of both.
 */
#include "LoadProcessors.h"

#include <algorithm>
#include <iostream>

#include "common.h"

namespace mivo {

LoadProcessors ChooseLoadProcessors(std::vector<cpu_ctx> candidates, int32_t requested,
                                    const std::string& note) {
  const size_t length = candidates.size();
  if (requested != -1 && static_cast<size_t>(requested) > length) {
    warn(std::cerr, "The number of online cpu is less than -j (--thread) argument\n" + note +
                        "                Maximum online cpu: " + std::to_string(length) + "\n");
  } else if (requested != -1) {
    // Cut before sorting, so the caller's order decides who stays: 4, 0, 2 with two requested
    // gives 0, 4.
    candidates.resize(requested);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const cpu_ctx& a, const cpu_ctx& b) { return a.cpu_id < b.cpu_id; });
  LoadProcessors chosen;
  for (const cpu_ctx& cpu : candidates) chosen.cpus.push_back(cpu.cpu_id);
  // Starts at the second processor: nodes 0, 1, 1 give just 1, and a single processor gives none.
  for (size_t i = 1; i < candidates.size(); ++i) chosen.load_nodes.push_back(candidates[i].numa_id);
  std::sort(chosen.load_nodes.begin(), chosen.load_nodes.end());
  // unique drops only adjacent repeats, hence the sort before it.
  chosen.load_nodes.erase(std::unique(chosen.load_nodes.begin(), chosen.load_nodes.end()),
                          chosen.load_nodes.end());
  chosen.cpus_text = vector_to_str_range(chosen.cpus, 1);
  chosen.nodes_text = vector_to_str_range(chosen.load_nodes, 0);
  return chosen;
}

}  // namespace mivo
