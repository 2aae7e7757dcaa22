// How big each load worker's region is: the rules Bandwidth and
// LoadedLatency share.
#ifndef MIVO_LOADSIZING_H_
#define MIVO_LOADSIZING_H_

#include <cstdint>
#include <ostream>
#include <string>

namespace mivo {

// Whole lines only, so the write half right after the read half stays
// aligned for the 16-byte vector moves.
int64_t WholeLines(int64_t region_bytes);
// Why n_load workers cannot each have two halves of region_bytes; "" when they can.
std::string RegionOverflow(int64_t region_bytes, int64_t n_load);
// Half of each of n_load workers' share of free_space, lowered to a whole
// number of 2 MiB pages; 100 MiB when the free space is unknown (0).
int64_t AutoRegionBytes(int64_t free_space, int64_t n_load);
// The region of each bandwidth load worker: the asked size (-1: none) in
// whole lines where its two halves per worker fit `free_space` or the kernel
// places the buffers itself, else AutoRegionBytes.
struct RegionChoice {
  int64_t bytes = 0;
  bool too_large = false;   ///< the asked size was given up: it does not fit
  bool auto_sized = false;  ///< the size follows from the free space
};
RegionChoice BandwidthRegion(int64_t asked, int64_t free_space, int64_t n_load,
                             bool follows_system);

// The buffers of loaded latency with `threads` processors (the main
// thread's and the load workers'): the latency chain's, 2 GiB unless the
// free space is smaller, and each worker's region sized as above, beside it.
struct LoadedSizes {
  int64_t latency_bytes = 0;
  int64_t region_bytes = 0;
  bool too_large = false;
  bool auto_sized = false;
};
LoadedSizes LoadedLatencySizes(int64_t asked, int64_t free_space, int64_t threads,
                               bool follows_system);

// The warning that the asked-for buffers do not fit, then the note that the
// size is being calculated (so the caller falls back to AutoRegionBytes).
void WarnRegionsTooLarge(std::ostream& out);
void AnnounceAutoSize(std::ostream& out);

}  // namespace mivo

#endif  // MIVO_LOADSIZING_H_
