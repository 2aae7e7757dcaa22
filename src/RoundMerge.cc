/*
 * Merges the JSON records of repeated rounds into one record and reports how far their figures
 * spread. MergeRounds asks RepeatFields which fields count for the kind, summarises each over the
 * rounds and appends the result to the caller's list, whose entries RepeatLine and UnstableWarning
 * turn into text. The merged record is a copy of one real round, the one nearest the median, with
 * all rounds and statistics added under "repeat".
 */
#include "RoundMerge.h"

#include <cmath>

#include "text_format.h"

namespace mivo {

using nlohmann::json;

namespace {

// Builds a label from whichever fields exist, for example "loaded latency of memory #0 (random,
// read 2 : write 1)". Missing or wrongly typed mode, pattern and mix entries are skipped.
std::string describe(const json& record) {
  const std::string kind = record.value("kind", "measurement");
  std::string text = kind;
  for (char& c : text)
    if (c == '_') c = ' ';
  if (record.contains("target") && record["target"].contains("index"))
    text += " of memory #" + record["target"]["index"].dump();
  std::string details;
  if (record.contains("mode") && record["mode"].is_string()) details = record["mode"];
  if (record.contains("pattern") && record["pattern"].is_string())
    details += (details.empty() ? "" : ", ") + record["pattern"].get<std::string>();
  if (record.contains("mix") && record["mix"].is_object())
    details += (details.empty() ? "" : ", ") + std::string("read ") +
               record["mix"].value("read", json(0)).dump() + " : write " +
               record["mix"].value("write", json(0)).dump() +
               (record["mix"].value("non_temporal", false) ? " non-temporal" : "");
  return details.empty() ? text : text + " (" + details + ")";
}

// NaN stands for a missing or non-numeric field, which lets callers drop such rounds.
double number(const json& record, const std::string& field) {
  return record.contains(field) && record[field].is_number() ? record[field].get<double>() : NAN;
}

}  // namespace

// Order matters: MergeRounds picks the representative round by the first field. An unlisted kind
// gets no statistics, and its first round is kept.
std::vector<std::string> RepeatFields(const std::string& kind) {
  if (kind == "latency") return {"average_ns", "median_ns", "p99_ns", "p999_ns"};
  if (kind == "bandwidth") return {"average_mbps"};
  if (kind == "loaded_latency") return {"max_bandwidth_mbps"};
  if (kind == "protocol_analyzer") return {"sum_mbps"};
  return {};
}

// The first round's kind decides the fields for all rounds. New entries are appended to figures
// without clearing it; with no rounds it stays untouched and the result is an empty object.
json MergeRounds(const std::vector<json>& rounds, std::vector<RepeatFigure>* figures) {
  if (rounds.empty()) return json::object();
  const std::vector<std::string> fields = RepeatFields(rounds[0].value("kind", ""));
  json stats = json::object();
  size_t median_round = 0;
  for (size_t f = 0; f < fields.size(); ++f) {
    std::vector<double> values;
    // Rounds lacking the figure are left out, so the count reported for it can be lower than the
    // number of rounds.
    for (const json& round : rounds)
      if (!std::isnan(number(round, fields[f]))) values.push_back(number(round, fields[f]));
    if (values.empty()) continue;
    const RoundStats s = SummarizeRounds(values);
    stats[fields[f]] = {{"median", s.median}, {"ci_low", s.ci_low}, {"ci_high", s.ci_high},
                        {"min", s.min}, {"max", s.max}};
    // The unit follows from the name's ending: "p99_ns" gives ns, "sum_mbps" gives MB/s.
    const bool ns = fields[f].size() > 3 && fields[f].compare(fields[f].size() - 3, 3, "_ns") == 0;
    figures->push_back({describe(rounds[0]), fields[f], ns ? "ns" : "MB/s",
                        static_cast<int32_t>(values.size()), s});
    if (f != 0) continue;
    // The round nearest the median of the first figure, the earlier of two as near.
    double nearest = INFINITY;
    for (size_t r = 0; r < rounds.size(); ++r) {
      const double distance = std::fabs(number(rounds[r], fields[f]) - s.median);
      // A round without the figure has a NaN distance, which never compares as less, so it can't
      // be chosen. For 10, 14 and 12 the median is 12 and index 2 wins.
      if (distance < nearest) nearest = distance, median_round = r;
    }
  }
  // Copying a whole round keeps its figures consistent with each other, which mixing medians of
  // separate fields would not. The median_round stored below counts from 0.
  json merged = rounds[median_round];
  merged["repeat"] = {{"count", rounds.size()},
                      {"median_round", median_round},
                      {"rounds", rounds},
                      {"stats", std::move(stats)}};
  return merged;
}

std::string RepeatLine(const RepeatFigure& figure) {
  const RoundStats& s = figure.stats;
  return "Repeat     : " + figure.field + " median " + Fixed2(s.median) + " " + figure.unit +
         ", 95 % CI " + Fixed2(s.ci_low) + ".." + Fixed2(s.ci_high) +
         (s.full_coverage ? "" : " (min..max: too few rounds for 95 %)") + ", spread " +
         Fixed2(s.min) + ".." + Fixed2(s.max) + " (" + std::to_string(figure.rounds) + " rounds)";
}

std::string UnstableWarning(const RepeatFigure& figure, const std::vector<std::string>& causes) {
  if (!IsUnstable(figure.stats)) return "";
  std::string text = figure.measurement + ": " + figure.field + " is unstable: its 95 % interval " +
                     Fixed2(figure.stats.ci_low) + ".." + Fixed2(figure.stats.ci_high) + " " +
                     figure.unit + " is wider than 5 % of its median " +
                     Fixed2(figure.stats.median) + " over " + std::to_string(figure.rounds) +
                     " rounds. Likely causes: ";
  if (causes.empty()) return text + "none of the run conditions mivo checks.\n";
  for (size_t i = 0; i < causes.size(); ++i) text += (i ? "; " : "") + causes[i];
  return text + ".\n";
}

}  // namespace mivo
