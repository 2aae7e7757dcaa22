// Sweep sizes and the levels of the hierarchy, from sysfs or from the curve.
#include "SweepLevels.h"

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kMinDefaultBytes = 256 * kMiB;
constexpr int64_t kUndescribedBytes = 1024 * kMiB;
constexpr int64_t kBufferOverCache = 4;
// A step rises by at least a quarter over one doubling of the working set;
// the smallest steps of real machines (a second-level TLB, a victim cache)
// rise by about half, and a noisy plateau by a few per cent.
constexpr double kStepRise = 0.25;
// A point still lies on the plateau before a step while it is within this
// share of the plateau's figure.
constexpr double kPlateauTolerance = 0.08;
// A step goes on while the curve still rises by this share over half a
// doubling; where it flattens, a rise after it is a step of its own.
constexpr double kStepGoesOn = 0.10;

double MedianOfThree(double a, double b, double c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Each figure replaced by the median of it and its neighbours, so that one
// interrupted point neither makes a step nor hides one.
std::vector<double> Smoothed(const std::vector<double>& ns) {
  std::vector<double> smooth(ns);
  for (size_t i = 1; i + 1 < ns.size(); ++i) smooth[i] = MedianOfThree(ns[i - 1], ns[i], ns[i + 1]);
  return smooth;
}

// The lowest of the (smoothed) figures over the doubling from `from` on;
// the last figure where none is left.
double HeldAfter(const std::vector<double>& smooth, size_t from) {
  if (from >= smooth.size()) return smooth.back();
  const size_t to = std::min(from + kSweepPointsPerDoubling, smooth.size());
  return *std::min_element(smooth.begin() + from, smooth.begin() + to);
}

}  // namespace

std::vector<int64_t> SweepSizes(int64_t from, int64_t to, int32_t stride) {
  std::vector<int64_t> sizes;
  if (stride <= 0) return sizes;
  const int64_t smallest = 2 * static_cast<int64_t>(stride);
  auto whole_slots = [&](double bytes) {
    return std::max(smallest, static_cast<int64_t>(bytes) / stride * stride);
  };
  const int64_t last = whole_slots(static_cast<double>(to));
  if (from > to || to < smallest) return sizes;
  for (int32_t k = 0;; ++k) {
    const int64_t size =
        whole_slots(std::floor(static_cast<double>(from) * std::exp2(k / double{kSweepPointsPerDoubling})));
    if (size > last) break;
    if (sizes.empty() || size > sizes.back()) sizes.push_back(size);
  }
  if (sizes.empty() || sizes.back() < last) sizes.push_back(last);
  return sizes;
}

int64_t DefaultSweepBytes(const std::vector<CacheLevel>& caches) {
  if (caches.empty()) return kUndescribedBytes;
  int64_t largest = 0;
  for (const CacheLevel& cache : caches) largest = std::max(largest, cache.bytes);
  return std::max(kMinDefaultBytes, kBufferOverCache * largest);
}

std::vector<HierarchyLevel> LevelsFromCaches(const std::vector<CacheLevel>& caches) {
  std::vector<HierarchyLevel> levels;
  for (const CacheLevel& cache : caches)
    levels.push_back({"L" + std::to_string(cache.level), cache.bytes});
  levels.push_back({"memory", -1});
  return levels;
}

std::vector<int64_t> FindSteps(const std::vector<int64_t>& bytes, const std::vector<double>& ns) {
  std::vector<int64_t> steps;
  const size_t n = std::min(bytes.size(), ns.size());
  if (n < 2) return steps;
  const std::vector<double> smooth = Smoothed(std::vector<double>(ns.begin(), ns.begin() + n));
  const size_t span = kSweepPointsPerDoubling;
  auto rises = [&](size_t i, size_t ahead, double share) {
    return smooth[i] > 0.0 && smooth[std::min(i + ahead, n - 1)] > smooth[i] * (1.0 + share);
  };
  size_t i = 0;
  while (i < n) {
    if (!rises(i, span, kStepRise)) {
      ++i;
      continue;
    }
    // A rising window starts up to a doubling before the rise itself; the
    // step begins at the last point still on the plateau.
    const double plateau = smooth[i];
    size_t begin = i;
    while (begin + 1 < n && begin < i + span &&
           smooth[begin + 1] <= plateau * (1.0 + kPlateauTolerance))
      ++begin;
    size_t end = begin + 1;
    while (end < n && rises(end, span / 2, kStepGoesOn)) ++end;
    // A step holds: the curve stays up for a doubling after it. A rise that falls back
    // (the host took the processor for a while) is none; the scan goes on
    // inside it, where a real step may still begin.
    if (HeldAfter(smooth, end) >= plateau * (1.0 + kStepRise)) {
      steps.push_back(bytes[begin]);
      i = end;
    } else {
      i = begin + 1;
    }
  }
  return steps;
}

std::vector<HierarchyLevel> LevelsFromSteps(const std::vector<int64_t>& steps) {
  std::vector<HierarchyLevel> levels;
  for (size_t k = 0; k <= steps.size(); ++k)
    levels.push_back({"level " + std::to_string(k + 1) + " (found from the curve)",
                      k < steps.size() ? steps[k] : -1});
  return levels;
}

size_t LevelOf(int64_t bytes, const std::vector<HierarchyLevel>& levels) {
  for (size_t k = 0; k < levels.size(); ++k)
    if (levels[k].bytes < 0 || bytes <= levels[k].bytes) return k;
  return levels.empty() ? 0 : levels.size() - 1;
}

}  // namespace mivo
