/*
 * Builds figures by hand and compares the CSV and Prometheus texts made from them, mostly
 * character by character, so that a change in column order, label names, escaping or number format
 * shows up here. CSV keeps a figure in its own unit and writes a column for every key, empty or
 * not. Prometheus groups the figures by metric, converts them to seconds or bytes per second and
 * leaves empty keys out of the labels. Repeated rounds pass through RoundSummaries first, and both
 * exports then show the summary in place of the rounds.
 */
#include "Export.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

// Derives the unit from the name: "latency_ns" ends in "_ns" and gets ns, where lower is better;
// "average_mbps" gets MB/s, where higher is. A new test figure with another unit has to set these
// fields itself.
Figure figure(const std::string& kind, const std::string& target, const std::string& name,
              double value) {
  Figure f;
  f.key[kKeyKind] = kind;
  f.key[kKeyTarget] = target;
  f.name = name;
  f.value = value;
  // The length check comes first because compare throws when its start, size minus 3, wraps around
  // for a shorter name.
  f.unit = name.size() > 3 && name.compare(name.size() - 3, 3, "_ns") == 0 ? "ns" : "MB/s";
  f.lower_is_better = f.unit == "ns";
  return f;
}

TEST(Export, QuotedFieldsAndLabels) {
  Figure bandwidth = figure("bandwidth", "pmem:/mnt/a,\"b\"", "average_mbps", 5114.0);
  // The target holds a comma and quotes, the characters that the two formats escape differently.
  bandwidth.key[kKeyMix] = "0:1n";
  bandwidth.key[kKeyWidth] = "512";
  bandwidth.disturbed = true;  // every export says so, for rules to leave it out
  const std::vector<Figure> figures = {figure("interleave_sweep", "interleave:0*70+2*30",
                                              "latency_ns", 131.25),
                                       bandwidth};
  // CSV wraps the target in quotes and doubles those inside it. The commas in a row stand for keys
  // without a value and must keep matching the header.
  EXPECT_EQ(CsvText(figures),
            "kind,target,cpu_node,mode,pattern,delay,mix,width,lines,page_size,size,stride,cores,"
            "cpus,round,figure,value,unit,low,high,interval,disturbed,resolution_ns\n"
            "interleave_sweep,interleave:0*70+2*30,,,,,,,,,,,,,,latency_ns,131.25,ns,,,,false,\n"
            "bandwidth,\"pmem:/mnt/a,\"\"b\"\"\",,,,,0:1n,512,,,,,,,,average_mbps,5114,MB/s,,,,true,\n");
  // Here the quotes get a backslash and the comma needs none. 131.25 ns becomes 1.3125e-07 s, and
  // 5114 MB/s becomes 5114000000 bytes per second.
  EXPECT_EQ(PrometheusText(figures),
            "# HELP mivo_latency_seconds Memory latency measured by mivo, in seconds.\n"
            "# TYPE mivo_latency_seconds gauge\n"
            "mivo_latency_seconds{kind=\"interleave_sweep\",node=\"interleave:0*70+2*30\","
            "figure=\"latency_ns\",disturbed=\"false\"} 1.3125e-07\n"
            "# HELP mivo_bandwidth_bytes_per_second Memory bandwidth measured by mivo, in bytes per "
            "second.\n"
            "# TYPE mivo_bandwidth_bytes_per_second gauge\n"
            "mivo_bandwidth_bytes_per_second{kind=\"bandwidth\",node=\"pmem:/mnt/a,\\\"b\\\"\","
            "mix=\"0:1n\",width=\"512\",figure=\"average_mbps\",disturbed=\"true\"} 5114000000\n");
}

// The exported value is the document's figure in the base unit, read back
// exactly as the figure divided (ns) or multiplied (MB/s) by the power of ten.
TEST(Export, FiguresAreExportedInBaseUnits) {
  struct Case {
    const char* name;
    double value;
    const char* metric;
    const char* exported;
  };
  const Case cases[] = {
      {"median_ns", 124, "mivo_latency_seconds", "1.24e-07"},
      {"average_ns", 139.3578682, "mivo_latency_seconds", "1.393578682e-07"},
      {"p999_ns", 1500000, "mivo_latency_seconds", "0.0015"},
      {"average_mbps", 20050, "mivo_bandwidth_bytes_per_second", "20050000000"},
      {"average_mbps", 21014.05, "mivo_bandwidth_bytes_per_second", "21014050000"},
      {"average_mbps", 0.5, "mivo_bandwidth_bytes_per_second", "500000"},
  };
  for (const Case& c : cases) {
    const std::string text = PrometheusText({figure("latency", "0", c.name, c.value)});
    // The line runs to its newline, so stray digits after the expected number would fail the
    // match: 139.3578682 ns has to end at 1.393578682e-07.
    const std::string line = std::string(c.metric) + "{kind=\"latency\",node=\"0\",figure=\"" +
                             c.name + "\",disturbed=\"false\"} " + c.exported + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << c.name << " " << c.value << ":\n" << text;
  }
}

TEST(Export, ASeriesTwiceIsWrittenOnce) {
  // Both figures have the same name and keys, hence the same labels, and a scrape may hold a
  // series only once. The first value, 100 ns, is kept and the second is dropped.
  const std::string text = PrometheusText(
      {figure("latency", "0", "average_ns", 100), figure("latency", "0", "average_ns", 200)});
  EXPECT_NE(text.find("} 1e-07\n"), std::string::npos);
  EXPECT_EQ(text.find("} 2e-07\n"), std::string::npos);
}

// A --repeat run exports the medians the console prints, with the interval
// bounds and how they were made; the figures of single rounds stay in the
// document only.
TEST(Export, RepeatedRunsExportTheirMediansAndBounds) {
  std::vector<Figure> figures;
  for (double value : {120.0, 100.0, 131.0}) {
    figures.push_back(figure("latency", "0", "p99_ns", value));
    // The size after the push numbers the rounds 1, 2 and 3. Without it the three figures would
    // share one key.
    figures.back().key[kKeyRound] = std::to_string(figures.size());
  }
  // Sorted, the rounds are 100, 120 and 131, so the summary holds 120 with the bounds 100 and 131.
  // Three rounds are too few for a 95 % interval, hence min-max.
  const std::vector<Figure> summaries = RoundSummaries(figures);
  figures.insert(figures.end(), summaries.begin(), summaries.end());
  // Four figures go in and one row comes out: the summary, whose round column is empty.
  EXPECT_EQ(CsvText(figures),
            "kind,target,cpu_node,mode,pattern,delay,mix,width,lines,page_size,size,stride,cores,"
            "cpus,round,figure,value,unit,low,high,interval,disturbed,resolution_ns\n"
            "latency,0,,,,,,,,,,,,,,p99_ns,120,ns,100,131,min-max,false,\n");
  // A gauge has one value, so the bounds become metrics of their own with the same labels as the
  // median.
  EXPECT_EQ(PrometheusText(figures),
            "# HELP mivo_latency_seconds Memory latency measured by mivo, in seconds.\n"
            "# TYPE mivo_latency_seconds gauge\n"
            "mivo_latency_seconds{kind=\"latency\",node=\"0\",figure=\"p99_ns\",disturbed=\"false\"} 1.2e-07\n"
            "# HELP mivo_latency_low_seconds Memory latency measured by mivo, in seconds. Lower "
            "bound of the interval over --repeat rounds.\n"
            "# TYPE mivo_latency_low_seconds gauge\n"
            "mivo_latency_low_seconds{kind=\"latency\",node=\"0\",figure=\"p99_ns\",disturbed=\"false\"} 1e-07\n"
            "# HELP mivo_latency_high_seconds Memory latency measured by mivo, in seconds. Upper "
            "bound of the interval over --repeat rounds.\n"
            "# TYPE mivo_latency_high_seconds gauge\n"
            "mivo_latency_high_seconds{kind=\"latency\",node=\"0\",figure=\"p99_ns\",disturbed=\"false\"} "
            "1.31e-07\n");
}

}  // namespace
}  // namespace mivo
