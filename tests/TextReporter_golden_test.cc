// Every byte the text reporter and the matrix table print for fixed records:
// console lines, and the log and result files with their names, against the
// fixtures in tests/testdata/golden/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Matrix.h"
#include "TextReporter.h"
#include "fake_platform.h"
#include "test_support.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;
using mivo_test::ListFiles;
using mivo_test::SlurpFile;

const char kStamp[] = "2024-3-7-9-5-30";
constexpr int64_t kMiB = 1048576;

// A fixture keeps a long run of empty histogram rows as one line
// "[rows A to B: 0]"; the reporter writes every one of them.
std::string ExpandEmptyRows(const std::string& text) {
  if (text.find("\n[rows ") == std::string::npos) return text;
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    long long first = 0, last = -1;
    int end = 0;
    if (sscanf(line.c_str(), "[rows %lld to %lld: 0]%n", &first, &last, &end) != 2 ||
        end != static_cast<int>(line.size())) {
      out += line + "\n";
      continue;
    }
    for (long long k = first; k <= last; ++k) out += std::to_string(k) + ": 0\n";
  }
  return out;
}

// Names the first line that differs: a histogram log has half a million
// lines, too many for a full diff.
void ExpectGolden(const std::string& actual, const std::string& fixture) {
  const std::string expected = ExpandEmptyRows(SlurpFile(MIVO_TESTDATA "/golden/" + fixture));
  if (actual == expected) return;
  std::istringstream got(actual), want(expected);
  std::string got_line, want_line;
  int line = 1;
  for (;; ++line) {
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    const bool more_want = static_cast<bool>(std::getline(want, want_line));
    if (!more_got || !more_want || got_line != want_line) {
      if (!more_got) got_line = "(end)";
      if (!more_want) want_line = "(end)";
      break;
    }
  }
  ADD_FAILURE() << fixture << " differs at line " << line << "\n  printed: " << got_line
                << "\n  fixture: " << want_line << "\n(printed " << actual.size()
                << " bytes, fixture " << expected.size() << ")";
}

// Console bytes of `body`, run in a child whose working directory is `dir`.
// The stream keeps its default format: every figure printed sets its own.
std::string Console(const std::string& dir, const std::function<void()>& body) {
  return mivo_test::RunCaptured([&] {
           if (chdir(dir.c_str()) != 0) return;
           // Earlier tests in this process may have left a format behind.
           std::cout.flags(std::ios::dec | std::ios::skipws);
           std::cout.precision(6);
           body();
         })
      .out;
}

// `name` is `at_stamp` with the stamp of some other moment: six numbers
// joined by "-".
bool SameNameAnotherTime(const std::string& name, const std::string& at_stamp) {
  const std::string before = at_stamp.substr(0, at_stamp.find(kStamp));
  const std::string after = ".txt";
  if (name.rfind(before, 0) != 0 || name.size() < before.size() + after.size() ||
      name.compare(name.size() - after.size(), after.size(), after) != 0)
    return false;
  const std::string stamp = name.substr(before.size(), name.size() - before.size() - after.size());
  return !stamp.empty() && std::isdigit(static_cast<unsigned char>(stamp.front())) &&
         std::isdigit(static_cast<unsigned char>(stamp.back())) &&
         stamp.find_first_not_of("0123456789-") == std::string::npos &&
         std::count(stamp.begin(), stamp.end(), '-') == 5 && stamp.find("--") == std::string::npos;
}

MemoryTarget NodeTarget(int32_t index, int32_t node) {
  MemoryTarget target;
  target.index = index;
  target.node = node;
  return target;
}

PlacementRecord PlacedOnNode(int32_t node, int64_t bytes) {
  PlacementRecord placement;
  placement.intended_node = node;
  placement.buffer_bytes = bytes;
  placement.queried = true;
  placement.sampled_pages = 4096;
  placement.node_pages = {{node, 4080}, {node + 1, 16}};
  placement.on_node_percent = 99.61;
  return placement;
}

// -X on node 3 from processor 5, prefetchers off, output level 2.
LatencyRecord DelayedSequential() {
  LatencyRecord record;
  record.target = NodeTarget(1, 3);
  record.cpu_id = 5;
  record.cpu_node = 0;
  record.pattern = SEQUENTIAL;
  record.delayed = true;
  record.delay_ns = 200;
  record.stride_bytes = 64;
  record.chunk_bytes = 16;
  record.buffer_bytes = 2048 * kMiB;
  record.samples = 1234567;
  record.average_ns = 91.456;
  record.median_ns = 90;
  record.p99_ns = 97;
  record.p999_ns = 131;
  record.overhead_ns = 224.25;
  // Row 0 holds what the shift took to 0 ns or below, row 500000 what lay beyond.
  record.histogram_ns = {{0, 12}, {88, 2051}, {89, 600123}, {90, 500110}, {97, 130000},
                         {131, 2270}, {500000, 1}};
  record.timed_average_ns = 515.704;
  record.real_delay_ns = 200;
  record.clock_overhead_ns = 18.5;
  record.tsc_hz = 2.1e9;
  record.placement = PlacedOnNode(3, record.buffer_bytes);
  return record;
}

// -Y on a device-dax path with -o lat and -D 300, prefetchers on, output level 1.
LatencyRecord BurstRandomOnDevdax() {
  LatencyRecord record;
  record.target.index = 0;
  record.target.type = DEVDAX;
  record.target.path = "/dev/dax0.0";
  record.cpu_id = 2;
  record.cpu_node = 1;
  record.pattern = RANDOM;
  record.load_delay = 300;
  record.stride_bytes = 64;
  record.chunk_bytes = 8;
  record.buffer_bytes = 1024 * kMiB;
  record.samples = 7654321;
  record.average_ns = 143.789;
  record.median_ns = 141;
  record.p99_ns = 190;
  record.p999_ns = 402;
  record.overhead_ns = 21.5;
  record.histogram_ns = {{141, 7000000}, {190, 654321}};
  return record;
}

// -B 2R1W from processors 1-3 on node 1.
BandwidthRecord ReadWriteBandwidth() {
  BandwidthRecord record;
  record.target = NodeTarget(0, 1);
  record.mix.read = 2;
  record.mix.write = 1;
  record.chunk_bytes = 16;
  record.main_cpu = 0;
  record.worker_cpus = {1, 2, 3};
  record.worker_cpus_text = "1-3";
  record.worker_nodes_text = "0";
  record.region_bytes = 1024 * kMiB;
  record.samples_mbps = {31234.567, 30987.1, 31500.255};
  record.average_mbps = 31240.640666;
  record.max_mbps = 31500.255;
  record.min_mbps = 30987.1;
  record.placement = PlacedOnNode(1, 3 * record.region_bytes);
  return record;
}

// -B -w1 -n -F --width 256 on memory the system places.
BandwidthRecord NonTemporalWideBandwidth() {
  BandwidthRecord record;
  record.target.index = 2;
  record.target.follows_system = true;
  record.mix.write = 1;
  record.mix.non_temporal = true;
  record.mix.partial = false;
  record.mix.width = 256;
  record.chunk_bytes = 64;
  record.main_cpu = 4;
  record.worker_cpus = {5, 6, 8, 9};
  record.worker_cpus_text = "5-6,8-9";
  record.worker_nodes_text = "1";
  record.region_bytes = 256 * kMiB;
  record.samples_mbps = {18000, 18250.5, 17999.999};
  record.average_mbps = 18083.4996;
  record.max_mbps = 18250.5;
  record.min_mbps = 17999.999;
  return record;
}

LoadedLatencyPoint Point(double delay, double bw, double lat, uint32_t median, uint32_t p99,
                         uint32_t p999, double overhead) {
  return LoadedLatencyPoint{delay, bw, lat, median, p99, p999, overhead};
}

// -Z 2R1W: latency from processor 0, load from 1-3; the search went 0, 400, 100.
LoadedLatencyRecord ReadWriteLoaded() {
  LoadedLatencyRecord record;
  record.target = NodeTarget(0, 0);
  record.pattern = SEQUENTIAL;
  record.latency_cpu = 0;
  record.latency_node = 0;
  record.main_cpu = 4;
  record.load_cpus = {1, 2, 3};
  record.load_cpus_text = "1-3";
  record.load_nodes_text = "0";
  record.n_load_workers = 3;
  record.mix.read = 2;
  record.mix.write = 1;
  record.chunk_bytes = 16;
  record.stride_bytes = 64;
  record.latency_buffer_bytes = 2048 * kMiB;
  record.load_region_bytes = 512 * kMiB;
  record.max_bandwidth_mbps = 41000.5;
  record.points = {Point(0, 41000.5, 250.4, 240, 410, 900, 20.25),
                   Point(400, 12000.25, 101.6, 99, 130, 180, 19.5),
                   Point(100, 30500.75, 140.5, 138, 200, 350, 21)};
  record.curve = {record.points[0], record.points[2], record.points[1]};
  return record;
}

// -Z -w1 -n -F --width 256 -o ll at output level 2, on memory the system places.
LoadedLatencyRecord NonTemporalWideLoaded() {
  LoadedLatencyRecord record = ReadWriteLoaded();
  record.target = MemoryTarget();
  record.target.follows_system = true;
  record.pattern = RANDOM;
  record.mix.read = 0;
  record.mix.write = 1;
  record.mix.non_temporal = true;
  record.mix.partial = false;
  record.mix.width = 256;
  record.chunk_bytes = 64;
  record.max_bandwidth_mbps = 52000;
  record.points = {Point(0, 52000, 300.49, 290, 500, 1200, 18.75),
                   Point(50, 47999.99, 210.51, 205, 330, 700, 18.5)};
  record.curve = record.points;
  return record;
}

// One row: what a run prints on the console and what it files, with the name
// the file takes at kStamp. Fixtures: <fixture>.console.txt and <fixture>.file.txt.
struct Case {
  std::string fixture;
  int32_t verbose;
  std::string prefix;  ///< -o as the options store it, "" without
  std::string file_name;
  std::function<void(TextReporter&)> console;
  std::function<std::string(const TextReporter&)> name;
  std::function<void(const TextReporter&, const std::string&)> write;
};
void PrintTo(const Case& row, std::ostream* os) { *os << row.fixture; }

Case LatencyCase(const std::string& fixture, int32_t verbose, const std::string& prefix,
                 const LatencyRecord& record, const std::string& file_name) {
  return {fixture,
          verbose,
          prefix,
          file_name,
          [record](TextReporter& text) { text.Done(record); },
          [record](const TextReporter& text) { return text.LatencyLogName(record, kStamp); },
          [record](const TextReporter& text, const std::string& path) {
            text.WriteLatencyLog(record, path);
          }};
}

Case BandwidthCase(const std::string& fixture, const std::string& prefix,
                   const BandwidthRecord& record, const std::string& file_name) {
  return {fixture,
          1,
          prefix,
          file_name,
          [record](TextReporter& text) {
            for (size_t i = 0; i < record.samples_mbps.size(); ++i)
              text.BandwidthSample(record, static_cast<int32_t>(i + 1), record.samples_mbps[i]);
            text.Done(record);
          },
          [record](const TextReporter& text) { return text.BandwidthFileName(record, kStamp); },
          [record](const TextReporter& text, const std::string& path) {
            text.WriteBandwidthFile(record, path);
          }};
}

// The set-up blocks, each point of the search as it lands, then the curve.
Case LoadedCase(const std::string& fixture, int32_t verbose, const std::string& prefix,
                const LoadedLatencyRecord& record, const std::string& file_name) {
  return {fixture,
          verbose,
          prefix,
          file_name,
          [record](TextReporter& text) {
            text.PrintLoadedSizes(std::cout, record);
            text.PrintLoadedRatios(std::cout, record);
            LoadedLatencyRecord so_far = record;
            so_far.points.clear();
            so_far.curve.clear();
            for (const LoadedLatencyPoint& point : record.points) {
              so_far.points.push_back(point);
              text.LoadedLatencyPoint(so_far, point);
            }
            text.Done(record);
          },
          [record](const TextReporter& text) {
            return text.LoadedLatencyFileName(record, kStamp);
          },
          [record](const TextReporter& text, const std::string& path) {
            text.WriteLoadedLatencyFile(record, path);
          }};
}

class TextReporterGolden : public ::testing::TestWithParam<Case> {};

TEST_P(TextReporterGolden, ConsoleAndFileMatchTheFixtures) {
  const Case& row = GetParam();
  TextReporter text(row.verbose, row.prefix);
  TempTree run_dir;
  ExpectGolden(Console(run_dir.root(), [&] { row.console(text); }), row.fixture + ".console.txt");

  EXPECT_EQ(row.name(text), row.file_name);
  TempTree written;
  row.write(text, written.Path(row.file_name));
  const std::string file = SlurpFile(written.Path(row.file_name));
  ExpectGolden(file, row.fixture + ".file.txt");

  // The run itself filed the same bytes, stamped with its own time.
  const std::vector<std::string> filed = ListFiles(run_dir.root());
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_TRUE(SameNameAnotherTime(filed[0], row.file_name)) << filed[0];
  EXPECT_EQ(SlurpFile(run_dir.Path(filed[0])), file);
}

INSTANTIATE_TEST_SUITE_P(Records, TextReporterGolden, ::testing::Values(
    LatencyCase("latency_delayed_seq_level2", 2, "", DelayedSequential(),
                "mem1_seq_delayed-lat_2024-3-7-9-5-30.txt"),
    LatencyCase("latency_burst_rnd_level1", 1, "lat_", BurstRandomOnDevdax(),
                "lat_delay300_2024-3-7-9-5-30.txt"),
    BandwidthCase("bandwidth_2r1w", "", ReadWriteBandwidth(),
                  "mem0_BW_result_2r1w_2024-3-7-9-5-30.txt"),
    BandwidthCase("bandwidth_1wn_full_256_prefix", "bw_", NonTemporalWideBandwidth(),
                  "bw__1wn_2024-3-7-9-5-30.txt"),
    LoadedCase("loaded_latency_2r1w_level1", 1, "", ReadWriteLoaded(),
               "mem0_loaded-lat_result_2r1w_2024-3-7-9-5-30.txt"),
    LoadedCase("loaded_latency_1wn_full_256_level2", 2, "ll_", NonTemporalWideLoaded(),
               "ll_1wn_2024-3-7-9-5-30.txt")));

const double kNone = std::numeric_limits<double>::quiet_NaN();

// --matrix -Y over two processor nodes and three memory nodes; node 2 holds
// memory only, and the firmware states figures for node 0's paths.
MatrixRecord LatencyMatrix() {
  MatrixRecord record;
  record.kind = "latency";
  record.figure = "burst random average latency";
  record.unit = "ns";
  record.cpu_nodes = {0, 1};
  record.mem_nodes = {0, 1, 2};
  record.cells = {{92.456, 151.5, 310}, {149.994, 90.005, kNone}};
  record.firmware = {{90, 140, 240}, {-1, -1, -1}};
  return record;
}

MatrixRecord BandwidthMatrix() {
  MatrixRecord record;
  record.kind = "bandwidth";
  record.figure = "average bandwidth";
  record.unit = "MB/s";
  record.cpu_nodes = {0, 1};
  record.mem_nodes = {0, 1};
  record.cells = {{81234.5, 40100.25}, {39999.125, 80500}};
  record.firmware = {{100000, 50000}, {100000, -1}};
  return record;
}

TEST(MatrixGolden, TablesMatchTheFixtures) {
  struct Row {
    MatrixRecord record;
    const char* fixture;
  };
  for (const Row& row : {Row{LatencyMatrix(), "matrix_latency.console.txt"},
                         Row{BandwidthMatrix(), "matrix_bandwidth.console.txt"}}) {
    TempTree run_dir;
    ExpectGolden(Console(run_dir.root(), [&] { PrintMatrixTable(std::cout, row.record); }),
                 row.fixture);
  }
}

// Every measurement opens a memory target with the same bytes, at every output level.
TEST(TargetHeaderGolden, SameLinesForEveryMeasurement) {
  const std::string expected = "\n" + std::string(40, '-') + "\nMemory #2 Result\n";
  for (MeasurementKind kind : {MeasurementKind::kBandwidth, MeasurementKind::kLatency,
                               MeasurementKind::kLoadedLatency}) {
    for (int32_t verbose : {-1, 0, 2}) {
      TextReporter text(verbose, "");
      TempTree run_dir;
      EXPECT_EQ(Console(run_dir.root(), [&] { text.TargetBegins({2, kind}); }), expected)
          << static_cast<int>(kind) << " at level " << verbose;
    }
  }
}

}  // namespace
}  // namespace mivo
