#include "Scaling.h"

#include <gtest/gtest.h>

#include <sstream>

#include "JsonReporter.h"
#include "ScalingText.h"

namespace mivo {
namespace {

std::vector<ScalingRow> Rows(const std::vector<double>& mbps) {
  std::vector<ScalingRow> rows;
  for (size_t i = 0; i < mbps.size(); ++i) rows.push_back({static_cast<int32_t>(i + 1), {}, mbps[i]});
  return rows;
}

TEST(ScalingSaturation, FewestCoresReachingNinetyFivePercentOfTheHighest) {
  const struct {
    std::vector<double> mbps;
    int32_t cores;
  } rows[] = {
      {{11000, 20500, 26000, 26500}, 3},  // 26000 >= 25175
      {{11000, 20500, 25000, 26500}, 4},  // 25000 falls short
      {{10000, 30000, 28600}, 2},         // the highest need not be the last
      {{12000}, 1},
      {{}, 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Scaling::SaturationCores(Rows(row.mbps)), row.cores)
        << ::testing::PrintToString(row.mbps);
}

TEST(ScalingCounts, OneToAllCandidatesButTheMainThreadsAndNoMoreThanJ) {
  const struct {
    size_t candidates;
    int32_t n_thread;
    int32_t most;
  } rows[] = {{2, -1, 1}, {16, -1, 15}, {16, 4, 3}, {16, 40, 15}, {1, -1, 0}, {0, -1, 0}};
  for (const auto& row : rows)
    EXPECT_EQ(Scaling::MostWorkers(row.candidates, row.n_thread), row.most)
        << row.candidates << " " << row.n_thread;
}

ScalingRecord ThreeCounts() {
  ScalingRecord record;
  record.target.node = 0;
  record.target.follows_system = false;
  record.read = 2;
  record.write = 1;
  record.rows = {{1, {1}, 11000}, {2, {1, 2}, 20000}, {3, {1, 2, 3}, 20500}};
  record.saturation_cores = Scaling::SaturationCores(record.rows);
  return record;
}

TEST(ScalingText, RowsPerCoreSharesAndTheSaturationPoint) {
  std::ostringstream out;
  PrintScalingTable(out, ThreeCounts());
  EXPECT_EQ(out.str(),
            "\nBandwidth scaling (read 2 : write 1)\n"
            "mem-numa_id: 0\n"
            " Cores          MB/s     MB/s/core   Share\n"
            "     1      11000.00      11000.00  53.66 %\n"
            "     2      20000.00      10000.00  97.56 %\n"
            "     3      20500.00       6833.33 100.00 %\n"
            "Saturation : 2 cores reach 95 % of the highest figure (20000.00 of 20500.00 MB/s)\n");
}

TEST(ScalingJson, EveryCountWithItsProcessors) {
  const nlohmann::json out = JsonReporter::ToJson(ThreeCounts());
  EXPECT_EQ(out["kind"], "scaling");
  EXPECT_EQ(out["mix"], nlohmann::json::parse(R"({"read":2,"write":1,"non_temporal":false})"));
  EXPECT_EQ(out["rows"][2], nlohmann::json::parse(R"({"cores":3,"cpus":[1,2,3],"mbps":20500.0})"));
  EXPECT_EQ(out["saturation_cores"], 2);
}

}  // namespace
}  // namespace mivo
