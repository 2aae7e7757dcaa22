// The loaded-latency search over injection delays: which delays it visits
// for a given fall of bandwidth. The engine measures at these delays and the
// plan counts them, so both walk this one search with its constants.
#ifndef MIVO_DELAYSEARCH_H_
#define MIVO_DELAYSEARCH_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace mivo {

// The doubling steps of the delay, the delay the search stops before, how far
// bandwidth must move (of its highest figure) for a step to be bisected, and
// the share of the highest figure below which the search ends.
extern const std::vector<uint32_t> kDelaySteps;
constexpr uint32_t kDelaySearchEnd = 200000;
constexpr double kStrongBandwidthChange = 0.15;
constexpr double kExitBandwidthRatio = 0.05;

// Visits delay 0, then the steps, doubling the step while bandwidth barely
// moves and bisecting every step across which it moved strongly. `measure`
// returns the bandwidth at a delay; the delays in the order visited.
std::vector<uint32_t> SearchDelays(const std::function<double(uint32_t)>& measure,
                                   const std::vector<uint32_t>& steps, uint32_t end,
                                   double strong_change, double exit_ratio);
// The same with the engine's steps and bounds.
std::vector<uint32_t> SearchDelays(const std::function<double(uint32_t)>& measure);

}  // namespace mivo

#endif  // MIVO_DELAYSEARCH_H_
