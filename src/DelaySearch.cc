/*
 * Walks the injection delays upward from 0 and returns them in the order measured, so bisected
 * points follow the upper end of their stride. Search carries the highest figure so far, and
 * changes are judged as shares of it. SearchDelays lengthens its stride while changes stay small
 * and hands a strong one to Bisect.
 */
#include "DelaySearch.h"

#include <algorithm>
#include <cmath>

namespace mivo {

const std::vector<uint32_t> kDelaySteps = {4,   8,    16,   32,   64,   128,  256,
                                           512, 1024, 2048, 4096, 8192, 16384};

namespace {

struct Search {
  const std::function<double(uint32_t)>& measure;
  const std::vector<uint32_t>& steps;
  double strong_change;
  double highest = 0;
  std::vector<uint32_t> visited;

  double Measure(uint32_t delay) {
    const double figure = measure(delay);
    highest = std::max(highest, figure);
    visited.push_back(delay);
    return figure;
  }
  // A share of the highest figure; nothing has moved while every figure is 0.
  double Change(double a, double b) const { return highest > 0 ? std::fabs(a - b) / highest : 0; }
  // The upper half gets whatever change the lower half did not show. With 0.5 across 12 to 28 and
  // 0.1 of it below 20, only 20 to 28 is split again, at 24.
  void Bisect(uint32_t low, uint32_t high, double low_bw, double change) {
    if (high - low < steps[0]) return;
    const uint32_t mid = (low + high) / 2;
    const double mid_bw = Measure(mid);
    const double first = Change(low_bw, mid_bw);
    if (first > strong_change) Bisect(low, mid, low_bw, first);
    if (change - first > strong_change) Bisect(mid, high, mid_bw, change - first);
  }
};

}  // namespace

std::vector<uint32_t> SearchDelays(const std::function<double(uint32_t)>& measure,
                                   const std::vector<uint32_t>& steps, uint32_t end,
                                   double strong_change, double exit_ratio) {
  Search search{measure, steps, strong_change, 0, {}};
  if (steps.empty()) return search.visited;
  double previous = search.Measure(0);
  size_t step = 0;
  uint32_t delay = steps[0];
  while (delay < end) {
    const double current = search.Measure(delay);
    const double change = search.Change(current, previous);
    if (change < strong_change) {
      if (step + 1 < steps.size()) ++step;
    } else if (step != 0) {
      // The stride just taken was steps[step], so its lower end is the delay behind `previous`.
      search.Bisect(delay - steps[step], delay, previous, change);
    }
    delay += steps[step];
    // Tested after bisecting, so the final fall is refined too.
    if (search.highest > 0 && current / search.highest < exit_ratio) break;
    previous = current;
  }
  return search.visited;
}

std::vector<uint32_t> SearchDelays(const std::function<double(uint32_t)>& measure) {
  return SearchDelays(measure, kDelaySteps, kDelaySearchEnd, kStrongBandwidthChange,
                      kExitBandwidthRatio);
}

}  // namespace mivo
