/*
 * Checks the JSON result document, from single records up to the file on disk. Record tests
 * convert one hand-filled record and compare the keys, above all which are null and which are left
 * out. Writer tests put records into a RunStore that the reporter reads each time it builds the
 * document, so records added after the reporter was made still appear. They also check that a
 * complete document is final and that concurrent readers find whole documents. The last tests
 * cover the command-line option that supplies the path.
 */
#include "JsonReporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "RecordJson.h"
#include "Configurator.h"
#include "common.h"
#include "test_support.h"

namespace mivo {
namespace {

using nlohmann::json;

// A private directory, removed with everything in it.
struct TempDir {
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/mivo_jsonXXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// Parsing throws on text that is not whole JSON, so a missing or cut-off file fails the calling
// test here.
json ReadJson(const std::string& path) { return json::parse(mivo_test::SlurpFile(path)); }

LatencyRecord BurstRecord() {
  LatencyRecord record;
  record.target.index = 1;
  record.target.node = 3;
  record.cpu_id = 5;
  record.cpu_node = 0;
  record.pattern = SEQUENTIAL;
  record.samples = 30;
  record.average_ns = 101.25;
  record.median_ns = 99;
  record.p99_ns = 140;
  record.p999_ns = 180;
  // Pairs of a latency in nanoseconds and its count, with empty buckets left out. The counts 2, 20
  // and 8 add up to the 30 samples.
  record.histogram_ns = {{0, 2}, {99, 20}, {500000, 8}};
  return record;
}

TEST(JsonReporterRecords, LatencyCarriesFiguresTargetAndSparseHistogram) {
  const json out = ToJson(BurstRecord());
  EXPECT_EQ(out["kind"], "latency");
  EXPECT_EQ(out["mode"], "burst");
  EXPECT_EQ(out["pattern"], "sequential");
  EXPECT_EQ(out["target"], json({{"index", 1}, {"kind", "node"}, {"node", 3}}));
  EXPECT_DOUBLE_EQ(out["average_ns"].get<double>(), 101.25);
  EXPECT_EQ(out["p999_ns"], 180);
  EXPECT_EQ(out["histogram_ns"], json::parse("[[0,2],[99,20],[500000,8]]"));
  EXPECT_FALSE(out.contains("delay_ns")) << "a burst chase has no delay";
}

TEST(JsonReporterRecords, ProtocolAnalyzerCarriesEachWorkersRateAndTheSum) {
  ProtocolAnalyzerRecord record;
  record.mix.read = 2;
  record.mix.write = 1;
  record.mix.non_temporal = true;
  // The cycle count is part of the mix in the record, but the document puts it at the top level as
  // "cycles", so the mix object below has only three keys.
  record.mix.n_cycle = 5;
  record.region_bytes = 1048576;
  record.worker_cpus = {3, 12};
  record.worker_mbps = {1234.5, 765.25};
  // The record carries the sum as a figure of its own beside the rates; 1234.5 + 765.25 is
  // 1999.75.
  record.sum_mbps = 1999.75;
  const json out = ToJson(record);
  EXPECT_EQ(out["kind"], "protocol_analyzer");
  EXPECT_EQ(out["mix"], json({{"read", 2}, {"write", 1}, {"non_temporal", true}}));
  EXPECT_EQ(out["cycles"], 5);
  EXPECT_EQ(out["worker_cpus"], json::parse("[3,12]"));
  EXPECT_EQ(out["worker_mbps"], json::parse("[1234.5,765.25]"));
  EXPECT_DOUBLE_EQ(out["sum_mbps"].get<double>(), 1999.75);
}

// The counts of left-out windows appear where a window was left out, in
// every record that samples windows; a quiet record reads as before.
TEST(JsonReporterRecords, WindowCountsOnlyWhereAWindowWasLeftOut) {
  BandwidthRecord bandwidth;
  LoadedLatencyRecord loaded;
  ScalingRecord scaling;
  // After the rate come the windows dropped and repeated. The counts belong to a row, so the first
  // row stays without the keys while the second shows 3 and 3.
  scaling.rows = {{1, {1}, 900.0, 0, 0}, {2, {1, 2}, 1800.0, 3, 3}};
  EXPECT_FALSE(ToJson(bandwidth).contains("windows_dropped"));
  EXPECT_FALSE(ToJson(loaded).contains("windows_repeated"));
  bandwidth.windows_dropped = bandwidth.windows_repeated = 2;
  loaded.windows_dropped = loaded.windows_repeated = 1;
  const json b = ToJson(bandwidth);
  const json l = ToJson(loaded);
  const json rows = ToJson(scaling)["rows"];
  EXPECT_EQ(b["windows_dropped"], 2);
  EXPECT_EQ(b["windows_repeated"], 2);
  EXPECT_EQ(l["windows_dropped"], 1);
  EXPECT_EQ(l["windows_repeated"], 1);
  EXPECT_EQ(rows[0], json::parse(R"({"cores":1,"cpus":[1],"mbps":900.0})"));
  EXPECT_EQ(rows[1], json::parse(
      R"({"cores":2,"cpus":[1,2],"mbps":1800.0,"windows_dropped":3,"windows_repeated":3})"));
}

TEST(JsonReporterRecords, C2cCarriesEveryProcessorsPlaceAndEveryPair) {
  C2cRecord record;
  record.rounds = 20000;
  record.one_per_core = true;
  CpuPlace place;
  place.cpu = 4;
  place.node = 1;
  place.package = 1;
  place.llc = 4;
  place.core = 0;
  place.siblings = {4, 12};
  record.processors = {place};
  C2cPair pair;
  pair.first_cpu = 4;
  pair.second_cpu = 12;
  pair.samples = 20000;
  pair.median_ns = 18.5;
  pair.p99_ns = 30.25;
  pair.relation = PairRelation::kSibling;
  record.pairs = {pair};
  // The die was never set and appears as -1, not null. The pair has no "near" key and the record
  // no "mode" key as long as those flags are false; both appear further down once they are set.
  EXPECT_EQ(ToJson(record),
            json::parse(R"({"kind":"c2c","rounds":20000,"every":1,"one_per_core":true,
              "processors":[{"cpu":4,"node":1,"package":1,"die":-1,"llc":4,"core":0,
                             "siblings":[4,12]}],
              "pairs":[{"cpus":[4,12],"samples":20000,"median_ns":18.5,"p99_ns":30.25,
                        "relation":"sibling"}],
              "measured_groups":{"found":false,"gap_ns":null,"groups":[],"alone":[],
                                 "differs_from_sysfs":false}})"));
  // In order: groups found, the two ends of the gap, the groups, the processors left alone, and
  // whether the result differs from sysfs. Only when groups were found does the gap become a pair
  // of numbers instead of null.
  record.measured = {true, 18.5, 90, {{4, 12}}, {}, true};
  record.pairs[0].near = true;
  const json found = ToJson(record);
  EXPECT_EQ(found["measured_groups"],
            json::parse(R"({"found":true,"gap_ns":[18.5,90],"groups":[[4,12]],"alone":[],
                            "differs_from_sysfs":true})"));
  EXPECT_EQ(found["pairs"][0]["near"], true);
  record.message = true;
  EXPECT_EQ(ToJson(record)["mode"], "message");
}

struct TargetCase {
  MemoryTarget target;
  std::string expected;
};

TEST(JsonReporterRecords, TargetOfEveryKind) {
  // The kind does not follow from the memory type alone. SYSMEM becomes "system" when the third
  // field is true, "node" when a node is given, and "interleave" when the target has weights.
  const TargetCase cases[] = {
      {{0, SYSMEM, true, -1, "", 0}, R"({"index":0,"kind":"system"})"},
      {{2, SYSMEM, false, 4, "", 0}, R"({"index":2,"kind":"node","node":4})"},
      {{0, DEVDAX, false, -1, "/dev/dax0.0", 0},
       R"({"index":0,"kind":"devdax","path":"/dev/dax0.0"})"},
      {{0, PMEM, false, -1, "/mnt/p", 0}, R"({"index":0,"kind":"pmem","path":"/mnt/p"})"},
      {{1, DEVMEM, false, -1, "", 4096}, R"({"base_addr":4096,"index":1,"kind":"devmem"})"},
      {{0, SYSMEM, false, -1, "", 0, -1, {{0, 3}, {2, 1}}},
       R"({"index":0,"kind":"interleave","weights":[{"node":0,"weight":3},{"node":2,"weight":1}]})"},
  };
  // The comparison is of text, and the library's default object type sorts its keys; that is why
  // "base_addr" stands before "index" in the devmem case.
  for (const TargetCase& c : cases) EXPECT_EQ(ToJson(c.target).dump(), c.expected);
}

struct PathCase {
  std::string name;  // under the scratch directory; "" for the empty path
  std::string problem;
};

// Every record kind that measures carries its disturbance under one name,
// with every figure as the record holds it; a record without one has none.
TEST(JsonReporterRecords, DisturbanceGoesWithEveryMeasuringRecord) {
  DisturbanceRecord d;
  d.wall_ns = 3000000000;
  d.run_ns = 2000000000;
  d.wait_ns = 990000000;
  d.off_cpu_pct = 100.0 / 3;
  d.involuntary_switches = 300;
  // An unknown count is passed on as -1, unlike the figures of the host section, which turn into
  // null.
  d.migrations = -1;
  d.counter_gaps = 7;
  d.gap_pct = 1.5;
  d.others_runnable = 2;
  d.steal_cpu = 1;
  d.steal_ns = 30000000;
  d.steal_pct = 1.0;
  d.lost_pct = 100.0 / 3;
  d.disturbed = true;
  d.cpus = {1};
  // The last number of each cause stays inside the program: the expected causes end with the
  // "mivo" flag.
  d.causes = {{1, 4711, "sh", false, 3}, {1, 99, "mivo", true, 1}};
  // "bound_pct" is in the document although the test never sets it; readers get the limit beside
  // the figures it is compared with.
  const json expected = json::parse(R"({"wall_ns": 3000000000, "run_ns": 2000000000,
      "wait_ns": 990000000, "off_cpu_pct": 33.333333333333336, "involuntary_switches": 300,
      "migrations": -1, "counter_gaps": 7, "gap_pct": 1.5, "others_runnable": 2,
      "steal_cpu": 1, "steal_ns": 30000000, "steal_pct": 1.0, "lost_pct": 33.333333333333336, "bound_pct": 2.0, "disturbed": true, "cpus": [1],
      "causes": [{"cpu": 1, "pid": 4711, "comm": "sh", "mivo": false},
                 {"cpu": 1, "pid": 99, "comm": "mivo", "mivo": true}]})");
  LatencyRecord latency = BurstRecord();
  EXPECT_FALSE(ToJson(latency).contains("disturbance"));
  latency.disturbance = d;
  BandwidthRecord bandwidth;
  bandwidth.disturbance = d;
  LoadedLatencyRecord loaded;
  loaded.disturbance = d;
  SweepRecord sweep;
  sweep.disturbance = d;
  C2cRecord c2c;
  c2c.disturbance = d;
  ScalingRecord scaling;
  // In a scaling record the disturbance belongs to a row, not to the whole record, so only the
  // first row may carry one.
  scaling.rows = {{1, {1}, 11000, 0, 0, d}, {2, {1, 2}, 20000}};
  const json scaling_json = ToJson(scaling);
  const json records[] = {ToJson(latency), ToJson(bandwidth),
                          ToJson(loaded),  ToJson(sweep),
                          ToJson(c2c),     scaling_json["rows"][0]};
  for (const json& record : records) EXPECT_EQ(record["disturbance"], expected) << record.dump();
  EXPECT_FALSE(scaling_json["rows"][1].contains("disturbance"));
}

// The host and topology sections as the document has always named them:
// what a reader cannot know is null, what the machine lacks is left out.
TEST(JsonReporterHost, FactsAsTheDocumentNamesThem) {
  HostFacts facts;
  facts.hostname = "h";
  facts.kernel_release = "6.1";
  facts.vendor = "intel";
  facts.model = 143;
  facts.stepping = 8;
  // The fields are id, online, processors, memory bytes, nearest processor node and memory-only. A
  // size of -1 becomes null, while a nearest node of -1 is written as it is.
  facts.nodes = {{0, true, {0, 1}, 1 << 30, 0, false}, {1, false, {}, -1, -1, false}};
  // The proximity domain comes first and the node second; they differ here so that a swap of the
  // two would show.
  facts.ranges = {{2, 1, 4096, 8192}};
  // Model name and allowed processors are empty and leave no key, but the unknown clock rate keeps
  // its key with null.
  EXPECT_EQ(JsonReporter::HostJson(facts).dump(),
            R"({"cpu":{"model":143,"stepping":8,"vendor":"intel"},"hostname":"h",)"
            R"("kernel_release":"6.1","tsc_hz":null})");
  EXPECT_EQ(JsonReporter::TopologyJson(facts).dump(),
            R"({"nodes":[{"cpus":[0,1],"id":0,"memory_bytes":1073741824,"memory_only":false,)"
            R"("nearest_cpu_node":0,"online":true},{"cpus":[],"id":1,"memory_bytes":null,)"
            R"("memory_only":false,"nearest_cpu_node":-1,"online":false}],)"
            R"("srat_ranges":[{"base_addr":4096,"length":8192,"node":1,"proximity_domain":2}]})");
  facts.model_name = "Processor X";
  facts.tsc_hz = 2e9;
  facts.allowed_cpus = "0-1";
  FirmwareFigures stated;
  stated.mem_node = 1;
  facts.firmware = {stated};
  const json host = JsonReporter::HostJson(facts);
  EXPECT_EQ(host["cpu"]["model_name"], "Processor X");
  EXPECT_EQ(host["tsc_hz"], 2e9);
  EXPECT_EQ(host["allowed_cpus"], "0-1");
  EXPECT_EQ(JsonReporter::TopologyJson(facts)["firmware"], json::array({ToJson(stated)}));
}

TEST(JsonReporterPaths, RefusesWhatCannotBeWrittenAndLeavesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.path + "/sub");
  std::ofstream(dir.path + "/plain").put('x');
  // An empty problem means the path can be written. For the others the message names the part of
  // the path that is at fault, such as the parent that is missing or is a plain file.
  const PathCase cases[] = {
      {"/r.json", ""},
      {"/plain", ""},  // an existing file is replaced
      {"/sub", "it is a directory"},
      {"/missing/r.json", "directory " + dir.path + "/missing does not exist"},
      {"/plain/r.json", dir.path + "/plain is not a directory"},
  };
  for (const PathCase& c : cases)
    EXPECT_EQ(JsonReporter::PathProblem(dir.path + c.name), c.problem) << c.name;
  EXPECT_EQ(JsonReporter::PathProblem(""), "no file name given");
  std::vector<std::string> files = mivo_test::ListFiles(dir.path);
  // A directory listing has no guaranteed order, so it is sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"plain", "sub"})) << "the probe file is removed";
}

TEST(JsonReporterWrite, IncompleteThenCompleteAndNothingAfter) {
  TempDir dir;
  const std::string path = dir.path + "/result.json";
  RunStore store;
  // The store is still empty here; the reporter looks into it at each write.
  JsonReporter reporter(path, {"mivo", "-Y"}, "2024-03-07T09:05:30Z", store);
  store.Done(BurstRecord());
  // The umask belongs to the whole process, so it is changed only around this write and put back
  // at once. With 027 a file asked for with mode 0666 ends up as 0640, the value checked below.
  const mode_t umask_before = umask(027);
  ASSERT_TRUE(reporter.Write(false));
  umask(umask_before);
  json doc = ReadJson(path);
  EXPECT_EQ(doc["complete"], false);
  EXPECT_EQ(doc["measurements"].size(), 1u);
  EXPECT_EQ(doc["host"]["prefetchers_switchable"], true) << "a sequential chain ran";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the umask applies, and nothing widens it";

  store.Done(BurstRecord());
  ASSERT_TRUE(reporter.Write(true));
  // A signal at the very end must not turn the finished document into an interrupted one.
  ASSERT_TRUE(reporter.Write(false));
  // The last call reported success yet changed nothing: the document still says complete and holds
  // both records.
  doc = ReadJson(path);
  EXPECT_EQ(doc["complete"], true);
  EXPECT_EQ(doc["measurements"].size(), 2u);
  EXPECT_EQ(doc["command_line"], json({"mivo", "-Y"}));
  // Whatever helper file a write uses must be gone afterwards, leaving the result alone in the
  // directory.
  EXPECT_EQ(mivo_test::ListFiles(dir.path), std::vector<std::string>{"result.json"});
}

// --repeat stopped in its fourth round before it finished a record: the
// document keeps the three finished rounds, each record under its round, the
// figures of each with their summaries over the rounds that measured them,
// and the round it stopped in, which no record names.
TEST(JsonReporterWrite, AnInterruptedRepeatKeepsEveryFinishedRound) {
  TempDir dir;
  const std::string path = dir.path + "/result.json";
  RunStore store;
  JsonReporter reporter(path, {"mivo", "-Y", "--repeat", "6"}, "2024-03-07T09:05:30Z", store);
  LatencyRecord record = BurstRecord();
  for (int32_t round = 1; round <= 3; ++round) {
    // The round has to be set before the record is handed over, because the store files each
    // record under its current round. The averages become 110, 120 and 130.
    store.SetRound(round);
    record.average_ns = 100 + 10 * round;
    store.Done(record);
  }
  // The fourth round begins but yields no record, so only the store's round number can tell where
  // the run stopped.
  store.SetRound(4);
  // A complete document never names a stopping round, even with the store in this same state.
  EXPECT_FALSE(reporter.Document(true).contains("stopped_in_round"));
  ASSERT_TRUE(reporter.Write(false));
  const json doc = ReadJson(path);
  EXPECT_EQ(doc["complete"], false);
  EXPECT_EQ(doc["stopped_in_round"], 4);
  ASSERT_EQ(doc["measurements"].size(), 3u);
  EXPECT_EQ(doc["measurements"][2]["round"], 3);
  EXPECT_EQ(doc["measurements"][2]["average_ns"], 130.0);
  // Three rounds of four figures fill places 0 to 11, so place 12 is the first summary. Its value
  // is 120, the middle of 110, 120 and 130, and its round key is empty because it speaks for all
  // of them.
  const json& summary = doc["figures"][12];  // four figures a round, then the summaries
  EXPECT_EQ(summary["key"]["round"], "");
  EXPECT_EQ(summary["figure"], "average_ns");
  EXPECT_EQ(summary["value"], 120.0);
  EXPECT_EQ(summary["repeat"]["rounds"], 3);
  EXPECT_EQ(summary["repeat"]["interval"], "min-max");
}

// Two runs given the same --json path, or a reader polling it: whoever opens
// the file while a document is written must find a whole earlier or later one.
TEST(JsonReporterWrite, AReaderNeverSeesAPartialDocument) {
  TempDir dir;
  const std::string path = dir.path + "/result.json";
  // A document of about a megabyte takes many writes to land.
  RunStore store;
  for (int i = 0; i < 400; ++i) store.Done(BurstRecord());
  std::vector<std::unique_ptr<JsonReporter>> writers;
  for (int w = 0; w < 2; ++w)
    writers.push_back(std::make_unique<JsonReporter>(path, std::vector<std::string>{"mivo"},
                                                     "2024-03-07T09:05:30Z", store));
  // One write before the reader starts makes sure the file exists, so an early read cannot count
  // as partial just because nothing was there yet.
  ASSERT_TRUE(writers[0]->Write(false));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, partial{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = mivo_test::SlurpFile(path);
      // accept reports bad JSON by its result instead of throwing, which keeps the reader thread
      // running. Empty text is not valid JSON either, so a file seen just after truncation would
      // also count.
      if (!json::accept(text)) partial.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  std::vector<std::thread> runs;
  for (auto& writer : writers)
    runs.emplace_back([&writer] {
      // Both writers replace the same path ten times each at the same moment, so they must not
      // share a half-written helper file.
      for (int round = 0; round < 10; ++round) EXPECT_TRUE(writer->Write(false));
    });
  for (std::thread& run : runs) run.join();
  // The reader is told to stop only after both writers are joined, so it polls through the whole
  // time in which files are being replaced.
  done.store(true);
  reader.join();
  // Without at least one read, a count of zero partial documents would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(mivo_test::ListFiles(dir.path), std::vector<std::string>{"result.json"});
}

TEST(JsonReporterWrite, CollectsWarningsThroughTheHook) {
  TempDir dir;
  RunStore store;
  JsonReporter reporter(dir.path + "/r.json", {"mivo"}, "2024-03-07T09:05:30Z", store);
  // The sink is a global pointer to a local store, so it has to be cleared again before this test
  // returns.
  set_warning_sink(&store);
  ::testing::internal::CaptureStderr();
  warn(std::cerr, "First line\n                second line\n");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  set_warning_sink(nullptr);
  EXPECT_EQ(printed, std::string(MIVO_WARNING) + "First line\n                second line\n");
  // The store gets the text without the printed prefix and without the final line break, but the
  // inner line break and its indentation stay.
  EXPECT_EQ(reporter.Document(true)["warnings"], json({"First line\n                second line"}));
}

}  // namespace
}  // namespace mivo

namespace mivo {
namespace {

// The arguments are taken by value because the option parser wants writable strings. The program
// name is inserted before any pointer is taken, since an insertion may move the strings. The
// closing null pointer follows the convention for argv and is not part of the count.
void ParseArgs(Configurator& config, std::vector<std::string> args) {
  args.insert(args.begin(), "mivo");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  config.ParseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(JsonOption, KeepsAWritablePathAndLeavesTheClassicTableAlone) {
  TempDir dir;
  Configurator config;
  ParseArgs(config, {"-Y", "--json", dir.path + "/r.json", "--no-progress"});
  EXPECT_EQ(config.json_path, dir.path + "/r.json");
  EXPECT_TRUE(config.no_progress);
  // Checking the path while parsing must not leave a file behind; the document appears only when a
  // reporter writes it.
  EXPECT_TRUE(mivo_test::ListFiles(dir.path).empty());
}

TEST(JsonOptionDeath, RefusesAnUnwritablePathWhileParsing) {
  Configurator config;
  // The parser ends the process on a bad path, so the call runs in a child process, where the exit
  // status and the message on standard error are checked. The refusal comes during parsing, before
  // any measuring time is spent.
  EXPECT_EXIT(ParseArgs(config, {"-Y", "--json", "/nonexistent-dir/r.json"}),
              ::testing::ExitedWithCode(1),
              "Cannot write the JSON result to '/nonexistent-dir/r.json': directory "
              "/nonexistent-dir does not exist");
}

}  // namespace
}  // namespace mivo
