/*
 * Turns a NODE:WEIGHT list into a page layout for a buffer and judges whether that layout can
 * honour the weights. ParseInterleave yields the weights, InterleaveUnitBytes fixes the granule,
 * and InterleaveLayout deals granules to nodes and joins neighbours into runs. LayoutShares
 * replays that layout for a set of buffers to predict each node's percentage, and
 * CoarseLayoutProblem compares the prediction with the weights to build a refusal text. The
 * functions keep no state between calls, so equal arguments give equal layouts.
 */
#include "Interleave.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "text_format.h"

namespace mivo {

namespace {

constexpr int64_t kBasePage = 4096;
constexpr int64_t kTwoMiB = 2 * 1024 * 1024;
constexpr int64_t kOneGiB = 1024 * 1024 * 1024;
constexpr int32_t kMaxWeight = 255;

// A whole decimal number of 0..max, nothing around it; -1 otherwise.
int32_t whole_number(const std::string& text, int64_t max) {
  // Nine digits at most keep the value below 2^31, so neither strtoll nor the cast to int32_t can
  // overflow. Signs and spaces fail the digit test that follows.
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  const int64_t value = std::strtoll(text.c_str(), nullptr, 10);
  return value > max ? -1 : static_cast<int32_t>(value);
}

// Works for a value of 0 or more and a positive step: 5000 in steps of 4096 gives 9095 / 4096 = 2
// steps, hence 8192.
int64_t round_up(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// The page a layout keeps whole: `page_bytes`, or the base page without one.
int64_t WholePage(int64_t page_bytes) { return page_bytes > 0 ? page_bytes : kBasePage; }

double Percent(int64_t part, int64_t whole) {
  return whole > 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(whole) : 0.0;
}

// "a buffer of 4.00 GiB", "a buffer of 1.00 GiB and 3 buffers of 200.00 MiB".
std::string BuffersText(const std::vector<int64_t>& buffer_bytes) {
  // A list searched linearly, unlike a map, keeps the sizes in the order the caller gave them, so
  // the message reads in that order too.
  std::vector<std::pair<int64_t, int>> sizes;  // in order of first appearance
  for (int64_t bytes : buffer_bytes) {
    if (bytes <= 0) continue;
    auto same =
        std::find_if(sizes.begin(), sizes.end(),
                     [bytes](const std::pair<int64_t, int>& size) { return size.first == bytes; });
    if (same == sizes.end())
      sizes.push_back({bytes, 1});
    else
      ++same->second;
  }
  std::string text;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) text += i + 1 == sizes.size() ? " and " : ", ";
    text += (sizes[i].second == 1 ? std::string("a buffer")
                                  : std::to_string(sizes[i].second) + " buffers") +
            " of " + SizeText(sizes[i].first);
  }
  return text;
}

// "1 GiB pages (--page-size 1g)"; the base pages without --page-size.
std::string PagesText(PageSize page) {
  const int64_t bytes = WholePage(PageBytes(page));
  std::string text = bytes >= kOneGiB   ? std::to_string(bytes / kOneGiB) + " GiB pages"
                     : bytes >= kTwoMiB ? std::to_string(bytes / (1024 * 1024)) + " MiB pages"
                                        : std::to_string(bytes / 1024) + " KiB pages";
  if (page != PageSize::kDefault) text += std::string(" (--page-size ") + PageSizeName(page) + ")";
  return text;
}

// The page sizes below `page` to suggest; "" when there is none.
std::string SmallerPages(PageSize page) {
  if (page == PageSize::k1G) return "2m or 4k";
  if (page == PageSize::k2M || page == PageSize::kThp) return "4k";
  return "";
}

}  // namespace

// On failure `weights` keeps the entries read before the bad one, so a caller must look at the
// returned text before using it.
std::string ParseInterleave(const std::string& text, std::vector<InterleaveWeight>* weights) {
  weights->clear();
  std::set<int32_t> seen;
  auto bad = [](const std::string& what) {
    return "Invalid entry '" + what + "' in --interleave. (NODE:WEIGHT, e.g. 0:3,2:1)";
  };
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // Without a further comma the count is huge and substr stops at the end of the text. An empty
    // text or a trailing comma yields an empty entry, which fails for lack of a colon.
    const std::string entry = text.substr(start, comma - start);
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return bad(entry);
    const int32_t node = whole_number(entry.substr(0, colon), 1 << 20);
    // The limit is far above 255 on purpose: 0:300 parses as a number and so reaches the message
    // about the weight range instead of the general one.
    const int32_t weight = whole_number(entry.substr(colon + 1), 1 << 20);
    if (node < 0 || weight < 0) return bad(entry);
    if (weight == 0 || weight > kMaxWeight)
      return "Invalid entry '" + entry + "' in --interleave: the weight must be 1 to 255.";
    if (!seen.insert(node).second)
      return "Invalid entry '" + entry + "' in --interleave: node " + std::to_string(node) +
             " is listed twice.";
    weights->push_back({node, weight});
    if (comma == std::string::npos) return "";
    start = comma + 1;
  }
}

std::string InterleaveText(const std::vector<InterleaveWeight>& weights) {
  std::string text;
  for (const InterleaveWeight& entry : weights) {
    if (!text.empty()) text += ",";
    text += std::to_string(entry.node) + ":" + std::to_string(entry.weight);
  }
  return text;
}

int64_t InterleaveUnitBytes(int64_t bytes, int64_t page_bytes) {
  // Dividing upwards keeps the count within kInterleaveUnits. 1 GiB in 4 KiB pages gives units of
  // exactly 2 MiB; 1.5 GiB gives 3 MiB, which the next line lifts to 4 MiB.
  int64_t unit = round_up((bytes + kInterleaveUnits - 1) / kInterleaveUnits, WholePage(page_bytes));
  if (unit > kTwoMiB) unit = round_up(unit, kTwoMiB);
  return unit;
}

std::vector<PageRun> InterleaveLayout(int64_t bytes, int64_t page_bytes,
                                      const std::vector<InterleaveWeight>& weights) {
  std::vector<PageRun> runs;
  if (bytes <= 0 || weights.empty()) return runs;
  const int64_t unit = InterleaveUnitBytes(bytes, page_bytes);
  int64_t total = 0;
  for (const InterleaveWeight& entry : weights) total += entry.weight;
  // The layout runs to the end of the last page, so the runs together may be longer than `bytes`.
  const int64_t covered = round_up(bytes, WholePage(page_bytes));
  std::vector<int64_t> credit(weights.size(), 0);
  for (int64_t offset = 0; offset < covered; offset += unit) {
    size_t pick = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
      // Every node earns its weight per unit and the winner pays the total, so the credits sum to
      // 0 after each unit. For 0:3,2:1 the credits before payment are 3,1 then 2,2 then 1,3 then
      // 4,0, which hands the units to nodes 0, 0, 2, 0. The strict comparison settles the tie in
      // the second step for the first entry.
      credit[i] += weights[i].weight;
      if (credit[i] > credit[pick]) pick = i;
    }
    credit[pick] -= total;
    // The last unit may be cut short, but it still ends on a page boundary because `covered` does.
    const int64_t length = std::min(unit, covered - offset);
    // Joining neighbours saves mappings: the four units 0, 0, 2, 0 become three runs.
    if (!runs.empty() && runs.back().node == weights[pick].node)
      runs.back().bytes += length;
    else
      runs.push_back({offset, length, weights[pick].node});
  }
  return runs;
}

// A run past the end of a buffer (the rest of its last page) holds none of its bytes.
std::vector<InterleaveShare> LayoutShares(const std::vector<int64_t>& buffer_bytes, PageSize page,
                                          const std::vector<InterleaveWeight>& weights) {
  std::map<int32_t, int64_t> per_node;
  int64_t total = 0;
  for (int64_t bytes : buffer_bytes) {
    if (bytes <= 0) continue;
    total += bytes;
    // The layout is made for the mapped length, but only bytes the buffer asked for are counted.
    // With 5000 bytes in 4 KiB pages, a run at offset 4096 contributes 904, and one starting
    // beyond 5000 would come out negative, hence the clamp to 0.
    for (const PageRun& run : InterleaveLayout(MappingBytes(bytes, page), PageBytes(page), weights))
      per_node[run.node] +=
          std::max<int64_t>(0, std::min(run.offset + run.bytes, bytes) - run.offset);
  }
  int64_t weight_sum = 0;
  for (const InterleaveWeight& entry : weights) weight_sum += entry.weight;
  std::vector<InterleaveShare> shares;
  // Indexing per_node creates a 0 for a node that received no unit, so it still appears in the
  // result, in the order of the weight list.
  for (const InterleaveWeight& entry : weights)
    shares.push_back({entry.node, entry.weight, Percent(entry.weight, weight_sum),
                      Percent(per_node[entry.node], total)});
  return shares;
}

std::string CoarseLayoutProblem(const std::vector<int64_t>& buffer_bytes, PageSize page,
                                const std::vector<InterleaveWeight>& weights) {
  const std::vector<InterleaveShare> shares = LayoutShares(buffer_bytes, page, weights);
  const bool any_bytes = std::any_of(buffer_bytes.begin(), buffer_bytes.end(),
                                     [](int64_t bytes) { return bytes > 0; });
  const bool coarse = std::any_of(shares.begin(), shares.end(), [](const InterleaveShare& share) {
    // A node left with nothing needs its own test: weight 1 beside 255 asks for 0.39 %, so losing
    // it entirely stays within the tolerance of one point. Two units at 0:3,2:1 both go to node 0,
    // and node 2 is caught here.
    return share.percent <= 0 ||
           std::abs(share.percent - share.weight_percent) > kInterleaveWarnPoints;
  });
  // Without any bytes all shares are 0 and would look coarse, so that case has to be let through
  // explicitly.
  if (!any_bytes || !coarse) return "";
  std::string text = "--interleave " + InterleaveText(weights) + " cannot keep its weights in " +
                     BuffersText(buffer_bytes) + " made of " + PagesText(page) +
                     ": a page lies wholly on one node, so ";
  for (size_t i = 0; i < shares.size(); ++i) {
    if (i > 0) text += i + 1 == shares.size() ? " and " : ", ";
    text += "node " + std::to_string(shares[i].node) + (i == 0 ? " would hold " : " ") +
            Fixed2(shares[i].percent) + " % (weight " + std::to_string(shares[i].weight) +
            " asks for " + Fixed2(shares[i].weight_percent) + " %)";
  }
  const std::string smaller = SmallerPages(page);
  return text + ". Give a larger buffer with -m" +
         (smaller.empty() ? "" : ", or smaller pages with --page-size " + smaller) + ".";
}

}  // namespace mivo
