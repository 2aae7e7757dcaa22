// Physical memory ranges per proximity domain from the firmware's SRAT,
// mapped to NUMA nodes through the kernel's boot log.
#ifndef MIVO_MEMINFO_H_
#define MIVO_MEMINFO_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace mivo {

class MemInfo {
 public:
  enum srat_subtable_type {
    CPU_AFFINITY = 0,
    MEM_AFFINITY = 1,
    X2APIC_CPU_AFFINITY = 2,
    GICC_AFFINITY = 3,
    GIC_ITS_AFFINITY = 4,
    GENERIC_AFFINITY = 5,
  };
  struct mem_list_elem {
    int32_t pxm;
    int32_t node;
    int64_t base_addr;
    int64_t addr_len;
    std::vector<int32_t> distance;
  };

  MemInfo();
  void Parse();
  // Tests read a staged table and boot log instead of the real ones.
  void Parse(const std::string& srat_path, const std::string& dmesg_path);
  void PrintInfo();

  std::vector<mem_list_elem> mem_list;
  std::vector<int32_t> pxm_to_node;
  bool success_flag;

  const size_t SRAT_HEADER_SIZE = 48;
  const size_t SRAT_SUBTABLE_SIZE[6] = {14, 38, 22, 16, 10, 30};
  const std::string SRAT_PATH = "/sys/firmware/acpi/tables/SRAT";
  const std::string DMESG_PATH = "/var/log/dmesg";
  const std::string DMESG_FIND_STR = "ACPI: SRAT:";

  MemInfo(const MemInfo&) = default;

 private:
  int64_t ReadSubtables(std::istream& srat);
  void ReadBootLog(const std::string& dmesg_path);
};

}  // namespace mivo

#endif  // MIVO_MEMINFO_H_
