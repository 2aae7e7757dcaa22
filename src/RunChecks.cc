/*
 * Finds out, before anything is measured, whether the run asked for can go ahead, and words the
 * reason when it cannot. MeasurementProblem asks the C2c or matrix code first, then checks for
 * load workers, then collects the free bytes of each memory target for MappingProblem. That one
 * compares the mappings of the plan with what each target holds and, on an overflow, searches for
 * the largest -m that fits. An empty string stands for no problem at each stage.
 */
#include "RunChecks.h"

#include <iostream>

#include "Bench.h"
#include "C2c.h"
#include "LoadProcessors.h"
#include "Matrix.h"
#include "MemoryTargets.h"
#include "RunPlan.h"
#include "common.h"
#include "text_format.h"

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

constexpr int64_t kMiB = 1048576;

// The step of `config` that maps the most beyond what its target holds;
// false when every step fits.
struct Overflow {
  PlanMapping mapping;
  MemoryCapacity capacity;
};
bool FindOverflow(const Configurator& config, const PlanFacts& facts,
                  const std::function<MemoryCapacity(const MemoryTarget&)>& capacity,
                  Overflow* found) {
  // Tells the first overflow apart, so that *found is filled before its fields are compared.
  bool any = false;
  for (const PlanMapping& mapping : PlanMappings(config, facts)) {
    const MemoryCapacity limit = capacity(mapping.target);
    // A capacity of 0 or less is taken as not known and rules nothing out. A mapping exactly as
    // large as the limit fits.
    if (limit.bytes <= 0 || mapping.bytes <= limit.bytes) continue;
    // FittingSize passes null because it needs only yes or no, so the first overflow ends the
    // search.
    if (found == nullptr) return true;
    // The excess decides, not the size: 5 GiB on a target of 1 GiB (4 over) beats 10 GiB on one of
    // 8 GiB (2 over). On a tie the earlier step stays.
    if (!any || mapping.bytes - limit.bytes > found->mapping.bytes - found->capacity.bytes)
      *found = {mapping, limit};
    any = true;
  }
  return any;
}

// The largest -m, in whole MiB, with which no step maps more than its target
// holds; 0 when none does. Below the overflow every mapping grows with -m.
int64_t FittingSize(Configurator config, const PlanFacts& facts,
                    const std::function<MemoryCapacity(const MemoryTarget&)>& capacity,
                    int64_t upper) {
  // Compared before the trials change mem_size. A sweep that ended at -m must keep ending at the
  // trial size; one with an end of its own keeps it.
  const bool sweep_ends_at_size = config.sweep && config.sweep_to == config.mem_size;
  auto fits = [&](int64_t mib) {
    config.mem_size = mib * kMiB;
    if (sweep_ends_at_size) config.sweep_to = config.mem_size;
    return !FindOverflow(config, facts, capacity, nullptr);
  };
  int64_t low = 0;
  int64_t high = upper / kMiB;
  if (high < 1 || !fits(1)) return 0;
  low = 1;
  // The answer stays within low..high, and low is always a size that fits.
  while (low < high) {
    // Rounded up so that each pass makes progress: with low 4 and high 5, mid is 5. Rounded down
    // it would be 4, and low = mid would repeat forever.
    const int64_t mid = low + (high - low + 1) / 2;
    if (fits(mid))
      low = mid;
    else
      high = mid - 1;
  }
  return low * kMiB;
}

}  // namespace

MemoryCapacity TargetCapacity(const Configurator& config, const MemoryTarget& target) {
  if (config.mem_type != SYSMEM)
    return DeviceCapacity(config.sysfs_root, config.mem_type, config.mem_path);
  MemoryCapacity capacity;
  // Only a target bound to a single node is limited by that node; one that follows the system or
  // interleaves is held to the machine's total.
  if (!target.follows_system && target.interleave.empty() && target.node >= 0)
    capacity = NodeCapacity(config.sysfs_root, target.node);
  // No node can hold more than the machine, whose total is always known.
  if (capacity.bytes <= 0) capacity = SystemCapacity(config.sysfs_root);
  return capacity;
}

std::string MappingProblem(const Configurator& config, const std::vector<int64_t>& free_bytes,
                           const std::function<MemoryCapacity(const MemoryTarget&)>& capacity) {
  PlanFacts facts;
  facts.target_free_bytes = free_bytes;
  facts.free_bytes = free_bytes.empty() ? 0 : free_bytes[0];
  Overflow overflow;
  if (!FindOverflow(config, facts, capacity, &overflow)) return "";
  // Without a positive -m there is no size to search down from, so the capacity that was exceeded
  // serves as the upper end.
  const int64_t upper = config.mem_size > 0 ? config.mem_size : overflow.capacity.bytes;
  const int64_t fitting = FittingSize(config, facts, capacity, upper);
  return "Memory #" + std::to_string(overflow.mapping.target.index) + " would have " +
         SizeText(overflow.mapping.bytes) + " mapped at once (" + overflow.mapping.step +
         "), more than the " + SizeText(overflow.capacity.bytes) + " it holds (" +
         overflow.capacity.what + "): " +
         (fitting > 0 ? "-m " + std::to_string(fitting / kMiB) + "m or less fits."
                      : "no -m makes it fit.");
}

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
  std::vector<int64_t> free_bytes;
  // Kept in the order MemoryTargets lists them; MappingProblem also uses the first entry as the
  // plan's general free figure.
  for (const MemoryTarget& target : MemoryTargets(config))
    free_bytes.push_back(Bench::FreeBytesOf(config, target));
  const std::string memory = MappingProblem(
      config, free_bytes,
      [&config](const MemoryTarget& target) { return TargetCapacity(config, target); });
  if (memory.empty()) return "";
  if (!config.plan) return memory;
  warn(std::cerr, memory + "\n");
  return "";
}

}  // namespace mivo
