// What a result document says of the machine it was measured on: host name,
// kernel, processor, the processors the run was given, its nodes with their
// memory, the firmware's memory ranges and stated figures.
#ifndef MIVO_HOSTFACTS_H_
#define MIVO_HOSTFACTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CpuInfo.h"
#include "HmatInfo.h"
#include "MemInfo.h"
#include "NumaInfo.h"

namespace mivo {

struct HostNode {
  int32_t id = 0;
  bool online = false;
  std::vector<int32_t> cpus;
  int64_t memory_bytes = -1;  ///< -1 where the node is offline or libnuma cannot tell
  int32_t nearest_cpu_node = -1;
  bool memory_only = false;  ///< online, without processors
};

struct MemoryRange {
  int32_t proximity_domain = 0;
  int32_t node = -1;
  int64_t base_addr = 0;
  int64_t length = 0;
};

struct HostFacts {
  std::string hostname;
  std::string kernel_release;   ///< "" where uname fails
  std::string vendor;           ///< "intel", "amd" or "unknown"
  uint32_t model = 0;
  uint32_t stepping = 0;
  std::string model_name;       ///< "" where the processor gives no brand string
  double tsc_hz = 0;            ///< 0 before the clock test
  std::string allowed_cpus;     ///< ranges, "" where the affinity could not be read
  std::vector<HostNode> nodes;  ///< by node id
  std::vector<MemoryRange> ranges;        ///< as the firmware's affinity table lists them
  std::vector<FirmwareFigures> firmware;  ///< every memory node's stated figures

  // The node of each processor id the nodes list.
  std::map<int32_t, int32_t> NodeOf() const;
};

// The facts of this machine as the platform readers found them; `tsc_hz` is
// the clock test's rate.
HostFacts ReadHostFacts(const CpuInfo& cpu, const NumaInfo& numa, const MemInfo& memory,
                        const HmatInfo& hmat, double tsc_hz);

}  // namespace mivo

#endif  // MIVO_HOSTFACTS_H_
