// What the platform is: discovered once per run, printed for -I and -v.
#include <iostream>
#include <vector>

#include "Configurator.h"
#include "KernelInterleave.h"

namespace mivo {

void Configurator::DiscoverPlatform() {
  mem_info_.Parse();
  numa_info_.Parse();
  cpu_info_.GetCpuInfo();
  allowed_cpus = limiting_affinity(start_affinity(), kernel_cpus());
  // The firmware tables are parsed against the online nodes, so numa_info_ must be parsed before
  // this loop. A node's number is its index in numa_list.
  std::vector<int32_t> nodes;
  for (size_t n = 0; n < numa_info_.numa_list.size(); ++n) {
    if (numa_info_.numa_list[n].is_online) nodes.push_back(static_cast<int32_t>(n));
  }
  hmat_info_.Parse("", nodes);
}

void Configurator::PrintVersion() const {
  std::cout << "\nMIVO ver." << Version() << std::endl;
}

void Configurator::PrintSystemInfo() {
  mem_info_.PrintInfo();
  numa_info_.PrintInfo();
  // Without show_firmware the output ends here, and the kernel's interleave weights are not even
  // read.
  if (!show_firmware) return;
  hmat_info_.PrintInfo(std::cout);
  PrintKernelInterleaveWeights(std::cout, ReadKernelInterleaveWeights(sysfs_root));
}

}  // namespace mivo
