#include "RunStore.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

LatencyRecord Chain(access_type_t pattern, double average_ns) {
  LatencyRecord r;
  r.target.node = 0;
  r.pattern = pattern;
  r.average_ns = average_ns;
  return r;
}

// One cell, node 0 reading node 0.
MatrixRecord Table() {
  MatrixRecord r;
  r.unit = "ns";
  r.cpu_nodes = r.mem_nodes = {0};
  r.cells = {{95}};
  return r;
}

// A table of nodes met in a round stands for the run: it keeps no round,
// and its figures follow every measurement's, as in the document.
TEST(RunStore, ATableOfNodesKeepsNoRoundAndComesLast) {
  RunStore store;
  store.SetRound(1);
  store.Done(Table());
  store.Done(Chain(RANDOM, 100));
  store.SetRound(2);
  store.Done(Chain(RANDOM, 120));
  const RunContents contents = store.Contents();
  ASSERT_EQ(contents.records.size(), 3u);
  EXPECT_EQ(contents.records[0].round, 0);
  EXPECT_EQ(contents.records[2].round, 2);
  EXPECT_EQ(store.Measurements(), 3);
  const std::vector<Figure> figures = store.Figures();
  // Four figures of each round's chain, the cell, then four summaries.
  ASSERT_EQ(figures.size(), 13u);
  EXPECT_EQ(figures[8].key[kKeyKind], "matrix");
  EXPECT_EQ(figures[8].key[kKeyRound], "");
  EXPECT_EQ(figures[9].name, "average_ns");
  EXPECT_DOUBLE_EQ(figures[9].value, 110);
}

// A worker's node in a figure's key is the host's: a store made without
// one names none.
TEST(RunStore, KeysNameTheNodesOfTheHost) {
  BandwidthRecord bandwidth;
  bandwidth.worker_cpus = {3, 5};
  HostFacts host;
  host.nodes = {{0, true, {0, 1, 2}, -1, 0, false}, {1, true, {3, 4, 5}, -1, 1, false}};
  EXPECT_EQ(RunStore().Figures().size(), 0u);
  RunStore described(host, {"Early\n"});
  described.Done(bandwidth);
  EXPECT_EQ(described.Figures().at(0).key[kKeyCpuNode], "1");
  EXPECT_EQ(described.Contents().warnings, std::vector<std::string>{"Early"});
}

struct SwitchableCase {
  std::vector<Record> records;
  std::optional<bool> switchable;
};

// A sequential chain ran only with the prefetchers off; random chains alone
// mean they stayed on; records without a chain tell nothing.
TEST(RunStore, ThePrefetchersAsTheChainsTellOfThem) {
  LoadedLatencyRecord unchained;
  LoadedLatencyRecord sequential_loaded;
  sequential_loaded.pattern = SEQUENTIAL;
  const SwitchableCase cases[] = {
      {{}, std::nullopt},
      {{BandwidthRecord(), unchained}, std::nullopt},
      {{Chain(RANDOM, 90)}, false},
      {{Chain(RANDOM, 90), sequential_loaded}, true},
      {{Chain(SEQUENTIAL, 90), Chain(RANDOM, 90)}, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    RunStore store;
    for (const Record& record : cases[i].records) store.Done(record);
    EXPECT_EQ(store.Contents().PrefetchersSwitchable(), cases[i].switchable) << "case " << i;
  }
}

}  // namespace
}  // namespace mivo
