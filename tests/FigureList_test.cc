#include "FigureList.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "Export.h"
#include "InterleaveSweep.h"
#include "LoadSizing.h"
#include "Scaling.h"
#include "TrafficMix.h"
#include "record_from_json.h"
#include "staged_options.h"
#include "test_support.h"

namespace mivo {
namespace {

using nlohmann::json;
using mivo_test::DocumentFigures;
using mivo_test::FiguresOf;

json fixture() {
  return json::parse(mivo_test::SlurpFile(MIVO_TESTDATA "/result_every_kind.json"));
}

std::vector<Figure> figures_of(const json& document) { return DocumentFigures(document); }

std::string key_text(const Figure& f) {
  std::string out;
  for (size_t c = 0; c < kKeyColumns; ++c)
    if (!f.key[c].empty()) out += std::string(kKeyColumnNames[c]) + "=" + f.key[c] + " ";
  return out + f.name;
}

std::set<std::string> keys(const std::vector<Figure>& figures) {
  std::set<std::string> out;
  for (const Figure& f : figures) out.insert(key_text(f));
  return out;
}

// The recorded document holds mivo's own figure list of its records: the
// compare tools' tests read that list, so both sides see the same keys.
TEST(FigureList, TheFixtureHoldsTheListItsRecordsGive) {
  const json document = fixture();
  json listed = json::array();
  for (const Figure& f : figures_of(document)) listed.push_back(ToJson(f));
  EXPECT_EQ(listed, document["figures"]);
  EXPECT_EQ(CsvText(figures_of(document)),
            mivo_test::SlurpFile(MIVO_TESTDATA "/result_every_kind.csv"));
}

// A two-line figure of a pair is not the one-line figure of the same pair.
TEST(FigureList, AMessageFigureOfAPairIsKeyedApart) {
  json record = json::parse(R"({"kind":"c2c","rounds":20000,"every":1,"one_per_core":false,
    "processors":[], "pairs":[{"cpus":[3,1],"samples":20000,"median_ns":240.5,"p99_ns":300,
    "relation":"llc"}]})");
  const std::vector<Figure> line = FiguresOf(record);
  record["mode"] = "message";
  const std::vector<Figure> message = FiguresOf(record);
  ASSERT_EQ(line.size(), 1u);
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(key_text(line[0]), "kind=c2c cpus=1+3 median_ns");
  EXPECT_EQ(key_text(message[0]), "kind=c2c mode=message cpus=1+3 median_ns");
  EXPECT_EQ(message[0].measurement, "c2c (message)");
}

// A bandwidth region that -m gives is in the key: -m 1m against -m 16m reads
// a cache against memory and must not pair. One sized from the free memory
// follows the machine and stays out.
TEST(FigureList, ABandwidthRegionGivenByTheOptionsIsInTheKey) {
  BandwidthRecord record;
  record.worker_cpus = {9};
  record.region_bytes = 1048576;
  record.average_mbps = 129125.57;
  auto first_key = [&record] { return RecordFigures(Record(record), {{9, 0}}, 0).at(0).key; };
  EXPECT_EQ(first_key()[kKeySize], "");
  record.region_given = true;
  const FigureKey small = first_key();
  EXPECT_EQ(small[kKeySize], "1048576");
  record.region_bytes = 16777216;
  EXPECT_NE(first_key(), small);
}

// An interleave sweep's latency rests on its chain's buffer: in the latency
// figures' key, not in the bandwidth figures'.
TEST(FigureList, AnInterleaveSweepsChainBufferKeysItsLatency) {
  InterleaveSweepRecord record;
  record.node_a = 0;
  record.node_b = 2;
  record.rows = {{100, 0, 21000, 120.5}};
  record.latency_buffer_bytes = 1048576;
  const std::vector<Figure> figures = RecordFigures(Record(record), {}, 0);
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(figures[0].name, "bandwidth_mbps");
  EXPECT_EQ(figures[0].key[kKeySize], "");
  EXPECT_EQ(figures[1].name, "latency_ns");
  EXPECT_EQ(figures[1].key[kKeySize], "1048576");
  record.latency_buffer_bytes = 268435456;
  EXPECT_NE(RecordFigures(Record(record), {}, 0)[1].key, figures[1].key);
}

// A matrix cell rests on the settings of its measurement: a 64 MiB against a
// 256 MiB latency matrix, or a 1:0 against a 2:1 bandwidth matrix, reads
// other figures of the same pair of nodes and must not pair.
TEST(FigureList, AMatrixCellsSettingsAreInItsKey) {
  MatrixRecord latency;
  latency.kind = "latency";
  latency.figure = "burst random average latency";
  latency.unit = "ns";
  latency.cpu_nodes = {0};
  latency.mem_nodes = {1};
  latency.cells = {{120.5}};
  latency.buffer_bytes = 67108864;
  latency.stride_bytes = 256;
  latency.page_size = "2m";
  auto key_of = [](const MatrixRecord& r) { return RecordFigures(Record(r), {}, 0).at(0).key; };
  const FigureKey small = key_of(latency);
  EXPECT_EQ(small[kKeySize], "67108864");
  EXPECT_EQ(small[kKeyStride], "256");
  EXPECT_EQ(small[kKeyPageSize], "2m");
  latency.buffer_bytes = 268435456;
  EXPECT_NE(key_of(latency), small);

  MatrixRecord bandwidth = latency;
  bandwidth.kind = "bandwidth";
  bandwidth.figure = "average bandwidth";
  bandwidth.unit = "MB/s";
  bandwidth.buffer_bytes = 0;  // regions sized from the free memory
  bandwidth.stride_bytes = 0;
  TrafficMix mix;
  mix.read = 2;
  mix.write = 1;
  mix.non_temporal = true;
  mix.width = 512;
  mix.partial = false;
  bandwidth.mix = mix;
  const FigureKey traffic = key_of(bandwidth);
  EXPECT_EQ(traffic[kKeyMix], "2:1n");
  EXPECT_EQ(traffic[kKeyWidth], "512");
  EXPECT_EQ(traffic[kKeyLines], "full");
  EXPECT_EQ(traffic[kKeySize], "");
  bandwidth.mix->write = 0;
  EXPECT_NE(key_of(bandwidth), traffic);
}

// A percentile of samples timed by a counter that advances in 10.015 ns steps
// reads 0 for anything below a step: every output carries the step beside
// it, so that no export shows a bare 0 ns. Averages are the untimed mean of
// many hops, finer than a step, and carry none; a one-way core-to-core time
// is half a timed round trip and resolves half a step.
TEST(FigureList, EveryTimedPercentileCarriesTheCountersStep) {
  const double step = 10.015;
  LatencyRecord latency;
  latency.counter_step_ns = step;
  latency.average_ns = 4.5;
  SweepRecord sweep;
  sweep.counter_step_ns = step;
  sweep.points = {{16384, 4096, 1.5, 0, 0, 0, "L1d"}};
  C2cRecord c2c;
  c2c.counter_step_ns = step;
  c2c.pairs = {{0, 1, 1000, 40, 50, PairRelation::kSibling, std::nullopt}};
  const struct {
    Record record;
    std::map<std::string, double> resolution;  // by figure name; 0: none
  } cases[] = {
      {latency, {{"average_ns", 0}, {"median_ns", step}, {"p99_ns", step}, {"p999_ns", step}}},
      {sweep, {{"average_ns", 0}, {"median_ns", step}}},
      {c2c, {{"median_ns", step / 2}}},
  };
  for (const auto& c : cases) {
    const std::vector<Figure> figures = RecordFigures(c.record, {{0, 0}, {1, 0}});
    std::map<std::string, double> got;
    for (const Figure& f : figures) {
      got[f.name] = f.resolution_ns;
      const json entry = ToJson(f);
      EXPECT_EQ(entry.contains("resolution_ns"), f.resolution_ns > 0) << key_text(f);
      EXPECT_EQ(FigureFromJson(entry).resolution_ns, f.resolution_ns) << key_text(f);
    }
    EXPECT_EQ(got, c.resolution) << key_text(figures.front());
  }
  // The sweep's L1 median: 0 in the value column, the step beside it.
  const std::string csv = CsvText(RecordFigures(sweep, {}));
  EXPECT_NE(csv.find(",median_ns,0,ns,,,,false,10.015\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",average_ns,1.5,ns,,,,false,\n"), std::string::npos) << csv;
  // A --repeat summary keeps the step of its rounds.
  std::vector<Figure> rounds;
  for (int32_t round = 1; round <= 3; ++round)
    for (const Figure& f : RecordFigures(sweep, {}, round)) rounds.push_back(f);
  for (const Figure& summary : RoundSummaries(rounds))
    EXPECT_EQ(summary.resolution_ns, summary.name == "median_ns" ? step : 0) << summary.name;
}

// The options that reach a composite's figures, each changed alone, change
// its keys: not only the fields its record happens to carry. A composite
// takes its settings from the configuration and from the bandwidth records
// its variants measure, made here as the bandwidth engine makes them (its
// traffic mix, and the region that -m gives, as the engine's sizing tells).
TEST(FigureList, EveryOptionThatMovesACompositesFiguresIsInTheirKeys) {
  auto measured = [](const Configurator& config) {
    BandwidthRecord r;
    r.mix = TrafficMix::Of(config);
    r.worker_cpus = {1};
    const RegionChoice region = BandwidthRegion(config.mem_size, 8LL << 30, 1, false);
    r.region_bytes = region.bytes;
    r.region_given = !region.auto_sized;
    r.average_mbps = 9000;
    LatencyRecord chase;
    chase.buffer_bytes = config.mem_size;
    chase.average_ns = 90;
    return Records{{Record(r), Record(chase)}};
  };
  const std::map<std::string, std::function<Record(const Configurator&)>> folds = {
      {"--scaling",
       [&](const Configurator& config) {
         MemoryTarget target;
         return Record(Scaling::Fold(config, target, {measured(config)}));
       }},
      {"--interleave-sweep=0,2",
       [&](const Configurator& config) {
         return Record(InterleaveSweep::Fold(config, {measured(config)}));
       }},
  };
  // Each pair of command lines differs in one setting that moves bandwidth.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> settings = {
      {{"-m", "16m"}, {"-m", "1m"}},                       // a region in the caches
      {{"-m", "16m"}, {"-m", "16m", "-r", "2", "-w", "1"}},  // the mix
      {{"-m", "16m", "-r", "3", "-w", "1"}, {"-m", "16m", "-r", "3", "-w", "1", "-n"}},  // non-temporal
      {{"-m", "16m"}, {"-m", "16m", "-F"}},                // whole lines
      {{"-m", "16m"}, {"-m", "16m", "--width=256"}},       // the kernels' width
      {{"-m", "16m"}, {"-m", "16m", "-D", "100"}},         // the injection delay
      {{"-m", "16m"}, {"-m", "16m", "--page-size=4k"}},    // the page size
  };
  const NumaInfo two_nodes = mivo_test::StagedTopology();
  for (const auto& [option, fold] : folds)
    for (const auto& [before, after] : settings) {
      auto keys_of = [&, &option = option, &fold = fold](std::vector<std::string> args) {
        args.insert(args.begin(), {"-B", option});
        Configurator config;
        config.cpu_info_.vector_width = 512;  // a processor with every kernel
        mivo_test::ParseStaged(config, args, two_nodes);
        return keys(RecordFigures(fold(config), {{1, 0}}));
      };
      EXPECT_NE(keys_of(before), keys_of(after)) << option << " " << after.back();
    }
}

TEST(FigureList, KeysAreUniqueWithinADocumentOfEveryKind) {
  const std::vector<Figure> figures = figures_of(fixture());
  std::set<std::string> kinds;
  for (const Figure& f : figures) kinds.insert(f.key[kKeyKind]);
  EXPECT_EQ(kinds, (std::set<std::string>{"latency", "bandwidth", "loaded_latency", "sweep",
                                          "bandwidth_sweep", "c2c", "scaling", "interleave_sweep",
                                          "protocol_analyzer", "matrix"}));
  EXPECT_EQ(keys(figures).size(), figures.size());
}

// Record fields that are not settings of the figure: the figures themselves,
// what the run found, and choices a run makes for itself that do not move
// the figure (which processor of a node, the per-worker region sized from
// free memory, the chunk of a chase whose hop is one 8-byte load).
const std::set<std::string> kNotSettings = {
    "/target/index", "/cpu", "/main_cpu", "/latency_cpu", "/chunk_bytes", "/region_bytes",
    "/load_region_bytes", "/samples", "/average_ns", "/median_ns", "/p99_ns", "/p999_ns",
    "/overhead_ns", "/histogram_ns", "/placement", "/firmware", "/samples_mbps", "/average_mbps",
    "/max_mbps", "/min_mbps", "/max_bandwidth_mbps", "/curve/0/median_ns",
    "/curve/0/p99_ns", "/curve/0/p999_ns", "/curve/0/overhead_ns", "/curve/0/latency_ns",
    "/curve/0/bandwidth_mbps", "/levels", "/levels_from", "/curve_steps", "/counter_step_ns",
    "/points/0/level",
    "/points/0/samples", "/points/0/average_ns", "/points/0/median_ns", "/points/0/p99_ns",
    "/points/0/p999_ns", "/points/0/delay", "/points/0/bandwidth_mbps", "/points/0/latency_ns",
    "/points/0/overhead_ns", "/rounds", "/every", "/one_per_core", "/processors", "/pairs/0/cpus",
    "/pairs/0/samples", "/pairs/0/median_ns", "/pairs/0/p99_ns", "/pairs/0/relation",
    "/rows/0/mbps", "/rows/0/bandwidth_mbps", "/rows/0/latency_ns", "/saturation_cores",
    "/best_row", "/kernel_weights", "/cycles", "/worker_mbps", "/sum_mbps", "/cells", "/unit",
    "/points/0/mbps", "/points/0/mbps_per_core", "/point_seconds", "/kind"};

bool is_setting(const std::string& path) {
  for (const std::string& skip : kNotSettings)
    if (path.compare(0, skip.size(), skip) == 0 &&
        (path.size() == skip.size() || path[skip.size()] == '/'))
      return path == "/placement/page_size";  // the placement's one setting
  return true;
}

// Calls `visit` with the path of every scalar (and scalar array) of
// `value`, looking into the first element of arrays of objects.
void leaves(const json& value, const std::string& path,
            const std::function<void(const std::string&)>& visit) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      leaves(it.value(), path + "/" + it.key(), visit);
  } else if (value.is_array() && !value.empty() && value[0].is_structured()) {
    leaves(value[0], path + "/0", visit);
  } else {
    visit(path);
  }
}

// Names a record holds as a choice of a few take another of the few.
const std::map<std::string, std::string> kOtherChoice = {
    {"burst", "delayed"}, {"delayed", "burst"},   {"random", "sequential"},
    {"sequential", "random"}, {"node", "system"}, {"system", "node"}};

void change(json& value) {
  if (value.is_boolean()) value = !value.get<bool>();
  else if (value.is_number()) value = value.get<double>() + 1;
  else if (value.is_string() && kOtherChoice.count(value.get<std::string>()))
    value = kOtherChoice.at(value.get<std::string>());
  else if (value.is_string()) value = value.get<std::string>() + "x";
  else if (value.is_array()) value = json::array({99});  // a processor of no node
}

// A record that gains a setting without naming it in its key pairs unlike
// figures across runs: change each setting alone and the keys must change.
TEST(FigureList, EverySettingARecordCarriesIsInItsKey) {
  const json document = fixture();
  std::vector<json> records(document["measurements"].begin(), document["measurements"].end());
  for (const json& m : document["matrices"]) records.push_back(m);
  for (const json& record : records) {
    auto figures = [&](const json& r) {
      return FiguresOf(r, document["topology"]);
    };
    const std::set<std::string> before = keys(figures(record));
    leaves(record, "", [&](const std::string& path) {
      if (!is_setting(path)) return;
      json changed = record;
      change(changed[json::json_pointer(path)]);
      EXPECT_NE(keys(figures(changed)), before) << record["kind"] << path;
    });
  }
}

// A disturbed record's figures read slow for a reason outside the memory:
// every figure of it says so, in the document too, and one whose record was
// not disturbed (or has no disturbance) says nothing.
TEST(FigureList, EveryFigureOfADisturbedRecordIsMarked) {
  const json document = fixture();
  const struct {
    const char* name;
    json disturbance;  // null: none recorded
    bool disturbed;
  } cases[] = {{"disturbed", {{"lost_pct", 31.5}, {"disturbed", true}}, true},
               {"quiet", {{"lost_pct", 0.5}, {"disturbed", false}}, false},
               {"not recorded", nullptr, false}};
  for (const auto& c : cases)
    for (json record : document["measurements"]) {
      // An interleave sweep and the protocol analyzer record no disturbance;
      // each row of a scaling run is a measurement of its own.
      if (record["kind"] == "interleave_sweep" || record["kind"] == "protocol_analyzer") continue;
      if (!c.disturbance.is_null() && record["kind"] == "scaling")
        for (json& row : record["rows"]) row["disturbance"] = c.disturbance;
      else if (!c.disturbance.is_null())
        record["disturbance"] = c.disturbance;
      const std::vector<Figure> figures = FiguresOf(record, document["topology"]);
      ASSERT_FALSE(figures.empty()) << record["kind"];
      for (const Figure& f : figures) {
        EXPECT_EQ(f.disturbed, c.disturbed) << c.name << " " << key_text(f);
        const json entry = ToJson(f);
        EXPECT_EQ(entry.contains("disturbed"), c.disturbed) << c.name << " " << key_text(f);
        EXPECT_EQ(FigureFromJson(entry).disturbed, c.disturbed) << c.name << " " << key_text(f);
      }
    }
}

json rounds_of_latency(std::vector<std::array<double, 2>> average_and_p99) {
  json document = {{"topology", json::object()}, {"measurements", json::array()}};
  int32_t round = 0;
  for (const auto& figures : average_and_p99)
    document["measurements"].push_back({{"kind", "latency"},
                                        {"target", {{"index", 0}, {"kind", "node"}, {"node", 1}}},
                                        {"cpu_node", 0},
                                        {"mode", "burst"},
                                        {"pattern", "random"},
                                        {"buffer_bytes", 1 << 30},
                                        {"stride_bytes", 256},
                                        {"average_ns", figures[0]},
                                        {"median_ns", 100},
                                        {"p99_ns", figures[1]},
                                        {"p999_ns", 400},
                                        {"round", ++round}});
  return document;
}

const Figure& summary(const std::vector<Figure>& figures, const std::string& name) {
  for (const Figure& f : figures)
    if (f.repeat && f.name == name) return f;
  throw std::runtime_error("no summary of " + name);
}

// Each figure's own median over the rounds, not the figures of the round
// nearest the median of another one.
TEST(FigureList, RoundSummariesTakeEachFiguresOwnMedian) {
  const std::vector<Figure> figures =
      figures_of(rounds_of_latency({{100, 300}, {110, 200}, {120, 250}}));
  ASSERT_EQ(figures.size(), 12u + 4u);
  EXPECT_EQ(figures[0].key[kKeyRound], "1");
  const Figure& p99 = summary(figures, "p99_ns");
  EXPECT_EQ(p99.key[kKeyRound], "");
  EXPECT_EQ(p99.value, 250);  // the round of the median average holds 200
  EXPECT_EQ(p99.repeat->rounds, 3);
  EXPECT_EQ(p99.repeat->interval(), IntervalKind::kMinMax);
  EXPECT_EQ(summary(figures, "average_ns").value, 110);
  EXPECT_EQ(SummaryFigures(figures).size(), 4u);
}

// A disturbed round reads slow because something else ran: the median is
// taken over the quiet rounds, and over all rounds only when none was quiet
// (then the summary itself is disturbed). The count says how many were so.
TEST(FigureList, DisturbedRoundsAreLeftOutWhileQuietOnesExist) {
  const struct {
    const char* name;
    std::vector<double> averages;
    std::vector<bool> disturbed;
    double median, low, high;
    int rounds, rounds_disturbed;
    bool summary_disturbed;
  } cases[] = {
      {"one of four", {100, 102, 101, 300}, {false, false, false, true}, 101, 100, 102, 3, 1,
       false},
      {"two of five, first among them", {400, 102, 101, 350, 100}, {true, false, false, true, false},
       101, 100, 102, 3, 2, false},
      {"all", {300, 320, 310}, {true, true, true}, 310, 300, 320, 3, 3, true},
      {"none", {100, 102, 101}, {false, false, false}, 101, 100, 102, 3, 0, false},
  };
  for (const auto& c : cases) {
    std::vector<std::array<double, 2>> rounds;
    for (double average : c.averages) rounds.push_back({average, 300});
    json document = rounds_of_latency(rounds);
    for (size_t r = 0; r < c.disturbed.size(); ++r)
      document["measurements"][r]["disturbance"] = {{"disturbed", bool(c.disturbed[r])}};
    const Figure f = summary(figures_of(document), "average_ns");
    EXPECT_EQ(f.value, c.median) << c.name;
    EXPECT_EQ(f.repeat->stats.min, c.low) << c.name;
    EXPECT_EQ(f.repeat->stats.max, c.high) << c.name;
    EXPECT_EQ(f.repeat->rounds, c.rounds) << c.name;
    EXPECT_EQ(f.repeat->rounds_disturbed, c.rounds_disturbed) << c.name;
    EXPECT_EQ(f.disturbed, c.summary_disturbed) << c.name;
    const json entry = ToJson(f);
    EXPECT_EQ(entry.value("rounds_disturbed", 0), c.rounds_disturbed) << c.name;
    EXPECT_EQ(entry.value("disturbed", false), c.summary_disturbed) << c.name;
    EXPECT_EQ(ToJson(FigureFromJson(entry)), entry) << c.name;
  }
}

TEST(FigureList, TheIntervalSaysHowItWasMade) {
  // (rounds, interval, low, high): below six rounds no order statistic reaches 95 %.
  const struct {
    int rounds;
    const char* interval;
    double low, high;
  } cases[] = {{2, "min-max", 100, 101}, {5, "min-max", 100, 104}, {6, "95%", 100, 105},
               {10, "95%", 101, 108}};
  for (const auto& c : cases) {
    std::vector<std::array<double, 2>> rounds;
    for (int r = 0; r < c.rounds; ++r) rounds.push_back({100.0 + r, 300});
    const json entry = ToJson(summary(figures_of(rounds_of_latency(rounds)), "average_ns"));
    EXPECT_EQ(entry["repeat"]["interval"], c.interval) << c.rounds;
    EXPECT_EQ(entry["repeat"]["low"], c.low) << c.rounds;
    EXPECT_EQ(entry["repeat"]["high"], c.high) << c.rounds;
    EXPECT_EQ(ToJson(FigureFromJson(entry)), entry) << c.rounds;
  }
}

// A pair near in one round's measured groups and far in another's was moved
// by the host: its summary says so, in the document too; a pair that kept its
// side, or rounds without a gap, do not.
TEST(FigureList, APairThatChangedGroupBetweenRoundsIsMarkedMoved) {
  json document = {{"measurements", json::array()}, {"topology", json::object()}};
  // (near of 0+1, near of 0+2) per round; null: no gap that round.
  const std::vector<std::array<json, 2>> sides = {{true, false}, {true, true}, {nullptr, false}};
  for (size_t r = 0; r < sides.size(); ++r) {
    json record = {{"kind", "c2c"}, {"round", r + 1}, {"pairs", json::array()}};
    for (int b : {1, 2}) {
      json pair = {{"cpus", {0, b}}, {"median_ns", 50 + 100 * r}};
      if (!sides[r][b - 1].is_null()) pair["near"] = sides[r][b - 1];
      record["pairs"].push_back(pair);
    }
    document["measurements"].push_back(record);
  }
  std::map<std::string, bool> moved;
  for (const Figure& f : SummaryFigures(figures_of(document))) {
    moved[f.key[kKeyCpus]] = f.moved;
    EXPECT_EQ(ToJson(f).value("moved", false), f.moved);
    EXPECT_EQ(FigureFromJson(ToJson(f)).moved, f.moved);
  }
  EXPECT_EQ(moved, (std::map<std::string, bool>{{"0+1", false}, {"0+2", true}}));
}

// A measurement that finished in fewer rounds than another (an interrupted
// run) is summarised over the rounds it has.
TEST(FigureList, ASummaryCountsTheRoundsThatMeasuredIt) {
  json document = rounds_of_latency({{100, 300}, {110, 200}, {120, 250}});
  json other = document["measurements"][0];
  other["target"]["node"] = 2;
  for (int round : {1, 2}) {
    other["round"] = round;
    document["measurements"].push_back(other);
  }
  const std::vector<Figure> figures = SummaryFigures(figures_of(document));
  ASSERT_EQ(figures.size(), 8u);
  EXPECT_EQ(figures[0].repeat->rounds, 3);
  EXPECT_EQ(figures[4].key[kKeyTarget], "2");
  EXPECT_EQ(figures[4].repeat->rounds, 2);
}

// A disturbed record's share lost is a figure of its own, keyed by the
// record's settings without the columns of its points; every figure of it says it was disturbed, and
// the mark survives the document's figure list.
TEST(FigureList, ADisturbedRecordMarksEveryFigureAndAddsItsLoss) {
  const json document = fixture();
  const json disturbance = {{"lost_pct", 31.5}, {"disturbed", true}};
  const struct {
    const char* kind;
    size_t figures;  // without lost_pct
    int column_left;  // a column the record's figures do not share
  } cases[] = {{"latency", 4, -1}, {"sweep", 0, kKeySize}, {"c2c", 0, kKeyCpus}};
  for (const auto& c : cases) {
    json record;
    for (const json& r : document["measurements"])
      if (r["kind"] == c.kind && !r.contains("round")) record = r;
    ASSERT_FALSE(record.is_null()) << c.kind;
    const size_t plain = FiguresOf(record, document["topology"]).size();
    record["disturbance"] = disturbance;
    const std::vector<Figure> figures = FiguresOf(record, document["topology"]);
    ASSERT_EQ(figures.size(), plain + 1) << c.kind;
    if (c.figures > 0) {
      EXPECT_EQ(plain, c.figures) << c.kind;
    }
    const Figure& lost = figures.back();
    EXPECT_EQ(lost.name, "lost_pct") << c.kind;
    EXPECT_EQ(lost.value, 31.5) << c.kind;
    EXPECT_EQ(lost.unit, "%") << c.kind;
    EXPECT_TRUE(lost.lower_is_better) << c.kind;
    EXPECT_FALSE(lost.headline) << c.kind;
    EXPECT_EQ(lost.key[kKeyKind], c.kind) << c.kind;
    FigureKey expected = figures.front().key;
    if (c.column_left >= 0) expected[c.column_left].clear();
    EXPECT_EQ(lost.key, expected) << c.kind;
    for (const Figure& f : figures) {
      EXPECT_TRUE(f.disturbed) << c.kind << " " << f.name;
      EXPECT_EQ(ToJson(f)["disturbed"], true);
      EXPECT_TRUE(FigureFromJson(ToJson(f)).disturbed);
    }
    record["disturbance"]["disturbed"] = false;
    for (const Figure& f : FiguresOf(record, document["topology"])) {
      EXPECT_FALSE(f.disturbed) << c.kind;
      EXPECT_FALSE(ToJson(f).contains("disturbed")) << "absent means undisturbed";
    }
    // Where the host took a share of a processor, that share follows, keyed alike.
    record["disturbance"]["steal_cpu"] = 4;
    record["disturbance"]["steal_pct"] = 3.1;
    const std::vector<Figure> stolen = FiguresOf(record, document["topology"]);
    ASSERT_EQ(stolen.size(), plain + 2) << c.kind;
    EXPECT_EQ(stolen.back().name, "steal_pct") << c.kind;
    EXPECT_EQ(stolen.back().value, 3.1) << c.kind;
    EXPECT_EQ(stolen.back().unit, "%") << c.kind;
    EXPECT_EQ(stolen.back().key, expected) << c.kind;
    record["disturbance"]["steal_cpu"] = -1;
    EXPECT_EQ(FiguresOf(record, document["topology"]).size(), plain + 1) << c.kind;
  }
}

}  // namespace
}  // namespace mivo
