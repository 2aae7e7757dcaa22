// The figures of a result document as flat rows, for --csv and --prometheus:
// one row per figure, named by the same key columns that mivo-compare and
// mivo-fleet pair documents by.
#ifndef MIVO_EXPORT_H_
#define MIVO_EXPORT_H_

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace mivo {

// kind, target, cpu_node, mix, mode, delay, page_size, width, size, cores,
// cpus, figure: empty where a column does not apply.
constexpr size_t kExportColumns = 12;
extern const std::array<const char*, kExportColumns> kExportColumnNames;

struct ExportFigure {
  std::array<std::string, kExportColumns> key;
  double value = 0;
  std::string unit;  ///< "ns" or "MB/s"
};

// Every figure of the document, in its order.
std::vector<ExportFigure> ExportFigures(const nlohmann::json& document);
// A header line and one line per figure: the key columns, value and unit.
std::string CsvText(const std::vector<ExportFigure>& figures);
// Gauges in the text exposition format: mivo_latency_ns for figures in ns,
// mivo_bandwidth_mbps for MB/s, the key columns as labels (the target as
// "node"), empty ones left out.
std::string PrometheusText(const std::vector<ExportFigure>& figures);

}  // namespace mivo

#endif  // MIVO_EXPORT_H_
