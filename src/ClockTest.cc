#include "ClockTest.h"

#include <time.h>

#include <chrono>

#include "asm_code.h"
#include "common.h"

namespace mivo {

// Within a smaller allocation processor 0 may be out of reach: the lowest
// processor the run may use takes its place.
int32_t Configurator::MainProcessor() const {
  int32_t main_cpu = numa_info_.cpu_list.empty() ? 0 : numa_info_.cpu_list[0].cpu_id;
  if (MayRunOn(main_cpu)) return main_cpu;
  for (const std::vector<cpu_ctx>& list : cpu_lists)
    for (const cpu_ctx& cpu : list)
      if (!MayRunOn(main_cpu) || cpu.cpu_id < main_cpu) main_cpu = cpu.cpu_id;
  return main_cpu;
}

void Configurator::ClockTest() {
  struct timespec res;
  clock_getres(CLOCK_MONOTONIC, &res);
  if (timespec_to_ns(res) > 1) fail("Clock resolution is not enough to measure latency\n");
  // Without a topology there is no processor to pin to; say so instead of guessing.
  if (numa_info_.cpu_list.empty())
    fail("No processor information. Check /sys/devices/system/node and /sys/devices/system/cpu\n");
  set_cpu_affinity(MainProcessor());
  clock_overhead = ClockOverhead(
      [] {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return timespec_to_ns(now);
      },
      kClockIter);
  if (clock_overhead >= kMaxClockOverhead) fail("clock is not work\n");
  cpu_freq = std::max(cpu_freq, MeasureCpuFreq());
}

double Configurator::MeasureCpuFreq() {
  auto steady_ns = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  return TickRate(steady_ns, [] { return rdtsc(); });
}

}  // namespace mivo
