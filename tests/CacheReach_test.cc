/*
 * Checks how processor groups measured by core-to-core handoffs enlarge the last-level cache
 * figure that sysfs gives for a set of processors. A lookup function supplies the sysfs cache of a
 * processor, ReachOf counts one cache of that size for each measured group the set touches, and
 * ReachText and ReachWarning put the result into words. The later tests take the groups from JSON,
 * in memory and from files, and check the reason given when none can be used.
 */
#include "CacheReach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace mivo {
namespace {

using nlohmann::json;

constexpr int64_t kMiB = 1048576;

// This project's machine as sysfs describes it: one 32 MiB cache for 0-14.
CacheLevel OneSharedCache(int32_t cpu) {
  // A processor past 14 gets an empty CacheLevel, which makes the reach of any set that holds it
  // unknown.
  return cpu <= 14 ? CacheLevel{3, 32 * kMiB, "0-14"} : CacheLevel{};
}

// Two packages of 8 processors, each with a 16 MiB cache of its own.
CacheLevel TwoPackages(int32_t cpu) {
  // The shared lists differ, so sysfs's own total for all 16 processors is already 2 * 16 = 32
  // MiB.
  return CacheLevel{3, 16 * kMiB, cpu < 8 ? "0-7" : "8-15"};
}

// The source is set because ReachText quotes it as the origin of the groups.
MeasuredCaches Groups(std::vector<std::vector<int32_t>> groups) {
  MeasuredCaches caches;
  caches.groups = std::move(groups);
  caches.source = "c2c.json";
  return caches;
}

// Both ends are included: Range(0, 14) gives 15 processors.
std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> cpus;
  for (int32_t cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  return cpus;
}

TEST(CacheReach, EachMeasuredGroupTouchedIsOneCacheOfItsSysfsSize) {
  // The groups cover 0-14 without a gap. Leaving out processor 0 still touches the first group
  // through 1 and 2, so the count stays at five.
  const MeasuredCaches five = Groups({{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}});
  // The groups a host gave this machine on one run: five pairs and
  // triples, three processors alone.
  const MeasuredCaches seen =
      Groups({{0}, {1, 9}, {2, 3, 14}, {4}, {5, 6, 8}, {7, 11}, {10}, {12, 13}});
  const struct {
    const char* name;
    MeasuredCaches measured;
    std::vector<int32_t> cpus;
    int64_t bytes;
    // Counts measured groups only. For processors 0, 1, 2 and 5 it is 2, while the bytes also take
    // in sysfs's cache for the unmeasured 5: 3 * 32 = 96 MiB.
    int32_t caches;  // 0: sysfs's figure holds
  } rows[] = {
      {"a 15-processor region on five groups", five, Range(0, 14), 5 * 32 * kMiB, 5},
      {"load workers 1-14 still touch all five", five, Range(1, 14), 5 * 32 * kMiB, 5},
      {"two processors of two groups", five, {0, 3}, 2 * 32 * kMiB, 2},
      {"one group is the one cache sysfs names", five, {0, 1, 2}, 32 * kMiB, 0},
      {"one processor reaches one cache", five, {7}, 32 * kMiB, 0},
      {"a processor alone is a cache of its own", seen, Range(0, 14), 8 * 32 * kMiB, 8},
      {"a processor the document did not measure keeps sysfs's cache", Groups({{0, 1}, {2}}),
       {0, 1, 2, 5}, 3 * 32 * kMiB, 2},
      {"no groups", MeasuredCaches(), Range(0, 14), 32 * kMiB, 0},
  };
  for (const auto& row : rows) {
    const CacheReach reach = ReachOf(row.cpus, row.measured, OneSharedCache);
    // The rows stay within processors 0-14, so sysfs's figure is the same single cache whatever
    // the groups say.
    EXPECT_EQ(reach.sysfs_bytes, 32 * kMiB) << row.name;
    EXPECT_EQ(reach.bytes, row.bytes) << row.name;
    // The count matters only where the measured total exceeds sysfs's; one touched group gives the
    // same 32 MiB, and the row then expects 0.
    EXPECT_EQ(reach.Larger() ? reach.caches : 0, row.caches) << row.name;
  }
}

TEST(CacheReach, SysfsHoldsWhereTheGroupsGiveNoMoreOrACacheIsUnknown) {
  // Groups that match two packages' caches add nothing to sysfs's 32 MiB.
  const CacheReach packages =
      ReachOf(Range(0, 15), Groups({Range(0, 7), Range(8, 15)}), TwoPackages);
  EXPECT_EQ(packages.bytes, 32 * kMiB);
  EXPECT_FALSE(packages.Larger());
  EXPECT_EQ(ReachText(packages), "");
  // Processor 15 has no cache described: nothing is known to size by.
  const CacheReach unknown = ReachOf({14, 15}, Groups({{14}, {15}}), OneSharedCache);
  // Processor 14 alone would reach 32 MiB, but one undescribed cache makes the total -1 instead of
  // a partial sum, and an unknown total is not Larger.
  EXPECT_EQ(unknown.bytes, -1);
  EXPECT_FALSE(unknown.Larger());
}

TEST(CacheReach, TextAndWarningNameTheLargerFigureAndWhy) {
  const CacheReach reach = ReachOf(
      Range(0, 14), Groups({{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}}),
      OneSharedCache);
  EXPECT_EQ(ReachText(reach),
            "5 caches by the measured groups of c2c.json, 160.00 MiB, where sysfs describes "
            "32.00 MiB");
  // 512 MiB is four times sysfs's cache, but not four times what is reached.
  EXPECT_EQ(ReachWarning("Memory #0", 512 * kMiB, reach),
            "Memory #0: the buffer of 512.00 MiB is smaller than four times the cache its "
            "processors reach (5 caches by the measured groups of c2c.json, 160.00 MiB, where "
            "sysfs describes 32.00 MiB), so the figure is partly a cache figure.\n");
  // 640 MiB is exactly 4 * 160 MiB, and the limit itself draws no warning.
  EXPECT_EQ(ReachWarning("Memory #0", 640 * kMiB, reach), "");
  // Processors 6-14 unmeasured: sysfs's one cache for them is in the total.
  const CacheReach partial = ReachOf(Range(0, 14), Groups({{1, 4}, {0}, {2}, {3}, {5}}),
                                     OneSharedCache);
  // The five groups cover processors 0-5 and give 160 MiB. The nine from 6 to 14 share one sysfs
  // cache, which adds 32 MiB once, not nine times.
  EXPECT_EQ(ReachText(partial),
            "5 caches by the measured groups of c2c.json and sysfs's for 9 processors not "
            "measured, 192.00 MiB, where sysfs describes 32.00 MiB");
  // Without groups the warning is sysfs's, word for word.
  const CacheReach sysfs = ReachOf(Range(0, 14), MeasuredCaches(), OneSharedCache);
  EXPECT_EQ(ReachWarning("Memory #0", 64 * kMiB, sysfs),
            CacheSizeWarning("Memory #0", 64 * kMiB, 32 * kMiB));
  // The size that drew a warning with five groups passes here, as the limit is back at 4 * 32 =
  // 128 MiB.
  EXPECT_EQ(ReachWarning("Memory #0", 512 * kMiB, sysfs), "");
}

json C2cRecord(const json& groups, const json& alone, bool found = true) {
  return {{"kind", "c2c"},
          {"measured_groups", {{"found", found}, {"groups", groups}, {"alone", alone}}}};
}

TEST(CacheReach, GroupsFromADocumentTakeTheWidestSplitOfItsRounds) {
  // The first core-to-core record makes two caches, the second three, since 3 and 2 are each
  // alone, so the second is taken. Processors alone become groups of one, and the result is
  // ordered by processor. The latency record and the one with found false add nothing.
  const json two_rounds = {
      {"measurements",
       {{{"kind", "latency"}}, C2cRecord({{3, 2}, {0, 1}}, json::array()),
        C2cRecord({{0, 1}}, {3, 2}), C2cRecord(json::array(), json::array(), false)}}};
  std::string problem;
  MeasuredCaches caches = MeasuredCachesFromJson(two_rounds, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(caches.groups, (std::vector<std::vector<int32_t>>{{0, 1}, {2}, {3}}));
  // One record alone, as a record's own JSON is.
  caches = MeasuredCachesFromJson(C2cRecord({{0, 1}}, json::array()), &problem);
  EXPECT_EQ(caches.groups, (std::vector<std::vector<int32_t>>{{0, 1}}));
  // The reasons tell a document without core-to-core records from one whose records found no
  // groups. A bare array counts as the first kind.
  const struct {
    json document;
    const char* problem;
  } refused[] = {
      {{{"measurements", {{{"kind", "latency"}}}}}, "it holds no core-to-core record"},
      {{{"measurements", {C2cRecord(json::array(), json::array(), false)}}},
       "its core-to-core records tell no cache groups apart"},
      {json::array(), "it holds no core-to-core record"},
  };
  for (const auto& row : refused) {
    EXPECT_TRUE(MeasuredCachesFromJson(row.document, &problem).empty()) << row.problem;
    EXPECT_EQ(problem, row.problem);
  }
}

TEST(CacheReach, ReadsAFileAndNamesItAsTheSource) {
  mivo::testing::TempTree tree;
  tree.Write("c2c.json", json({{"measurements", {C2cRecord({{0, 1}}, {2})}}}).dump());
  // Cut off inside the array, so it can be read but not parsed. The file absent.json is not
  // written at all and gets a reason of its own.
  tree.Write("broken.json", "{\"measurements\": [");
  std::string problem;
  const MeasuredCaches caches = ReadMeasuredCaches(tree.Path("c2c.json"), &problem);
  EXPECT_EQ(problem, "");
  // One group of two and processor 2 alone make two caches.
  EXPECT_EQ(caches.groups.size(), 2u);
  EXPECT_EQ(caches.source, tree.Path("c2c.json"));
  ReadMeasuredCaches(tree.Path("broken.json"), &problem);
  EXPECT_EQ(problem, "it is not a JSON document");
  ReadMeasuredCaches(tree.Path("absent.json"), &problem);
  EXPECT_EQ(problem, "cannot read it");
}

}  // namespace
}  // namespace mivo
