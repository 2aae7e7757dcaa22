/*
 * Scans the sysfs directory of per-node weights into a map ordered by node and prints such a map.
 * An empty map stands both for a directory that cannot be opened and for one without a usable
 * entry, and prints nothing.
 */
#include "KernelInterleave.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

namespace mivo {

namespace {

const char kWeightsDir[] = "/sys/kernel/mm/mempolicy/weighted_interleave";

// The N of "nodeN"; -1 for any other name.
int32_t node_of(const std::string& name) {
  // At most seven digits may follow the prefix, so the largest number, 9999999, fits int32_t and
  // the conversion below cannot overflow.
  if (name.size() < 5 || name.compare(0, 4, "node") != 0 || name.size() > 11) return -1;
  for (size_t i = 4; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return -1;
  return static_cast<int32_t>(std::strtol(name.c_str() + 4, nullptr, 10));
}

}  // namespace

std::map<int32_t, int32_t> ReadKernelInterleaveWeights(const std::string& root) {
  std::map<int32_t, int32_t> weights;
  const std::string dir = root + kWeightsDir;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return weights;
  while (const struct dirent* entry = readdir(listing)) {
    const int32_t node = node_of(entry->d_name);
    if (node < 0) continue;
    std::ifstream file(dir + "/" + entry->d_name);
    int64_t weight = 0;
    std::string rest;
    // The second read has to fail: "5" with a newline gives 5, while "5 6" leaves the node out, as
    // does a weight outside 1 to 255.
    if (file >> weight && !(file >> rest) && weight >= 1 && weight <= 255)
      weights[node] = static_cast<int32_t>(weight);
  }
  closedir(listing);
  return weights;
}

void PrintKernelInterleaveWeights(std::ostream& os, const std::map<int32_t, int32_t>& weights) {
  if (weights.empty()) return;
  os << "Kernel weighted-interleave weights (" << kWeightsDir << ", read only):\n";
  for (const auto& [node, weight] : weights)
    os << "  node " << node << ": " << weight << "\n";
}

}  // namespace mivo
