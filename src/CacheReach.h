// The cache a set of processors reaches where a core-to-core measurement
// found more caches than sysfs describes. A virtual machine's processors may
// sit on several of the host's caches while sysfs names one: each measured
// group then stands for one cache of the size sysfs gives its processors,
// and the sizes that must stay above the cache use the larger sum.
#ifndef MIVO_CACHEREACH_H_
#define MIVO_CACHEREACH_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CacheInfo.h"

namespace mivo {

/// Processors that share a cache by the handoffs measured between them.
struct MeasuredCaches {
  /// One list per cache, lowest processor first; a processor that hands
  /// off slowly to every other is a cache of its own, a list of one.
  std::vector<std::vector<int32_t>> groups;
  std::string source;  ///< the document they were read from
  /// --cache-groups=measure: the run measures core-to-core first and sizes
  /// what follows by the groups it finds.
  bool measure = false;
  bool empty() const { return groups.empty(); }
};

// The groups of a document's core-to-core records (or of one such record):
// of the records whose groups were told apart, the one that splits the
// processors into the most caches, since the host may move them between
// rounds and the sizes must hold for the widest split. Empty `*problem` on
// success; a document with no core-to-core groups is a problem.
MeasuredCaches MeasuredCachesFromJson(const nlohmann::json& document, std::string* problem);
// The same read from the file `path`; its name becomes the source.
MeasuredCaches ReadMeasuredCaches(const std::string& path, std::string* problem);

/// What a set of processors reaches.
struct CacheReach {
  int64_t sysfs_bytes = -1;  ///< LastLevelCacheBytes: sysfs's caches, each counted once
  int64_t bytes = -1;        ///< what sizes use: the larger of the two
  int32_t caches = 0;        ///< caches by the measured groups; 0: none known
  int32_t unmeasured = 0;    ///< processors the groups do not name, counted by sysfs
  std::string source;        ///< where the groups came from
  // The measured groups give more than sysfs, and the sizes follow them.
  bool Larger() const { return caches > 0 && bytes > sysfs_bytes; }
};

// The cache `cpus` reach: the sum, over the measured groups the processors
// fall into, of each group's largest last-level cache among its processors
// in `cpus`, plus sysfs's caches for processors no group names; sysfs's
// figure where that is not larger or any cache is unknown.
CacheReach ReachOf(const std::vector<int32_t>& cpus, const MeasuredCaches& measured,
                   const LastLevelOf& last_level_of);
CacheReach ReachOf(const std::string& root, const std::vector<int32_t>& cpus,
                   const MeasuredCaches& measured);

// `caches` (DataCaches of `cpu`) with the last level shared as the measured
// groups say: its sharing list becomes the processors of `cpu`'s group, so
// that the processors of other groups count as on other instances of it.
// Unchanged where no group holds `cpu`.
std::vector<CacheLevel> MeasuredSharing(std::vector<CacheLevel> caches, int32_t cpu,
                                        const MeasuredCaches& measured);

// "5 caches by the measured groups of g.json, 160.00 MiB, where sysfs
// describes 32.00 MiB"; "" unless the reach is Larger().
std::string ReachText(const CacheReach& reach);

// CacheSizeWarning against what the processors reach: where the measured
// groups give more, the warning names that figure and why.
std::string ReachWarning(const std::string& what, int64_t buffer_bytes, const CacheReach& reach);

}  // namespace mivo

#endif  // MIVO_CACHEREACH_H_
