/*
 * Turns summaries of repeated rounds into console text: one line of statistics per figure, a
 * warning for an unstable figure and one warning for all moved core-to-core pairs. The warnings
 * return an empty string when there is nothing to report, so a caller can print the result
 * unconditionally. RepeatLine and UnstableWarning dereference the figure's repeat data without a
 * test, so they need a figure that has it.
 */
#include "RepeatText.h"

#include "text_format.h"

namespace mivo {

namespace {

std::string disturbed_rounds(const Figure& figure) {
  // With one round disturbed the text is "; 1 round left out as disturbed". A disturbed figure is
  // tested before the count is worded, because then no rounds were left out in favour of others.
  const int32_t n = figure.repeat->rounds_disturbed;
  if (n == 0) return "";
  if (figure.disturbed) return ", all disturbed";
  return "; " + std::to_string(n) + (n == 1 ? " round" : " rounds") + " left out as disturbed";
}

}  // namespace

std::string RepeatLine(const Figure& figure) {
  const RoundStats& s = figure.repeat->stats;
  // Below six rounds the interval is the rounds' range, and is named so.
  const std::string interval = s.full_coverage ? ", 95 % CI " : ", min..max ";
  // The interval's label and the note after it hang on the same flag, so a min..max range is not
  // presented as a confidence interval.
  return "Repeat     : " + figure.name + " median " + Fixed2(s.median) + " " + figure.unit +
         interval + Fixed2(s.ci_low) + ".." + Fixed2(s.ci_high) +
         (s.full_coverage ? "" : " (too few rounds for a 95 % CI)") + ", spread " +
         Fixed2(s.min) + ".." + Fixed2(s.max) + " (" + std::to_string(figure.repeat->rounds) +
         " rounds" + disturbed_rounds(figure) + ")";
}

std::string UnstableWarning(const Figure& figure, const std::vector<std::string>& causes) {
  const RoundStats& s = figure.repeat->stats;
  if (!IsUnstable(s)) return "";
  std::string text = figure.measurement + ": " + figure.name + " is unstable: its 95 % interval " +
                     Fixed2(s.ci_low) + ".." + Fixed2(s.ci_high) + " " + figure.unit +
                     " is wider than 5 % of its median " + Fixed2(s.median) + " over " +
                     std::to_string(figure.repeat->rounds) + " rounds. Likely causes: ";
  // Both endings supply the full stop and newline, so the causes must come without them.
  if (causes.empty()) return text + "none of the run conditions mivo checks.\n";
  for (size_t i = 0; i < causes.size(); ++i) text += (i ? "; " : "") + causes[i];
  return text + ".\n";
}

std::string MovedPairsWarning(const std::vector<Figure>& summaries) {
  std::vector<std::string> pairs;
  // Only figures with repeat data count; their processor column, such as "2+5", serves as the
  // pair's name.
  for (const Figure& figure : summaries)
    if (figure.moved && figure.repeat) pairs.push_back(figure.key[kKeyCpus]);
  if (pairs.empty()) return "";
  // The first few name the pattern; the document marks every one.
  constexpr size_t kNamed = 8;
  // With ten pairs, the first eight are listed and " and 2 more" follows, while the leading count
  // still says 10.
  std::string named;
  for (size_t i = 0; i < pairs.size() && i < kNamed; ++i) named += (i ? ", " : "") + pairs[i];
  if (pairs.size() > kNamed) named += " and " + std::to_string(pairs.size() - kNamed) + " more";
  return "Core-to-core: " + std::to_string(pairs.size()) +
         (pairs.size() == 1 ? " pair" : " pairs") +
         " changed measured cache group between rounds (" + named +
         "), as when the host moves processors between its cores: their figures are unstable.\n";
}

}  // namespace mivo
