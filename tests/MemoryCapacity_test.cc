/*
 * Checks how much memory a target can hold and when a requested size is refused for exceeding it.
 * A fixture writes meminfo and device-DAX files under a temporary root, and the capacity readers
 * and the option check are pointed at that root instead of the host's files. The parameterized
 * cases build on the same fixture, so their limits follow from the sizes staged in SetUp.
 */
#include "MemoryCapacity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "OptionRules.h"

namespace mivo {
namespace {

// A tree with the machine's and two nodes' meminfo and one device-DAX size.
class StagedCapacity : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/mivo_capacity_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    // 25165824 kB is 24 GiB, the sum of node 0's 16 GiB and node 2's 8 GiB. MemFree is kept tiny
    // so that a check against free instead of total memory would fail.
    Write("/proc/meminfo", "MemTotal:       25165824 kB\nMemFree:        1024 kB\n");
    Write("/sys/devices/system/node/node0/meminfo", "Node 0 MemTotal:       16777216 kB\n");
    Write("/sys/devices/system/node/node2/meminfo", "Node 2 MemTotal:        8388608 kB\n");
    Write("/sys/bus/dax/devices/dax0.0/size", "4294967296\n");
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }
  // Creates the parent directories before the file. The path must begin with a slash, since it is
  // appended directly to root_.
  void Write(const std::string& path, const std::string& text) {
    std::string dir = root_ + path.substr(0, path.rfind('/'));
    std::system(("mkdir -p " + dir).c_str());
    std::ofstream(root_ + path) << text;
  }
  std::string root_;
};

TEST_F(StagedCapacity, ReadsEachTargetsTotal) {
  EXPECT_EQ(SystemCapacity(root_).bytes, 25165824LL * 1024);
  EXPECT_EQ(NodeCapacity(root_, 2).bytes, 8LL << 30);
  EXPECT_EQ(NodeCapacity(root_, 2).what, "the MemTotal of node 2");
  EXPECT_EQ(NodeCapacity(root_, 5).bytes, -1);  // no such node: nothing refused
  // A device's capacity comes from its size file, which holds bytes, unlike the kB of meminfo. A
  // device without such a file gives -1, as an absent node does.
  EXPECT_EQ(DeviceCapacity(root_, DEVDAX, "/dev/dax0.0").bytes, 4LL << 30);
  EXPECT_EQ(DeviceCapacity(root_, DEVDAX, "/dev/dax9.9").bytes, -1);
}

struct CapacityCase {
  const char* name;
  int64_t mem_size;
  int32_t node;  ///< -1: unbound
  std::string problem;
};
// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
void PrintTo(const CapacityCase& row, std::ostream* os) { *os << row.name; }
class Capacity : public StagedCapacity, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(Capacity, RefusesOnlyWhatNoFreeMemoryCouldHold) {
  Configurator config;
  config.sysfs_root = root_;
  config.mem_size = GetParam().mem_size;
  config.cnt_mem = 1;
  config.no_mem_bind = GetParam().node == -1;
  // Node -1 leaves mem_nodes untouched and sets no_mem_bind above, so the limit checked is the
  // machine's total.
  if (GetParam().node != -1) config.mem_nodes = {GetParam().node};
  EXPECT_EQ(CapacityProblem(config), GetParam().problem) << GetParam().name;
}

// A size equal to the limit passes: 24 GiB is accepted and one byte more refused. 9 GiB would fit
// the machine but not node 2's 8 GiB. Node 4 has no meminfo, so 25 GiB is held against the
// machine's 24 GiB instead. A size of -1 means none was given and is not judged.
INSTANTIATE_TEST_SUITE_P(Sizes, Capacity, ::testing::Values(
    CapacityCase{"fits the machine", 24LL << 30, -1, ""},
    CapacityCase{"beyond the machine", (24LL << 30) + 1, -1,
                 "Invalid memory-size. (mem_size <= 25769803776, the MemTotal of the machine): "
                 "25769803777"},
    CapacityCase{"fits node 0", 16LL << 30, 0, ""},
    CapacityCase{"beyond node 2, within the machine", 9LL << 30, 2,
                 "Invalid memory-size. (mem_size <= 8589934592, the MemTotal of node 2): "
                 "9663676416"},
    CapacityCase{"not given", -1, 2, ""},
    CapacityCase{"node without meminfo: the machine's", 25LL << 30, 4,
                 "Invalid memory-size. (mem_size <= 25769803776, the MemTotal of the machine): "
                 "26843545600"}));

}  // namespace
}  // namespace mivo
