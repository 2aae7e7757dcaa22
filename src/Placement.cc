// Page placement: sampling the nodes of a buffer's pages, the huge-page share
// from the smaps text, and the line and warning that report them.
#include "Placement.h"

#include <numaif.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>

#include "text_format.h"

namespace mivo {

namespace {

// Finds out where buffers lie by asking the kernel through the two callbacks of a PlacementProbe,
// then words the result. SamplePlacement gathers sample addresses from all buffers, asks for their
// nodes in one call, tallies them and adds the huge-page share from the smaps text.
// SampleInterleave takes one page per interleave unit instead and weights it by the unit's bytes.
// The line and warning functions only format what these two return. Sampling belongs after the
// buffers' first touch, since an untouched page has no node yet.
constexpr double kMiB = 1048576.0;

// An empty whole yields 0 rather than a division by zero.
double Percent(int64_t part, int64_t whole) {
  return whole > 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(whole) : 0.0;
}

// "node 0: 2.34 %, node 1: 97.66 %", and the samples without a node.
std::string NodeShares(const PlacementRecord& record) {
  std::string text;
  for (const auto& [node, pages] : record.node_pages)
    text += (text.empty() ? "" : ", ") + std::string("node ") + std::to_string(node) + ": " +
            Fixed2(Percent(pages, record.sampled_pages)) + " %";
  if (record.unplaced_pages > 0)
    text += (text.empty() ? "" : ", ") + std::string("no node: ") +
            Fixed2(Percent(record.unplaced_pages, record.sampled_pages)) + " %";
  return text;
}

// One address range of the process, end exclusive, with the huge-page bytes summed from the fields
// listed below its header.
struct Mapping {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  int64_t huge_bytes = 0;
};

// A mapping's first line: "7f12a0000000-7f12a4000000 rw-p ...".
bool ParseRange(const std::string& line, Mapping* mapping) {
  const size_t space = line.find(' ');
  const std::string range = line.substr(0, space);
  const size_t dash = range.find('-');
  if (dash == std::string::npos || range.find(':') != std::string::npos) return false;
  try {
    size_t used = 0;
    mapping->begin = std::stoull(range.substr(0, dash), &used, 16);
    // std::stoull stops quietly at the first character that is not a digit, so the count of used
    // characters has to cover the whole part on each side of the dash.
    if (used != dash) return false;
    mapping->end = std::stoull(range.substr(dash + 1), &used, 16);
    return used == range.size() - dash - 1;
  } catch (const std::exception&) {
    return false;
  }
}

// Every mapping of the smaps text with its huge-page bytes.
std::vector<Mapping> ParseSmaps(const std::string& smaps) {
  std::vector<Mapping> mappings;
  std::istringstream in(smaps);
  std::string line;
  while (std::getline(in, line)) {
    Mapping mapping;
    if (ParseRange(line, &mapping)) {
      mappings.push_back(mapping);
      continue;
    }
    std::istringstream fields(line);
    std::string name, unit;
    int64_t kib = 0;
    if (mappings.empty() || !(fields >> name >> kib >> unit) || unit != "kB") continue;
    // The names keep their colon because the stream splits at blanks only. Values come in kB and
    // are stored in bytes.
    if (name == "AnonHugePages:" || name == "Private_Hugetlb:" || name == "Shared_Hugetlb:")
      mappings.back().huge_bytes += kib * 1024;
  }
  return mappings;
}

}  // namespace

PlacementProbe PlacementProbe::Real() {
  PlacementProbe probe;
  probe.query_nodes = [](unsigned long count, void** pages, int* status) {
    // With a null node list move_pages moves nothing and reports the node of each page in status;
    // pid 0 means the calling process.
    return move_pages(0, count, pages, nullptr, status, 0);
  };
  probe.read_smaps = [] {
    std::ifstream in("/proc/self/smaps");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  return probe;
}

std::vector<void*> SampleAddresses(const void* start, int64_t bytes, int64_t page_bytes) {
  std::vector<void*> addresses;
  if (bytes <= 0 || page_bytes <= 0) return addresses;
  // Counts a partly filled last page as a page, so a buffer smaller than one page still gives one
  // sample.
  const int64_t pages = (bytes + page_bytes - 1) / page_bytes;
  const int64_t count = std::min(pages, kPlacementSamples);
  char* base = static_cast<char*>(const_cast<void*>(start));
  // Multiplying before dividing spreads the picks over the whole buffer. With 4096 pages the
  // indexes are 0, 4, 8 up to 4092; with 1500 pages they end at 1498, whereas dividing first would
  // give a step of 1 and never pass page 1023.
  for (int64_t k = 0; k < count; ++k) addresses.push_back(base + k * pages / count * page_bytes);
  return addresses;
}

int64_t HugePageBytes(const std::string& smaps, const std::vector<PlacedBuffer>& buffers) {
  int64_t total = 0;
  for (const Mapping& mapping : ParseSmaps(smaps)) {
    int64_t overlap = 0;
    for (const PlacedBuffer& buffer : buffers) {
      const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer.start);
      const uintptr_t end = begin + static_cast<uintptr_t>(buffer.bytes);
      // Intersects two half-open ranges; if low reaches high they merely touch or lie apart. One
      // buffer may span several mappings, and one mapping may hold several buffers.
      const uintptr_t low = std::max(begin, mapping.begin), high = std::min(end, mapping.end);
      if (low < high) overlap += static_cast<int64_t>(high - low);
    }
    // smaps gives a total per mapping, not where in it the huge pages lie, so the overlap is the
    // most that can be credited: 8 MiB of huge pages in a mapping that shares 6 MiB with the
    // buffers count as 6.
    total += std::min(mapping.huge_bytes, overlap);
  }
  return total;
}

PlacementRecord SamplePlacement(const std::vector<PlacedBuffer>& buffers, int32_t intended_node,
                                const std::string& page_size, const PlacementProbe& probe) {
  PlacementRecord record;
  record.page_size = page_size;
  record.intended_node = intended_node;
  std::vector<void*> pages;
  for (const PlacedBuffer& buffer : buffers) {
    record.buffer_bytes += buffer.bytes;
    // Steps by base pages whatever page size was asked for; an address inside a huge page is
    // answered with that huge page's node.
    const std::vector<void*> sample = SampleAddresses(buffer.start, buffer.bytes, getpagesize());
    pages.insert(pages.end(), sample.begin(), sample.end());
  }
  std::vector<int> status(pages.size(), 0);
  // With no pages the kernel is not called and queried stays false, which the output reports as
  // unknown. status is sized beforehand because the call writes one entry per page.
  record.queried =
      !pages.empty() && probe.query_nodes(pages.size(), pages.data(), status.data()) == 0;
  if (record.queried) {
    std::map<int32_t, int64_t> per_node;
    // A negative status is an error code for that page, for example one that is not present. Such
    // pages still count among the samples and so lower the share on the intended node.
    for (int node : status) (node >= 0 ? per_node[node] : record.unplaced_pages) += 1;
    // The map is ordered by node, which gives node_pages its ascending order.
    record.node_pages.assign(per_node.begin(), per_node.end());
    record.sampled_pages = static_cast<int64_t>(pages.size());
    record.on_node_percent =
        Percent(per_node.count(intended_node) ? per_node[intended_node] : 0, record.sampled_pages);
  }
  record.huge_page_bytes =
      std::min(HugePageBytes(probe.read_smaps(), buffers), record.buffer_bytes);
  record.huge_page_percent = Percent(record.huge_page_bytes, record.buffer_bytes);
  return record;
}

// Picks the wording by how much is known: a file path stands alone, then an unanswered query, then
// bound and unbound memory. The huge-page part follows even when the nodes are unknown, as it
// comes from a different source.
std::string PlacementLine(const PlacementRecord& record) {
  std::string line = "Placement  : ";
  if (!record.path.empty()) return line + "mapped from " + record.path;
  if (!record.queried) {
    line += "unknown (the kernel could not be asked where the pages lie)";
  } else if (record.intended_node >= 0) {
    line += Fixed2(record.on_node_percent) + " % of " + std::to_string(record.sampled_pages) +
            " sampled pages on node " + std::to_string(record.intended_node);
    // The breakdown by node is added only when some sample lies elsewhere or has no node.
    if (record.on_node_percent < 100.0) line += " (" + NodeShares(record) + ")";
  } else {
    line += std::to_string(record.sampled_pages) + " sampled pages, no node bound (" +
            NodeShares(record) + ")";
  }
  return line + "; huge pages back " + Fixed2(record.huge_page_percent) + " % (" +
         Fixed2(record.huge_page_bytes / kMiB) + " of " + Fixed2(record.buffer_bytes / kMiB) +
         " MiB)";
}

std::string PlacementWarning(int32_t index, const PlacementRecord& record) {
  if (!record.path.empty() || !record.queried || record.intended_node < 0) return "";
  // The limit itself passes. Of 1024 samples, 1014 on the node make 99.02 % and stay silent, while
  // 1013 make 98.93 % and warn.
  if (record.on_node_percent >= kPlacementWarnPercent) return "";
  return "Memory #" + std::to_string(index) + ": only " + Fixed2(record.on_node_percent) +
         " % of " + std::to_string(record.sampled_pages) + " sampled pages lie on node " +
         std::to_string(record.intended_node) + ", the node it is bound to; found " +
         NodeShares(record) + ". The figures are partly those of other nodes.\n";
}

// Measures how the bytes are really shared out and sets that beside the share each weight asks
// for. The result follows the order of weights, and an empty one means that there was nothing to
// ask or the query failed.
std::vector<InterleaveShare> SampleInterleave(const std::vector<PlacedBuffer>& buffers,
                                              PageSize page,
                                              const std::vector<InterleaveWeight>& weights,
                                              const PlacementProbe& probe) {
  std::vector<void*> pages;
  std::vector<int64_t> unit_bytes;
  const int64_t base_page = getpagesize();
  for (const PlacedBuffer& buffer : buffers) {
    char* start = static_cast<char*>(const_cast<void*>(buffer.start));
    const int64_t mapped = MappingBytes(buffer.bytes, page);
    // The unit comes from the mapped length, rounded up to whole pages, not from the buffer's own;
    // a unit that differs from the one used for the layout would sample the wrong places.
    const int64_t unit = InterleaveUnitBytes(mapped, PageBytes(page));
    for (int64_t offset = 0; offset < buffer.bytes; offset += unit) {
      // The last unit may be cut short by the buffer's end. With units of 2 MiB and a buffer of 5
      // MiB the pieces are 2, 2 and 1 MiB, and the last is sampled at 4.5 MiB.
      const int64_t bytes = std::min(unit, buffer.bytes - offset);
      // Rounds the middle of the piece down to a base-page boundary, since move_pages is asked
      // about pages.
      pages.push_back(start + (offset + bytes / 2) / base_page * base_page);
      unit_bytes.push_back(bytes);
    }
  }
  std::vector<int> status(pages.size(), 0);
  if (pages.empty() || probe.query_nodes(pages.size(), pages.data(), status.data()) != 0)
    return {};
  std::map<int32_t, int64_t> per_node;
  int64_t total = 0;
  for (size_t k = 0; k < pages.size(); ++k) {
    // Pages without a node are filed under their negative status. They match no listed node but
    // stay in the total, so they lower the shares shown.
    per_node[status[k]] += unit_bytes[k];
    total += unit_bytes[k];
  }
  int64_t weight_sum = 0;
  for (const InterleaveWeight& entry : weights) weight_sum += entry.weight;
  std::vector<InterleaveShare> shares;
  for (const InterleaveWeight& entry : weights)
    shares.push_back({entry.node, entry.weight, Percent(entry.weight, weight_sum),
                      Percent(per_node.count(entry.node) ? per_node[entry.node] : 0, total)});
  return shares;
}

std::string InterleaveLine(const std::vector<InterleaveShare>& shares) {
  if (shares.empty()) return "Interleave : unknown (the kernel could not be asked where the pages lie)";
  std::string line = "Interleave : ";
  for (const InterleaveShare& share : shares)
    line += (&share == &shares.front() ? "" : ", ") + std::string("node ") +
            std::to_string(share.node) + " " + Fixed2(share.percent) + " % (weight " +
            std::to_string(share.weight) + ", " + Fixed2(share.weight_percent) + " %)";
  return line;
}

std::string InterleaveWarning(int32_t index, const std::vector<InterleaveShare>& shares) {
  std::string text;
  for (const InterleaveShare& share : shares) {
    // Both directions count, a node holding too much as well as one holding too little; a
    // deviation of exactly the limit is still accepted.
    if (std::abs(share.percent - share.weight_percent) <= kInterleaveWarnPoints) continue;
    text += "Memory #" + std::to_string(index) + ": node " + std::to_string(share.node) +
            " holds " + Fixed2(share.percent) + " % of the interleaved buffers, its weight asks " +
            "for " + Fixed2(share.weight_percent) + " %.\n";
  }
  return text;
}

}  // namespace mivo
