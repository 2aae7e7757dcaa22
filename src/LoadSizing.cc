/*
 * Turns a requested region size, the free memory and a worker count into byte counts for the load
 * regions and the latency chain. BandwidthRegion and LoadedLatencySizes take the same path: a
 * request that does not fit the free memory becomes -1, and -1 leads to automatic sizing. Their
 * flags tell the caller which of the two messages at the end to print. RegionOverflow is a
 * separate check on the size finally chosen.
 */
#include "LoadSizing.h"

#include <algorithm>
#include <climits>

#include "common.h"

namespace mivo {
namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kAutoSizeAlign = 2 * kMiB;
constexpr int64_t kDefaultRegion = 100 * kMiB;
constexpr int64_t kLineBytes = 64;
constexpr int64_t kGiB = 1073741824;
constexpr int64_t kHugePage = 2097152;
constexpr int64_t kLatencyBytes = 2 * kGiB;

}  // namespace

int64_t WholeLines(int64_t region_bytes) { return region_bytes - region_bytes % kLineBytes; }

std::string RegionOverflow(int64_t region_bytes, int64_t n_load) {
  // Dividing the limit avoids the very overflow being tested for: with 4 workers a region may
  // reach INT64_MAX / 8 bytes.
  if (n_load <= 0 || region_bytes <= INT64_MAX / 2 / n_load) return "";
  return "Invalid memory size (too large for " + std::to_string(n_load) +
         " load threads): " + std::to_string(region_bytes);
}

int64_t AutoRegionBytes(int64_t free_space, int64_t n_load) {
  if (free_space <= 0 || n_load <= 0) return kDefaultRegion;
  // 10 GiB for 3 workers gives 1706.67 MiB each, lowered to 1706 MiB; a result under 2 MiB becomes
  // 0.
  const int64_t size = free_space / n_load / 2;
  return size - size % kAutoSizeAlign;
}

RegionChoice BandwidthRegion(int64_t asked, int64_t free_space, int64_t n_load,
                             bool follows_system) {
  RegionChoice region;
  // -1 bypasses WholeLines, which would turn it into 0 (-1 % 64 is -1) and lose the request for
  // automatic sizing.
  region.bytes = asked != -1 ? WholeLines(asked) : -1;
  // In doubles: a size near the overflow bound is refused by the caller, not wrapped here.
  if (!follows_system && 2.0 * static_cast<double>(region.bytes) * static_cast<double>(n_load) >
                             static_cast<double>(free_space)) {
    region.too_large = true;
    region.bytes = -1;
  }
  if (region.bytes == -1) {
    region.auto_sized = true;
    region.bytes = AutoRegionBytes(free_space, n_load);
  }
  return region;
}

LoadedSizes LoadedLatencySizes(int64_t asked, int64_t free_space, int64_t threads,
                               bool follows_system) {
  LoadedSizes sizes;
  sizes.latency_bytes = kLatencyBytes;
  sizes.region_bytes = asked;
  const int64_t workers = threads - 1;
  // The factor 2 covers both halves of each region and makes the 1 GiB the chain's 2 GiB: 3
  // workers asking for 1 GiB need 8 GiB.
  const double needed = 2.0 * (static_cast<double>(workers) * static_cast<double>(asked) + kGiB);
  if (!follows_system && needed > static_cast<double>(free_space)) {
    sizes.too_large = true;
    sizes.region_bytes = -1;
  }
  if (sizes.region_bytes == -1) {
    sizes.auto_sized = true;
    if (free_space == 0) {
      sizes.region_bytes = kDefaultRegion;
    } else {
      // Here the full chain would leave the workers nothing, so it takes one thread's share: 1 GiB
      // for 4 threads gives the chain 256 MiB and each worker a 128 MiB region.
      if (free_space <= kLatencyBytes && threads > 0)
        sizes.latency_bytes = free_space / threads / kHugePage * kHugePage;
      sizes.region_bytes = workers > 0 ? AutoRegionBytes(free_space - sizes.latency_bytes, workers) : 0;
    }
  }
  // The latency chain needs at least one slot; a tiny free space must not make it empty.
  sizes.latency_bytes = std::max(sizes.latency_bytes, kHugePage);
  sizes.region_bytes = workers > 0 ? WholeLines(sizes.region_bytes) : 0;
  return sizes;
}

void WarnRegionsTooLarge(std::ostream& out) {
  warn(out, "Total memory is larger than free space.\n");
}

void AnnounceAutoSize(std::ostream& out) {
  out << MIVO_INFO << "Calculate memory buffer size to measure bandwidth ... \n";
}

}  // namespace mivo
