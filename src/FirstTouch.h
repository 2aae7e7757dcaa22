// The first write to freshly mapped load buffers, each from its worker's
// processor, so that the kernel places their pages where they are used.
#ifndef MIVO_FIRSTTOUCH_H_
#define MIVO_FIRSTTOUCH_H_

#include <cstdint>
#include <vector>

namespace mivo {

struct TouchedBuffer {
  void* start;
  int64_t bytes;
  int32_t cpu;  // the processor whose worker streams through it
};

// Zero-fills every buffer at once, each from a thread pinned to its
// processor before it writes, and returns when all are done. A processor
// that cannot be pinned ends the run from the calling thread, after the join.
void FirstTouch(const std::vector<TouchedBuffer>& buffers);

}  // namespace mivo

#endif  // MIVO_FIRSTTOUCH_H_
