// Buffers spread over several nodes in proportion to weights (--interleave):
// the weight list, the deterministic layout of a buffer in runs bound per
// node, and the share of each node the placement check found.
#ifndef MIVO_INTERLEAVE_H_
#define MIVO_INTERLEAVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "PageSize.h"

namespace mivo {

struct InterleaveWeight {
  int32_t node = 0;
  int32_t weight = 0;  ///< 1..255
  bool operator==(const InterleaveWeight& other) const {
    return node == other.node && weight == other.weight;
  }
};

// One stretch of a buffer bound to one node.
struct PageRun {
  int64_t offset = 0;
  int64_t bytes = 0;
  int32_t node = 0;
  bool operator==(const PageRun& other) const {
    return offset == other.offset && bytes == other.bytes && node == other.node;
  }
};

// A buffer is cut into at most this many units; adjacent units of one node
// make one run. Each run is a mapping of its own in the kernel, so the cap
// keeps many workers' buffers far below the system's mapping limit while a
// node's share stays within 1/kInterleaveUnits of its weight.
constexpr int64_t kInterleaveUnits = 512;

// Fills `weights` from NODE:WEIGHT,... and returns ""; else returns the
// message naming the first bad entry (no number, weight 0 or above 255, a
// node listed twice).
std::string ParseInterleave(const std::string& text, std::vector<InterleaveWeight>* weights);

// "0:3,2:1": the list as the option takes it.
std::string InterleaveText(const std::vector<InterleaveWeight>& weights);

// The bytes of one unit of a buffer of `bytes`: whole pages of `page_bytes`,
// whole 2 MiB once a unit reaches that (so transparent huge pages stay whole).
int64_t InterleaveUnitBytes(int64_t bytes, int64_t page_bytes);

// The runs of a buffer of `bytes`, in order and covering it in whole pages of
// `page_bytes` (a page cannot lie on two nodes, so the last run ends on a page
// boundary): units go to the nodes by smooth weighted round robin (the node
// furthest behind its share takes the next unit; ties to the one listed
// first), so every prefix of the buffer keeps each node within one unit of its share.
std::vector<PageRun> InterleaveLayout(int64_t bytes, int64_t page_bytes,
                                      const std::vector<InterleaveWeight>& weights);

// A node's share of an interleaved buffer: what its weight asks and what the
// kernel was found to hold.
struct InterleaveShare {
  int32_t node = 0;
  int32_t weight = 0;
  double weight_percent = 0;  ///< weight over the sum of the weights
  double percent = 0;         ///< bytes found on the node over all bytes asked about
};

// Shares become suspect beyond this distance from their weights (percentage points).
constexpr double kInterleaveWarnPoints = 1.0;

// The shares the layout gives buffers of `buffer_bytes` mapped in pages of
// `page`, taken together as the placement check takes them: each node's
// bytes within the buffers over all their bytes.
std::vector<InterleaveShare> LayoutShares(const std::vector<int64_t>& buffer_bytes, PageSize page,
                                          const std::vector<InterleaveWeight>& weights);

// Empty unless units of whole pages are so coarse for these buffers that a
// node would get nothing or a share more than kInterleaveWarnPoints off its
// weight; then the refusal, naming the buffers, the page size, the shares
// and the way out.
std::string CoarseLayoutProblem(const std::vector<int64_t>& buffer_bytes, PageSize page,
                                const std::vector<InterleaveWeight>& weights);

}  // namespace mivo

#endif  // MIVO_INTERLEAVE_H_
