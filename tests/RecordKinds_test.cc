// Every record kind, walked from the Record variant itself: a kind added to it
// does not compile here until it has a sample, and fails until its records
// reach every reporter, the figure list and the document's schema.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "DisturbanceReporter.h"
#include "FigureList.h"
#include "JsonReporter.h"
#include "Progress.h"
#include "RecordJson.h"
#include "TextReporter.h"
#include "test_support.h"

namespace mivo {
namespace {

using nlohmann::json;

MemoryTarget NodeTwo() {
  MemoryTarget target;
  target.node = 2;
  return target;
}

// One record of each kind with a figure in it.
LatencyRecord Sample(std::in_place_type_t<LatencyRecord>) {
  LatencyRecord r;
  r.target = NodeTwo();
  r.average_ns = 90;
  return r;
}
BandwidthRecord Sample(std::in_place_type_t<BandwidthRecord>) {
  BandwidthRecord r;
  r.target = NodeTwo();
  r.worker_cpus = {1};
  r.average_mbps = 9000;
  return r;
}
LoadedLatencyRecord Sample(std::in_place_type_t<LoadedLatencyRecord>) {
  LoadedLatencyRecord r;
  r.target = NodeTwo();
  r.pattern = RANDOM;
  // The curve and the points get the same single entry, whose first value is the delay.
  r.curve = r.points = {{400, 8000, 120, 110, 200, 300, 5}};
  return r;
}
MatrixRecord Sample(std::in_place_type_t<MatrixRecord>) {
  MatrixRecord r;
  // On a matrix this tells what was measured, not which record it is, so the tests below use
  // "matrix" as the name of this kind.
  r.kind = "latency";
  r.figure = "burst random average latency";
  r.unit = "ns";
  // The shapes have to agree: one processor node by one memory node, hence one row of one value in
  // both cells and firmware.
  r.cpu_nodes = r.mem_nodes = {0};
  r.cells = {{95}};
  r.firmware = {{-1}};
  return r;
}
SweepRecord Sample(std::in_place_type_t<SweepRecord>) {
  SweepRecord r;
  r.target = NodeTwo();
  r.page_size = "default";
  r.points = {{4096, 100, 1.5, 1, 2, 3, "L1"}};
  return r;
}
C2cRecord Sample(std::in_place_type_t<C2cRecord>) {
  C2cRecord r;
  C2cPair pair;
  pair.first_cpu = 1;
  pair.second_cpu = 0;
  pair.median_ns = 40;
  r.pairs = {pair};
  return r;
}
ScalingRecord Sample(std::in_place_type_t<ScalingRecord>) {
  ScalingRecord r;
  r.target = NodeTwo();
  r.rows = {{1, {1}, 9000, 0, 0}};
  r.saturation_cores = 1;
  return r;
}
InterleaveSweepRecord Sample(std::in_place_type_t<InterleaveSweepRecord>) {
  InterleaveSweepRecord r;
  r.node_a = 0;
  r.node_b = 2;
  r.rows = {{100, 0, 9000, 90}};
  r.best_row = 0;
  return r;
}
ProtocolAnalyzerRecord Sample(std::in_place_type_t<ProtocolAnalyzerRecord>) {
  ProtocolAnalyzerRecord r;
  r.target = NodeTwo();
  r.worker_cpus = {1};
  // One rate per entry of worker_cpus; the sum below has to match them, here 9000 for the single
  // worker.
  r.worker_mbps = {9000};
  r.sum_mbps = 9000;
  return r;
}
BandwidthSweepRecord Sample(std::in_place_type_t<BandwidthSweepRecord>) {
  BandwidthSweepRecord r;
  r.target = NodeTwo();
  r.cores = 1;
  r.worker_cpus = {1};
  // With one core the total and the rate per core are the same, 90000.
  r.points = {{16384, 90000, 90000, "L1"}};
  return r;
}

// Each index of the variant gives a type, and the tag of that type selects the Sample overload,
// since overloads cannot differ by return type alone. A new Sample has to be declared above this
// template: lookup through the argument's type does not search an unnamed namespace, so an
// overload further down would not be found.
template <size_t... Kind>
std::vector<Record> EveryKind(std::index_sequence<Kind...>) {
  return {Record(Sample(std::in_place_type<std::variant_alternative_t<Kind, Record>>))...};
}
std::vector<Record> EveryKind() {
  return EveryKind(std::make_index_sequence<std::variant_size_v<Record>>());
}

// Counts the finished records it receives.
struct Counting : Reporter {
  void Done(const Record&) override { ++done; }
  int done = 0;
};

TEST(RecordKinds, EachReachesEveryReporterOfTheList) {
  // All reporters are built anew for each record, so every count and document below covers one
  // record alone.
  for (const Record& record : EveryKind()) {
    std::string terminal;
    Progress progress(true, [&terminal](const std::string& bytes) { terminal += bytes; });
    ProgressReporter line(progress);
    TextReporter text(0, "");
    std::ostringstream warnings;
    DisturbanceReporter disturbance(warnings);
    RunStore store;
    // The writer is not in the list. The store receives the record and the writer builds its
    // document from the store, so Document() has to be called after Done().
    const JsonReporter writer("", {"mivo"}, "2027-01-04T00:00:00Z", store);
    Counting last;
    // The counter stands last, so its count of 1 shows that the list went on past all the
    // reporters before it.
    ReporterList list({&line, &text, &store, &disturbance, &last});
    // Called on the progress line alone, so that there is a drawn line for Done() to erase. It
    // comes before the capture starts, which leaves only the output of Done() in the captured
    // text.
    line.MeasurementBegins("step", 1, 1);
    ::testing::internal::CaptureStdout();
    list.Done(record);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const json document = writer.Document(true);
    const std::string kind = RecordJson(record)["kind"];
    EXPECT_FALSE(printed.empty()) << kind << ": the console shows nothing of it";
    // Needs at least four bytes on the terminal: on a shorter string the subtraction wraps round
    // and substr throws.
    EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K") << kind;
    // A record goes either to the measurements or, for a matrix, to the matrices; a sum of 1 means
    // it was neither lost nor stored twice. The matrices may be absent and then count as empty,
    // but the measurements are read with [] from a const document and have to be there even for a
    // matrix.
    EXPECT_EQ(document["measurements"].size() + document.value("matrices", json::array()).size(),
              1u)
        << kind;
    EXPECT_EQ(last.done, 1) << kind;
  }
}

TEST(RecordKinds, EachYieldsFiguresOfItsOwnKind) {
  for (const Record& record : EveryKind()) {
    const std::string kind = RecordJson(record)["kind"];
    // Puts processor 1, the worker in the samples that list one, on node 0.
    const std::vector<Figure> figures = RecordFigures(record, {{1, 0}});
    ASSERT_FALSE(figures.empty()) << kind;
    for (const Figure& f : figures) {
      EXPECT_EQ(f.key[kKeyKind], std::holds_alternative<MatrixRecord>(record) ? "matrix" : kind);
      EXPECT_TRUE(f.unit == "ns" || f.unit == "MB/s") << kind << " " << f.name;
      // The unit settles the direction: a time in ns is better when lower, a rate in MB/s when
      // higher.
      EXPECT_EQ(f.lower_is_better, f.unit == "ns") << kind << " " << f.name;
    }
  }
}

// The schema names the kind among the measurements (or as the matrix), and
// its form holds every field the schema requires and none it does not know.
TEST(RecordKinds, EachHasItsFormInTheSchema) {
  const json schema = json::parse(mivo_test::SlurpFile(MIVO_SCHEMA));
  std::set<std::string> listed;
  // Collects the references as whole strings, such as "#/$defs/bandwidth_sweep", and they are
  // looked up below in that same form.
  for (const json& ref : schema["properties"]["measurements"]["items"]["oneOf"])
    listed.insert(ref["$ref"].get<std::string>());
  for (const Record& record : EveryKind()) {
    const json form = RecordJson(record);
    const bool matrix = std::holds_alternative<MatrixRecord>(record);
    const std::string name = matrix ? "matrix" : form["kind"].get<std::string>();
    // A matrix is not listed among the measurements, so only its definition is checked.
    if (!matrix) {
      EXPECT_TRUE(listed.count("#/$defs/" + name)) << name << " is not a measurement";
    }
    // Has to be an ASSERT: the schema is const, and [] with a missing key on a const object is
    // undefined. A failure here also ends the test for the kinds still to come.
    ASSERT_TRUE(schema["$defs"].contains(name)) << name;
    const json& def = schema["$defs"][name];
    // Both loops compare the names of top-level fields only; value types and the fields of nested
    // objects are not looked at.
    for (const json& field : def["required"])
      EXPECT_TRUE(form.contains(field.get<std::string>())) << name << " lacks " << field;
    for (auto it = form.begin(); it != form.end(); ++it)
      EXPECT_TRUE(def["properties"].contains(it.key())) << name << " has " << it.key();
  }
}

}  // namespace
}  // namespace mivo
