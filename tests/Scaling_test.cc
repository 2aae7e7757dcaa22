/*
 * Checks a bandwidth measurement repeated with a growing number of load cores. MostWorkers gives
 * the largest count, Counts picks which counts up to it are measured, and Variants turns each into
 * a configuration to run. Fold then makes one row from each count's records and has the saturation
 * point found, and the last tests check how the resulting record is written as text and as JSON.
 * No bandwidth is measured here: the figures are made up, so each expected value can be worked out
 * by hand.
 */
#include "Scaling.h"

#include <gtest/gtest.h>

#include <sstream>

#include "RecordJson.h"
#include "JsonReporter.h"
#include "ScalingText.h"
#include "big_topology.h"
#include "staged_options.h"

namespace mivo {
namespace {

// The figure at index i becomes the row of i + 1 cores, with no processors named. Tests rely on
// this to find the row of n cores at index n - 1.
std::vector<ScalingRow> Rows(const std::vector<double>& mbps) {
  std::vector<ScalingRow> rows;
  for (size_t i = 0; i < mbps.size(); ++i) rows.push_back({static_cast<int32_t>(i + 1), {}, mbps[i]});
  return rows;
}

TEST(ScalingSaturation, FewestCoresReachingNinetyFivePercentOfTheHighestUndisturbedRow) {
  // In the third case 30000 is the highest, so 28500 is needed and two cores already pass. A
  // disturbed 40000 would ask for 38000 if it counted; left out, 26500 is the highest and only
  // four cores reach 25175. The allowance is a tenth: three cores at 10000 each may read up to
  // 33000, so 32900 stands and 51500 is ignored. No rows at all still count as found, with 0
  // cores, unlike rows that were all ruled out.
  const struct {
    std::vector<double> mbps;
    std::vector<int32_t> disturbed;  // the cores of the rows that were
    int32_t cores;
    bool found;
  } rows[] = {
      {{11000, 20500, 26000, 26500}, {}, 3, true},  // 26000 >= 25175
      {{11000, 20500, 25000, 26500}, {}, 4, true},  // 25000 falls short
      {{15000, 30000, 28600}, {}, 2, true},         // the highest need not be the last
      {{12000}, {}, 1, true},
      {{}, {}, 0, true},
      // A disturbed row is neither the point nor the highest.
      {{11000, 20500, 26000, 26500}, {3}, 4, true},
      {{11000, 20500, 40000, 26500}, {3}, 4, true},
      // Three cores cannot give 51500 where one gives 10000 (33000 with the allowance).
      {{10000, 19000, 51500, 28000}, {}, 4, true},
      {{10000, 19000, 32900, 28000}, {}, 3, true},
      // A disturbed one-core row is no solo rate.
      {{1000, 19000, 51500, 28000}, {1}, 3, true},
      {{11000, 20500}, {1, 2}, 0, false},
  };
  for (const auto& row : rows) {
    std::vector<ScalingRow> scaling = Rows(row.mbps);
    for (int32_t cores : row.disturbed) {
      DisturbanceRecord d;
      d.disturbed = true;
      scaling[cores - 1].disturbance = d;
    }
    // Starts as the opposite of the expected value, so a call that leaves it unset fails.
    bool found = !row.found;
    EXPECT_EQ(Scaling::SaturationCores(scaling, &found), row.cores)
        << ::testing::PrintToString(row.mbps) << ::testing::PrintToString(row.disturbed);
    EXPECT_EQ(found, row.found) << ::testing::PrintToString(row.mbps);
  }
}

// The smaller of candidates and n_thread, less one for the main thread: 16 and 4 give 3, 16 and 40
// give 15. An n_thread of -1 sets no limit.
TEST(ScalingCounts, OneToAllCandidatesButTheMainThreadsAndNoMoreThanJ) {
  const struct {
    // Unsigned, so taking the main thread away from 0 candidates must give 0 and not wrap round.
    size_t candidates;
    int32_t n_thread;
    int32_t most;
  } rows[] = {{2, -1, 1}, {16, -1, 15}, {16, 4, 3}, {16, 40, 15}, {1, -1, 0}, {0, -1, 0}};
  for (const auto& row : rows)
    EXPECT_EQ(Scaling::MostWorkers(row.candidates, row.n_thread), row.most)
        << row.candidates << " " << row.n_thread;
}

// Each variant is a copy of the configuration in which the thread count is set for its cores; the
// mix, the size and the target must come through unchanged.
TEST(ScalingVariants, OneCountEachOnTheTargetAloneWithTheMainThreadBeside) {
  Configurator config;
  config.r = 2;
  config.w = 1;
  config.mem_size = 16 << 20;
  MemoryTarget target;
  target.index = 3;
  target.node = 1;
  // Differs from the memory's own node, so a variant that derived it again from the node would
  // show.
  target.cpu_node = 0;  // as the probe found it
  const std::vector<Variant> variants = Scaling::Variants(config, target, 3);
  ASSERT_EQ(variants.size(), 3u);
  for (int32_t cores = 1; cores <= 3; ++cores) {
    const Variant& variant = variants[cores - 1];
    EXPECT_EQ(variant.label, "\nLoad cores: " + std::to_string(cores) + " of 3\n");
    // The load cores and the main thread, so one load core needs two threads.
    EXPECT_EQ(variant.config.n_thread, cores + 1);
    EXPECT_EQ(variant.config.r, 2);
    EXPECT_EQ(variant.config.w, 1);
    EXPECT_EQ(variant.config.mem_size, 16 << 20);
    ASSERT_EQ(variant.targets.size(), 1u);
    EXPECT_EQ(variant.targets[0].index, 3) << "Memory #3 keeps its number";
    EXPECT_EQ(variant.targets[0].node, 1);
    EXPECT_EQ(variant.targets[0].cpu_node, 0) << "no count probes again";
  }
  EXPECT_TRUE(Scaling::Variants(config, target, 0).empty());
}

// The records of one count: a bandwidth record of its workers and figure.
Records Count(std::vector<int32_t> cpus, double mbps, const char* page_size) {
  BandwidthRecord record;
  record.worker_cpus = std::move(cpus);
  record.average_mbps = mbps;
  record.mix.partial = false;
  record.mix.width = 256;
  // A null page size leaves the record without a placement.
  if (page_size != nullptr) {
    record.placement.emplace();
    record.placement->page_size = page_size;
  }
  Records records;
  records.all.push_back(record);
  return records;
}

TEST(ScalingFold, ARowPerCountFromItsBandwidthRecordAndTheSaturationPoint) {
  Configurator config;
  config.r = 2;
  config.w = 1;
  config.non_temp_write = true;
  // Set apart from the "2m" of the records on purpose, so the check on page_size shows which of
  // the two was taken.
  config.page_size = PageSize::kThp;
  MemoryTarget target;
  target.index = 1;
  target.node = 2;
  const ScalingRecord record = Scaling::Fold(
      config, target,
      {Count({1}, 11000, "2m"), Count({1, 2}, 20000, "2m"), Count({1, 2, 3}, 20500, "2m")});
  EXPECT_EQ(record.target.index, 1);
  EXPECT_EQ(record.target.node, 2);
  EXPECT_EQ(record.mix.read, 2);
  EXPECT_EQ(record.mix.write, 1);
  EXPECT_TRUE(record.mix.non_temporal);
  ASSERT_EQ(record.rows.size(), 3u);
  // The processors are those of each record's workers, and the core count is their number.
  const ScalingRow rows[] = {{1, {1}, 11000}, {2, {1, 2}, 20000}, {3, {1, 2, 3}, 20500}};
  for (size_t i = 0; i < record.rows.size(); ++i) {
    EXPECT_EQ(record.rows[i].cores, rows[i].cores);
    EXPECT_EQ(record.rows[i].cpus, rows[i].cpus);
    EXPECT_EQ(record.rows[i].mbps, rows[i].mbps);
  }
  EXPECT_EQ(record.saturation_cores, 2);  // 20000 >= 0.95 * 20500
  EXPECT_FALSE(record.mix.partial);
  EXPECT_EQ(record.mix.width, 256);
  EXPECT_EQ(record.page_size, "2m") << "the placement's, as the buffers were mapped";
  // Without a placement (a physical range) the configured page size stands.
  EXPECT_EQ(Scaling::Fold(config, target, {Count({1}, 9000, nullptr)}).page_size, "thp");
}

// Past 16 load cores the counts double, and the last one is always measured.
TEST(ScalingCounts, EveryCountUpToSixteenThenDoublingAndTheLast) {
  // "all" asks for every count, however large "most" is.
  struct Row {
    int32_t most;
    bool all;
    std::vector<int32_t> counts;
  };
  std::vector<int32_t> sixteen;
  for (int32_t cores = 1; cores <= 16; ++cores) sixteen.push_back(cores);
  // 17 is no power of two and is added behind 16, while 64 ends the doubling itself and must not
  // appear twice. For 255 the next step after 128 would be 256, so the last count takes its place.
  const std::vector<Row> rows = {
      {16, false, sixteen},
      {17, false, {1, 2, 4, 8, 16, 17}},
      {64, false, {1, 2, 4, 8, 16, 32, 64}},
      {255, false, {1, 2, 4, 8, 16, 32, 64, 128, 255}},
      {0, false, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(Scaling::Counts(row.most, row.all), row.counts) << row.most;
  const std::vector<int32_t> every = Scaling::Counts(255, true);
  ASSERT_EQ(every.size(), 255u);
  EXPECT_EQ(every.front(), 1);
  EXPECT_EQ(every.back(), 255);
}

// 256 processors, -B --scaling: the main thread's processor and 255 load
// workers at most, measured at nine counts; --scaling=all measures all 255.
TEST(ScalingVariants, BigMachineMeasuresTheDoublingCounts) {
  for (const bool all : {false, true}) {
    Configurator config;
    // Goes through the option parser, so the processor lists and the thread count are the ones a
    // user of these options would get.
    mivo_test::ParseStaged(config, {"-B", all ? "--scaling=all" : "--scaling", "-m", "16m"},
                           mivo_test::BigTopology());
    // The processors are spread over several lists; the number of candidates is their sum.
    size_t candidates = 0;
    for (const auto& list : config.cpu_lists) candidates += list.size();
    ASSERT_EQ(candidates, 256u);
    const int32_t most = Scaling::MostWorkers(candidates, config.n_thread);
    // Whether every count is wanted travels in the configuration, not as an argument.
    const std::vector<Variant> variants = Scaling::Variants(config, MemoryTarget(), most);
    std::vector<int32_t> threads;
    for (const Variant& variant : variants) threads.push_back(variant.config.n_thread);
    if (all) {
      EXPECT_EQ(threads.size(), 255u);
      EXPECT_EQ(threads.back(), 256);
    } else {
      // Each count plus the main thread: 1, 2, 4 up to 128 and then 255 become 2, 3, 5 up to 129
      // and then 256.
      EXPECT_EQ(threads, (std::vector<int32_t>{2, 3, 5, 9, 17, 33, 65, 129, 256}));
      EXPECT_EQ(variants.back().label, "\nLoad cores: 255 of 255\n");
    }
  }
}

// Rows take their count from their workers: the doubling counts fold as measured.
TEST(ScalingFold, DoublingCountsKeepTheirCores) {
  std::vector<Records> counts;
  // The fourth count is 5, so a row numbered by its place in the list would wrongly say 4.
  for (int32_t cores : {1, 2, 4, 5}) {
    Records records;
    BandwidthRecord measured;
    for (int32_t cpu = 1; cpu <= cores; ++cpu) measured.worker_cpus.push_back(cpu);
    // Grows evenly with the cores, so no row exceeds what its cores could give alone and none is
    // ruled out.
    measured.average_mbps = 1000.0 * cores;
    records.all.push_back(measured);
    counts.push_back(records);
  }
  const ScalingRecord record = Scaling::Fold(Configurator(), MemoryTarget(), counts);
  std::vector<int32_t> cores;
  for (const ScalingRow& row : record.rows) cores.push_back(row.cores);
  EXPECT_EQ(cores, (std::vector<int32_t>{1, 2, 4, 5}));
  EXPECT_EQ(record.saturation_cores, 5);  // 4000 < 0.95 * 5000
}

// The record that the text and JSON tests share. Its saturation point is computed from the rows
// and not written down: 95 % of 20500 is 19475, which two cores reach with 20000.
ScalingRecord ThreeCounts() {
  ScalingRecord record;
  record.target.node = 0;
  record.target.follows_system = false;
  record.mix.read = 2;
  record.mix.write = 1;
  record.rows = {{1, {1}, 11000}, {2, {1, 2}, 20000}, {3, {1, 2, 3}, 20500}};
  record.saturation_cores = Scaling::SaturationCores(record.rows);
  return record;
}

// The share is taken of the highest figure, 11000 / 20500 = 53.66 %, and the rate per core divides
// by the row's count, 20500 / 3 = 6833.33.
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
  // Chosen from the undisturbed rows, and against their highest figure; with none, said so.
  ScalingRecord disturbed = ThreeCounts();
  DisturbanceRecord d;
  d.disturbed = true;
  // Without the third row the highest figure is 20000 and 19000 is needed. Two cores still
  // saturate, but the line must now name 20000 as the highest.
  disturbed.rows[2].disturbance = d;
  disturbed.saturation_cores = Scaling::SaturationCores(disturbed.rows, &disturbed.saturation_found);
  std::ostringstream some;
  PrintScalingTable(some, disturbed);
  EXPECT_NE(some.str().find("Saturation : 2 cores reach 95 % of the highest figure (20000.00 of "
                            "20000.00 MB/s)\n"),
            std::string::npos)
      << some.str();
  // With every row disturbed there is no figure to measure against: saturation_found turns false,
  // and the text gives the reason instead of a count of 0 cores.
  for (ScalingRow& row : disturbed.rows) row.disturbance = d;
  disturbed.saturation_cores = Scaling::SaturationCores(disturbed.rows, &disturbed.saturation_found);
  std::ostringstream none;
  PrintScalingTable(none, disturbed);
  EXPECT_NE(none.str().find(" 100.00 %\nSaturation : none found, every count was disturbed or "
                            "read above its cores' solo rates\n"),
            std::string::npos)
      << none.str();
}

TEST(ScalingJson, EveryCountWithItsProcessors) {
  ScalingRecord record = ThreeCounts();
  // Set here because ThreeCounts leaves them out; the JSON puts both beside the mix and not inside
  // it, the width under the key width_bits.
  record.mix.partial = false;
  record.mix.width = 512;
  record.page_size = "1g";
  const nlohmann::json out = ToJson(record);
  EXPECT_EQ(out["kind"], "scaling");
  EXPECT_EQ(out["mix"], nlohmann::json::parse(R"({"read":2,"write":1,"non_temporal":false})"));
  // Rows keep their order, so index 2 is the count of three cores.
  EXPECT_EQ(out["rows"][2], nlohmann::json::parse(R"({"cores":3,"cpus":[1,2,3],"mbps":20500.0})"));
  EXPECT_EQ(out["saturation_cores"], 2);
  EXPECT_EQ(out["partial"], false);
  EXPECT_EQ(out["width_bits"], 512);
  EXPECT_EQ(out["page_size"], "1g");
}

}  // namespace
}  // namespace mivo
