/*
 * Turns free space and a worker count into a region size, and checks that two such halves per
 * worker still fit in int64_t; nothing is kept between calls.
 */
#include "LoadSizing.h"

#include <climits>

#include "common.h"

namespace mivo {
namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kAutoSizeAlign = 2 * kMiB;
constexpr int64_t kDefaultRegion = 100 * kMiB;
constexpr int64_t kLineBytes = 64;

}  // namespace

// Rounds down: 130 gives 128, and anything from 0 to 63 gives 0.
int64_t WholeLines(int64_t region_bytes) { return region_bytes - region_bytes % kLineBytes; }

std::string RegionOverflow(int64_t region_bytes, int64_t n_load) {
  // Dividing the limit, not multiplying the size, keeps the test itself from overflowing.
  if (n_load <= 0 || region_bytes <= INT64_MAX / 2 / n_load) return "";
  return "Invalid memory size (too large for " + std::to_string(n_load) +
         " load threads): " + std::to_string(region_bytes);
}

int64_t AutoRegionBytes(int64_t free_space, int64_t n_load) {
  if (free_space <= 0 || n_load <= 0) return kDefaultRegion;
  const int64_t size = free_space / n_load / 2;
  // 1 GiB for 3 workers: 178956970 drops to 170 MiB; a share below 4 MiB yields 0.
  return size - size % kAutoSizeAlign;
}

void WarnRegionsTooLarge(std::ostream& out) {
  warn(out, "Total memory is larger than free space.\n");
}

void AnnounceAutoSize(std::ostream& out) {
  out << MIVO_INFO << "Calculate memory buffer size to measure bandwidth ... \n";
}

}  // namespace mivo
