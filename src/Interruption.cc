/*
 * Builds the closing message of an interrupted run from a filled InterruptedRun: the signal's name
 * comes first, then one of three wordings, then a line on exports where one was asked for.
 */
#include "Interruption.h"

#include <signal.h>

namespace mivo {

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGQUIT: return "SIGQUIT";
    case SIGTSTP: return "SIGTSTP";
    default: return "signal " + std::to_string(signal);
  }
}

std::string InterruptionText(const InterruptedRun& run) {
  std::string text = "Interrupted by " + SignalName(run.signal) + ": ";
  // The round count takes precedence over the document, so a repeated run reports its rounds and
  // leaves the number of measurements out.
  if (run.repeat > 1) {
    text += std::to_string(run.rounds_finished) + " of " + std::to_string(run.repeat) +
            " rounds finished";
    text += run.document ? "; the document is marked incomplete"
                         : "; the spread over the rounds is not printed";
  } else if (run.document) {
    // Only exactly 1 takes the singular; 0 reads "0 measurements finished".
    text += std::to_string(run.measurements) +
            (run.measurements == 1 ? " measurement" : " measurements") +
            " finished; the document holds " + (run.measurements == 1 ? "it" : "them") +
            " and is marked incomplete";
  } else {
    text += "the run did not finish; the figures printed above are all it measured";
  }
  text += ".\n";
  // One line covers both exports, with the verb made plural when both were asked for.
  if (run.csv || run.prometheus)
    text += std::string(run.csv && run.prometheus ? "--csv and --prometheus were"
                        : run.csv                 ? "--csv was"
                                                  : "--prometheus was") +
            " not written: only a complete run is exported.\n";
  return text;
}

}  // namespace mivo
