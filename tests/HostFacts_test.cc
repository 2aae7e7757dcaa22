/*
 * Builds host facts from hand-filled processor and memory data plus a staged topology, then checks
 * them node by node, including nodes that are offline or have no processors.
 */
#include "HostFacts.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace mivo {
namespace {

// The staged nodes: 0 and 2 with processors, 1 offline, 3 and 4 memory only.
TEST(HostFacts, NodesAsTheTopologyHoldsThem) {
  CpuInfo cpu;
  cpu.cpu_vendor = CpuInfo::AMD;
  cpu.cpu_model = 17;
  cpu.cpu_stepping = 2;
  cpu.model_name = "";
  MemInfo memory;
  memory.mem_list = {{7, 3, 0x100000000, 0x40000000, {}}};
  const HostFacts facts = ReadHostFacts(cpu, mivo_test::StagedTopology(), memory, HmatInfo(), 2.5e9);
  EXPECT_EQ(facts.vendor, "amd");
  EXPECT_EQ(facts.model, 17u);
  EXPECT_DOUBLE_EQ(facts.tsc_hz, 2.5e9);
  // Offline node 1 still takes a slot, so a node's id equals its index; the loop and the arrays
  // below rely on that.
  ASSERT_EQ(facts.nodes.size(), 5u);
  const bool online[] = {true, false, true, true, true};
  const bool memory_only[] = {false, false, false, true, true};
  // A node with processors is its own nearest; memory-only node 3 resolves to 0, while offline
  // node 1 and memory-only node 4 have none and give -1.
  const int32_t nearest[] = {0, -1, 2, 0, -1};
  for (int32_t n = 0; n < 5; ++n) {
    EXPECT_EQ(facts.nodes[n].id, n);
    EXPECT_EQ(facts.nodes[n].online, online[n]) << n;
    EXPECT_EQ(facts.nodes[n].memory_only, memory_only[n]) << n;
    EXPECT_EQ(facts.nodes[n].nearest_cpu_node, nearest[n]) << n;
  }
  EXPECT_EQ(facts.nodes[1].memory_bytes, -1) << "an offline node's memory is not asked";
  // Maps processor to node, so the memory-only nodes do not appear.
  EXPECT_EQ(facts.NodeOf(), (std::map<int32_t, int32_t>{{0, 0}, {1, 0}, {2, 2}, {3, 2}}));
  ASSERT_EQ(facts.ranges.size(), 1u);
  EXPECT_EQ(facts.ranges[0].proximity_domain, 7);
  EXPECT_EQ(facts.ranges[0].node, 3);
  EXPECT_EQ(facts.ranges[0].base_addr, 0x100000000);
  EXPECT_EQ(facts.ranges[0].length, 0x40000000);
}

}  // namespace
}  // namespace mivo
