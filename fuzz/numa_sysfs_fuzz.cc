// The node and processor files of sysfs: the online node list, two nodes'
// processor lists and distances, and two processors' online and core files.
#include "NumaInfo.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo_fuzz::Setup();
  static const mivo_fuzz::Tree tree;
  static const char* const kFiles[] = {
      "sys/devices/system/node/online",           "sys/devices/system/node/node0/cpulist",
      "sys/devices/system/node/node1/cpulist",    "sys/devices/system/node/node0/distance",
      "sys/devices/system/node/node1/distance",   "sys/devices/system/cpu/cpu0/online",
      "sys/devices/system/cpu/cpu1/online",       "sys/devices/system/cpu/cpu0/topology/core_id",
      "sys/devices/system/cpu/cpu1/topology/core_id"};
  constexpr size_t kCount = sizeof(kFiles) / sizeof(kFiles[0]);
  // Pieces returns exactly kCount strings, so the write loop can index it by path even when the
  // input has fewer NUL bytes; the missing ones become empty files.
  const std::vector<std::string> pieces = mivo_fuzz::Pieces(mivo_fuzz::Text(data, size), kCount);
  tree.Clear();
  for (size_t i = 0; i < kCount; ++i) tree.Write(kFiles[i], pieces[i]);
  mivo::NumaInfo::Source source;
  source.root = tree.root() + "/";
  // These fixed answers replace queries to the running system, so a result does not depend on the
  // host. Files exist for nodes 0 and 1 and processors 0 and 1 alone, so an online list naming
  // node 2 or 3 leads to absent files.
  source.max_node = [] { return 3; };
  source.distance = [](int a, int b) { return a == b ? 10 : 20; };
  source.configured_cpus = [] { return 4L; };
  try {
    mivo::NumaInfo info;
    info.Parse(source);
  } catch (const mivo_fuzz::Rejected&) {
  }
  return 0;
}
