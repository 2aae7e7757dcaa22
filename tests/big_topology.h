// A machine of 256 processors as firmware numbers them: two packages of four
// nodes of 16 cores, two threads each; the second threads are 128 up, and
// every eight cores share a last-level cache.
#ifndef MIVO_TESTS_BIG_TOPOLOGY_H_
#define MIVO_TESTS_BIG_TOPOLOGY_H_

#include <vector>

#include "CpuTopology.h"
#include "NumaInfo.h"

namespace mivo_test {

inline int BigCpu(int thread, int package, int node, int core) {
  return thread * 128 + package * 64 + node * 16 + core;
}

inline mivo::NumaInfo BigTopology() {
  mivo::NumaInfo info;
  info.cpu_list.resize(256);
  info.numa_list.resize(8);
  for (int node = 0; node < 8; ++node) info.numa_list[node] = {true, true, node, {}};
  for (int thread = 0; thread < 2; ++thread)
    for (int package = 0; package < 2; ++package)
      for (int node = 0; node < 4; ++node)
        for (int core = 0; core < 16; ++core) {
          const int cpu = BigCpu(thread, package, node, core);
          info.cpu_list[cpu] = {true, cpu, node * 16 + core, package * 4 + node};
          info.numa_list[package * 4 + node].cpus.push_back(cpu);
        }
  info.cnt_numa = 8;
  info.success_flag = true;
  return info;
}

// The same processors' places, in topology order.
inline std::vector<mivo::CpuPlace> BigPlaces() {
  std::vector<mivo::CpuPlace> places;
  for (int package = 0; package < 2; ++package)
    for (int node = 0; node < 4; ++node)
      for (int core = 0; core < 16; ++core)
        for (int thread = 0; thread < 2; ++thread) {
          mivo::CpuPlace place;
          place.cpu = BigCpu(thread, package, node, core);
          place.node = package * 4 + node;
          place.package = package;
          place.die = package;
          place.llc = BigCpu(0, package, node, core / 8 * 8);
          place.core = node * 16 + core;
          place.siblings = {BigCpu(0, package, node, core), BigCpu(1, package, node, core)};
          places.push_back(place);
        }
  return places;
}

}  // namespace mivo_test

#endif  // MIVO_TESTS_BIG_TOPOLOGY_H_
