// NUMA nodes, their processors and the nearest processor node of memory-only nodes.
#ifndef MIVO_NUMAINFO_H_
#define MIVO_NUMAINFO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mivo {

class NumaInfo {
 public:
  struct cpu_ctx {
    bool is_online;
    int32_t cpu_id;
    int32_t core_id;
    int32_t numa_id;
  };
  struct numa_list_elem {
    bool is_online;
    bool has_cpu;
    int32_t local_id;
    std::vector<int32_t> cpus;
  };

  // Where the topology comes from. The defaults are the real machine; tests
  // point `root` at a staged sysfs tree and replace the libnuma queries.
  struct Source {
    std::string root;                       // prefixed to every sysfs path
    std::function<int()> max_node;          // numa_max_node()
    std::function<int(int, int)> distance;  // numa_distance(a, b)
    std::function<long()> configured_cpus;  // sysconf(_SC_NPROCESSORS_CONF)
    static Source Real();
  };

  NumaInfo();
  void Parse();
  void Parse(const Source& source);
  void PrintInfo();
  // The node of each processor id, -1 for ids the topology does not know.
  std::vector<int32_t> NodeOfEachCpu() const;

  int32_t cnt_numa;
  std::vector<numa_list_elem> numa_list;
  std::vector<cpu_ctx> cpu_list;
  bool success_flag;

  const std::string SLIT_PATH = "/sys/firmware/acpi/tables/SLIT";
  const std::string NODE_ONLINE = "/sys/devices/system/node/online";
  const std::string NODE_CPULIST_PATH = "/sys/devices/system/node/node%d/cpulist";
  const std::string CPU_ONLINE_PATH = "/sys/devices/system/cpu/cpu%d/online";
  const std::string CPU_CORE_ID_PATH = "/sys/devices/system/cpu/cpu%d/topology/core_id";
  const size_t SLIT_HEADER_SIZE = 36;
  const size_t LOCALITIES_SIZE = 8;
  const size_t DISTANCE_SIZE = 1;

  NumaInfo(const NumaInfo&) = default;

 private:
  bool FindNumaNode();
  void PushNumaList(int32_t numa_id, bool is_online);
  void UpdateCPUList();
  cpu_ctx GetCPUInfo(int32_t cpu_id);
  int32_t NearestCpuNode(int32_t node) const;
  std::string SysfsPath(const std::string& path_template, int32_t number) const;

  Source source_;
};

}  // namespace mivo

#endif  // MIVO_NUMAINFO_H_
