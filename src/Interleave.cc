#include "Interleave.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace mivo {

namespace {

constexpr int64_t kTwoMiB = 2 * 1024 * 1024;
constexpr int32_t kMaxWeight = 255;

// A whole decimal number of 0..max, nothing around it; -1 otherwise.
int32_t whole_number(const std::string& text, int64_t max) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  const int64_t value = std::strtoll(text.c_str(), nullptr, 10);
  return value > max ? -1 : static_cast<int32_t>(value);
}

int64_t round_up(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

}  // namespace

std::string ParseInterleave(const std::string& text, std::vector<InterleaveWeight>* weights) {
  weights->clear();
  std::set<int32_t> seen;
  auto bad = [](const std::string& what) {
    return "Invalid entry '" + what + "' in --interleave. (NODE:WEIGHT, e.g. 0:3,2:1)";
  };
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    const std::string entry = text.substr(start, comma - start);
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return bad(entry);
    const int32_t node = whole_number(entry.substr(0, colon), 1 << 20);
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
  const int64_t page = page_bytes > 0 ? page_bytes : 4096;
  int64_t unit = round_up((bytes + kInterleaveUnits - 1) / kInterleaveUnits, page);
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
  std::vector<int64_t> credit(weights.size(), 0);
  for (int64_t offset = 0; offset < bytes; offset += unit) {
    size_t pick = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
      credit[i] += weights[i].weight;
      if (credit[i] > credit[pick]) pick = i;
    }
    credit[pick] -= total;
    const int64_t length = std::min(unit, bytes - offset);
    if (!runs.empty() && runs.back().node == weights[pick].node)
      runs.back().bytes += length;
    else
      runs.push_back({offset, length, weights[pick].node});
  }
  return runs;
}

}  // namespace mivo
