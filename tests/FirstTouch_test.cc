#include "FirstTouch.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <iostream>
#include <vector>

#include "common.h"

namespace mivo {
namespace {

pthread_t main_thread;

struct SayWhereFailRan : FailureCleanup {
  void BeforeFailingExit() override {
    std::cerr << (pthread_equal(pthread_self(), main_thread) ? "on the main thread"
                                                             : "on a worker");
  }
};

TEST(FirstTouch, ZeroFillsEveryBufferFromItsProcessor) {
  std::vector<char> first(4096, 'x'), second(8192, 'y');
  FirstTouch({{first.data(), 4096, 0}, {second.data(), 8192, 0}});
  EXPECT_EQ(std::vector<char>(4096, 0), first);
  EXPECT_EQ(std::vector<char>(8192, 0), second);
}

void TouchWithAnUnpinnableProcessor() {
  main_thread = pthread_self();
  static SayWhereFailRan say;
  set_failure_cleanup(&say);
  std::vector<char> good(4096), bad(4096);
  FirstTouch({{good.data(), 4096, 0}, {bad.data(), 4096, 100000}});
}

// Given a processor no thread can be pinned to, then the run ends with the
// pinning message, and fail() runs after the join on the caller's thread.
TEST(FirstTouchDeath, AProcessorThatCannotBePinnedEndsTheRunOnTheCallingThread) {
  EXPECT_EXIT(TouchWithAnUnpinnableProcessor(), ::testing::ExitedWithCode(1),
              "Failed to pin process to CPU 100000\non the main thread");
}

}  // namespace
}  // namespace mivo
