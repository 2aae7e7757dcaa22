/*
 * Turns the configuration into target records, one per index from zero, with each per-target list
 * read only where it reaches that index.
 */
#include "MemoryTargets.h"

#include <algorithm>

#include "Configurator.h"

namespace mivo {

MemoryTarget MemoryTargetAt(const Configurator& config, int32_t index) {
  // A negative index becomes a huge unsigned value here, so it fails the bounds checks below just
  // as one past the end does.
  const size_t at = static_cast<size_t>(index);
  MemoryTarget target;
  target.index = index;
  target.type = config.mem_type;
  target.follows_system =
      config.mem_type == SYSMEM && config.no_mem_bind && config.interleave.empty();
  if (config.mem_type == SYSMEM) target.interleave = config.interleave;
  if (config.mem_type == SYSMEM && !config.no_mem_bind && at < config.mem_nodes.size())
    target.node = config.mem_nodes[at];
  target.path = config.mem_path;
  if (at < config.base_addrs.size()) target.base_addr = config.base_addrs[at];
  if (at < config.cpu_nodes.size()) target.cpu_node = config.cpu_nodes[at];
  return target;
}

std::vector<MemoryTarget> MemoryTargets(const Configurator& config) {
  std::vector<MemoryTarget> targets;
  // A negative count is treated as zero and gives an empty list.
  for (int32_t index = 0; index < std::max(config.cnt_mem, 0); ++index)
    targets.push_back(MemoryTargetAt(config, index));
  return targets;
}

}  // namespace mivo
