/*
 * Checks the path from a page-size name to a verdict on whether enough huge pages are free. Names
 * are parsed to a PageSize, buffer sizes are rounded to whole pages and added up as pool pages,
 * and that number is compared with the free count of the bound node's pool or the system pool. An
 * empty problem text means the run may go ahead. PoolBench then checks the same path through a
 * benchmark's own configuration.
 */
#include "PageSize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bench.h"

namespace mivo {
namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

// Pools of the staged tree: node 0 40 free 2 MiB pages and 1 free 1 GiB page,
// node 2 none free, node 3 an unreadable count, node 4 no pool at all; the
// system pool 12 free 2 MiB pages.
const std::string kPools = MIVO_TESTDATA "/hugepage_pools";

struct NameCase {
  std::string text;
  bool valid;
  PageSize page;
};

TEST(PageSizeNames, ParseOnlyTheFourLowerCaseNamesAndNameThemBack) {
  const NameCase cases[] = {
      {"4k", true, PageSize::k4K},       {"2m", true, PageSize::k2M},
      {"1g", true, PageSize::k1G},       {"thp", true, PageSize::kThp},
      {"2M", false, PageSize::kDefault}, {"4096", false, PageSize::kDefault},
      {"", false, PageSize::kDefault},   {"default", false, PageSize::kDefault},
  };
  for (const NameCase& c : cases) {
    // Refused names expect the starting value kDefault, so a failed parse must not leave another
    // page size behind.
    PageSize page = PageSize::kDefault;
    EXPECT_EQ(ParsePageSize(c.text, &page), c.valid) << c.text;
    EXPECT_EQ(page, c.page) << c.text;
    if (c.valid) {
      EXPECT_EQ(PageSizeName(page), c.text);
    }
  }
  // default can be printed but not parsed, as its row above shows.
  EXPECT_STREQ(PageSizeName(PageSize::kDefault), "default");
}

struct MappingCase {
  PageSize page;
  std::vector<int64_t> buffers;
  int64_t first_mapping;  // MappingBytes of buffers[0]
  int64_t pool_pages;     // HugePagesFor(buffers)
};

// Rounding comes before adding. Each 6 MiB + 64 byte buffer takes 8 MiB, or 4 pages, so three need
// 12, whereas their sum of 18 MiB + 192 bytes would round to just 10. Default and 4k sizes pass
// through unrounded and need no pool.
TEST(PageSizeMappings, RoundUpToWholePagesPerBufferAndCountPoolPages) {
  const MappingCase cases[] = {
      {PageSize::kDefault, {64 * kMiB + 1}, 64 * kMiB + 1, 0},
      {PageSize::k4K, {64 * kMiB + 1}, 64 * kMiB + 1, 0},
      {PageSize::k2M, {64 * kMiB}, 64 * kMiB, 32},
      {PageSize::k2M, {64 * kMiB + 1}, 66 * kMiB, 33},
      // Bandwidth: three workers of 2 x 3 MiB, each buffer rounded on its own.
      {PageSize::k2M, {6 * kMiB + 64, 6 * kMiB + 64, 6 * kMiB + 64}, 8 * kMiB, 12},
      {PageSize::k1G, {100 * kMiB}, kGiB, 1},
      {PageSize::k1G, {2 * kGiB, kMiB}, 2 * kGiB, 3},
      // Transparent huge pages come from no pool, but map whole 2 MiB pieces.
      {PageSize::kThp, {3 * kMiB}, 4 * kMiB, 0},
  };
  for (const MappingCase& c : cases) {
    EXPECT_EQ(MappingBytes(c.buffers[0], c.page), c.first_mapping) << PageSizeName(c.page);
    EXPECT_EQ(HugePagesFor(c.buffers, c.page), c.pool_pages) << PageSizeName(c.page);
  }
}

struct PoolCase {
  int32_t node;
  PageSize page;
  int64_t needed;
  std::string problem;  // "" when the pool suffices
};

const char kNode0Pool[] = "/sys/devices/system/node/node0/hugepages/hugepages-2048kB/";

// Needing exactly what is free passes: 40 of 40 is accepted and 41 isn't. Counts are read below
// kPools, yet the messages name the path under /sys, so the root passed in must not leak into
// them.
TEST(HugePool, RefusesAShortOrMissingPoolNamingTheFileToRaise) {
  const PoolCase cases[] = {
      {0, PageSize::k2M, 32, ""},
      {0, PageSize::k2M, 40, ""},
      {0, PageSize::k2M, 41,
       "Not enough 2 MiB huge pages on node 0 for --page-size 2m: 41 needed, 40 free. Raise " +
           std::string(kNode0Pool) + "nr_hugepages."},
      {0, PageSize::k1G, 1, ""},
      {0, PageSize::k1G, 2,
       "Not enough 1 GiB huge pages on node 0 for --page-size 1g: 2 needed, 1 free. Raise "
       "/sys/devices/system/node/node0/hugepages/hugepages-1048576kB/nr_hugepages."},
      {2, PageSize::k2M, 1,
       "Not enough 2 MiB huge pages on node 2 for --page-size 2m: 1 needed, 0 free. Raise "
       "/sys/devices/system/node/node2/hugepages/hugepages-2048kB/nr_hugepages."},
      // No node bound: the system-wide pool.
      {-1, PageSize::k2M, 12, ""},
      {-1, PageSize::k2M, 13,
       "Not enough 2 MiB huge pages in the system pool for --page-size 2m: 13 needed, 12 free. "
       "Raise /sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages."},
      {3, PageSize::k2M, 1,
       "No 2 MiB huge-page pool on node 3: "
       "/sys/devices/system/node/node3/hugepages/hugepages-2048kB/free_hugepages cannot be read "
       "(does the kernel offer this page size?)."},
      {4, PageSize::k1G, 1,
       "No 1 GiB huge-page pool on node 4: "
       "/sys/devices/system/node/node4/hugepages/hugepages-1048576kB/free_hugepages cannot be "
       "read (does the kernel offer this page size?)."},
  };
  for (const PoolCase& c : cases)
    EXPECT_EQ(HugePoolProblem(kPools, c.node, c.page, c.needed), c.problem)
        << "node " << c.node << " " << PageSizeName(c.page) << " needing " << c.needed;
}

TEST(HugePool, EarlyCheckRefusesOnlyAnEmptyPool) {
  // 1000 pages pass although 40 are free, because this check looks for a pool with none at all.
  // The last argument sets the wording: true gives the number as exact, false as a lower bound, at
  // least 1.
  EXPECT_EQ(EmptyHugePoolProblem(kPools, 0, PageSize::k2M, 1000, true), "");
  EXPECT_EQ(EmptyHugePoolProblem(kPools, 2, PageSize::k2M, 1024, true),
            "Not enough 2 MiB huge pages on node 2 for --page-size 2m: 1024 needed, 0 free. "
            "Raise /sys/devices/system/node/node2/hugepages/hugepages-2048kB/nr_hugepages.");
  EXPECT_EQ(EmptyHugePoolProblem(kPools, 2, PageSize::k2M, 1, false),
            "Not enough 2 MiB huge pages on node 2 for --page-size 2m: at least 1 needed, 0 "
            "free. Raise /sys/devices/system/node/node2/hugepages/hugepages-2048kB/nr_hugepages.");
  EXPECT_NE(EmptyHugePoolProblem(kPools, 4, PageSize::k2M, 1, false).find("cannot be read"),
            std::string::npos);
}

class PoolBench : public Bench {
 public:
  using Bench::Bench;
  // Empty because the test calls PoolShortage directly; the using lines make it and id_ reachable
  // from outside the class.
  void Run() override {}
  using Bench::id_;
  using Bench::PoolShortage;
};

struct ShortageCase {
  std::string what;
  mem_type_t type;
  bool bound;
  uint32_t id;  // target 0 is node 2, target 1 node 0
  PageSize page;
  std::vector<int64_t> buffers;
  std::string shortage;
};

TEST(HugePool, ATargetAsksItsOwnNodesPoolForAllOfItsBuffers) {
  // 26 MiB is 13 pages of 2 MiB, so three workers need 39 of node 0's 40 free pages and four need
  // 52. The same 13 pages are one more than the system pool's 12, so the unbound row fails there
  // though node 0 would suffice, and the pmem row passes only if no pool is asked.
  const int64_t worker = 2 * 13 * kMiB;  // 13 pages
  const ShortageCase cases[] = {
      {"three workers fit node 0", SYSMEM, true, 1, PageSize::k2M, {worker, worker, worker}, ""},
      {"a fourth does not",
       SYSMEM,
       true,
       1,
       PageSize::k2M,
       {worker, worker, worker, worker},
       "Not enough 2 MiB huge pages on node 0 for --page-size 2m: 52 needed, 40 free. Raise " +
           std::string(kNode0Pool) + "nr_hugepages."},
      {"target 0 is node 2",
       SYSMEM,
       true,
       0,
       PageSize::k2M,
       {worker},
       "Not enough 2 MiB huge pages on node 2 for --page-size 2m: 13 needed, 0 free. Raise "
       "/sys/devices/system/node/node2/hugepages/hugepages-2048kB/nr_hugepages."},
      {"unbound memory uses the system pool",
       SYSMEM,
       false,
       1,
       PageSize::k2M,
       {worker},
       "Not enough 2 MiB huge pages in the system pool for --page-size 2m: 13 needed, 12 free. "
       "Raise /sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages."},
      {"transparent huge pages need no pool", SYSMEM, true, 0, PageSize::kThp, {worker}, ""},
      {"nor does a pmem file", PMEM, false, 0, PageSize::k2M, {worker}, ""},
  };
  for (const ShortageCase& c : cases) {
    Configurator config;
    config.mem_type = c.type;
    config.no_mem_bind = !c.bound;
    // id_ is an index into this list, not a node number: 1 selects node 0, and 0 selects node 2,
    // whose pool has no free 2 MiB pages.
    config.mem_nodes = {2, 0};
    config.page_size = c.page;
    config.sysfs_root = kPools;
    PoolBench bench(config);
    bench.id_ = c.id;
    EXPECT_EQ(bench.PoolShortage(c.buffers), c.shortage) << c.what;
  }
}

}  // namespace
}  // namespace mivo
