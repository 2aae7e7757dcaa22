/*
 * Checks the CSV and Prometheus texts written from one list of figures, mostly by comparing the
 * whole output, so column order, label order and number format are all fixed here. The figure
 * helper builds the entries, and tests add further key columns where they need them. For repeated
 * runs, RoundSummaries derives medians and bounds from the single rounds, and both exporters then
 * get rounds and summaries together.
 */
#include "Export.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

// Derives the unit from the name: an ending of "_ns" means nanoseconds where lower is better, and
// other names count as MB/s.
Figure figure(const std::string& kind, const std::string& target, const std::string& name,
              double value) {
  Figure f;
  f.key[kKeyKind] = kind;
  f.key[kKeyTarget] = target;
  f.name = name;
  f.value = value;
  // The length check comes first because size() - 3 would wrap around on a shorter name and
  // compare would throw.
  f.unit = name.size() > 3 && name.compare(name.size() - 3, 3, "_ns") == 0 ? "ns" : "MB/s";
  f.lower_is_better = f.unit == "ns";
  return f;
}

TEST(Export, QuotedFieldsAndLabels) {
  // The comma and quotes in the target exercise both escaping rules: CSV wraps the field in quotes
  // and doubles the inner ones, while Prometheus puts a backslash before them.
  Figure bandwidth = figure("bandwidth", "pmem:/mnt/a,\"b\"", "average_mbps", 5114.0);
  bandwidth.key[kKeyMix] = "0:1n";
  bandwidth.key[kKeyWidth] = "512";
  const std::vector<Figure> figures = {figure("interleave_sweep", "interleave:0*70+2*30",
                                              "latency_ns", 131.25),
                                       bandwidth};
  // Unset key columns stay as empty fields, so every row has as many fields as the header. The
  // last three are empty too, as these figures have no rounds behind them.
  EXPECT_EQ(CsvText(figures),
            "kind,target,cpu_node,mode,pattern,delay,mix,width,lines,page_size,size,stride,cores,"
            "cpus,round,figure,value,unit,low,high,interval\n"
            "interleave_sweep,interleave:0*70+2*30,,,,,,,,,,,,,,latency_ns,131.25,ns,,,\n"
            "bandwidth,\"pmem:/mnt/a,\"\"b\"\"\",,,,,0:1n,512,,,,,,,,average_mbps,5114,MB/s,,,\n");
  // Here unset columns leave no label at all, and the target column appears under the label
  // "node". The figure's name is a label as well, so different latency figures can share one
  // metric.
  EXPECT_EQ(PrometheusText(figures),
            "# HELP mivo_latency_ns Memory latency measured by mivo, in nanoseconds.\n"
            "# TYPE mivo_latency_ns gauge\n"
            "mivo_latency_ns{kind=\"interleave_sweep\",node=\"interleave:0*70+2*30\","
            "figure=\"latency_ns\"} 131.25\n"
            "# HELP mivo_bandwidth_mbps Memory bandwidth measured by mivo, in MB/s (10^6 bytes per "
            "second).\n"
            "# TYPE mivo_bandwidth_mbps gauge\n"
            "mivo_bandwidth_mbps{kind=\"bandwidth\",node=\"pmem:/mnt/a,\\\"b\\\"\",mix=\"0:1n\","
            "width=\"512\",figure=\"average_mbps\"} 5114\n");
}

// Both figures have the same key and name, hence the same labels. The first value, 100, stays and
// the later one is dropped.
TEST(Export, ASeriesTwiceIsWrittenOnce) {
  const std::string text = PrometheusText(
      {figure("latency", "0", "average_ns", 100), figure("latency", "0", "average_ns", 200)});
  EXPECT_NE(text.find("} 100\n"), std::string::npos);
  EXPECT_EQ(text.find("} 200\n"), std::string::npos);
}

// A --repeat run exports the medians the console prints, with the interval
// bounds and how they were made; the figures of single rounds stay in the
// document only.
TEST(Export, RepeatedRunsExportTheirMediansAndBounds) {
  std::vector<Figure> figures;
  for (double value : {120.0, 100.0, 131.0}) {
    figures.push_back(figure("latency", "0", "p99_ns", value));
    // The size is taken after the push, so the rounds are numbered "1" to "3".
    figures.back().key[kKeyRound] = std::to_string(figures.size());
  }
  // The median of 120, 100 and 131 is 120, and with three rounds the bounds are the smallest and
  // largest value.
  const std::vector<Figure> summaries = RoundSummaries(figures);
  figures.insert(figures.end(), summaries.begin(), summaries.end());
  // Four figures go in and one row comes out: those with a round number are left out, and the
  // summary's round column is empty.
  EXPECT_EQ(CsvText(figures),
            "kind,target,cpu_node,mode,pattern,delay,mix,width,lines,page_size,size,stride,cores,"
            "cpus,round,figure,value,unit,low,high,interval\n"
            "latency,0,,,,,,,,,,,,,,p99_ns,120,ns,100,131,min-max\n");
  // Each bound becomes a metric of its own with the same labels as the median, told apart by the
  // ending "_low" or "_high".
  EXPECT_EQ(PrometheusText(figures),
            "# HELP mivo_latency_ns Memory latency measured by mivo, in nanoseconds.\n"
            "# TYPE mivo_latency_ns gauge\n"
            "mivo_latency_ns{kind=\"latency\",node=\"0\",figure=\"p99_ns\"} 120\n"
            "# HELP mivo_latency_ns_low Memory latency measured by mivo, in nanoseconds. Lower "
            "bound of the interval over --repeat rounds.\n"
            "# TYPE mivo_latency_ns_low gauge\n"
            "mivo_latency_ns_low{kind=\"latency\",node=\"0\",figure=\"p99_ns\"} 100\n"
            "# HELP mivo_latency_ns_high Memory latency measured by mivo, in nanoseconds. Upper "
            "bound of the interval over --repeat rounds.\n"
            "# TYPE mivo_latency_ns_high gauge\n"
            "mivo_latency_ns_high{kind=\"latency\",node=\"0\",figure=\"p99_ns\"} 131\n");
}

}  // namespace
}  // namespace mivo
