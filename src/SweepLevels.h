// The working sets of a latency sweep, and the levels of the memory
// hierarchy its curve crosses: from sysfs where it describes the caches,
// otherwise found from the steps of the curve itself.
#ifndef MIVO_SWEEPLEVELS_H_
#define MIVO_SWEEPLEVELS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "CacheInfo.h"

namespace mivo {

// Working sets per doubling of the size.
constexpr int32_t kSweepPointsPerDoubling = 4;

// Sizes from `from` to `to`, kSweepPointsPerDoubling per doubling, each a
// whole number of `stride` slots and at least two of them; `to` ends the
// list even where the doublings miss it. Empty when from > to.
std::vector<int64_t> SweepSizes(int64_t from, int64_t to, int32_t stride);

// The buffer a sweep runs up to without -m: four times the largest cache,
// at least 256 MiB; 1 GiB when no cache is described (caches empty).
int64_t DefaultSweepBytes(const std::vector<CacheLevel>& caches);

// One level of the hierarchy: its name and the largest working set it
// holds (-1 for the last level, which holds everything beyond).
struct HierarchyLevel {
  std::string name;
  int64_t bytes = -1;
};

// The levels of the described caches ("L1", "L2", ...) and "memory".
std::vector<HierarchyLevel> LevelsFromCaches(const std::vector<CacheLevel>& caches);

// The sizes at which the curve (`ns` over ascending `bytes`) steps up: each
// is the last working set before the latency leaves a plateau. A step rises
// by at least a quarter within a doubling and stays up after it; single
// outliers and rises that fall back do not make one.
std::vector<int64_t> FindSteps(const std::vector<int64_t>& bytes, const std::vector<double>& ns);

// "level 1 (found from the curve)" .. "level n+1 (found from the curve)"
// for n steps.
std::vector<HierarchyLevel> LevelsFromSteps(const std::vector<int64_t>& steps);

// The index of the level a working set of `bytes` falls in.
size_t LevelOf(int64_t bytes, const std::vector<HierarchyLevel>& levels);

}  // namespace mivo

#endif  // MIVO_SWEEPLEVELS_H_
