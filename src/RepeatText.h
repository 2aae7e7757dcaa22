// --repeat on the console: the line that reports a figure's spread over the
// rounds, and the warning of a figure too unstable to trust.
#ifndef MIVO_REPEATTEXT_H_
#define MIVO_REPEATTEXT_H_

#include <string>
#include <vector>

#include "FigureList.h"

namespace mivo {

// "Repeat     : average_ns median 120.50 ns, 95 % CI 119.80..121.30,
// spread 118.90..123.00 (5 rounds)", without its newline; `figure` is a
// summary (RoundSummaries). Disturbed rounds are counted: "(4 rounds; 1 round
// left out as disturbed)", or "(5 rounds, all disturbed)".
std::string RepeatLine(const Figure& figure);

// The "unstable" warning with its newline, naming `causes` (the run
// conditions found that move figures); "" when the figure is stable.
std::string UnstableWarning(const Figure& figure, const std::vector<std::string>& causes);

// One warning (with its newline) naming the core-to-core pairs among
// `summaries` that changed measured cache group between rounds; "" for none.
std::string MovedPairsWarning(const std::vector<Figure>& summaries);

}  // namespace mivo

#endif  // MIVO_REPEATTEXT_H_
