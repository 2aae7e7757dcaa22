// --page-size and --placement on the command line: the values kept, the
// refusals, and the pool check that runs before the clock test.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Configurator.h"
#include "staged_options.h"

namespace mivo {
namespace {

// Pools of the staged tree: node 0 40 free 2 MiB pages, node 2 none, node 3
// an unreadable count, node 4 no pool; the system pool 12.
const std::string kPools = MIVO_TESTDATA "/hugepage_pools";

// Parses and validates `args` against the staged topology and pools, without
// the platform readers and the clock test.
void ParseStaged(Configurator& config, std::vector<std::string> args) {
  config.sysfs_root = kPools;
  mivo_test::ParseStaged(config, std::move(args));
}

struct Accepted {
  std::vector<std::string> args;
  PageSize page;
  bool placement;
};

TEST(PageSizeOption, KeepsTheSizeAndThePlacementSwitch) {
  const Accepted cases[] = {
      {{"-Y"}, PageSize::kDefault, false},
      {{"-Y", "--placement"}, PageSize::kDefault, true},
      {{"-Y", "--page-size", "4k"}, PageSize::k4K, false},
      {{"-B", "--page-size=thp", "--placement"}, PageSize::kThp, true},
      {{"-Y", "-M", "0", "-m", "64m", "--page-size", "2m"}, PageSize::k2M, false},  // 32 of 40
      {{"-Y", "-m", "64m", "--page-size", "2m"}, PageSize::k2M, false},  // the system pool: 12
      {{"-Z", "-M", "0", "--page-size", "1g"}, PageSize::k1G, false},
      {{"-Y", "-g", "/tmp", "--placement"}, PageSize::kDefault, true},
  };
  for (const Accepted& c : cases) {
    Configurator config;
    ParseStaged(config, c.args);
    EXPECT_EQ(config.page_size, c.page) << c.args.back();
    EXPECT_EQ(config.show_placement, c.placement) << c.args.back();
  }
}

struct Refused {
  std::vector<std::string> args;
  std::string message;
};

TEST(PageSizeOption, RefusesBadSizesPathTargetsAndEmptyPoolsBeforeTheClockTest) {
  const std::string node2 = "/sys/devices/system/node/node2/hugepages/hugepages-2048kB/";
  const Refused cases[] = {
      {{"-Y", "--page-size", "2M"}, "Invalid page-size. (4k, 2m, 1g or thp): 2M"},
      {{"-Y", "--page-size", "huge"}, "Invalid page-size. (4k, 2m, 1g or thp): huge"},
      {{"-Y", "-g", "/tmp", "--page-size", "4k"},
       "--page-size 4k applies to node memory only; it can't be used with -f or -g."},
      {{"-Y", "-f", "/dev/null", "--page-size", "2m"},
       "--page-size 2m applies to node memory only; it can't be used with -f or -g."},
      // A latency run knows its buffer: 64 MiB, or 2 GiB without -m.
      {{"-Y", "-M", "2", "-m", "64m", "--page-size", "2m"},
       "Not enough 2 MiB huge pages on node 2 for --page-size 2m: 32 needed, 0 free. Raise " +
           node2 + "nr_hugepages."},
      {{"-L", "-M", "2", "--page-size", "2m"},
       "Not enough 2 MiB huge pages on node 2 for --page-size 2m: 1024 needed, 0 free. Raise " +
           node2 + "nr_hugepages."},
      {{"-B", "-M", "2", "--page-size", "2m"},
       "Not enough 2 MiB huge pages on node 2 for --page-size 2m: at least 1 needed, 0 free. "
       "Raise " +
           node2 + "nr_hugepages."},
      // -A measures nodes 3 and 4; node 3's count cannot be read.
      {{"-Y", "-A", "--page-size", "2m"},
       "No 2 MiB huge-page pool on node 3: "
       "/sys/devices/system/node/node3/hugepages/hugepages-2048kB/free_hugepages cannot be read "
       "(does the kernel offer this page size?)."},
  };
  for (const Refused& c : cases) {
    const mivo_test::Captured run = mivo_test::RunCaptured([&] {
      Configurator config;
      ParseStaged(config, c.args);
    });
    EXPECT_EQ(run.exit_code, 1) << c.message;
    EXPECT_NE(run.err.find(std::string(MIVO_ERROR) + c.message + "\n"), std::string::npos)
        << run.err;
  }
}

// A latency run's buffer is known before the clock test: a layout its pages
// cannot keep is refused there, ahead of the pool check.
TEST(PageSizeOption, RefusesAnInterleaveThePagesCannotKeepBeforeTheClockTest) {
  const mivo_test::Captured run = mivo_test::RunCaptured([] {
    Configurator config;
    ParseStaged(config, {"-Y", "--interleave=0:3,3:2", "--page-size", "1g", "-m", "4g"});
  });
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(std::string(MIVO_ERROR) +
                         "--interleave 0:3,3:2 cannot keep its weights in a buffer of 4.00 GiB "
                         "made of 1 GiB pages (--page-size 1g): a page lies wholly on one node, so "
                         "node 0 would hold 50.00 % (weight 3 asks for 60.00 %) and node 3 50.00 % "
                         "(weight 2 asks for 40.00 %). Give a larger buffer with -m, or smaller "
                         "pages with --page-size 2m or 4k.\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace mivo
