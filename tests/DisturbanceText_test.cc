/*
 * Checks the text DisturbanceWarning builds from a label, a record and the word for the direction,
 * which is "high" unless given. The same records are changed step by step, so each expectation
 * shows what one more cause or a cleared flag does to the sentence.
 */
#include "DisturbanceText.h"

#include <gtest/gtest.h>

#include <string>

namespace mivo {
namespace {

TEST(DisturbanceText, WarningNamesTheCauses) {
  DisturbanceRecord d;
  // Printed with one decimal, so 31.54 reads 31.5.
  d.lost_pct = 31.54;
  d.disturbed = true;
  d.cpus = {1};
  d.causes = {{1, 1234, "stress", false, 9}, {1, 5678, "mivo", true, 4}};
  EXPECT_EQ(DisturbanceWarning("Latency of memory #0 (burst, random)", d),
            "Latency of memory #0 (burst, random): 31.5 % of the measuring time was lost to "
            "other work (pid 1234 \"stress\" runnable on processor 1; another mivo run, pid 5678, "
            "on processor 1); the figures may read high\n");
  // With four causes the first three are named and the fourth becomes "1 more".
  d.causes.push_back({1, 9, "a", false, 1});
  d.causes.push_back({1, 10, "b", false, 1});
  EXPECT_NE(DisturbanceWarning("X", d, "low").find("pid 9 \"a\" runnable on processor 1; 1 more); "
                                                   "the figures may read low\n"),
            std::string::npos);
  DisturbanceRecord host;
  host.lost_pct = 4.0;
  host.disturbed = true;
  // Without a task to name, the interruptions are what hints at the reason.
  host.counter_gaps = 12;
  host.cpus = {2, 3};
  EXPECT_EQ(DisturbanceWarning("X", host),
            "X: 4.0 % of the measuring time was lost to other work (no other task seen runnable "
            "on processors 2-3; 12 interruptions of the timed samples); the figures may read high\n");
  // The host's steal alone: no task to name, and the gaps stay unsaid.
  DisturbanceRecord steal;
  steal.lost_pct = steal.steal_pct = 15.0;
  steal.steal_cpu = 4;
  steal.counter_gaps = 0;
  steal.disturbed = true;
  steal.cpus = {3, 4};
  EXPECT_EQ(DisturbanceWarning("X", steal),
            "X: 15.0 % of the measuring time was lost to other work (the host took 15.0 % of "
            "processor 4); the figures may read high\n");
  // The loss and the gaps stay set; the flag alone decides that nothing is said.
  host.disturbed = false;
  EXPECT_EQ(DisturbanceWarning("X", host), "");
}

}  // namespace
}  // namespace mivo
