// Last-level cache sizes from sysfs and the cache-size warning.
#include "CacheInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iomanip>
#include <sstream>

#include "sysfs_file.h"

namespace mivo {

namespace {

// Index directories 0 to 63 are tried, and a missing number does not end the search.
constexpr int32_t kMaxIndex = 64;
constexpr int64_t kBufferOverCache = 4;
const char kCpuPath[] = "/sys/devices/system/cpu/cpu";

// A file that cannot be read gives an empty string, so callers need no separate error path.
std::string FirstLine(const std::string& path) {
  std::string line;
  return ReadFirstLine(path, line) ? line : "";
}

std::string MiB(int64_t bytes) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << static_cast<double>(bytes) / 1048576.0 << " MiB";
  return text.str();
}

}  // namespace

int64_t ParseCacheSize(const std::string& text) {
  std::string digits = text;
  // The cast is needed because isspace is undefined for negative char values.
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back())))
    digits.pop_back();
  int64_t unit = 1;
  if (!digits.empty() && std::string("KMG").find(digits.back()) != std::string::npos) {
    unit = digits.back() == 'K' ? 1024 : digits.back() == 'M' ? 1048576 : 1073741824;
    digits.pop_back();
  }
  const int64_t value = ParseFigure(digits);
  // Tests the bound before multiplying, as signed overflow is undefined. "32768K" gives 32768 *
  // 1024 = 33554432 bytes; with G the largest accepted figure is 8589934591.
  if (value < 0 || value > (INT64_MAX / unit)) return -1;
  return value * unit;
}

std::vector<CacheLevel> DataCaches(const std::string& root, int32_t cpu) {
  std::vector<CacheLevel> caches;
  const std::string dir = root + kCpuPath + std::to_string(cpu) + "/cache/index";
  for (int32_t index = 0; index < kMaxIndex; ++index) {
    const std::string base = dir + std::to_string(index) + "/";
    const int64_t level = ParseFigure(FirstLine(base + "level"));
    if (level < 0) continue;
    // An instruction cache holds no data the buffer could hit.
    if (FirstLine(base + "type") == "Instruction") continue;
    const int64_t bytes = ParseCacheSize(FirstLine(base + "size"));
    if (bytes <= 0) continue;
    auto same = std::find_if(caches.begin(), caches.end(),
                             [level](const CacheLevel& c) { return c.level == level; });
    // Of several caches at one level the largest stays, and on equal sizes the first one found.
    if (same != caches.end() && bytes <= same->bytes) continue;
    // insert returns the new element's position, which replaces the end iterator that the
    // insertion made invalid.
    if (same == caches.end()) same = caches.insert(caches.end(), CacheLevel{});
    same->level = static_cast<int32_t>(level);
    same->bytes = bytes;
    same->shared_cpus = FirstLine(base + "shared_cpu_list");
  }
  // LastLevelCache() takes the last entry as the highest level, so the order is part of the
  // result.
  std::sort(caches.begin(), caches.end(),
            [](const CacheLevel& a, const CacheLevel& b) { return a.level < b.level; });
  return caches;
}

CacheLevel LastLevelCache(const std::string& root, int32_t cpu) {
  const std::vector<CacheLevel> caches = DataCaches(root, cpu);
  return caches.empty() ? CacheLevel{} : caches.back();
}

int64_t LastLevelCacheBytes(const std::string& root, const std::vector<int32_t>& cpus) {
  return LastLevelCacheBytes(cpus, [&root](int32_t cpu) { return LastLevelCache(root, cpu); });
}

int64_t LastLevelCacheBytes(const std::vector<int32_t>& cpus, const LastLevelOf& last_level_of) {
  std::vector<std::string> seen;
  int64_t total = 0;
  for (int32_t cpu : cpus) {
    const CacheLevel cache = last_level_of(cpu);
    // One unknown cache makes the whole sum unknown, since a partial sum would understate it.
    if (cache.bytes < 0) return -1;
    // Processors that share one cache count it once.
    const std::string key = std::to_string(cache.level) + ":" + cache.shared_cpus;
    // Two processors listing "0-1" for a 32 MiB cache add 32 MiB once, and a third listing "2-3"
    // brings the total to 64. Without a shared list the instances cannot be told apart, so each
    // processor's cache is added.
    if (!cache.shared_cpus.empty() && std::find(seen.begin(), seen.end(), key) != seen.end())
      continue;
    seen.push_back(key);
    total += cache.bytes;
  }
  // No processors count as unknown, not as a cache of zero bytes.
  return cpus.empty() ? -1 : total;
}

std::string CacheSizeWarning(const std::string& what, int64_t buffer_bytes, int64_t cache_bytes) {
  // For a cache of 32 MiB a buffer of 127 MiB draws the warning and one of 128 MiB does not.
  if (cache_bytes <= 0 || buffer_bytes >= kBufferOverCache * cache_bytes) return "";
  return what + ": the buffer of " + MiB(buffer_bytes) +
         " is smaller than four times the last-level cache of " + MiB(cache_bytes) +
         " that its processors share, so the figure is partly a cache figure.\n";
}

std::string SharedCacheWarning(const std::string& what, int64_t worker_bytes, int32_t halves,
                               int64_t cache_bytes) {
  // Rejecting `halves` of zero or less also guards the division below.
  if (cache_bytes <= 0 || halves <= 0 || worker_bytes >= kBufferOverCache * cache_bytes) return "";
  const int64_t memory = kBufferOverCache * cache_bytes;
  const int64_t mib = 1048576;
  // Rounds up to whole MiB so that the suggested regions do not fall short: 128 MiB in three
  // halves is 42.67 each, so 43 is named.
  const int64_t per_half = (memory / halves + mib - 1) / mib;
  return what + ": each load worker streams through " + MiB(worker_bytes) +
         " of its own, less than four times the last-level cache of " + MiB(cache_bytes) +
         " that the workers share, so the cache serves part of the traffic and the figure is "
         "partly a cache figure; regions of " + MiB(memory) + " per worker (-m " +
         std::to_string(per_half) + "m) measure memory.\n";
}

}  // namespace mivo
