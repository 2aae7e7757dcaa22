// The clock test: clock_gettime must resolve nanoseconds at a sane cost, and
// the time-stamp counter's rate turns ticks into nanoseconds.
#ifndef MIVO_CLOCKTEST_H_
#define MIVO_CLOCKTEST_H_

#include <algorithm>
#include <cstdint>

#include "Configurator.h"

namespace mivo {

// Keeps the highest rate of three windows of at least 10 ms each. 30000000 ticks in 0.01 s give
// 3e9 ticks per second.
template <typename NowNs, typename Ticks>
double Configurator::TickRate(NowNs now_ns, Ticks ticks) {
  constexpr int64_t kWindowNs = 10000000;
  double rate = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    const int64_t time0 = now_ns();
    const uint64_t ticks0 = ticks();
    int64_t time1;
    uint64_t ticks1;
    // The clock is read before the counter, as at the start, so the delay between the two reads
    // largely cancels out. The division uses the time that really passed, which may exceed the
    // window.
    do {
      time1 = now_ns();
      ticks1 = ticks();
    } while (time1 < time0 + kWindowNs);
    const double seconds = static_cast<double>(time1 - time0) * 1e-9;
    rate = std::max(rate, static_cast<double>(ticks1 - ticks0) / seconds);
  }
  return rate;
}

template <typename NowNs>
double Configurator::ClockOverhead(NowNs now_ns, int64_t pairs) {
  // An untimed pass first, so the cost of the first calls stays out of the average.
  for (int64_t i = 0; i < pairs; ++i) {
    now_ns();
    now_ns();
  }
  double total = 0.0;
  for (int64_t i = 0; i < pairs; ++i) {
    const int64_t begin = now_ns();
    const int64_t end = now_ns();
    total += static_cast<double>(end - begin);
  }
  // Without pairs the cost is 0 instead of a division by zero.
  return pairs > 0 ? total / static_cast<double>(pairs) : 0.0;
}

}  // namespace mivo

#endif  // MIVO_CLOCKTEST_H_
