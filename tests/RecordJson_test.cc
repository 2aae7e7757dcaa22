/*
 * Follows one bandwidth sweep record into the two forms in which its results are given out: a JSON
 * object made by ToJson and a flat list of figures made by RecordFigures. Both tests build the
 * same two-point record through TwoPoints, so a value changed there has to be changed in the
 * expectations of both. The two points differ in size, rates and level, so a mix-up between them
 * shows.
 */
#include "RecordJson.h"

#include <gtest/gtest.h>

#include "FigureList.h"

namespace mivo {
namespace {

BandwidthSweepRecord TwoPoints() {
  BandwidthSweepRecord record;
  record.target.node = 0;
  record.mix.read = 2;
  record.mix.write = 1;
  record.mix.partial = false;
  record.mix.width = 256;
  record.cores = 2;
  record.main_cpu = 0;
  record.worker_cpus = {1, 2};
  record.page_size = "2m";
  record.point_seconds = 0.2;
  record.levels_from_sysfs = true;
  // The size -1 stands for a level without an upper end; the JSON is expected to hold null there,
  // not the number.
  record.levels = {{"L1", 49152}, {"memory", -1}};
  // Size, total rate, rate per core, level. With two cores the total is twice the rate per core:
  // 200000 against 100000, 50000 against 25000.
  record.points = {{16384, 200000, 100000, "L1"}, {1 << 20, 50000, 25000, "memory"}};
  record.curve_steps = {49152};
  record.windows_dropped = record.windows_repeated = 1;
  return record;
}

TEST(BandwidthSweepJson, EveryPointWithItsLevelAndTheLastLevelOpenEnded) {
  const nlohmann::json json = ToJson(TwoPoints());
  EXPECT_EQ(json["kind"], "bandwidth_sweep");
  // The mix is compared as a whole object, so a key added to it fails here. The record keeps
  // partial and width inside its mix, but the JSON has them beside it.
  EXPECT_EQ(json["mix"], nlohmann::json({{"read", 2}, {"write", 1}, {"non_temporal", false}}));
  EXPECT_EQ(json["partial"], false);
  EXPECT_EQ(json["width_bits"], 256);
  EXPECT_EQ(json["cores"], 2);
  EXPECT_EQ(json["worker_cpus"], nlohmann::json::array({1, 2}));
  EXPECT_EQ(json["levels_from"], "sysfs");
  EXPECT_TRUE(json["levels"][1]["bytes"].is_null());
  ASSERT_EQ(json["points"].size(), 2u);
  EXPECT_EQ(json["points"][1]["bytes"], 1 << 20);
  EXPECT_DOUBLE_EQ(json["points"][1]["mbps"].get<double>(), 50000);
  EXPECT_DOUBLE_EQ(json["points"][1]["mbps_per_core"].get<double>(), 25000);
  EXPECT_EQ(json["points"][1]["level"], "memory");
  EXPECT_EQ(json["curve_steps"], nlohmann::json::array({49152}));
  EXPECT_EQ(json["windows_dropped"], 1);
  // Without a disturbance the key has to be absent: contains() would be true for a key holding
  // null.
  EXPECT_FALSE(json.contains("disturbance"));
}

// Two figures per size, keyed by the size, the cores and their node, the
// mix, width, lines and page size: what tells two curves' points apart.
TEST(BandwidthSweepFigures, RateAndRatePerCoreOfEverySizeUnderTheCurvesKey) {
  // The second argument pairs each processor with its node. Processors 0, 1 and 2 are all on node
  // 0, which gives the kKeyCpuNode of "0" below.
  const std::vector<Figure> figures = RecordFigures(TwoPoints(), {{0, 0}, {1, 0}, {2, 0}});
  ASSERT_EQ(figures.size(), 4u);
  const struct {
    const char* size;
    const char* name;
    double value;
  } expected[] = {{"16384", "mbps", 200000},
                  {"16384", "mbps_per_core", 100000},
                  {"1048576", "mbps", 50000},
                  {"1048576", "mbps_per_core", 25000}};
  // Matched by index, so the order counts too: point by point, the total before the rate per core.
  for (size_t i = 0; i < figures.size(); ++i) {
    const Figure& figure = figures[i];
    EXPECT_EQ(figure.key[kKeyKind], "bandwidth_sweep");
    EXPECT_EQ(figure.key[kKeySize], expected[i].size);
    EXPECT_EQ(figure.key[kKeyCores], "2");
    EXPECT_EQ(figure.key[kKeyCpuNode], "0");
    EXPECT_EQ(figure.key[kKeyMix], "2:1");
    EXPECT_EQ(figure.key[kKeyWidth], "256");
    EXPECT_EQ(figure.key[kKeyLines], "full");
    EXPECT_EQ(figure.key[kKeyPageSize], "2m");
    EXPECT_EQ(figure.name, expected[i].name);
    EXPECT_DOUBLE_EQ(figure.value, expected[i].value);
    EXPECT_EQ(figure.unit, "MB/s");
    EXPECT_FALSE(figure.lower_is_better);
  }
}

}  // namespace
}  // namespace mivo
