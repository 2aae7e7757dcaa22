/*
 * Looks up how much memory stands behind a node, the machine, a DAX device or a file system, and
 * pairs the figure with a phrase for error messages. A source that can't be read, or has no
 * positive figure, yields -1 bytes and raises no error.
 */
#include "MemoryCapacity.h"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

namespace mivo {

namespace {

// The kB figure after `key` in a meminfo file; -1 when it has none.
int64_t MeminfoBytes(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::istringstream rest(line.substr(at + key.size()));
    int64_t kib = -1;
    // A figure of 16 becomes 16384 bytes; a zero or unreadable one lets the search go on to later
    // lines.
    if (rest >> kib && kib > 0) return kib * 1024;
  }
  return -1;
}

}  // namespace

MemoryCapacity NodeCapacity(const std::string& root, int32_t node) {
  const std::string path =
      root + "/sys/devices/system/node/node" + std::to_string(node) + "/meminfo";
  return {MeminfoBytes(path, "MemTotal:"), "the MemTotal of node " + std::to_string(node)};
}

MemoryCapacity SystemCapacity(const std::string& root) {
  return {MeminfoBytes(root + "/proc/meminfo", "MemTotal:"), "the MemTotal of the machine"};
}

MemoryCapacity DeviceCapacity(const std::string& root, mem_type_t kind, const std::string& path) {
  if (kind == DEVDAX) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::ifstream in(root + "/sys/bus/dax/devices/" + name + "/size");
    int64_t bytes = -1;
    if (!(in >> bytes) || bytes <= 0) bytes = -1;
    return {bytes, "the size of " + path};
  }
  struct statvfs fs;
  // Any other kind gets the default result, -1 bytes with no phrase.
  if (kind != PMEM || statvfs(path.c_str(), &fs) != 0 || fs.f_blocks == 0) return {};
  // f_blocks counts in units of f_frsize, not f_bsize.
  return {static_cast<int64_t>(fs.f_blocks) * static_cast<int64_t>(fs.f_frsize),
          "the size of the file system of " + path};
}

}  // namespace mivo
