// The conditions of the machine that move memory figures from run to run:
// frequency governors, boost, transparent huge pages, SMT, other load, NUMA
// balancing, hugetlb pools and the mitigations setting. Read at the start
// and at the end of a run; what cannot be read is "unknown", never an error.
#ifndef MIVO_RUNCONDITIONS_H_
#define MIVO_RUNCONDITIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mivo {

struct ProcessorGovernor {
  int32_t cpu = -1;
  std::string governor = "unknown";
  std::string driver = "unknown";
};

struct HugePagePool {
  int64_t page_kib = 0;
  int64_t total = 0;
  int64_t free = 0;
};

struct RunConditions {
  std::vector<ProcessorGovernor> governors;  ///< per measured processor, ascending
  std::string boost = "unknown";             ///< on, off or unknown
  std::string thp_enabled = "unknown";       ///< the chosen mode of each setting
  std::string thp_defrag = "unknown";
  std::string smt = "unknown";  ///< the kernel's SMT control: on, off, forceoff, notsupported...
  std::optional<double> load_average;        ///< over the last minute
  std::optional<int64_t> runnable_tasks;     ///< runnable now, this reader included
  std::string numa_balancing = "unknown";    ///< on, off or unknown
  std::vector<HugePagePool> hugepages;       ///< by page size, ascending
  std::string mitigations = "unknown";       ///< mitigations= of the command line; auto without
};

// Reads the conditions under `root` ("" for the machine; a staged tree in
// tests) for the processors `cpus`.
RunConditions ReadRunConditions(const std::string& root, const std::vector<int32_t>& cpus);

// The warnings, one text each with its newline, for conditions that make
// figures move: a governor other than performance, a load above 0.5 per
// measured processor, NUMA balancing on.
std::vector<std::string> ConditionWarnings(const RunConditions& conditions);

}  // namespace mivo

#endif  // MIVO_RUNCONDITIONS_H_
