#include "StartGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mivo {
namespace {

// Given three workers at the gate, none has passed it until it opens, and
// every one passes once it does.
TEST(StartGate, HoldsEveryArrivedWorkerUntilOpen) {
  StartGate gate;
  std::atomic<int> passed{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      gate.Wait();
      ++passed;
    });
  gate.WaitForArrivals(3);
  EXPECT_EQ(gate.arrivals(), 3);
  EXPECT_EQ(passed.load(), 0);
  gate.Open();
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(passed.load(), 3);
}

TEST(StartGate, LateWorkerPassesAnOpenGate) {
  StartGate gate;
  gate.Open();
  std::thread late([&] { gate.Wait(); });
  late.join();
  EXPECT_EQ(gate.arrivals(), 1);
}

TEST(StartGate, ResetClosesItForTheNextGroup) {
  StartGate gate;
  gate.Open();
  gate.Wait();
  gate.Reset();
  EXPECT_FALSE(gate.is_open());
  EXPECT_EQ(gate.arrivals(), 0);
  std::atomic<bool> passed{false};
  std::thread worker([&] {
    gate.Wait();
    passed = true;
  });
  gate.WaitForArrivals(1);
  EXPECT_FALSE(passed.load());
  gate.Open();
  worker.join();
  EXPECT_TRUE(passed.load());
}

}  // namespace
}  // namespace mivo
