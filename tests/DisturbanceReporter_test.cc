/*
 * Hands one finished record of each kind to a reporter that writes into a string stream, and
 * compares the complete output with the expected line. The cases differ in the record's name, the
 * settings put in brackets and the closing word, high for times and low for bandwidths. Silence is
 * checked as strictly as text, since a quiet record must leave the stream empty.
 */
#include "DisturbanceReporter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common.h"

namespace mivo {
namespace {

// The bound is strict: Lost(10) is disturbed, Lost(1) is not, though both carry the same cause.
DisturbanceRecord Lost(double pct) {
  DisturbanceRecord d;
  d.lost_pct = pct;
  d.disturbed = pct > 2;
  d.cpus = {1};
  d.causes = {{1, 4711, "sh", false, 3}};
  return d;
}

struct WarningCase {
  Record record;
  std::string warning;  // "" where nothing is said
};

// Each kind that measures names itself and says which way its figures read;
// a composite leaves the warning to the measurements it is made of.
TEST(DisturbanceReporter, EachKindNamesWhatOtherWorkDisturbed) {
  // Stops before the last word, so that each case states its own direction.
  const std::string cause = ": 10.0 % of the measuring time was lost to other work (pid 4711 "
                            "\"sh\" runnable on processor 1); the figures may read ";
  LatencyRecord latency;
  latency.target.index = 1;
  latency.delayed = true;
  latency.pattern = SEQUENTIAL;
  latency.disturbance = Lost(10);
  // A copy, so only the disturbance sets this case apart from the one that warns.
  LatencyRecord quiet = latency;
  quiet.disturbance = Lost(1);
  BandwidthRecord bandwidth;
  bandwidth.mix = TrafficMix().WithRatios(2, 1, true);
  // Consecutive processors are printed as a range, 2-5.
  bandwidth.worker_cpus = {2, 3, 4, 5};
  bandwidth.disturbance = Lost(10);
  LoadedLatencyRecord loaded;
  loaded.disturbance = Lost(10);
  SweepRecord sweep;
  sweep.disturbance = Lost(10);
  C2cRecord c2c;
  c2c.disturbance = Lost(10);
  BandwidthSweepRecord bandwidth_sweep;
  bandwidth_sweep.mix = TrafficMix().WithRatios(1, 0, false);
  bandwidth_sweep.worker_cpus = {1};
  bandwidth_sweep.disturbance = Lost(10);
  ScalingRecord scaling;
  scaling.rows = {{1, {1}, 9000, 0, 0, Lost(10)}};
  const WarningCase cases[] = {
      {latency, "Latency of memory #1 (delayed, sequential)" + cause + "high\n"},
      {quiet, ""},
      {bandwidth, "Bandwidth of memory #0 (read 2 : write 1 non-temporal) on processors 2-5" +
                      cause + "low\n"},
      {loaded, "Loaded latency of memory #0" + cause + "high and the bandwidths low\n"},
      {sweep, "Latency sweep of memory #0 (burst)" + cause + "high\n"},
      {c2c, "Core-to-core handoff latency" + cause + "high\n"},
      {bandwidth_sweep,
       "Bandwidth sweep of memory #0 (read 1 : write 0) on processor 1" + cause + "low\n"},
      {scaling, ""},
  };
  for (const WarningCase& c : cases) {
    std::ostringstream err;
    DisturbanceReporter reporter(err);
    reporter.Done(c.record);
    // The prefix is expected only together with a warning.
    EXPECT_EQ(err.str(), c.warning.empty() ? "" : MIVO_WARNING + c.warning);
  }
}

}  // namespace
}  // namespace mivo
