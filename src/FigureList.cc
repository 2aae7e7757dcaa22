/*
 * Turns a finished record into a flat list of figures and carries such figures to and from JSON.
 * An empty round column in the key marks a figure that does not belong to a single round:
 * RoundSummaries skips those and folds the others into new ones with that column cleared, and
 * SummaryFigures picks them out. ToJson and FigureFromJson mirror each other, so a field added to
 * one needs its counterpart in the other.
 */
#include "FigureList.h"

#include <map>
#include <set>

namespace mivo {

using nlohmann::json;

std::vector<Figure> RecordFigures(const Record& record, const std::map<int32_t, int32_t>& node_of,
                                  int32_t round) {
  FigureSink out(node_of, round);
  std::visit([&out](const auto& r) { AddFigures(r, out); }, record);
  return out.figures;
}

std::vector<Figure> RoundSummaries(const std::vector<Figure>& figures) {
  struct Taken {
    Figure first;
    std::vector<double> undisturbed, disturbed;
    std::set<std::string> sides;
  };
  std::vector<Taken> taken;
  // Maps a key without its round, plus the figure name, to a position in `taken`. A position stays
  // valid when push_back moves the elements; a pointer would not.
  std::map<std::pair<FigureKey, std::string>, size_t> index;
  for (const Figure& figure : figures) {
    if (figure.key[kKeyRound].empty()) continue;
    FigureKey key = figure.key;
    key[kKeyRound].clear();
    // emplace leaves an existing entry alone, so taken.size() is stored only for a new key, where
    // it is the position the push_back below fills.
    const auto found = index.emplace(std::make_pair(key, figure.name), taken.size());
    if (found.second) {
      // The first figure of a key lends the summary its unit, direction and other descriptive
      // fields; its value is collected below like that of later rounds.
      taken.push_back({figure, {}, {}, {}});
      taken.back().first.key = key;
    }
    Taken& t = taken[found.first->second];
    (figure.disturbed ? t.disturbed : t.undisturbed).push_back(figure.value);
    if (!figure.group_side.empty()) t.sides.insert(figure.group_side);
  }
  std::vector<Figure> summaries;
  for (Taken& t : taken) {
    Figure summary = std::move(t.first);
    // A round that lost time to other work reads slow; it speaks for the
    // machine only when no quiet round does.
    summary.disturbed = t.undisturbed.empty();
    const std::vector<double>& kept = summary.disturbed ? t.disturbed : t.undisturbed;
    // Quiet values 100, 102 and 104 beside a disturbed 150 give 3 rounds, median 102 and 1
    // disturbed round. Were all four disturbed, both counts would be 4.
    summary.repeat = RepeatSummary{static_cast<int32_t>(kept.size()), SummarizeRounds(kept),
                                   static_cast<int32_t>(t.disturbed.size())};
    summary.value = summary.repeat->stats.median;
    summary.group_side.clear();
    // Rounds that named at least two different sides mark the summary as moved; figures without a
    // side do not count.
    summary.moved = t.sides.size() > 1;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::vector<Figure> SummaryFigures(const std::vector<Figure>& figures) {
  std::vector<Figure> out;
  for (const Figure& figure : figures)
    if (figure.key[kKeyRound].empty()) out.push_back(figure);
  return out;
}

const char* IntervalName(IntervalKind kind) {
  return kind == IntervalKind::kConfidence95 ? "95%" : "min-max";
}

json ToJson(const Figure& f) {
  json key = json::object();
  for (size_t c = 0; c < kKeyColumns; ++c) key[kKeyColumnNames[c]] = f.key[c];
  json out = {{"key", std::move(key)},
              {"figure", f.name},
              {"value", f.value},
              {"unit", f.unit},
              {"better", f.lower_is_better ? "lower" : "higher"},
              {"measurement", f.measurement}};
  if (f.repeat) {
    const RoundStats& s = f.repeat->stats;
    out["repeat"] = {{"rounds", f.repeat->rounds}, {"low", s.ci_low},
                     {"high", s.ci_high},          {"interval", IntervalName(f.repeat->interval())},
                     {"min", s.min},               {"max", s.max}};
    // Stored beside "repeat", not inside it, and left out at zero; FigureFromJson looks for it in
    // the same place and falls back to 0.
    if (f.repeat->rounds_disturbed > 0) out["rounds_disturbed"] = f.repeat->rounds_disturbed;
  }
  if (f.resolution_ns > 0) out["resolution_ns"] = f.resolution_ns;
  if (f.disturbed) out["disturbed"] = true;
  if (f.moved) out["moved"] = true;
  return out;
}

Figure FigureFromJson(const json& entry) {
  Figure f;
  const json& key = entry.at("key");
  // A key column missing from the entry reads as empty, whereas at() below throws when a required
  // field is absent.
  for (size_t c = 0; c < kKeyColumns; ++c) f.key[c] = key.value(kKeyColumnNames[c], "");
  f.name = entry.at("figure");
  f.value = entry.at("value");
  f.unit = entry.at("unit");
  f.lower_is_better = entry.at("better") == "lower";
  f.measurement = entry.value("measurement", "");
  f.resolution_ns = entry.value("resolution_ns", 0.0);
  f.disturbed = entry.value("disturbed", false);
  f.moved = entry.value("moved", false);
  if (entry.contains("repeat")) {
    const json& r = entry["repeat"];
    RepeatSummary summary;
    summary.rounds = r.at("rounds");
    // The median has no field of its own in the JSON, because RoundSummaries makes it the figure's
    // value.
    summary.stats.median = f.value;
    summary.stats.ci_low = r.at("low");
    summary.stats.ci_high = r.at("high");
    summary.stats.min = r.at("min");
    summary.stats.max = r.at("max");
    summary.stats.full_coverage = r.at("interval") == "95%";
    summary.rounds_disturbed = entry.value("rounds_disturbed", 0);
    f.repeat = summary;
  }
  return f;
}

}  // namespace mivo
