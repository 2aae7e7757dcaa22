#include "Export.h"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

namespace mivo {

namespace {

// A figure: 5114 rather than 5114.0, else the shortest text that reads back exactly.
std::string number_text(double value) {
  // The finite test and the limit keep the cast defined, and whole numbers below 1e15 are held
  // exactly by a double.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<int64_t>(value));
  return nlohmann::json(value).dump();
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// 8" disk becomes "8"" disk".
std::string csv_field(const std::string& value) {
  if (value.find_first_of(",\"\n\r") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A label value stands in double quotes on a single line, so backslash, quote and newline must be
// escaped.
std::string label_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string labels(const Figure& figure) {
  std::string out;
  for (size_t c = 0; c < kKeyColumns; ++c) {
    if (figure.key[c].empty()) continue;
    const std::string name = c == kKeyTarget ? "node" : kKeyColumnNames[c];
    out += name + "=\"" + label_value(figure.key[c]) + "\",";
  }
  // A disturbed figure says little of the memory: rules and dashboards leave it out.
  return out + "figure=\"" + label_value(figure.name) + "\",disturbed=\"" +
         (figure.disturbed ? "true" : "false") + "\"";
}

// Scrapers and their linters expect base units, named last: a figure in ns
// is exported in seconds, one in MB/s in bytes per second.
struct Metric {
  const char* unit;       ///< the figure's unit in the document
  const char* quantity;   ///< mivo_QUANTITY[_low|_high]_BASEUNIT
  const char* base_unit;
  // Multiplied, then divided, so that each step is exact for whole figures and
  // the exported value is the document's figure correctly rounded.
  double multiplier;
  double divisor;
  const char* help;
};

double in_base_unit(const Metric& metric, double value) {
  return value * metric.multiplier / metric.divisor;
}

// One metric family: the value, or a summary's lower or upper bound.
std::string family(const Metric& metric, const std::vector<Figure>& figures, int bound) {
  const char* bound_word[] = {"", "_low", "_high"};
  const char* what[] = {"", " Lower bound of the interval over --repeat rounds.",
                        " Upper bound of the interval over --repeat rounds."};
  const std::string name = std::string("mivo_") + metric.quantity + bound_word[bound] + "_" +
                           metric.base_unit;
  std::string out;
  // A series twice would make the whole file unreadable to a scraper: the first counts.
  std::set<std::string> series;
  for (const Figure& figure : figures) {
    if (figure.unit != metric.unit || (bound > 0 && !figure.repeat)) continue;
    if (out.empty())
      out = "# HELP " + name + " " + metric.help + what[bound] + "\n# TYPE " + name + " gauge\n";
    const double value = bound == 0   ? figure.value
                         : bound == 1 ? figure.repeat->stats.ci_low
                                      : figure.repeat->stats.ci_high;
    const std::string line = name + "{" + labels(figure) + "}";
    if (series.insert(line).second)
      out += line + " " + number_text(in_base_unit(metric, value)) + "\n";
  }
  return out;
}

}  // namespace

std::string CsvText(const std::vector<Figure>& all) {
  std::string out;
  for (const char* name : kKeyColumnNames) out += std::string(name) + ",";
  out += "figure,value,unit,low,high,interval,disturbed,resolution_ns\n";
  for (const Figure& figure : SummaryFigures(all)) {
    for (const std::string& column : figure.key) out += csv_field(column) + ",";
    out += csv_field(figure.name) + "," + number_text(figure.value) + "," + figure.unit + ",";
    if (figure.repeat)
      out += number_text(figure.repeat->stats.ci_low) + "," +
             number_text(figure.repeat->stats.ci_high) + "," +
             IntervalName(figure.repeat->interval());
    else
      out += ",,";
    out += figure.disturbed ? ",true," : ",false,";
    // A percentile below the counter's step is no 0 ns: the reader needs the step beside it.
    out += (figure.resolution_ns > 0 ? number_text(figure.resolution_ns) : "") + "\n";
  }
  return out;
}

std::string PrometheusText(const std::vector<Figure>& all) {
  const Metric metrics[] = {
      {"ns", "latency", "seconds", 1, 1e9, "Memory latency measured by mivo, in seconds."},
      {"MB/s", "bandwidth", "bytes_per_second", 1e6, 1,
       "Memory bandwidth measured by mivo, in bytes per second."},
      {"%", "lost_time", "ratio", 1, 100,
       "Share of a measurement's time that other work took, as a ratio of 0 to 1."},
  };
  const std::vector<Figure> figures = SummaryFigures(all);
  std::string out;
  for (int bound = 0; bound < 3; ++bound)
    for (const Metric& metric : metrics) out += family(metric, figures, bound);
  return out;
}

}  // namespace mivo
