// The firmware's performance figures of a memory node and the cache
// description of a processor, as sysfs publishes them.
#include "CacheInfo.h"
#include "HmatInfo.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo_fuzz::Setup();
  // One directory serves the whole process; Clear empties it before each input, so no file
  // outlives the input that wrote it.
  static const mivo_fuzz::Tree tree;
  static const char* const kFiles[] = {
      "sys/devices/system/node/node1/access0/initiators/read_latency",
      "sys/devices/system/node/node1/access0/initiators/read_bandwidth",
      "sys/devices/system/node/node1/access1/initiators/write_latency",
      "sys/devices/system/cpu/cpu0/cache/index0/level",
      "sys/devices/system/cpu/cpu0/cache/index0/type",
      "sys/devices/system/cpu/cpu0/cache/index0/size",
      "sys/devices/system/cpu/cpu0/cache/index0/shared_cpu_list",
      "sys/devices/system/cpu/cpu0/cache/index1/level",
      "sys/devices/system/cpu/cpu0/cache/index1/size"};
  // Piece i goes to path i, so the order of kFiles is the input format: inserting a path shifts
  // what existing inputs mean. The last path receives the rest of the input, and a short input
  // leaves later files empty, not absent.
  constexpr size_t kCount = sizeof(kFiles) / sizeof(kFiles[0]);
  const std::vector<std::string> pieces = mivo_fuzz::Pieces(mivo_fuzz::Text(data, size), kCount);
  tree.Clear();
  for (size_t i = 0; i < kCount; ++i) tree.Write(kFiles[i], pieces[i]);
  try {
    mivo::HmatInfo hmat;
    // The results are dropped, as only the parsing matters here. All three calls share one try
    // block, so a rejection in this one skips the two cache lookups for that input.
    hmat.Parse(tree.root(), {0, 1});
    mivo::LastLevelCache(tree.root(), 0);
    mivo::LastLevelCacheBytes(tree.root(), {0});
  } catch (const mivo_fuzz::Rejected&) {
  }
  return 0;
}
