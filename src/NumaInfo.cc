#include "NumaInfo.h"

#include <numa.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common.h"
#include "sysfs_file.h"

namespace mivo {

namespace {

// Linux numbers nodes below 1 << CONFIG_NODES_SHIFT (at most 10 bits); a
// larger ID can only come from a corrupt file and would size numa_list absurdly.
constexpr int32_t kMaxNodes = 1024;

// The first line as a whole decimal int32; anything else counts as unreadable.
bool ReadFirstInt(const std::string& path, int32_t& value) {
  std::string line;
  if (!ReadFirstLine(path, line)) return false;
  while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  if (line.empty() || isspace(static_cast<unsigned char>(line[0]))) return false;
  char* end = nullptr;
  errno = 0;
  long long number = strtoll(line.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0' || number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

NumaInfo::NumaInfo() : cnt_numa(0), success_flag(false) {}

NumaInfo::Source NumaInfo::Source::Real() {
  Source source;
  source.max_node = [] { return numa_max_node(); };
  source.distance = [](int a, int b) { return numa_distance(a, b); };
  source.configured_cpus = [] { return sysconf(_SC_NPROCESSORS_CONF); };
  return source;
}

void NumaInfo::Parse() { Parse(Source::Real()); }

void NumaInfo::Parse(const Source& source) {
  // A seam left partly empty falls back to the real machine for the rest.
  source_ = source;
  Source real = Source::Real();
  if (!source_.max_node) source_.max_node = real.max_node;
  if (!source_.distance) source_.distance = real.distance;
  if (!source_.configured_cpus) source_.configured_cpus = real.configured_cpus;
  if (!FindNumaNode()) {
    warn(std::cerr, "Failed to get node information\n");
    return;
  }
  // Every node ID, not just the first cnt_numa: an offline node between
  // online ones puts online IDs at or above the online count.
  for (size_t i = 0; i < numa_list.size(); ++i) {
    if (numa_list[i].is_online && numa_list[i].local_id == -1)
      numa_list[i].local_id = NearestCpuNode(static_cast<int32_t>(i));
  }
  success_flag = true;
}

// libnuma reports distance 0 for a node it has no row for (an offline node),
// so only online nodes with processors may serve as the nearest node. Equal
// distances leave the choice ambiguous (-1) until a strictly smaller one.
int32_t NumaInfo::NearestCpuNode(int32_t node) const {
  int32_t min_id = -1;
  int32_t min_dist = INT32_MAX;
  for (size_t j = 0; j < numa_list.size(); ++j) {
    int32_t candidate = static_cast<int32_t>(j);
    if (candidate == node || !numa_list[j].is_online || !numa_list[j].has_cpu) continue;
    int32_t dist = source_.distance(node, candidate);
    if (dist < min_dist) {
      min_dist = dist;
      min_id = candidate;
    } else if (dist == min_dist) {
      min_id = -1;
    }
  }
  return min_id;
}

std::string NumaInfo::SysfsPath(const std::string& path_template, int32_t number) const {
  char path[100];
  snprintf(path, sizeof(path), path_template.c_str(), number);
  return source_.root + path;
}

bool NumaInfo::FindNumaNode() {
  std::string line;
  std::vector<int> online;
  if (!ReadFirstLine(source_.root + NODE_ONLINE, line)) return false;
  bool dropped = false;
  if (!ParseRangeList(line, kMaxNodes, online, &dropped) || dropped) return false;
  UpdateCPUList();
  int32_t prev = -1;
  for (int n : online) {
    for (int32_t k = prev + 1; k < n; ++k) PushNumaList(k, false);
    PushNumaList(n, true);
    ++cnt_numa;
    prev = n;
  }
  int32_t max_node = std::min(source_.max_node(), kMaxNodes - 1);
  for (int32_t k = prev + 1; k <= max_node; ++k) PushNumaList(k, false);
  return true;
}

void NumaInfo::PushNumaList(int32_t numa_id, bool is_online) {
  numa_list_elem elem{false, false, -1, {}};
  if (!is_online) {
    numa_list.push_back(elem);
    return;
  }
  std::string line;
  std::vector<int> cpus;
  if (!ReadFirstLine(SysfsPath(NODE_CPULIST_PATH, numa_id), line) ||
      !ParseRangeList(line, static_cast<int64_t>(cpu_list.size()), cpus)) {
    warn(std::cout, "Can't read node" + std::to_string(numa_id) + " cpulist information.\n");
    elem.is_online = true;
    numa_list.push_back(elem);
    return;
  }
  for (int cpu : cpus) {
    if (!cpu_list[cpu].is_online) continue;
    elem.cpus.push_back(cpu);
    cpu_list[cpu].numa_id = numa_id;
  }
  elem.is_online = true;
  if (!elem.cpus.empty()) {
    elem.has_cpu = true;
    elem.local_id = numa_id;
  }
  numa_list.push_back(elem);
}

void NumaInfo::UpdateCPUList() {
  long count = std::max(source_.configured_cpus(), 0L);
  cpu_list.reserve(count);
  for (long i = 0; i < count; ++i) cpu_list.push_back(GetCPUInfo(static_cast<int32_t>(i)));
}

NumaInfo::cpu_ctx NumaInfo::GetCPUInfo(int32_t cpu_id) {
  cpu_ctx ctx{true, cpu_id, -1, 0};
  int32_t core_id = -1;
  if (ReadFirstInt(SysfsPath(CPU_CORE_ID_PATH, cpu_id), core_id)) ctx.core_id = core_id;
  // An offline processor has no topology directory, so the online file
  // decides even without a core number. Processor 0 usually cannot be taken
  // offline and then has no online file.
  int32_t online = 1;
  if (!ReadFirstInt(SysfsPath(CPU_ONLINE_PATH, cpu_id), online)) return ctx;
  ctx.is_online = online != 0;
  return ctx;
}

void NumaInfo::PrintInfo() {
  const char* separator = "\n----------------------------------------\n";
  std::cout << "\nNUMA Information\n" << separator;
  for (size_t i = 0; i < numa_list.size(); ++i) {
    numa_list_elem& elem = numa_list[i];
    std::cout << "numa_id  : " << i << std::endl;
    std::cout << "is_online: " << elem.is_online << std::endl;
    std::cout << "local_id : " << elem.local_id << std::endl;
    std::cout << "has_cpu  : " << elem.has_cpu << std::endl;
    std::cout << "cpu list : " << vector_to_str_range(elem.cpus, 0) << std::endl;
    std::cout << separator;
  }
  std::cout.flush();
}

std::vector<int32_t> NumaInfo::NodeOfEachCpu() const {
  std::vector<int32_t> nodes;
  for (const auto& cpu : cpu_list) {
    if (cpu.cpu_id < 0) continue;
    if (nodes.size() <= static_cast<size_t>(cpu.cpu_id)) nodes.resize(cpu.cpu_id + 1, -1);
    nodes[cpu.cpu_id] = cpu.numa_id;
  }
  return nodes;
}

}  // namespace mivo
