#include "LoadGroup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mivo {
namespace {

constexpr int64_t kMiB = 1048576;

TrafficMix ReadOnly() {
  TrafficMix mix;
  mix.read = 1;
  return mix;
}

// Each worker's rate is its bytes over its own interval; a window that does
// not restart keeps both the counts and the interval start.
TEST(LoadGroupWindow, AddsEachWorkersBytesPerSecondToTheStart) {
  LoadGroup group(Configurator(), ReadOnly(), {0, 0}, {nullptr, nullptr}, 0, false);
  int64_t now = 1000000000;
  group.now_ns = [&now] { return now; };
  group.worker(0).total_memory = 7;  // traffic before the window is dropped
  group.MarkWindow();
  group.worker(0).total_memory += 1000000000;
  group.worker(1).total_memory += 3000000000;
  now = 3000000000;
  EXPECT_DOUBLE_EQ(group.AddRates(10.0, false), 10.0 + 0.5e9 + 1.5e9);
  EXPECT_DOUBLE_EQ(group.AddRates(0.0, false), 2e9);
  EXPECT_DOUBLE_EQ(group.AddRates(0.0, true), 2e9);
  // The restart cleared the counts and moved the intervals to 3 s.
  group.worker(1).total_memory += 500000000;
  now = 4000000000;
  EXPECT_DOUBLE_EQ(group.AddRates(0.0, true), 5e8);
}

TEST(LoadGroupRun, MovesDataBetweenOpenAndStop) {
  std::vector<char> buffer(2 * kMiB + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  LoadGroup group(Configurator(), ReadOnly(), {0}, {base}, kMiB, false);
  group.Launch();
  EXPECT_EQ(group.worker(0).total_memory.load(), 0u);
  group.Open();
  while (group.worker(0).total_memory.load() == 0) std::this_thread::yield();
  group.Stop();
  EXPECT_FALSE(group.worker(0).refused.load());
}

TEST(LoadGroupRun, StoppedBeforeOpenMovesNoData) {
  std::vector<char> buffer(2 * kMiB + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  LoadGroup group(Configurator(), ReadOnly(), {0, 0}, {base, base}, kMiB, false);
  group.Launch();
  group.Stop();
  EXPECT_EQ(group.worker(0).total_memory.load() + group.worker(1).total_memory.load(), 0u);
}

// A region below one cycle's advance: the worker only reports it; the main
// thread stops the others and exits with the reason.
TEST(LoadGroupRunDeath, RefusedRegionEndsTheRunOnTheMainThread) {
  std::vector<char> buffer(2 * kMiB + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  EXPECT_EXIT(
      {
        LoadGroup group(Configurator(), ReadOnly(), {0}, {base}, 4096, false);
        group.Launch();
      },
      ::testing::ExitedWithCode(1), "Memory size per load region is too small: 4096 bytes");
}

}  // namespace
}  // namespace mivo
