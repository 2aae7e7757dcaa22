// Where a measurement's buffers really lie: the node of a sample of their
// pages (move_pages) and the bytes huge pages back (/proc/self/smaps).
#ifndef MIVO_PLACEMENT_H_
#define MIVO_PLACEMENT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Interleave.h"
#include "PageSize.h"

namespace mivo {

// Where the pages of a measurement's buffers lie, sampled after their first
// touch; bandwidth and loaded latency put all buffers of the target together.
struct PlacementRecord {
  std::string path;                   ///< devdax or pmem file; nothing else is filled then
  std::string page_size = "default";  ///< --page-size: default, 4k, 2m, 1g or thp
  int32_t intended_node = -1;         ///< the bound node; -1 when memory follows the system
  int64_t buffer_bytes = 0;           ///< of all buffers sampled
  bool queried = false;               ///< false when the kernel could not be asked
  int64_t sampled_pages = 0;          ///< base pages asked about, spread evenly
  std::vector<std::pair<int32_t, int64_t>> node_pages;  ///< node, sampled pages there; ascending
  int64_t unplaced_pages = 0;    ///< sampled pages the kernel gave no node for
  double on_node_percent = 0;    ///< share of the samples on intended_node
  int64_t huge_page_bytes = 0;   ///< bytes of the buffers backed by huge pages
  double huge_page_percent = 0;  ///< huge_page_bytes over buffer_bytes
  std::vector<InterleaveShare> interleave;  ///< --interleave: per listed node, in list order
};

// The kernel queries behind a placement; tests feed placements of their own.
struct PlacementProbe {
  /// move_pages(0, count, pages, nullptr, status, 0): 0, or -1 with errno set.
  std::function<long(unsigned long count, void** pages, int* status)> query_nodes;
  /// The text of /proc/self/smaps.
  std::function<std::string()> read_smaps;
  static PlacementProbe Real();
};

struct PlacedBuffer {
  const void* start;
  int64_t bytes;
};

// Below this share of samples on the intended node the figures are not that node's.
constexpr double kPlacementWarnPercent = 99.0;
// Pages sampled per buffer at least; a smaller buffer has all of its pages asked about.
constexpr int64_t kPlacementSamples = 1024;

// The addresses of kPlacementSamples pages of `page_bytes` spread evenly over
// the buffer, the first page first; every page when it has fewer.
std::vector<void*> SampleAddresses(const void* start, int64_t bytes, int64_t page_bytes);
// Bytes of the buffers backed by huge pages (AnonHugePages, Private_Hugetlb
// and Shared_Hugetlb), from each mapping that overlaps one and at most its
// overlap; `smaps` is the text of /proc/self/smaps.
int64_t HugePageBytes(const std::string& smaps, const std::vector<PlacedBuffer>& buffers);
// The placement of node-memory buffers bound to `intended_node` (-1: none).
PlacementRecord SamplePlacement(const std::vector<PlacedBuffer>& buffers, int32_t intended_node,
                                const std::string& page_size, const PlacementProbe& probe);
// The shares of the listed nodes in buffers laid out by InterleaveLayout
// for pages of `page`: the node of the middle page of every unit, weighted
// by the unit's bytes. Empty when the kernel could not be asked.
std::vector<InterleaveShare> SampleInterleave(const std::vector<PlacedBuffer>& buffers,
                                              PageSize page,
                                              const std::vector<InterleaveWeight>& weights,
                                              const PlacementProbe& probe);
// "Interleave : node 0 75.00 % (weight 3, 75.00 %), ...", without its newline.
std::string InterleaveLine(const std::vector<InterleaveShare>& shares);
// One warning line per node more than kInterleaveWarnPoints off its weight.
std::string InterleaveWarning(int32_t index, const std::vector<InterleaveShare>& shares);
// The console line of --placement, without its newline.
std::string PlacementLine(const PlacementRecord& record);
// The warning for memory #index, with its newline; empty when the buffers lie
// where they were bound (or were not bound, or could not be asked about).
std::string PlacementWarning(int32_t index, const PlacementRecord& record);

}  // namespace mivo

#endif  // MIVO_PLACEMENT_H_
