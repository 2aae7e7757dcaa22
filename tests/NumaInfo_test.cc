/*
 * Checks how processors and NUMA nodes are read from sysfs, using file trees staged in temporary
 * directories and a source that reads from them. A test writes the online list, the processor
 * files and the node files first, then parses once and compares the resulting lists, which are
 * indexed by node and processor number. Much of the checking concerns memory-only nodes, which are
 * assigned the nearest node with online processors, and text that is malformed or names processors
 * that don't exist. Warnings are captured too, since a bad online list empties the result while a
 * bad cpulist costs just that node its processors.
 */
#include "NumaInfo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::FakeSource;
using ::mivo::testing::FourNodesMemoryOnly;
using ::mivo::testing::TempTree;

const std::string kNodeDir = "sys/devices/system/node/";
const std::string kCpuDir = "sys/devices/system/cpu/";

// The expected state of one node. A local_id of -1 stands for no nearest processor node, either
// because the node is offline or because several are equally near.
struct Node {
  bool is_online;
  bool has_cpu;
  int32_t local_id;
  std::vector<int32_t> cpus;
};

void ExpectNodes(const NumaInfo& info, const std::vector<Node>& expected) {
  // An ASSERT in a helper returns from the helper only. It keeps the loop from indexing past a
  // short numa_list, but the calling test goes on.
  ASSERT_EQ(info.numa_list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("node " + std::to_string(i));
    EXPECT_EQ(info.numa_list[i].is_online, expected[i].is_online);
    EXPECT_EQ(info.numa_list[i].has_cpu, expected[i].has_cpu);
    EXPECT_EQ(info.numa_list[i].local_id, expected[i].local_id);
    EXPECT_EQ(info.numa_list[i].cpus, expected[i].cpus);
  }
}

// An online processor with its core number and an online file.
void StageCpu(const TempTree& tree, int cpu, std::optional<std::string> core_id = "0\n",
              std::optional<std::string> online = "1\n") {
  std::string dir = kCpuDir + "cpu" + std::to_string(cpu) + "/";
  tree.MakeDir(dir);
  // nullopt leaves the file out, which is a different case from an empty string, where the file
  // exists without text.
  if (core_id) tree.Write(dir + "topology/core_id", *core_id);
  if (online) tree.Write(dir + "online", *online);
}

// The distance text is the node's row as sysfs shows it, with one value per online node in
// ascending order. Both texts get their newline here, so callers pass them without one.
void StageNode(const TempTree& tree, int node, const std::string& cpulist,
               const std::string& distance) {
  std::string dir = kNodeDir + "node" + std::to_string(node) + "/";
  tree.Write(dir + "cpulist", cpulist + "\n");
  tree.Write(dir + "distance", distance + "\n");
}

TEST(NumaInfoTest, FourNodesMemoryOnlyMachine) {
  NumaInfo info;
  ::testing::internal::CaptureStderr();
  info.Parse(FakeSource(FourNodesMemoryOnly()));
  // The tree has an offline node, an offline processor and memory-only nodes, and none of these is
  // worth a warning.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_TRUE(info.success_flag);
  EXPECT_EQ(info.cnt_numa, 4);
  // Node 1's distance reads 0 (libnuma has no row for it) yet node 3 goes
  // to node 0; node 4 is as far from 0 as from 2.
  ExpectNodes(info, {{true, true, 0, {0}},
                     {false, false, -1, {}},
                     {true, true, 2, {1}},
                     {true, false, 0, {}},
                     {true, false, -1, {}}});
  ASSERT_EQ(info.cpu_list.size(), 3u);
  // Processor 0 has no online file; processor 2 is offline and, like a real
  // offline processor, has no topology directory.
  EXPECT_TRUE(info.cpu_list[0].is_online);
  EXPECT_EQ(info.cpu_list[0].core_id, 0);
  EXPECT_EQ(info.cpu_list[0].numa_id, 0);
  EXPECT_TRUE(info.cpu_list[1].is_online);
  EXPECT_EQ(info.cpu_list[1].core_id, 1);
  EXPECT_EQ(info.cpu_list[1].numa_id, 2);
  // The offline processor keeps its place in the list with core -1 and node 0, so that a
  // processor's number stays its index.
  EXPECT_FALSE(info.cpu_list[2].is_online);
  EXPECT_EQ(info.cpu_list[2].core_id, -1);
  EXPECT_EQ(info.cpu_list[2].numa_id, 0);
  for (size_t i = 0; i < info.cpu_list.size(); ++i) EXPECT_EQ(info.cpu_list[i].cpu_id, int(i));
  // The firmware figures and the survey look a processor's node up by its id.
  EXPECT_EQ(info.NodeOfEachCpu(), (std::vector<int32_t>{0, 2, 0}));

  // Changing the copy must leave the original alone, so the processor lists have to be held by
  // value and not shared between copies.
  NumaInfo copy = info;
  copy.numa_list[0].cpus.push_back(7);
  EXPECT_EQ(info.numa_list[0].cpus, std::vector<int32_t>{0});
}

TEST(NumaInfoTest, PrintInfoListsEveryNode) {
  NumaInfo info;
  info.Parse(FakeSource(FourNodesMemoryOnly()));
  ::testing::internal::CaptureStdout();
  info.PrintInfo();
  const std::string separator = "\n----------------------------------------\n";
  // The separator is printed once after the title and once after each node, which is why the loop
  // below appends it behind every entry.
  std::string expected = "\nNUMA Information\n" + separator;
  const char* nodes[] = {"0\nis_online: 1\nlocal_id : 0\nhas_cpu  : 1\ncpu list : 0\n",
                         "1\nis_online: 0\nlocal_id : -1\nhas_cpu  : 0\ncpu list : \n",
                         "2\nis_online: 1\nlocal_id : 2\nhas_cpu  : 1\ncpu list : 1\n",
                         "3\nis_online: 1\nlocal_id : 0\nhas_cpu  : 0\ncpu list : \n",
                         "4\nis_online: 1\nlocal_id : -1\nhas_cpu  : 0\ncpu list : \n"};
  for (const char* node : nodes) expected += std::string("numa_id  : ") + node + separator;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);

  // Without any parsing there are no nodes, and printing must still work and stop after the title
  // and one separator.
  NumaInfo empty;
  ::testing::internal::CaptureStdout();
  empty.PrintInfo();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nNUMA Information\n" + separator);
}

TEST(NumaInfoTest, OfflineNodesUpToMaxNode) {
  // Given online nodes 0-1 and libnuma's highest node 3.
  TempTree tree;
  tree.Write(kNodeDir + "online", "0-1\n");
  StageCpu(tree, 0);
  StageCpu(tree, 1);
  StageNode(tree, 0, "0", "10 20");
  StageNode(tree, 1, "1", "20 10");
  NumaInfo::Source source = FakeSource(tree.root());
  // Replaces just the highest node number; the rest of the source keeps reading the tree. The list
  // must then reach node 3 while cnt_numa still counts the two online nodes.
  source.max_node = [] { return 3; };
  NumaInfo info;
  info.Parse(source);
  EXPECT_EQ(info.cnt_numa, 2);
  // Nodes 2 and 3 have no directories in the tree. They are filled in as offline entries, so that
  // a node number remains a valid index.
  ExpectNodes(
      info,
      {{true, true, 0, {0}}, {true, true, 1, {1}}, {false, false, -1, {}}, {false, false, -1, {}}});
}

TEST(NumaInfoTest, MemoryOnlyNodeAboveTheOnlineCount) {
  // Online nodes 0 and 2 count 2, but node 2 must still find node 0.
  TempTree tree;
  tree.Write(kNodeDir + "online", "0,2\n");
  StageCpu(tree, 0);
  // The rows hold two values because two nodes are online: the second column belongs to node 2,
  // not to node 1.
  StageNode(tree, 0, "0", "10 20");
  StageNode(tree, 2, "", "20 10");
  NumaInfo info;
  info.Parse(FakeSource(tree.root()));
  EXPECT_EQ(info.cnt_numa, 2);
  // The list has three entries although cnt_numa is 2. A search that stopped at the count, or took
  // the list's size from it, would never deal with node 2.
  ExpectNodes(info, {{true, true, 0, {0}}, {false, false, -1, {}}, {true, false, 0, {}}});
}

struct NearestCase {
  std::string distance_of_node2;  // to nodes 0, 1, 2, 3
  int32_t local_id;
};

class NearestNode : public ::testing::TestWithParam<NearestCase> {};

// Node 2's own distance of 10 is the smallest in most rows but must not win, since node 2 has no
// processors. The other three nodes have one processor each and compete for it.
TEST_P(NearestNode, PicksTheUniqueClosestProcessorNode) {
  // Nodes 0, 1 and 3 have processors, node 2 is memory-only.
  TempTree tree;
  tree.Write(kNodeDir + "online", "0-3\n");
  for (int cpu = 0; cpu < 3; ++cpu) StageCpu(tree, cpu);
  StageNode(tree, 0, "0", "10 20 20 20");
  StageNode(tree, 1, "1", "20 10 20 20");
  StageNode(tree, 2, "", GetParam().distance_of_node2);
  StageNode(tree, 3, "2", "20 20 20 10");
  NumaInfo info;
  info.Parse(FakeSource(tree.root()));
  EXPECT_EQ(info.numa_list[2].local_id, GetParam().local_id) << GetParam().distance_of_node2;
}

// A tie for the smallest distance gives -1: "20 20 10 30" ties nodes 0 and 1, and "30 20 10 20"
// ties nodes 1 and 3. A tie is dropped again when a smaller distance follows, so "20 20 10 10"
// goes to node 3.
INSTANTIATE_TEST_SUITE_P(Distances, NearestNode,
                         ::testing::Values(NearestCase{"20 20 10 30", -1},
                                           NearestCase{"20 30 10 30", 0},
                                           NearestCase{"20 20 10 10", 3},  // later, smaller wins
                                           NearestCase{"30 20 10 20", -1},
                                           NearestCase{"40 30 10 20", 3}));

TEST(NumaInfoTest, NearestNodeIgnoresNodesWithoutOnlineProcessors) {
  // Node 1's cpulist names only an offline processor, node 2's is unreadable
  // and node 3 is offline: all closer to node 4 than node 0 is.
  TempTree tree;
  tree.Write(kNodeDir + "online", "0-2,4\n");
  StageCpu(tree, 0);
  // The 0 in the online file makes processor 1 offline; it is staged without a core number.
  StageCpu(tree, 1, std::nullopt, "0\n");
  StageNode(tree, 0, "0", "10 30 30 40");
  StageNode(tree, 1, "1", "30 10 30 15");
  // Writes the distance without a cpulist, which is what makes node 2's processors unreadable.
  tree.Write(kNodeDir + "node2/distance", "30 30 10 15\n");
  // Four nodes are online, so the columns are nodes 0, 1, 2 and 4. Node 0 is the farthest at 40,
  // yet it is the one node left with an online processor.
  StageNode(tree, 4, "", "40 15 15 10");
  NumaInfo info;
  ::testing::internal::CaptureStdout();
  info.Parse(FakeSource(tree.root()));
  // The cpulist warning goes to standard output, unlike the one for a bad online list, which goes
  // to standard error. Parsing carries on after it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string(MIVO_WARNING) + "Can't read node2 cpulist information.\n");
  ExpectNodes(info, {{true, true, 0, {0}},
                     {true, false, 0, {}},
                     {true, false, 0, {}},
                     {false, false, -1, {}},
                     {true, false, 0, {}}});
  EXPECT_FALSE(info.cpu_list[1].is_online);
  // Node 1's cpulist names processor 1, but an offline processor is not assigned to it and keeps
  // node 0.
  EXPECT_EQ(info.cpu_list[1].numa_id, 0);
}

struct OnlineListCase {
  std::optional<std::string> text;  // nullopt: no file
};

class BadOnlineList : public ::testing::TestWithParam<OnlineListCase> {};

// One processor and one node are staged properly, so the empty result can come only from the
// online list. Nothing partial may remain: a caller sees success_flag false, a count of 0 and two
// empty lists.
TEST_P(BadOnlineList, LeavesTheTopologyEmpty) {
  TempTree tree;
  if (GetParam().text) tree.Write(kNodeDir + "online", *GetParam().text);
  StageCpu(tree, 0);
  StageNode(tree, 0, "0", "10");
  NumaInfo info;
  ::testing::internal::CaptureStderr();
  info.Parse(FakeSource(tree.root()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(MIVO_WARNING) + "Failed to get node information\n");
  EXPECT_FALSE(info.success_flag);
  EXPECT_EQ(info.cnt_numa, 0);
  EXPECT_TRUE(info.numa_list.empty());
  EXPECT_TRUE(info.cpu_list.empty());
}

// Covers a file that is absent, text that isn't a number, an open range, a reversed range, a
// leading minus, a wrong separator and a number too large for 32 bits. The whole text is rejected
// in these cases, even where it starts with a valid 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadOnlineList,
    ::testing::Values(OnlineListCase{std::nullopt}, OnlineListCase{"zero\n"},
                      OnlineListCase{"0-\n"}, OnlineListCase{"3-1\n"}, OnlineListCase{"-2\n"},
                      OnlineListCase{"0;1\n"}, OnlineListCase{"0-99999999999\n"},
                      OnlineListCase{"0-2000000000\n"}));  // more nodes than Linux numbers

struct CpulistCase {
  std::string text;
  bool warns;
  std::vector<int32_t> cpus;
};

class Node1Cpulist : public ::testing::TestWithParam<CpulistCase> {};

// Processor numbers from the file are used as indices, so numbers beyond the two staged processors
// must be dropped before they reach the processor list.
TEST_P(Node1Cpulist, NeverReadsPastTheProcessors) {
  // Two processors; node 1 holds processor 1 unless its cpulist is unusable.
  TempTree tree;
  tree.Write(kNodeDir + "online", "0-1\n");
  StageCpu(tree, 0);
  StageCpu(tree, 1);
  StageNode(tree, 0, "0", "10 20");
  StageNode(tree, 1, GetParam().text, "20 10");
  NumaInfo info;
  ::testing::internal::CaptureStdout();
  info.Parse(FakeSource(tree.root()));
  std::string warning = std::string(MIVO_WARNING) + "Can't read node1 cpulist information.\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().warns ? warning : "");
  ASSERT_EQ(info.numa_list.size(), 2u);
  EXPECT_TRUE(info.numa_list[1].is_online);
  EXPECT_EQ(info.numa_list[1].cpus, GetParam().cpus);
  // With processor 1 the node is its own nearest node. Without it the node counts as memory-only
  // and falls to node 0, the one node that still has a processor.
  EXPECT_EQ(info.numa_list[1].local_id, GetParam().cpus.empty() ? 0 : 1);
}

// Well-formed numbers beyond the last processor are passed over silently: "1,7,9-2000000000"
// leaves processor 1, and "2-5" leaves nothing without a warning. Malformed text warns and
// discards the whole list, so "1,99999999999" loses its valid 1 as well.
INSTANTIATE_TEST_SUITE_P(Texts, Node1Cpulist,
                         ::testing::Values(CpulistCase{"1", false, {1}},
                                           CpulistCase{"1,7,9-2000000000", false, {1}},
                                           CpulistCase{"2-5", false, {}},
                                           CpulistCase{"x", true, {}}, CpulistCase{"1-", true, {}},
                                           CpulistCase{"5-2", true, {}},
                                           CpulistCase{"1,99999999999", true, {}}));

struct ProcessorCase {
  std::optional<std::string> core_id;
  std::optional<std::string> online;
  bool is_online;
  int32_t core;
};

class ProcessorFiles : public ::testing::TestWithParam<ProcessorCase> {};

// Online state and core number come from separate files and are judged apart: a processor with
// core 3 can be offline, and one without a core number can be online.
TEST_P(ProcessorFiles, DecideOnlineStateAndCore) {
  TempTree tree;
  tree.Write(kNodeDir + "online", "0\n");
  StageCpu(tree, 0);
  StageCpu(tree, 1, GetParam().core_id, GetParam().online);
  StageNode(tree, 0, "0-1", "10");
  NumaInfo info;
  info.Parse(FakeSource(tree.root()));
  ASSERT_EQ(info.cpu_list.size(), 2u);
  EXPECT_EQ(info.cpu_list[1].is_online, GetParam().is_online);
  EXPECT_EQ(info.cpu_list[1].core_id, GetParam().core);
  // The node's cpulist names both processors in every case, so an offline processor 1 must be
  // filtered out by its own state.
  std::vector<int32_t> cpus =
      GetParam().is_online ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0};
  EXPECT_EQ(info.numa_list[0].cpus, cpus);
}

// A processor is offline when its online file says 0. An absent file, an empty one and the text
// "yes" all leave it online. A core number that is absent, empty, not a number or too large
// becomes -1 without changing the online state.
INSTANTIATE_TEST_SUITE_P(
    Files, ProcessorFiles,
    ::testing::Values(ProcessorCase{"3\n", std::nullopt, true, 3},  // like processor 0
                      ProcessorCase{"3\n", "1\n", true, 3}, ProcessorCase{"3\n", "0\n", false, 3},
                      // An offline processor has no topology directory.
                      ProcessorCase{std::nullopt, "0\n", false, -1},
                      ProcessorCase{std::nullopt, std::nullopt, true, -1},
                      ProcessorCase{"abc\n", "0\n", false, -1},
                      ProcessorCase{"99999999999\n", "1\n", true, -1},
                      ProcessorCase{"3\n", "yes\n", true, 3}, ProcessorCase{"", "", true, -1}));

}  // namespace
}  // namespace mivo
