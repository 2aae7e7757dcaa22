// The last-level cache of processors, from sysfs, and the warning that a
// buffer is small enough for it to serve a good part of the loads.
#ifndef MIVO_CACHEINFO_H_
#define MIVO_CACHEINFO_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mivo {

struct CacheLevel {
  int32_t level = -1;
  int64_t bytes = -1;        ///< -1: no cache described
  std::string shared_cpus;  ///< shared_cpu_list: tells instances apart
};

// One data or unified cache per level of `cpu` under `root` (the largest where
// a level lists several), by level; empty where sysfs describes none.
std::vector<CacheLevel> DataCaches(const std::string& root, int32_t cpu);
// The highest-level cache of `cpu` under `root`/sys/devices/system/cpu/cpuN/cache/;
// bytes -1 where sysfs describes none (virtual machines often do not).
CacheLevel LastLevelCache(const std::string& root, int32_t cpu);
// The sum over the distinct last-level caches of `cpus`; -1 when any is unknown.
int64_t LastLevelCacheBytes(const std::string& root, const std::vector<int32_t>& cpus);
// The same with each processor's last-level cache from `last_level_of`.
using LastLevelOf = std::function<CacheLevel(int32_t cpu)>;
int64_t LastLevelCacheBytes(const std::vector<int32_t>& cpus, const LastLevelOf& last_level_of);
// "32768K", "1M" or plain bytes; -1 for anything else.
int64_t ParseCacheSize(const std::string& text);
// The warning for a buffer below four times the cache, "" otherwise or when
// the cache is unknown. `what` names the buffer, e.g. "Memory #0".
std::string CacheSizeWarning(const std::string& what, int64_t buffer_bytes, int64_t cache_bytes);
// The warning for load workers each streaming through `worker_bytes` of their
// own, below four times the last-level cache of `cache_bytes` they share: the
// cache serves part of every worker's traffic. It names the -m that would
// measure memory, each worker's region being `halves` halves of -m (its
// read and its written half, as its mix touches them). "" otherwise, or
// when the cache is unknown.
std::string SharedCacheWarning(const std::string& what, int64_t worker_bytes, int32_t halves,
                               int64_t cache_bytes);

}  // namespace mivo

#endif  // MIVO_CACHEINFO_H_
