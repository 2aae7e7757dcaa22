// Where each processor sits (node, package, die, last-level-cache group,
// core, SMT siblings), from sysfs, and the order that keeps neighbours
// together, so that a table over processors shows the machine's groups as blocks.
#ifndef MIVO_CPUTOPOLOGY_H_
#define MIVO_CPUTOPOLOGY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

struct CpuPlace {
  int32_t cpu = -1;
  int32_t node = -1;
  int32_t package = -1;  ///< -1 wherever sysfs does not say
  int32_t die = -1;
  int32_t llc = -1;      ///< lowest processor sharing the last-level cache
  int32_t core = -1;
  std::vector<int> siblings;  ///< thread_siblings_list, the processor included
};

// The place of `cpu` on `node` under `root`/sys/devices/system/cpu/cpuN/.
CpuPlace ReadCpuPlace(const std::string& root, int32_t cpu, int32_t node);

// By node, package, die, last-level-cache group, core, then processor number.
std::vector<CpuPlace> OrderByTopology(std::vector<CpuPlace> places);

// What two processors share, closest first: a core, a last-level cache, a
// package, or nothing of these. Unknown groups are never shared.
enum class PairRelation { kSibling, kLlc, kPackage, kRemote };
PairRelation RelationOf(const CpuPlace& a, const CpuPlace& b);
// "sibling", "llc", "package" or "remote".
const char* RelationName(PairRelation relation);

// Cuts an ordered list: one processor per core (the first of its siblings in
// the list) if `one_per_core`, then every `every`-th of what is left.
std::vector<CpuPlace> PickProcessors(const std::vector<CpuPlace>& ordered, int32_t every,
                                     bool one_per_core);
// At most `most` of an ordered list where that is possible: one processor per
// core, and where that still leaves more, one per last-level cache. `how`
// names the cut ("" when none was needed).
std::vector<CpuPlace> SampleProcessors(const std::vector<CpuPlace>& ordered, size_t most,
                                       std::string* how);

}  // namespace mivo

#endif  // MIVO_CPUTOPOLOGY_H_
