/*
 * Runs RunVariants with a fake measurement and checks the three places its effects show: the text
 * stream, the records returned per variant, and the reporter downstream. FakeEngine stands in for
 * the measurement, keeping the variants it is given and sending predictable events to its sink.
 * Log turns the events that reach the downstream reporter into strings, so one comparison covers
 * both content and order.
 */
#include "VariantRunner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mivo {
namespace {

// Every finished record and the start of each target, as text, in arrival order.
class Log : public Reporter {
 public:
  void TargetBegins(const TargetHeader& header) override {
    lines.push_back("target " + std::to_string(header.index));
  }
  void BandwidthSample(const BandwidthRecord&, int32_t number, double) override {
    lines.push_back("sample " + std::to_string(number));
  }
  // get_if yields null for a type the record does not hold, so a latency or bandwidth record adds
  // just its own line, and another type would add none.
  void Done(const Record& record) override {
    if (const auto* r = std::get_if<LatencyRecord>(&record))
      lines.push_back("latency " + std::to_string(r->average_ns));
    if (const auto* r = std::get_if<BandwidthRecord>(&record))
      lines.push_back("bandwidth " + std::to_string(r->mix.read) + ":" +
                      std::to_string(r->mix.write));
  }
  std::vector<std::string> lines;
};

// Builds a variant with one target per listed node; an empty list gives a variant without targets.
Variant MixVariant(const std::string& label, int32_t r, int32_t w, std::vector<int32_t> nodes) {
  Variant variant;
  variant.label = label;
  variant.config.r = r;
  variant.config.w = w;
  variant.config.n_thread = r + w + 1;
  for (int32_t node : nodes) {
    MemoryTarget target;
    // The offset keeps index and node apart, so swapping them would fail a check: node 2 becomes
    // index 12.
    target.index = node + 10;
    target.node = node;
    target.cpu_node = node;
    variant.targets.push_back(target);
  }
  return variant;
}

// A measurement that prints a line, opens each target and reports one
// bandwidth record per target with the variant's ratios; a 2:1 variant also
// reports a latency record.
struct FakeEngine {
  // The sink is used without a null check, so the caller must pass a real one even when there is
  // no downstream reporter.
  void operator()(const Variant& variant, Reporter* sink) {
    seen.push_back(variant);
    // Written to the stream that also receives the labels, so the final text shows whether a label
    // came before its measurement.
    out << "[engine " << variant.config.r << ":" << variant.config.w << "]";
    for (const MemoryTarget& target : variant.targets) {
      sink->TargetBegins({target.index, MeasurementKind::kBandwidth});
      BandwidthRecord record;
      record.target = target;
      record.mix.read = variant.config.r;
      record.mix.write = variant.config.w;
      sink->BandwidthSample(record, 1, 100);
      sink->Done(record);
    }
    if (variant.config.r == 2) {
      LatencyRecord latency;
      latency.average_ns = 80;
      sink->Done(latency);
    }
  }
  // A reference, so the stream must outlive the engine.
  std::ostream& out;
  std::vector<Variant> seen;
};

TEST(VariantRunner, LabelsInOrderSettingsUnchangedRecordsPerVariantAndPassedOn) {
  const std::vector<Variant> variants = {MixVariant("\nFirst\n", 1, 0, {0, 2}),
                                         MixVariant("", 2, 1, {3}),
                                         MixVariant("\nThird\n", 0, 1, {})};
  std::ostringstream out;
  FakeEngine engine{out, {}};
  Log downstream;
  // The lambda captures the engine by reference, so the variants it sees land in the object
  // checked below.
  const std::vector<Records> records = RunVariants(
      variants, [&engine](const Variant& v, Reporter* sink) { engine(v, sink); }, &downstream,
      out);

  // The empty second label adds nothing between two engine marks, and the third variant is
  // measured although it has no targets.
  EXPECT_EQ(out.str(), "\nFirst\n[engine 1:0][engine 2:1]\nThird\n[engine 0:1]");
  ASSERT_EQ(engine.seen.size(), 3u);
  for (size_t i = 0; i < variants.size(); ++i) {
    EXPECT_EQ(engine.seen[i].label, variants[i].label);
    EXPECT_EQ(engine.seen[i].config.r, variants[i].config.r) << i;
    EXPECT_EQ(engine.seen[i].config.w, variants[i].config.w) << i;
    EXPECT_EQ(engine.seen[i].config.n_thread, variants[i].config.n_thread) << i;
    ASSERT_EQ(engine.seen[i].targets.size(), variants[i].targets.size()) << i;
    for (size_t t = 0; t < variants[i].targets.size(); ++t) {
      EXPECT_EQ(engine.seen[i].targets[t].index, variants[i].targets[t].index);
      EXPECT_EQ(engine.seen[i].targets[t].node, variants[i].targets[t].node);
      EXPECT_EQ(engine.seen[i].targets[t].cpu_node, variants[i].targets[t].cpu_node);
    }
  }

  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(records[0].Of<BandwidthRecord>().size(), 2u);
  EXPECT_EQ(records[0].Of<BandwidthRecord>()[0].target.index, 10);
  EXPECT_EQ(records[0].Of<BandwidthRecord>()[1].target.index, 12);
  EXPECT_TRUE(records[0].Of<LatencyRecord>().empty());
  ASSERT_EQ(records[1].Of<BandwidthRecord>().size(), 1u);
  EXPECT_EQ(records[1].Of<BandwidthRecord>()[0].mix.read, 2);
  ASSERT_EQ(records[1].Of<LatencyRecord>().size(), 1u);
  EXPECT_EQ(records[1].Of<LatencyRecord>()[0].average_ns, 80);
  EXPECT_TRUE(records[2].Of<BandwidthRecord>().empty());
  EXPECT_TRUE(records[2].Of<LatencyRecord>().empty());

  // The list runs across variants without a break: nodes 0 and 2 give targets 10 and 12, then node
  // 3 gives 13. The third variant adds no line. std::to_string writes a floating-point 80 with six
  // decimals.
  EXPECT_EQ(downstream.lines,
            (std::vector<std::string>{"target 10", "sample 1", "bandwidth 1:0", "target 12",
                                      "sample 1", "bandwidth 1:0", "target 13", "sample 1",
                                      "bandwidth 2:1", "latency 80.000000"}));
}

TEST(VariantRunner, RunsWithoutADownstreamSink) {
  std::ostringstream out;
  FakeEngine engine{out, {}};
  // With a null downstream the records must still be collected and the label still printed.
  const std::vector<Records> records = RunVariants(
      {MixVariant("a", 3, 1, {0})},
      [&engine](const Variant& v, Reporter* sink) { engine(v, sink); }, nullptr, out);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].Of<BandwidthRecord>().size(), 1u);
  EXPECT_EQ(records[0].Of<BandwidthRecord>()[0].mix.read, 3);
  EXPECT_EQ(out.str(), "a[engine 3:1]");
}

}  // namespace
}  // namespace mivo
