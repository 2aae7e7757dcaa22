/*
 * Gathers what the platform readers and a few system calls know of the machine into one plain
 * HostFacts value. A source that yields nothing leaves its field at the default, so a partly
 * readable machine still gives a usable result.
 */
#include "HostFacts.h"

#include <numa.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "common.h"

namespace mivo {

namespace {

const char* vendor_name(uint32_t vendor) {
  switch (vendor) {
    case CpuInfo::INTEL:
      return "intel";
    case CpuInfo::AMD:
      return "amd";
    default:
      return "unknown";
  }
}

}  // namespace

// A processor listed under two nodes ends up with the later one.
std::map<int32_t, int32_t> HostFacts::NodeOf() const {
  std::map<int32_t, int32_t> node_of;
  for (const HostNode& node : nodes)
    for (int32_t cpu : node.cpus) node_of[cpu] = node.id;
  return node_of;
}

HostFacts ReadHostFacts(const CpuInfo& cpu, const NumaInfo& numa, const MemInfo& memory,
                        const HmatInfo& hmat, double tsc_hz) {
  HostFacts facts;
  char host_name[256] = {};
  // Passing one byte less than the zeroed buffer holds keeps the name terminated even when it is
  // cut short.
  gethostname(host_name, sizeof(host_name) - 1);
  facts.hostname = host_name;
  struct utsname uts;
  if (uname(&uts) == 0) facts.kernel_release = uts.release;
  facts.vendor = vendor_name(cpu.cpu_vendor);
  facts.model = cpu.cpu_model;
  facts.stepping = cpu.cpu_stepping;
  facts.model_name = cpu.model_name;
  facts.tsc_hz = tsc_hz;
  std::vector<int> allowed = start_affinity();
  if (!allowed.empty()) facts.allowed_cpus = vector_to_str_range(allowed, 0);
  // libnuma requires this check before its other calls; when it fails, memory_bytes stays -1.
  const bool have_numa = numa_available() >= 0;
  for (size_t n = 0; n < numa.numa_list.size(); ++n) {
    const NumaInfo::numa_list_elem& node = numa.numa_list[n];
    HostNode out;
    // A node's position in numa_list is its id, so offline nodes are kept in the list too.
    out.id = static_cast<int32_t>(n);
    out.online = node.is_online;
    out.cpus = node.cpus;
    if (have_numa && node.is_online) out.memory_bytes = numa_node_size64(n, nullptr);
    out.nearest_cpu_node = node.local_id;
    out.memory_only = node.is_online && !node.has_cpu;
    facts.nodes.push_back(std::move(out));
  }
  for (const MemInfo::mem_list_elem& range : memory.mem_list)
    facts.ranges.push_back({range.pxm, range.node, range.base_addr, range.addr_len});
  facts.firmware = hmat.figures();
  return facts;
}

}  // namespace mivo
