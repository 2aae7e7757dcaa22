#include "C2c.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asm_code.h"
#include "common.h"
#include "fake_platform.h"
#include "test_support.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

std::vector<int64_t> RoundTrips(std::vector<std::pair<uint64_t, int64_t>> entries) {
  std::vector<int64_t> bucket(C2c::kLastTick + 1, 0);
  for (auto [ticks, count] : entries) bucket[ticks] = count;
  return bucket;
}

// At 2 GHz a tick is 0.5 ns; a round trip of 200 ticks, 40 of them the
// counter's, is 80 ticks one way: 40 ns, at 2.5 GHz 32 ns, at 0.8 GHz 100 ns.
TEST(C2cOneWay, HalvesTheRoundTripLessTheCounter) {
  const struct {
    const char* name;
    std::vector<std::pair<uint64_t, int64_t>> entries;
    double counter_ticks;
    double hz;
    uint64_t samples;
    double median_ns, p99_ns;
  } rows[] = {
      {"one value", {{200, 1000}}, 40, 2e9, 1000, 40, 40},
      // Ranks 500 and 990 of 1000: the 99th is the first sample past 990.
      {"tail", {{200, 600}, {220, 390}, {5000, 10}}, 40, 2e9, 1000, 40, 1240},
      {"counter above a sample", {{30, 1000}}, 40, 2e9, 1000, 0, 0},
      {"no samples", {}, 40, 2e9, 0, 0, 0},
      {"2.5 GHz", {{200, 1000}}, 40, 2.5e9, 1000, 32, 32},
      // (5000 - 40) / 2 = 2480 ticks of 1.25 ns
      {"0.8 GHz tail", {{200, 600}, {220, 390}, {5000, 10}}, 40, 0.8e9, 1000, 100, 3100},
  };
  for (const auto& row : rows) {
    const C2cPair pair = C2c::OneWay(RoundTrips(row.entries), row.counter_ticks, row.hz);
    EXPECT_EQ(pair.samples, row.samples) << row.name;
    EXPECT_DOUBLE_EQ(pair.median_ns, row.median_ns) << row.name;
    EXPECT_DOUBLE_EQ(pair.p99_ns, row.p99_ns) << row.name;
  }
}

// Processors 0-3 of one package, two cores of two threads; -l picks three.
TEST(C2cProcessors, TopologyOrderOfTheChosenProcessorsCutBySampling) {
  TempTree tree;
  for (int cpu = 0; cpu < 4; ++cpu) {
    const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    tree.Write(dir + "physical_package_id", "0\n");
    tree.Write(dir + "core_id", std::to_string(cpu % 2) + "\n");
    tree.Write(dir + "thread_siblings_list", std::to_string(cpu % 2) + "," + std::to_string(cpu % 2 + 2) + "\n");
  }
  Configurator config;
  config.sysfs_root = tree.root();
  for (int cpu = 0; cpu < 4; ++cpu) config.numa_info_.cpu_list.push_back({true, cpu, cpu % 2, 0});
  auto cpus = [&] {
    std::vector<int> out;
    for (const CpuPlace& place : C2c(config, nullptr).Processors()) out.push_back(place.cpu);
    return out;
  };
  EXPECT_EQ(cpus(), (std::vector<int>{0, 2, 1, 3}));
  config.c2c_one_per_core = true;
  EXPECT_EQ(cpus(), (std::vector<int>{0, 1}));
  config.c2c_one_per_core = false;
  config.c2c_every = 2;
  EXPECT_EQ(cpus(), (std::vector<int>{0, 1}));
  config.c2c_every = 1;
  config.load_cpu_ctxs = {config.numa_info_.cpu_list[3], config.numa_info_.cpu_list[1],
                          config.numa_info_.cpu_list[2]};
  EXPECT_EQ(cpus(), (std::vector<int>{2, 1, 3}));
  // Without -l, only the processors the process may run on are paired.
  config.load_cpu_ctxs.clear();
  config.allowed_cpus = {3, 1, 2};
  EXPECT_EQ(cpus(), (std::vector<int>{2, 1, 3}));
}

double MeasuredTscHz() {
  const int64_t first_ns = monotonic_ns();
  const uint64_t first = rdtsc();
  while (monotonic_ns() - first_ns < 50000000) {
  }
  return static_cast<double>(rdtsc() - first) * 1e9 / static_cast<double>(monotonic_ns() - first_ns);
}

// Past the code's own bound the processors are sampled, at it they are not.
TEST(C2cProcessors, SampledPastTheMostProcessorsOnly) {
  for (size_t n : {C2c::kMostProcessors, C2c::kMostProcessors + 1}) {
    TempTree tree;
    Configurator config;
    config.sysfs_root = tree.root();
    for (size_t cpu = 0; cpu < n; ++cpu) {
      const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
      tree.Write(dir + "physical_package_id", "0\n");
      tree.Write(dir + "core_id", std::to_string(cpu / 2) + "\n");
      tree.Write(dir + "thread_siblings_list",
                 std::to_string(cpu - cpu % 2) + "-" + std::to_string(cpu - cpu % 2 + 1) + "\n");
      config.numa_info_.cpu_list.push_back({true, static_cast<int>(cpu), static_cast<int>(cpu / 2), 0});
    }
    std::string how;
    const size_t picked = C2c(config, nullptr).Processors(&how).size();
    if (n == C2c::kMostProcessors) {
      EXPECT_EQ(picked, n);
      EXPECT_EQ(how, "");
    } else {
      EXPECT_LE(picked, C2c::kMostProcessors);
      EXPECT_NE(how, "");
    }
    config.c2c_all = true;  // --c2c=all pairs every one
    EXPECT_EQ(C2c(config, nullptr).Processors(&how).size(), n);
  }
}

// Two processors of this machine hand a line over in tens to hundreds of
// nanoseconds; anything outside 10 ns .. 2 us is a broken protocol or clock.
// The message's answer line holds the last of the warm and timed rounds.
TEST(C2cPairRun, TwoProcessorsGiveAPlausibleOneWayTimeInEitherMode) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two online processors";
  for (const char* mode : {"", C2c::kLineMode, C2c::kMessageMode}) {
    Configurator config;
    config.cpu_freq = MeasuredTscHz();
    config.c2c_mode = mode;
    CpuPlace first, second;
    first.cpu = 0;
    second.cpu = 1;
    alignas(64) uint64_t line[C2c::kMessageBytes / 8] = {};
    DisturbanceWatch watch({0, 1}, mivo_test::QuietSources());
    const C2cPair pair = C2c(config, nullptr).MeasurePair(first, second, line, &watch);
    // Both sides' windows, read as on a quiet pair: milliseconds each, nothing lost.
    const DisturbanceRecord d = watch.Figures();
    mivo_test::ExpectQuiet(d, mode);
    EXPECT_FALSE(d.disturbed) << mode;
    EXPECT_EQ(pair.samples, C2c::kRounds) << mode;
    EXPECT_EQ(pair.first_cpu, 0);
    EXPECT_EQ(pair.second_cpu, 1);
    EXPECT_GT(pair.median_ns, 10.0) << mode;
    EXPECT_LT(pair.median_ns, 2000.0) << mode;
    EXPECT_GE(pair.p99_ns, pair.median_ns) << mode;
    EXPECT_EQ(line[0], ~uint64_t{0}) << mode << ": the pong side was told to stop";
    const bool message = std::string(mode) == C2c::kMessageMode;
    EXPECT_EQ(line[C2c::kAnswerWords], message ? C2c::kWarmRounds + C2c::kRounds : 0) << mode;
  }
}

}  // namespace
}  // namespace mivo
