#include "SurveyPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text_format.h"

namespace mivo {
namespace {

// Two processor nodes of 8 processors and a 32 MiB cache, and a memory-only
// node nearest node 1.
SurveyScope TwoNodesAndMemory() {
  SurveyScope scope;
  scope.nodes = {{0, true, 16LL << 30, 0, 32LL << 20, 8},
                 {1, true, 16LL << 30, 1, 32LL << 20, 8},
                 {2, false, 64LL << 30, 1, -1, 0}};
  scope.processors = 16;
  return scope;
}

std::string Words(const SurveyItem& item) {
  std::string text = item.kind + ":";
  for (const std::string& word : item.args) text += " " + word;
  return text;
}

std::vector<std::string> AllWords(const std::vector<SurveyItem>& items) {
  std::vector<std::string> out;
  for (const SurveyItem& item : items) out.push_back(Words(item));
  return out;
}

TEST(SurveyItems, EveryNodeItsMemoryOnlyNodesTheMatrixAndHandoff) {
  const std::vector<std::string> expected = {
      "latency: -L -m 256m --placement -C 0 -M 0",
      "sweep: -L --sweep -C 0 -M 0",
      "bandwidth: -T -a --placement -C 0 -M 0",
      "bandwidth sweep: -T --sweep --placement -C 0 -M 0",
      "loaded latency: -Z -C 0 -M 0",
      "loaded latency: -Z -r 2 -w 1 -n -C 0 -M 0",
      "latency: -L -m 256m --placement -C 1 -M 1",
      "bandwidth: -T -a --placement -C 1 -M 1",
      "loaded latency: -Z -C 1 -M 1",
      "loaded latency: -Z -r 2 -w 1 -n -C 1 -M 1",
      "latency: -L -m 256m --placement -C 1 -M 2",
      "bandwidth: -T -a --placement -C 1 -M 2",
      "loaded latency: -Z -C 1 -M 2",
      "loaded latency: -Z -r 2 -w 1 -n -C 1 -M 2",
      "matrix: --matrix -L",
      "matrix: --matrix -B",
      "c2c: --c2c",
  };
  EXPECT_EQ(AllWords(SurveyItems(TwoNodesAndMemory())), expected);
}

TEST(SurveyItems, NarrowedToOneMemoryAndLoadProcessors) {
  SurveyScope scope = TwoNodesAndMemory();
  scope.mem_node = 2;
  scope.load_cpus = "9-12";
  scope.mem_size = 64LL << 20;
  // The memory-only node from its nearest processor node; -l takes the
  // place of -C for the load, and gives loaded latency its chase processor.
  const std::vector<std::string> expected = {
      "latency: -L -m 64m --placement -C 1 -M 2",
      "sweep: -L --sweep -C 1 -M 2",
      "bandwidth: -B -a --placement -m 64m -M 2 -l 9-12",
      "bandwidth sweep: -B --sweep --placement -m 64m -M 2 -l 9-12",
      "loaded latency: -Z -M 2 -k 9 -l 10,11,12",
      "loaded latency: -Z -r 2 -w 1 -n -M 2 -k 9 -l 10,11,12",
      "c2c: --c2c -l 9-12",
  };
  EXPECT_EQ(AllWords(SurveyItems(scope)), expected);
}

TEST(SurveyItems, NodesOfOneProcessorHaveNoLoad) {
  SurveyScope scope;
  scope.nodes = {{0, true, 1LL << 30, 0, -1, 1}, {2, true, 1LL << 30, 2, -1, 1}};
  scope.processors = 2;
  const std::vector<std::string> expected = {
      "latency: -L -m 256m --placement -C 0 -M 0",
      "sweep: -L --sweep -C 0 -M 0",
      "latency: -L -m 256m --placement -C 2 -M 2",
      "matrix: --matrix -L",
      "c2c: --c2c",
  };
  EXPECT_EQ(AllWords(SurveyItems(scope)), expected);
}

// Seconds by what each item's settings are, so that every cut's saving is known.
double Cost(const SurveyItem& item) {
  auto has = [&](const std::string& word) {
    for (const std::string& w : item.args)
      if (w == word) return true;
    return false;
  };
  if (item.kind == "latency") return item.few_hops ? 10 : 100;
  if (item.kind == "sweep") return (item.few_hops ? 20 : 50) / (has("-Y") ? 2.0 : 1.0);
  if (item.kind == "bandwidth") return has("-i") ? 20 : 60;
  if (item.kind == "bandwidth sweep") return has("-j") ? 15 : 30;
  if (item.kind == "loaded latency")
    return item.loaded_delays.empty() ? 150 : 10.0 * item.loaded_delays.size();
  if (item.kind == "c2c") return has("--c2c-every=2") ? 5 : 10;
  return (item.few_hops || has("-i") ? 10 : 40) / (has("-Y") ? 2.0 : 1.0);  // matrix
}

TEST(FitBudget, CutsInOrderUntilTheTotalFits) {
  const std::vector<SurveyItem> items = SurveyItems(TwoNodesAndMemory());
  // Uncut: node 0 100+50+60+30+300, nodes 1 and 2 100+60+300 each,
  // matrices 80, c2c 10, and 20 fixed.
  struct Case {
    double budget;
    size_t cuts;
    double total;
    size_t items;
  };
  const std::vector<Case> cases = {
      {1600, 0, 1570, 17},  // fits as planned
      // sweep 50 -> 20; latency 3x100 and matrix 40 -> 10 each
      {1250, 2, 1240, 17},
      // the latency matrix burst only: 10 -> 5; bandwidth 3x60 -> 20 and
      // matrix 40 -> 10; six delays: 6x150 -> 60
      {600, 5, 545, 17},
      // c2c 10 -> 5; sweep 20 -> 10; the bandwidth sweep's one-core curve
      // 30 -> 15; the 2:1 curves of nodes 1 and 2 go
      {400, 9, 395, 15},
      // node 1's own items go (10 + 20 + 60), then node 0's 2:1 curve
      {250, 11, 245, 11},
  };
  for (const Case& c : cases) {
    const SurveyFit fit = FitBudget(items, c.budget, 20, Cost);
    EXPECT_TRUE(fit.fits) << c.budget;
    EXPECT_EQ(fit.cuts.size(), c.cuts) << c.budget;
    EXPECT_DOUBLE_EQ(fit.total_s, c.total) << c.budget;
    EXPECT_EQ(fit.items.size(), c.items) << c.budget;
    // With every cut the bandwidth matrix and node 2's loaded latency go too,
    // and node 0's curve has three delays.
    EXPECT_DOUBLE_EQ(fit.least_s, 145) << c.budget;
  }
  const SurveyFit fit = FitBudget(items, 1200, 20, Cost);
  EXPECT_EQ(fit.cuts[0], "sweep: working sets up to half the latency buffer, a tenth of the hops");
  EXPECT_EQ(fit.items[1].args[1], "--sweep=4k:128m");
}

// Every cut keeps the nearest node's bandwidth sweep, with one load core:
// -j 2 where -T chooses the processors, the main thread's and the first
// load processor of -l's.
TEST(FitBudget, TheBandwidthSweepKeepsItsOneCoreCurve) {
  SurveyScope narrowed = TwoNodesAndMemory();
  narrowed.mem_node = 2;
  narrowed.load_cpus = "9-12";
  const std::vector<std::pair<SurveyScope, std::string>> cases = {
      {TwoNodesAndMemory(), "bandwidth sweep: -T --sweep --placement -C 0 -M 0 -j 2"},
      {narrowed, "bandwidth sweep: -B --sweep --placement -M 2 -l 9,10"},
  };
  for (const auto& [scope, expected] : cases) {
    const SurveyFit fit = FitBudget(SurveyItems(scope), 0, 0, Cost);
    std::vector<std::string> sweeps;
    for (const SurveyItem& item : fit.items)
      if (item.kind == "bandwidth sweep") sweeps.push_back(Words(item));
    EXPECT_EQ(sweeps, std::vector<std::string>{expected});
    EXPECT_NE(std::find(fit.cuts.begin(), fit.cuts.end(), "bandwidth sweep: the one-core curve only"),
              fit.cuts.end());
  }
}

// Every other processor of fewer than four would leave --c2c no pair: with
// two or three processors (a small instance, a task's allocation, -l) no
// cut halves them.
TEST(FitBudget, FewProcessorsKeepEveryHandoffPair) {
  SurveyScope listed = TwoNodesAndMemory();
  listed.load_cpus = "1-3";
  SurveyScope two = TwoNodesAndMemory();
  two.processors = 2;
  for (const SurveyScope& scope : {listed, two}) {
    const SurveyFit fit = FitBudget(SurveyItems(scope), 0, 0, Cost);
    for (const SurveyItem& item : fit.items) {
      if (item.kind == "c2c") {
        EXPECT_EQ(std::count(item.args.begin(), item.args.end(), "--c2c-every=2"), 0)
            << Words(item);
      }
    }
  }
  const SurveyFit four = FitBudget(SurveyItems(TwoNodesAndMemory()), 0, 0, Cost);
  EXPECT_NE(std::find(four.cuts.begin(), four.cuts.end(),
                      "core-to-core: every other processor (--c2c-every=2)"),
            four.cuts.end());
}

TEST(FitBudget, TooShortABudgetNamesTheLeast) {
  const SurveyFit fit = FitBudget(SurveyItems(TwoNodesAndMemory()), 30, 20, Cost);
  EXPECT_FALSE(fit.fits);
  EXPECT_DOUBLE_EQ(fit.total_s, 145);
  EXPECT_DOUBLE_EQ(fit.least_s, 145);
  EXPECT_EQ(fit.cuts.size(), SurveyCuts().size());
}

TEST(SurveyPlanText, NamesTheCacheTheMeasuredGroupsReachOnlyWhereKnown) {
  SurveyFit fit;
  fit.total_s = 60;
  const std::string plain = SurveyPlanText(fit, 600);
  EXPECT_EQ(plain.find("cache"), std::string::npos) << plain;
  EXPECT_FALSE(SurveyPlanJson(fit, 600).contains("cache_reached"));
  fit.cache_reached = "5 caches by the measured groups of c2c.json, 160.00 MiB, where sysfs "
                      "describes 32.00 MiB";
  EXPECT_NE(SurveyPlanText(fit, 600).find("\ncache reached by the processors: 5 caches by the "
                                          "measured groups of c2c.json, 160.00 MiB, where sysfs "
                                          "describes 32.00 MiB; the load measurements' cache "
                                          "warnings use it\ntotal: "),
            std::string::npos);
  EXPECT_EQ(SurveyPlanJson(fit, 600)["cache_reached"], fit.cache_reached);
}

TEST(DurationSeconds, UnitsAndRefusals) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"90", 90}, {"90s", 90}, {"5m", 300}, {"2.5min", 150}, {"1h", 3600},
      {"", -1},   {"5x", -1},  {"-5m", -1}, {"0", -1},       {"m", -1}};
  for (const auto& [text, seconds] : cases) EXPECT_DOUBLE_EQ(DurationSeconds(text), seconds) << text;
}

}  // namespace
}  // namespace mivo
