/*
 * Checks how processor places are read from a sysfs-like tree, ordered, related in pairs and
 * thinned out. StageMachine writes a small machine of 16 processors into a temporary tree, and
 * ReadMachine turns it into CpuPlace values that the ordering, relation and picking tests share.
 * Picking works on the ordered list, so its expected results depend on the order checked before
 * it. The sampling test uses the larger machine from BigPlaces, because its limit of 64 is beyond
 * the small one.
 */
#include "CpuTopology.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "big_topology.h"
#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

// Two packages (nodes 0 and 1), each of two dies with a last-level cache of
// their own, each die two cores of two threads. The kernel numbers the first
// threads of all cores first (0-7), then the second ones (8-15); core ids
// start again in each package.
void StageMachine(const TempTree& tree) {
  // The other values follow from first, the lower thread number of the core. Processor 13 has
  // first 5, so package 1, die 0, core id 1 and siblings "5,13".
  for (int cpu = 0; cpu < 16; ++cpu) {
    const int first = cpu % 8, package = first / 4, die = (first / 2) % 2;
    // The path has no leading slash because it is relative to the tree's root, the same root that
    // is later given to ReadCpuPlace.
    const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/";
    tree.Write(dir + "topology/physical_package_id", std::to_string(package) + "\n");
    tree.Write(dir + "topology/die_id", std::to_string(die) + "\n");
    tree.Write(dir + "topology/core_id", std::to_string(first % 4) + "\n");
    tree.Write(dir + "topology/thread_siblings_list",
               std::to_string(first) + "," + std::to_string(first + 8) + "\n");
    // A die's two cores have neighbouring first threads, so rounding down to an even number finds
    // the die's lowest processor. For processor 13, low is 4 and the shared list is "4-5,12-13".
    const int low = first - first % 2;
    tree.Write(dir + "cache/index3/level", "3\n");
    tree.Write(dir + "cache/index3/type", "Unified\n");
    tree.Write(dir + "cache/index3/size", "32768K\n");
    tree.Write(dir + "cache/index3/shared_cpu_list", std::to_string(low) + "-" +
                                                         std::to_string(low + 1) + "," +
                                                         std::to_string(low + 8) + "-" +
                                                         std::to_string(low + 9) + "\n");
  }
}

// The caller supplies the node, as StageMachine writes no node files. The expression groups as
// (cpu % 8) / 4, giving the same number as the package. Places are stored in processor order, so
// places[n] is processor n, which the relation test relies on.
std::vector<CpuPlace> ReadMachine(const TempTree& tree) {
  std::vector<CpuPlace> places;
  for (int cpu = 0; cpu < 16; ++cpu) places.push_back(ReadCpuPlace(tree.root(), cpu, cpu % 8 / 4));
  return places;
}

// Keeps the order of the places, so comparisons made with it check the sequence as well as the
// selection.
std::vector<int> Cpus(const std::vector<CpuPlace>& places) {
  std::vector<int> cpus;
  for (const CpuPlace& place : places) cpus.push_back(place.cpu);
  return cpus;
}

TEST(CpuTopology, ReadsEachProcessorsPlace) {
  TempTree tree;
  StageMachine(tree);
  // Processor 14 is the second thread of first thread 6, so 6 / 4 gives package 1, (6 / 2) % 2
  // gives die 1 and 6 % 4 gives core 2. The cache group is expected to be 6, the lowest number in
  // its shared list "6-7,14-15".
  const CpuPlace place = ReadCpuPlace(tree.root(), 14, 1);
  EXPECT_EQ(place.node, 1);
  EXPECT_EQ(place.package, 1);
  EXPECT_EQ(place.die, 1);
  EXPECT_EQ(place.llc, 6);
  EXPECT_EQ(place.core, 2);
  EXPECT_EQ(place.siblings, (std::vector<int>{6, 14}));
}

TEST(CpuTopology, UnreadableFilesLeaveTheirFieldUnknown) {
  TempTree tree;
  const std::string dir = "sys/devices/system/cpu/cpu3/topology/";
  tree.Write(dir + "physical_package_id", "one\n");
  // This does parse as a number, but negative ids must also come back as -1, the value for
  // unknown.
  tree.Write(dir + "core_id", "-2\n");
  // The list starts with a valid 3, yet the malformed range must discard the whole list, not leave
  // a partial one.
  tree.Write(dir + "thread_siblings_list", "3-x\n");
  const CpuPlace place = ReadCpuPlace(tree.root(), 3, 0);
  EXPECT_EQ(place.package, -1);
  EXPECT_EQ(place.die, -1);  // no file
  EXPECT_EQ(place.core, -1);
  EXPECT_EQ(place.llc, -1);  // no cache directory
  EXPECT_TRUE(place.siblings.empty());
}

TEST(CpuTopology, OrdersByNodePackageDieCacheGroupAndCore) {
  TempTree tree;
  StageMachine(tree);
  // Numeric order would put 8 after 7. Here the threads of a core stand together, and a cache
  // group is finished before the next begins: 0, 8, 1, 9 share one cache, then 2, 10, 3, 11 share
  // the next.
  EXPECT_EQ(Cpus(OrderByTopology(ReadMachine(tree))),
            (std::vector<int>{0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15}));
}

TEST(CpuTopology, RelationIsTheClosestSharedGroup) {
  TempTree tree;
  StageMachine(tree);
  const std::vector<CpuPlace> places = ReadMachine(tree);
  // Processors 0 and 9 are on different cores but both in the list "0-1,8-9", hence "llc". 0 and 2
  // are on different dies of package 0, hence "package". 0 and 4 are in different packages. Some
  // pairs name the higher number first, so the answer must not depend on argument order.
  const struct {
    int a, b;
    const char* relation;
  } rows[] = {
      {0, 8, "sibling"}, {12, 4, "sibling"}, {0, 9, "llc"},    {1, 0, "llc"},
      {0, 2, "package"}, {11, 8, "package"}, {0, 4, "remote"}, {8, 15, "remote"},
  };
  for (const auto& row : rows)
    EXPECT_STREQ(RelationName(RelationOf(places[row.a], places[row.b])), row.relation)
        << row.a << " " << row.b;
}

// Without sibling lists, one package and core id make siblings; unknown
// packages are never shared.
TEST(CpuTopology, RelationFromPartlyKnownPlaces) {
  auto place = [](int cpu, int package, int core) {
    CpuPlace p;
    p.cpu = cpu;
    p.package = package;
    // The die is the same in every place built here, so only package and core vary. The second
    // pair shows that sharing a die without a known common cache counts as no more than "package".
    p.die = 0;
    p.core = core;
    return p;
  };
  EXPECT_EQ(RelationOf(place(0, 0, 5), place(1, 0, 5)), PairRelation::kSibling);
  EXPECT_EQ(RelationOf(place(0, 0, 5), place(1, 0, 6)), PairRelation::kPackage);
  EXPECT_EQ(RelationOf(place(0, -1, 5), place(1, -1, 5)), PairRelation::kRemote);
}

TEST(CpuTopology, PickingCutsByCoreThenByStep) {
  TempTree tree;
  StageMachine(tree);
  const std::vector<CpuPlace> ordered = OrderByTopology(ReadMachine(tree));
  // The cut to one thread per core comes before the step. With {2, true} the cores' first threads
  // 0 to 7 are thinned to 0, 2, 4, 6; stepping first would keep all eight. With {5, false} the
  // positions 0, 5, 10 and 15 of the ordered list hold 0, 10, 5 and 15. A step longer than the
  // list still leaves the first processor.
  const struct {
    int every;
    bool one_per_core;
    std::vector<int> cpus;
  } rows[] = {
      {1, true, {0, 1, 2, 3, 4, 5, 6, 7}},
      {2, true, {0, 2, 4, 6}},
      {5, false, {0, 10, 5, 15}},
      {100, false, {0}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Cpus(PickProcessors(ordered, row.every, row.one_per_core)), row.cpus)
        << row.every << " " << row.one_per_core;
  EXPECT_EQ(PickProcessors(ordered, 1, false).size(), 16u);
}

}  // namespace
}  // namespace mivo

namespace mivo {
namespace {

TEST(SampleProcessors, PastSixtyFourOnePerCoreThenOnePerLastLevelCache) {
  const std::vector<CpuPlace> all = mivo_test::BigPlaces();
  struct Row {
    const char* name;
    std::vector<CpuPlace> places;
    std::string how;
    std::vector<int> cpus;  // empty: every one of `places`
  };
  // One package: 64 cores of two threads, one per core is 64.
  std::vector<int> cores;
  for (int core = 0; core < 64; ++core) cores.push_back(core);
  // Both: 128 cores; one per last-level cache is two per node, 16 in all.
  std::vector<int> caches;
  for (int cpu = 0; cpu < 128; cpu += 8) caches.push_back(cpu);
  // The rows cover each outcome of the limit: exactly 64 places stay untouched, 128 fit once cut
  // to 64 cores, and 256 would still leave 128 cores, so the cut goes on to caches.
  const std::vector<Row> rows = {
      {"64 processors", std::vector<CpuPlace>(all.begin(), all.begin() + 64), "", {}},
      {"one package", std::vector<CpuPlace>(all.begin(), all.begin() + 128),
       "one processor per core", cores},
      {"256 processors", all, "one processor per last-level cache", caches},
  };
  for (const Row& row : rows) {
    // Starts with text that no row expects, so the row without sampling passes only if
    // SampleProcessors clears the string.
    std::string how = "left over";
    const std::vector<CpuPlace> picked = SampleProcessors(row.places, 64, &how);
    EXPECT_EQ(how, row.how) << row.name;
    std::vector<int> cpus;
    for (const CpuPlace& place : picked) cpus.push_back(place.cpu);
    std::vector<int> expected = row.cpus;
    if (expected.empty())
      for (const CpuPlace& place : row.places) expected.push_back(place.cpu);
    EXPECT_EQ(cpus, expected) << row.name;
  }
  // 16 processors pair 120 times, where all 256 would pair 32640 times.
  std::string how;
  const size_t n = SampleProcessors(all, 64, &how).size();
  EXPECT_EQ(n * (n - 1) / 2, 120u);
}

}  // namespace
}  // namespace mivo
