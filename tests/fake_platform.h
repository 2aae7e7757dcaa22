// Staged platform files for unit tests: a scratch directory tree, and a
// NumaInfo::Source that sees a sysfs tree the way libnuma and glibc would.
#ifndef MIVO_TESTS_FAKE_PLATFORM_H_
#define MIVO_TESTS_FAKE_PLATFORM_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "NumaInfo.h"

namespace mivo {
namespace testing {

// A temporary directory removed with the object; paths are relative to it.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mivo-test.XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TempTree() { std::filesystem::remove_all(root_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& content) const {
    std::filesystem::path path = Path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }

 private:
  std::string root_;
};

// IDs of the entries named PREFIX<number> in DIR, ascending.
inline std::vector<int> NumberedEntries(const std::string& dir, const std::string& prefix) {
  std::vector<int> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    std::string digits = name.substr(std::min(prefix.size(), name.size()));
    if (name.rfind(prefix, 0) != 0 || digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    ids.push_back(std::stoi(digits));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The libnuma view of the sysfs tree under ROOT: the highest node directory
// is the maximum node; row k of nodeN/distance belongs to the k-th node
// directory; a node without a directory has distance 0 to everything.
inline NumaInfo::Source FakeSource(const std::string& root) {
  std::string node_dir = root + "/sys/devices/system/node";
  std::vector<int> nodes = NumberedEntries(node_dir, "node");
  std::map<std::pair<int, int>, int> table;
  for (int a : nodes) {
    std::ifstream file(node_dir + "/node" + std::to_string(a) + "/distance");
    int value = 0;
    for (size_t k = 0; k < nodes.size() && file >> value; ++k) table[{a, nodes[k]}] = value;
  }
  int max_node = nodes.empty() ? 0 : nodes.back();
  long cpus = static_cast<long>(NumberedEntries(root + "/sys/devices/system/cpu", "cpu").size());
  NumaInfo::Source source;
  source.root = root;
  source.max_node = [max_node] { return max_node; };
  source.distance = [table](int a, int b) {
    auto found = table.find({a, b});
    return found == table.end() ? 0 : found->second;
  };
  source.configured_cpus = [cpus] { return cpus; };
  return source;
}

// The committed four-node machine: nodes 0 and 2 with processors 0 and 1,
// node 1 offline, node 3 memory-only nearest to 0, node 4 memory-only tied.
inline std::string FourNodesMemoryOnly() {
  return std::string(MIVO_TESTDATA) + "/four_nodes_memory_only";
}

}  // namespace testing
}  // namespace mivo

#endif  // MIVO_TESTS_FAKE_PLATFORM_H_
