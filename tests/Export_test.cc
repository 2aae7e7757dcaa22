#include "Export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support.h"

namespace mivo {
namespace {

using nlohmann::json;

// The recorded document with one record of every kind, and the rows the
// compare tools find in it (tests/mivo_compare_test.py pins them too), so
// that mivo's own export and the tools name every figure alike.
TEST(Export, CsvRowsMatchTheCompareToolsKeys) {
  const json document = json::parse(mivo_test::SlurpFile(MIVO_TESTDATA "/result_every_kind.json"));
  EXPECT_EQ(CsvText(ExportFigures(document)),
            mivo_test::SlurpFile(MIVO_TESTDATA "/result_every_kind.csv"));
}

TEST(Export, KeysOfTheNewerKindsAndOddValues) {
  const json document = json::parse(R"({
    "measurements": [
      {"kind": "interleave_sweep", "node_a": 0, "node_b": 2,
       "mix": {"read": 1, "write": 0, "non_temporal": false},
       "rows": [{"percent_a": 70, "percent_b": 30, "bandwidth_mbps": 9020.5, "latency_ns": 131.25}],
       "best_row": 0, "kernel_weights": {"a": null, "b": null}},
      {"kind": "bandwidth", "target": {"index": 0, "kind": "pmem", "path": "/mnt/a,\"b\""},
       "mix": {"read": 0, "write": 1, "non_temporal": true}, "partial": false, "width_bits": 512,
       "worker_cpus": [1, 2], "average_mbps": 5114.0}],
    "topology": {"nodes": [{"id": 0, "cpus": [0, 1]}, {"id": 1, "cpus": [2, 3]}]}})");
  const std::vector<ExportFigure> figures = ExportFigures(document);
  EXPECT_EQ(CsvText(figures),
            "kind,target,cpu_node,mix,mode,delay,page_size,width,size,cores,cpus,figure,value,unit\n"
            "interleave_sweep,interleave:0*70+2*30,,1:0,,,,,,,,bandwidth_mbps,9020.5,MB/s\n"
            "interleave_sweep,interleave:0*70+2*30,,1:0,,,,,,,,latency_ns,131.25,ns\n"
            "bandwidth,\"pmem:/mnt/a,\"\"b\"\"\",0+1,0:1n,full,,,512,,,,average_mbps,5114,MB/s\n");
  EXPECT_EQ(PrometheusText(figures),
            "# HELP mivo_latency_ns Memory latency measured by mivo, in nanoseconds.\n"
            "# TYPE mivo_latency_ns gauge\n"
            "mivo_latency_ns{kind=\"interleave_sweep\",node=\"interleave:0*70+2*30\",mix=\"1:0\","
            "figure=\"latency_ns\"} 131.25\n"
            "# HELP mivo_bandwidth_mbps Memory bandwidth measured by mivo, in MB/s (10^6 bytes per "
            "second).\n"
            "# TYPE mivo_bandwidth_mbps gauge\n"
            "mivo_bandwidth_mbps{kind=\"interleave_sweep\",node=\"interleave:0*70+2*30\",mix=\"1:0\","
            "figure=\"bandwidth_mbps\"} 9020.5\n"
            "mivo_bandwidth_mbps{kind=\"bandwidth\",node=\"pmem:/mnt/a,\\\"b\\\"\",cpu_node=\"0+1\","
            "mix=\"0:1n\",mode=\"full\",width=\"512\",figure=\"average_mbps\"} 5114\n");
}

TEST(Export, ASeriesTwiceIsWrittenOnce) {
  ExportFigure figure;
  figure.key[0] = "latency";
  figure.key[11] = "average_ns";
  figure.unit = "ns";
  figure.value = 100;
  ExportFigure again = figure;
  again.value = 200;
  const std::string text = PrometheusText({figure, again});
  EXPECT_NE(text.find("} 100\n"), std::string::npos);
  EXPECT_EQ(text.find("} 200\n"), std::string::npos);
}

}  // namespace
}  // namespace mivo
