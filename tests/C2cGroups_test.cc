#include "C2cGroups.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace mivo {
namespace {

using Groups = std::vector<std::vector<int32_t>>;

// Processors 0..llc.size()-1, processor i in sysfs's cache llc[i]; every pair
// measured at median(a, b); processors 2k and 2k+1 are SMT siblings where
// `smt` holds.
C2cRecord Record(const std::vector<int32_t>& llc, const std::function<double(int, int)>& median,
                 bool smt = false) {
  C2cRecord record;
  const int n = static_cast<int>(llc.size());
  for (int cpu = 0; cpu < n; ++cpu) {
    CpuPlace place;
    place.cpu = cpu;
    place.llc = llc[cpu];
    record.processors.push_back(place);
  }
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      C2cPair pair;
      pair.first_cpu = a;
      pair.second_cpu = b;
      pair.samples = 20000;
      pair.median_ns = median(a, b);
      pair.relation = smt && a / 2 == b / 2 ? PairRelation::kSibling
                      : llc[a] == llc[b]    ? PairRelation::kLlc
                                            : PairRelation::kRemote;
      record.pairs.push_back(pair);
    }
  return record;
}

// A fixed jitter of -10 % .. +10 % for each pair, the same every run.
double Jitter(int a, int b) { return 1 + ((a * 7 + b * 13) % 21 - 10) / 100.0; }

// The groups of this machine as one run found them: sysfs claims one cache
// for all fifteen processors.
const Groups kHostGroups = {{1, 9}, {2, 3, 14}, {5, 6, 8}, {7, 11}, {12, 13}};
int HostGroup(int cpu) {
  for (size_t g = 0; g < kHostGroups.size(); ++g)
    for (int32_t member : kHostGroups[g])
      if (member == cpu) return static_cast<int>(g);
  return -1 - cpu;
}

struct GroupCase {
  const char* name;
  C2cRecord record;
  bool found;
  Groups groups;
  std::vector<int32_t> alone;
  bool differs;
  std::string measured_text;
};

TEST(C2cGroups, PartsTheMediansAtTheirGapAndJoinsNearPairs) {
  const std::vector<int32_t> two_caches = {0, 0, 0, 3, 3, 3};
  const GroupCase cases[] = {
      {"two caches as sysfs says",
       Record(two_caches, [&](int a, int b) { return two_caches[a] == two_caches[b] ? 40 : 120; }),
       true,
       {{0, 1, 2}, {3, 4, 5}},
       {},
       false,
       "2 groups (0-2 | 3-5), near pairs up to 40.00 ns, far ones from 120.00 ns"},
      {"one speed: no gap",
       Record({0, 0, 0, 0}, [](int a, int b) { return 49.0 + (a + b) % 3; }),
       false,
       {},
       {},
       false,
       "none told apart: no clear gap in the pair medians (49.00 to 51.00 ns)"},
      // The widest step inside a level is 10 %, far below the factor.
      {"noise of 10 % on both levels",
       Record(two_caches,
              [&](int a, int b) {
                return (two_caches[a] == two_caches[b] ? 50 : 230) * Jitter(a, b);
              }),
       true,
       {{0, 1, 2}, {3, 4, 5}},
       {},
       false,
       ""},
      {"a virtual machine that claims one cache",
       Record(std::vector<int32_t>(15, 0),
              [](int a, int b) {
                return HostGroup(a) == HostGroup(b) ? 52 * Jitter(a, b) : 238 * Jitter(a, b);
              }),
       true,
       kHostGroups,
       {0, 4, 10},
       true,
       ""},
      // Siblings at 15 ns share a core, not a measured cache group: the gap
      // is looked for among the others, which all read 50.
      {"SMT siblings leave the gap alone",
       Record(
           {0, 0, 0, 0}, [](int a, int b) { return a / 2 == b / 2 ? 15 : 50; }, true),
       false,
       {},
       {},
       false,
       "none told apart: no clear gap in the pair medians (50.00 to 50.00 ns)"},
      // ... but join their two processors where a gap exists, however slow
      // their own handoff reads.
      {"SMT siblings are near",
       Record(
           {0, 0, 2, 2, 2, 2},
           [](int a, int b) { return a / 2 == b / 2 ? 300
                                     : a >= 2       ? 40
                                                    : 120; }, true),
       true,
       {{0, 1}, {2, 3, 4, 5}},
       {},
       false,
       ""},
  };
  for (GroupCase c : cases) {
    FindMeasuredGroups(&c.record);
    const MeasuredGroups& m = c.record.measured;
    EXPECT_EQ(m.found, c.found) << c.name;
    EXPECT_EQ(m.groups, c.groups) << c.name;
    EXPECT_EQ(m.alone, c.alone) << c.name;
    EXPECT_EQ(m.differs_from_sysfs, c.differs) << c.name;
    if (!c.measured_text.empty()) {
      EXPECT_EQ(MeasuredGroupsText(c.record), c.measured_text) << c.name;
    }
    for (const C2cPair& pair : c.record.pairs) {
      EXPECT_EQ(pair.near.has_value(), c.found) << c.name;
      if (!pair.near) continue;
      bool together = false;
      for (const std::vector<int32_t>& group : c.groups)
        together |= std::set<int32_t>(group.begin(), group.end()).count(pair.first_cpu) &&
                    std::set<int32_t>(group.begin(), group.end()).count(pair.second_cpu);
      EXPECT_EQ(*pair.near, together) << c.name << " " << pair.first_cpu << "+" << pair.second_cpu;
    }
  }
}

// The groups found in this machine's handoffs, as the caches its processors
// reach: five groups and three processors alone, each on a 32 MiB cache of
// the host's where sysfs names one for all fifteen.
TEST(C2cGroups, MeasuredGroupsAreTheCachesTheProcessorsReach) {
  C2cRecord record = Record(std::vector<int32_t>(15, 0), [](int a, int b) {
    return (HostGroup(a) == HostGroup(b) ? 50.0 : 230.0) * Jitter(a, b);
  });
  FindMeasuredGroups(&record);
  const MeasuredCaches caches = MeasuredCachesOf(record);
  EXPECT_EQ(caches.groups,
            (Groups{{0}, {1, 9}, {2, 3, 14}, {4}, {5, 6, 8}, {7, 11}, {10}, {12, 13}}));
  const auto one_cache = [](int32_t) { return CacheLevel{3, 32 << 20, "0-14"}; };
  std::vector<int32_t> workers;
  for (int32_t cpu = 1; cpu < 15; ++cpu) workers.push_back(cpu);
  // Processors 1-14 miss only processor 0's cache.
  EXPECT_EQ(ReachOf(workers, caches, one_cache).bytes, 7LL * (32 << 20));
  // No gap, nothing to size by.
  record = Record(std::vector<int32_t>(15, 0), [](int a, int b) { return 100.0 * Jitter(a, b); });
  FindMeasuredGroups(&record);
  EXPECT_TRUE(MeasuredCachesOf(record).empty());
}

TEST(C2cGroups, WarnsWhereTheMeasuredGroupsAreNotSysfssCaches) {
  C2cRecord vm = Record(std::vector<int32_t>(15, 0),
                        [](int a, int b) { return HostGroup(a) == HostGroup(b) ? 52.0 : 238.0; });
  FindMeasuredGroups(&vm);
  EXPECT_EQ(GroupsWarning(vm),
            "Core-to-core: sysfs: one last-level cache for processors 0-14; measured: 5 groups "
            "(1,9 | 2-3,14 | 5-6,8 | 7,11 | 12-13) and 3 processors alone (0,4,10), near pairs up "
            "to 52.00 ns, far ones from 238.00 ns. The processors do not share the caches sysfs "
            "describes (a virtual machine's may sit on several of the host's), and sizes taken "
            "from the last-level cache may not fit.\n");
  // Measured as sysfs says, or nothing told apart: no warning.
  const std::vector<int32_t> llc = {0, 0, 2, 2};
  C2cRecord agree = Record(llc, [&](int a, int b) { return llc[a] == llc[b] ? 40.0 : 90.0; });
  FindMeasuredGroups(&agree);
  EXPECT_EQ(SysfsGroupsText(agree), "2 last-level caches (0-1 | 2-3)");
  EXPECT_EQ(GroupsWarning(agree), "");
  C2cRecord flat = Record(llc, [](int, int) { return 60.0; });
  FindMeasuredGroups(&flat);
  EXPECT_EQ(GroupsWarning(flat), "");
  // Near pairs across sysfs's caches, and none within them.
  C2cRecord across = Record(llc, [](int a, int b) { return a == 0 && b == 2 ? 40.0 : 150.0; });
  FindMeasuredGroups(&across);
  EXPECT_TRUE(across.measured.differs_from_sysfs);
  EXPECT_EQ(MeasuredGroupsText(across),
            "1 group (0,2) and 2 processors alone (1,3), near pairs up to 40.00 ns, far ones from "
            "150.00 ns");
  // Where sysfs names no cache of a processor it claims nothing to differ from.
  C2cRecord unnamed =
      Record({0, 0, -1, -1}, [](int a, int b) { return a / 2 == b / 2 ? 40.0 : 150.0; });
  FindMeasuredGroups(&unnamed);
  EXPECT_EQ(SysfsGroupsText(unnamed),
            "one last-level cache for processors 0-1, none named for processors 2-3");
  EXPECT_FALSE(unnamed.measured.differs_from_sysfs);
}

}  // namespace
}  // namespace mivo
