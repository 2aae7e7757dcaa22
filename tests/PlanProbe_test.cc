#include "PlanProbe.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "common.h"

namespace mivo {
namespace {

MachineFigures Measured() {
  MachineFigures figures;
  figures.clock_test_s = 5.5;
  figures.hop_ns = 123.25;
  figures.hop_bytes = 1 << 20;
  figures.pair_s = 0.002;
  return figures;
}

TEST(PlanProbe, AProbeThatEndsWellGivesItsFigures) {
  std::string why;
  const MachineFigures got = ProbeInChild(Measured, TypicalMachineFigures(5, 20), &why);
  EXPECT_EQ(why, "");
  EXPECT_EQ(got.hop_ns, 123.25);
  EXPECT_EQ(got.hop_bytes, 1 << 20);
  EXPECT_EQ(got.pair_s, 0.002);
}

// A probe on a processor the machine lacks ends its process with the error
// prefix and status 1; the plan keeps the typical figures and the reason.
TEST(PlanProbe, AFailedProbeGivesTheFallbackAndItsReason) {
  const struct {
    const char* name;
    MachineFigures (*measure)();
    std::string why;
  } cases[] = {
      {"fail", [] { fail("Failed to pin thread to CPU 128"); return Measured(); },
       "Failed to pin thread to CPU 128"},
      {"signal", [] { raise(SIGKILL); return Measured(); }, "the probe ended by signal 9"},
      {"silent exit", [] { _exit(3); return Measured(); }, "the probe ended with status 3"},
  };
  for (const auto& c : cases) {
    std::string why;
    const MachineFigures got = ProbeInChild(c.measure, TypicalMachineFigures(5, 20), &why);
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(got.hop_ns, 100) << c.name;
    EXPECT_EQ(got.clock_test_s, 5) << c.name;
    EXPECT_EQ(got.sample_ns, 20) << c.name;
  }
}

}  // namespace
}  // namespace mivo
