/*
 * Compares the whole text that PrintC2cTables writes for one small hand-made record with a fixed
 * expectation, so a change in column width, rounding or wording fails here. The same record is
 * then printed in message mode, where only the heading is compared.
 */
#include "C2cText.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mivo {
namespace {

// Leaves the last-level cache at its default, which is why the expected text says none is named
// for processors 0-2.
CpuPlace Place(int cpu, int node) {
  CpuPlace place;
  place.cpu = cpu;
  place.node = node;
  return place;
}

C2cPair Pair(int a, int b, double median, double p99, PairRelation relation) {
  C2cPair pair;
  pair.first_cpu = a;
  pair.second_cpu = b;
  pair.median_ns = median;
  pair.p99_ns = p99;
  pair.relation = relation;
  pair.samples = 20000;
  return pair;
}

// Processors 0 and 2 are siblings on node 0, 1 sits on node 1; the pair 2-1
// was not measured.
TEST(C2cText, MatricesInTopologyOrderAndARangePerRelation) {
  C2cRecord record;
  record.rounds = 20000;
  record.processors = {Place(0, 0), Place(2, 0), Place(1, 1)};
  // Each pair is stored once but fills two mirrored cells. Cells round to whole nanoseconds (140.6
  // prints as 141) while the summary keeps two decimals.
  record.pairs = {Pair(0, 2, 18.4, 25.0, PairRelation::kSibling),
                  Pair(0, 1, 140.6, 1210.2, PairRelation::kRemote)};
  std::ostringstream out;
  PrintC2cTables(out, record);
  EXPECT_EQ(out.str(),
            "\nCore-to-core handoff latency [ns]: median one-way time of a cache line, 20000 "
            "round trips per pair\n"
            "Processors by node, package, last-level cache and core; * marks SMT siblings.\n\n"
            " node  cpu    0    2    1\n"
            "    0    0    -  18*  141\n"
            "    0    2  18*    -    -\n"
            "    1    1  141    -    -\n"
            "\n99th percentile [ns]\n"
            " node  cpu    0    2    1\n"
            "    0    0    -  25* 1210\n"
            "    0    2  25*    -    -\n"
            "    1    1 1210    -    -\n"
            "\n"
            "SMT siblings         : 1 pair, medians 18.40 to 18.40 ns\n"
            "other package        : 1 pair, medians 140.60 to 140.60 ns\n"
            "\nCache groups, sysfs   : none named for processors 0-2\n"
            "Cache groups, measured: none told apart: no clear gap in the pair medians (140.60 "
            "to 140.60 ns)\n");
  record.message = true;
  std::ostringstream message;
  PrintC2cTables(message, record);
  // The text opens with a newline at position 0, so the search starts at 1 to find the heading's
  // end.
  EXPECT_EQ(message.str().substr(0, message.str().find('\n', 1) + 1),
            "\nCore-to-core message latency [ns]: median one-way time, half a request and its "
            "answer in lines of their own, 20000 round trips per pair\n");
}

}  // namespace
}  // namespace mivo
