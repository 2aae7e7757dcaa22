// The text reporter: every console line, log file and result file mivo writes
// about a finished measurement, from its record.
#include "TextReporter.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "C2cText.h"
#include "InterleaveSweepText.h"
#include "ScalingText.h"
#include "BandwidthSweepText.h"
#include "SweepText.h"
#include "text_format.h"

namespace mivo {

namespace {

constexpr int64_t kMiB = 1048576;

// Builds one cell of the matrix: "-" for a NaN, else the figure, with "* " before it where the
// row's and the column's node are the same. A positive firmware value follows in brackets with the
// deviation from it; zero or less counts as not stated. `firmware` must have the shape of `cells`,
// since it is indexed for each cell that is not NaN.
std::string CellText(const MatrixRecord& record, size_t row, size_t column) {
  const double value = record.cells[row][column];
  if (std::isnan(value)) return "-";
  std::string text = record.cpu_nodes[row] == record.mem_nodes[column] ? "* " : "";
  text += Fixed2(value);
  const int64_t stated = record.firmware[row][column];
  if (stated > 0) {
    const double deviation = Deviation(value, stated);
    text += " [" + std::to_string(stated) + " " + (deviation >= 0 ? "+" : "") +
            Fixed2(deviation) + " %]";
  }
  return text;
}

}  // namespace

// An existing file of that name is emptied. On failure the callers in the reporter return without
// a message, so the console figures are then all that remains of the result.
bool OpenResultFile(std::ofstream& file, const std::string& name) {
  file.open(name, std::ios::out | std::ios::trunc);
  return static_cast<bool>(file);
}

TextReporter::TextReporter(int32_t verbose, std::string filename)
    : verbose_(verbose), filename_(std::move(filename)) {}

// std::visit picks the Print overload for the type the record holds. A type added to Record needs
// an overload that accepts it, or this line does not compile.
void TextReporter::Done(const Record& record) {
  std::visit([this](const auto& r) { Print(r); }, record);
}

void TextReporter::TargetBegins(const TargetHeader& header) {
  std::cout << "\n" << std::string(40, '-') << "\n"
            << "Memory #" << header.index << " Result\n";
}

// ---------------------------------------------------------------------------
// Latency
// ---------------------------------------------------------------------------

void TextReporter::Print(const LatencyRecord& record) {
  // A negative verbose_ silences the figures. The log is a separate choice: it is written from
  // level 1 on, and its debug part from level 2 on.
  if (verbose_ >= 0) {
    std::cout << "\nSample: " << record.samples << "\n" << std::flush;
    std::cout << "Avg.  : " << Fixed2(record.average_ns) << " ns\n" << std::flush;
    std::cout << "Median: " << record.median_ns << " ns\n" << std::flush;
    std::cout << "99th  : " << record.p99_ns << " ns\n" << std::flush;
    std::cout << "99.9th: " << record.p999_ns << " ns\n" << std::flush;
  }
  if (verbose_ >= 1) WriteLatencyLog(record, LatencyLogName(record, FileTimeStampNow()));
}

std::string TextReporter::LatencyLogName(const LatencyRecord& record,
                                         const std::string& stamp) const {
  // The qualifier is needed: inside the class the plain name finds this two-argument member, which
  // hides the free function of three arguments.
  return mivo::LatencyLogName(filename_, record, stamp);
}

// Rows per whole nanosecond of shifted latency up to the highest one filled:
// "< 0" holds everything at or below 0 ns, ">= 500000" everything from there on.
static void WriteHistogram(std::ostream& out, const std::vector<HistogramRow>& rows) {
  // The rows must be in ascending order: the highest is read from the back, and the lookup below
  // moves forward only. Rows {0: 2} and {3: 5} give "< 0: 2", "1: 0", "2: 0" and "3: 5"; an empty
  // list gives the single line "< 0: 0".
  const int64_t last = rows.empty() ? 0 : rows.back().first;
  size_t next = 0;
  // Returns the count of one row, or 0 where the list has none. `next` never moves back, so the
  // calls must ask for ascending values; the whole histogram then takes one pass over the rows.
  auto count = [&](int64_t ns) -> int64_t {
    while (next < rows.size() && rows[next].first < ns) ++next;
    return next < rows.size() && rows[next].first == ns ? rows[next].second : 0;
  };
  out << "< 0: " << count(0) << "\n";
  // The loop stops short of the highest row, because that one may need the ">=" label. When `last`
  // is 0, the "< 0" line has already covered it and neither branch below prints.
  for (int64_t k = 1; k < last; ++k) out << k << ": " << count(k) << "\n";
  if (last >= kHistogramNsRows)
    out << ">= " << kHistogramNsRows << ": " << count(kHistogramNsRows) << "\n";
  else if (last >= 1)
    out << last << ": " << count(last) << "\n";
}

void TextReporter::WriteLatencyLog(const LatencyRecord& record, const std::string& name) const {
  std::ofstream out;
  if (!OpenResultFile(out, name)) return;
  out << std::fixed;
  out << (record.delayed ? "Delayed Latency" : "Burst Latency")
      << (record.pattern == SEQUENTIAL ? " (Sequential)\n\n" : " (Random)\n\n");
  // A load_delay of -1 stands for no load delay and drops the line; 0 is a real setting and is
  // printed.
  if (record.load_delay != -1) out << "delay      : " << record.load_delay << "\n";
  out << "memory size: " << record.buffer_bytes / kMiB << " MiB\n";
  out << "chunk size : " << record.chunk_bytes << " Byte\n";
  out << "stride size: " << record.stride_bytes << " Byte\n";
  out << "cpu-numa_id: " << record.cpu_node << "\n";
  out << "cpu-id     : " << record.cpu_id << "\n";
  WriteMemoryTarget(out, record.target);
  out << "\n";
  out << "Sample: " << record.samples << "\n";
  // std::fixed and the precision stay in force on the stream until changed, so the later figures
  // depend on the last setprecision before them.
  out << "Avg.  : " << std::setprecision(2) << record.average_ns << " ns\n";
  out << "Median: " << record.median_ns << " ns\n";
  out << "99th  : " << record.p99_ns << " ns\n";
  out << "99.9th: " << record.p999_ns << " ns\n";
  if (verbose_ < 2) return;
  const double real_delay = record.real_delay_ns;
  out << std::string(63, '=') << "\n";
  out << "\nDebug Logs\n";
  out << "System Information\n";
  out << "    clock overhead: " << std::setprecision(2) << record.clock_overhead_ns << " ns\n";
  // The frequency is shown in whole MHz: 2.1e9 Hz prints as 2100. The next figure has to set the
  // precision back to 2, or the averages would lose their decimals.
  out << "    cpu frequency : " << std::setprecision(0) << record.tsc_hz * 1e-6 << " MHz\n";
  out << "Latency Information\n";
  // The real delay is taken out of both the timed average and the overhead, so that the two lines
  // show the hop without its wait. A timed average of 350 ns and an overhead of 270 ns with a real
  // delay of 250 ns print as 100.00 and 20.00. Without a delay the subtraction changes nothing.
  out << "    QoS Avg. (latency + overhead): " << std::setprecision(2)
      << record.timed_average_ns - real_delay << " ns\n";
  out << "    none-QoS Avg. (latency)      : " << record.average_ns << " ns\n";
  out << "    overhead: " << record.overhead_ns - real_delay << " ns\n";
  // The section hangs on the real delay, not on `delayed`: where that is 0 there is nothing to
  // compare with the input delay.
  if (record.real_delay_ns != 0) {
    out << "Delayed Latency Information\n";
    out << "    input delay: " << record.delay_ns << " ns\n";
    out << "    real delay : " << record.real_delay_ns << " ns\n";
  }
  out << "\n";
  out << "\nLatency Histogram [ns]\n";
  WriteHistogram(out, record.histogram_ns);
}

// ---------------------------------------------------------------------------
// Bandwidth
// ---------------------------------------------------------------------------

void TextReporter::BandwidthSample(const BandwidthRecord&, int32_t number, double mbps) {
  std::cout << "#" << number << ": " << Fixed2(mbps) << " MB/s\n";
}

// Unlike the latency figures, these lines are printed at any output level, negative ones included;
// verbose_ decides just about the file.
void TextReporter::Print(const BandwidthRecord& record) {
  std::cout << "Avg. BW: " << Fixed2(record.average_mbps) << " MB/s\n"
            << "Max. BW: " << Fixed2(record.max_mbps) << " MB/s\n"
            << "Min. BW: " << Fixed2(record.min_mbps) << " MB/s\n";
  if (verbose_ > 0) WriteBandwidthFile(record, BandwidthFileName(record, FileTimeStampNow()));
}

std::string TextReporter::BandwidthFileName(const BandwidthRecord& record,
                                            const std::string& stamp) const {
  return mivo::BandwidthFileName(filename_, record, stamp);
}

void TextReporter::WriteBandwidthFile(const BandwidthRecord& record,
                                      const std::string& name) const {
  std::ofstream file;
  if (!OpenResultFile(file, name)) return;
  file << "Bandwidth\n";
  if (!record.mix.partial) file << "Using Full Instruction\n";
  file << "\n"
       << "memory size: " << record.region_bytes / kMiB << " MiB/thread\n"
       << "chunk size : " << record.chunk_bytes << " Byte\n"
       << "cpu-numa_id: " << record.worker_nodes_text << "\n"
       << "BW threads cpu_id: " << record.worker_cpus_text << "\n"
       << "main thread cpu_id: " << record.main_cpu << "\n";
  WriteMemoryTarget(file, record.target);
  file << "the number of BW threads: " << record.worker_cpus.size() << "\n\n"
       << "Read Ratio: " << record.mix.read << "\n"
       << "Write Ratio: " << record.mix.write << "\n";
  if (record.mix.non_temporal) file << "Using non-temporal write\n";
  file << WidthLine(record.mix.width) << "\n";
  // The samples are numbered from 1. This function sets no number format, so the digits can differ
  // from the Fixed2 text on the console.
  for (size_t i = 0; i < record.samples_mbps.size(); ++i)
    file << "#" << i + 1 << ": " << record.samples_mbps[i] << " MB/s\n";
  file << "Avg. BW: " << record.average_mbps << " MB/s\n"
       << "Max. BW: " << record.max_mbps << " MB/s\n"
       << "Min. BW: " << record.min_mbps << " MB/s\n";
}

// ---------------------------------------------------------------------------
// Loaded latency
// ---------------------------------------------------------------------------

void TextReporter::LoadedLatencyPoint(const LoadedLatencyRecord&,
                                      const mivo::LoadedLatencyPoint& point) {
  // std::endl flushes, so a point is visible as soon as it is reported, long before the final
  // results of the whole curve.
  std::cout << "Delay: " << static_cast<uint32_t>(point.delay) << std::endl
            << "  Avg. Bandwidth: " << Fixed2(point.bw_avg) << " MB/s" << std::endl
            << "  Avg. Latency  : " << Fixed2(point.lat_avg) << " ns" << std::endl;
  if (verbose_ == 2)
    std::cout << "  overhead      : " << Fixed2(point.overhead) << " ns" << std::endl;
}

void TextReporter::Print(const LoadedLatencyRecord& record) {
  std::cout << "\nFinal Results\n";
  for (const mivo::LoadedLatencyPoint& point : record.curve)
    PrintLoadedSample(std::cout, record, point, false);
  // PrintLoadedSample ends its lines with a plain line break, so the results are flushed here,
  // before any file is written.
  std::cout.flush();
  // Output level 0 keeps everything on the terminal.
  if (verbose_ > 0)
    WriteLoadedLatencyFile(record, LoadedLatencyFileName(record, FileTimeStampNow()));
}

void TextReporter::LoadedLatencySetUp(const LoadedLatencyRecord& record) {
  PrintLoadedSizes(std::cout, record);
  PrintLoadedRatios(std::cout, record);
  // PrintLoadedRatios adds no line break after the width, so this one closes its last line as well
  // as flushing.
  std::cout << std::endl;
}

std::string TextReporter::LoadedLatencyFileName(const LoadedLatencyRecord& record,
                                                const std::string& stamp) const {
  return mivo::LoadedLatencyFileName(filename_, record, stamp);
}

void TextReporter::WriteLoadedLatencyFile(const LoadedLatencyRecord& record,
                                          const std::string& name) const {
  std::ofstream file;
  if (!OpenResultFile(file, name)) return;
  file << "Loaded-Latency\n";
  if (!record.mix.partial) file << "Using Full Instruction\n";
  file << "\n";
  PrintLoadedSizes(file, record);
  file << "latency thread cpu-numa_id: " << record.latency_node << "\n"
       << "latency thread cpu_id : " << record.latency_cpu << "\n"
       << "BW threads cpu-numa_id: " << record.load_nodes_text << "\n"
       << "BW threads cpu_id: " << record.load_cpus_text << "\n"
       << "main thread cpu_id: " << record.main_cpu << "\n";
  WriteMemoryTarget(file, record.target);
  PrintLoadedRatios(file, record);
  // The leading line break ends the width line that PrintLoadedRatios leaves open; without it the
  // heading would run on from that line.
  file << "\nResults\n";
  for (const mivo::LoadedLatencyPoint& point : record.curve)
    PrintLoadedSample(file, record, point, true);
}

// Writes one point of the curve in the same form to the console and to the file; `to_file` adds
// just the blank line after the overhead.
void TextReporter::PrintLoadedSample(std::ostream& os, const LoadedLatencyRecord& record,
                                     const mivo::LoadedLatencyPoint& point, bool to_file) const {
  const double max_bw = record.max_bandwidth_mbps;
  // A maximum of 0 gives a share of 0 instead of a division by zero. Otherwise 30000 MB/s out of
  // 120000 MB/s is 25.00 %.
  const double share = max_bw > 0.0 ? point.bw_avg * 100 / max_bw : 0.0;
  // The console stream goes on in the format it came with.
  const std::ios::fmtflags flags = os.flags();
  const std::streamsize precision = os.precision();
  // Delay and latencies are rounded to whole numbers, bandwidth and share keep two decimals: an
  // average latency of 95.6 ns prints as 96. The overhead further down is still under precision 0.
  os << std::fixed << std::setprecision(0) << "Delay: " << point.delay << "\n"
     << std::setprecision(2) << "Bandwidth: " << point.bw_avg << " MB/s (" << share << " %) \n"
     << std::setprecision(0) << "Latency: \n"
     << "    Avg.  : " << point.lat_avg << " ns\n"
     << "    Median: " << point.lat_median << " ns\n"
     << "    99th  : " << point.lat_qos99 << " ns\n"
     << "    99.9th: " << point.lat_qos999 << " ns\n";
  if (verbose_ == 2) {
    os << "overhead: " << point.overhead << " ns\n";
    if (to_file) os << "\n";
  }
  // Flags and precision are what this function changes for good, so both are put back. A return
  // added above this point would have to restore them too.
  os.flags(flags);
  os.precision(precision);
}

void TextReporter::PrintLoadedSizes(std::ostream& os, const LoadedLatencyRecord& record) const {
  os << "memory size (for latency)  : " << record.latency_buffer_bytes / kMiB << "MiB\n"
     << "memory size (for bandwidth): " << record.load_region_bytes / kMiB << "MiB/thread\n"
     << "chunk size : " << record.chunk_bytes << " Byte\n"
     << "stride size: " << record.stride_bytes << " Byte\n";
}

void TextReporter::PrintLoadedRatios(std::ostream& os, const LoadedLatencyRecord& record) const {
  os << "the number of BW threads: " << record.n_load_workers << "\n"
     << "\nRead Ratio: " << record.mix.read << "\n"
     << "Write Ratio: " << record.mix.write << "\n";
  if (record.mix.non_temporal) os << "Using non-temporal write\n";
  os << WidthLine(record.mix.width);
}

void TextReporter::Print(const ProtocolAnalyzerRecord& record) {
  // The two lists run in parallel: worker_mbps needs a figure for each entry of worker_cpus, as
  // the index is not checked against it.
  for (size_t i = 0; i < record.worker_cpus.size(); ++i)
    std::cout << "Thread " << std::setw(2) << record.worker_cpus[i]
              << " BW: " << Fixed2(record.worker_mbps[i]) << " MB/s\n";
  std::cout << "\nSum of BW: " << Fixed2(record.sum_mbps) << " MB/s\n";
}


void TextReporter::Print(const SweepRecord& record) {
  // A sweep goes to the console alone, with no result file at any level, and a negative verbose_
  // drops it altogether. The bandwidth sweep, scaling, interleave sweep and C2cRecord overloads
  // below follow the same rule.
  if (verbose_ >= 0) PrintSweepTable(std::cout, record);
}

void TextReporter::Print(const BandwidthSweepRecord& record) {
  if (verbose_ >= 0) PrintBandwidthSweepTable(std::cout, record);
}

void TextReporter::Print(const ScalingRecord& record) {
  if (verbose_ >= 0) PrintScalingTable(std::cout, record);
}

void TextReporter::Print(const InterleaveSweepRecord& record) {
  if (verbose_ >= 0) PrintInterleaveSweepTable(std::cout, record);
}

void TextReporter::Print(const C2cRecord& record) {
  if (verbose_ >= 0) PrintC2cTables(std::cout, record);
}

void TextReporter::Print(const MatrixRecord& record) {
  PrintMatrixTable(std::cout, record);
}

// Works in two passes, because the column width is known only once all cells are text: the first
// builds the texts and finds the longest, the second prints them. Columns are at least 8 wide plus
// 2 for spacing, so a longest text of 23 characters gives columns of 25.
void PrintMatrixTable(std::ostream& os, const MatrixRecord& record) {
  std::vector<std::vector<std::string>> texts;
  size_t width = 8;
  for (size_t row = 0; row < record.cpu_nodes.size(); ++row) {
    texts.emplace_back();
    for (size_t column = 0; column < record.mem_nodes.size(); ++column) {
      texts.back().push_back(CellText(record, row, column));
      width = std::max(width, texts.back().back().size());
    }
  }
  const std::string corner = "cpu-node \\ mem-node";
  // Any kind other than "latency" is headed as bandwidth, here and in the firmware note below.
  os << "\n" << (record.kind == "latency" ? "Latency" : "Bandwidth") << " matrix: "
     << record.figure << " in " << record.unit << ", * marks the local node";
  // The note on the brackets appears when some firmware value is positive, the same test by which
  // CellText adds them, so a table without brackets does not explain any.
  bool stated = false;
  for (const auto& row : record.firmware)
    stated = stated || std::any_of(row.begin(), row.end(), [](int64_t v) { return v > 0; });
  if (stated) os << ";\n[firmware read " << (record.kind == "latency" ? "latency" : "bandwidth")
                 << ", deviation of the measured figure]";
  os << "\n" << corner;
  for (int32_t node : record.mem_nodes) os << std::setw(static_cast<int>(width) + 2) << node;
  os << "\n";
  for (size_t row = 0; row < texts.size(); ++row) {
    // setw holds for one item, but std::left stays on the stream. Without the std::right after the
    // label the cells would no longer line up under the node numbers of the heading. The label
    // column takes the corner's length, 19 characters.
    os << std::left << std::setw(static_cast<int>(corner.size())) << record.cpu_nodes[row]
       << std::right;
    for (const std::string& text : texts[row]) os << std::setw(static_cast<int>(width) + 2) << text;
    os << "\n";
  }
}

}  // namespace mivo
