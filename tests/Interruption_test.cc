/*
 * Checks the message printed when a signal stops a run, one table row for each mix of rounds,
 * document and exports asked for.
 */
#include "Interruption.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace mivo {
namespace {

TEST(InterruptionText, SaysWhatFinishedAndWhatBecameOfTheOutputs) {
  const struct {
    const char* what;
    // The fields are the signal, rounds asked for, rounds finished, whether there is a document,
    // its measurements, and whether CSV and Prometheus exports were asked for. With several rounds
    // the text counts rounds, so the 9 measurements of the first row go unmentioned; with one
    // round it counts measurements.
    InterruptedRun run;
    std::string text;
  } rows[] = {
      {"rounds, with a document", {SIGTERM, 6, 3, true, 9, false, false},
       "Interrupted by SIGTERM: 3 of 6 rounds finished; the document is marked incomplete.\n"},
      {"rounds, no document", {SIGINT, 3, 0, false, 0, false, false},
       "Interrupted by SIGINT: 0 of 3 rounds finished; the spread over the rounds is not "
       "printed.\n"},
      {"one measurement kept", {SIGQUIT, 1, 0, true, 1, false, false},
       "Interrupted by SIGQUIT: 1 measurement finished; the document holds it and is marked "
       "incomplete.\n"},
      {"no document, exports asked", {SIGTSTP, 1, 0, false, 0, true, true},
       "Interrupted by SIGTSTP: the run did not finish; the figures printed above are all it "
       "measured.\n--csv and --prometheus were not written: only a complete run is exported.\n"},
      {"two measurements and a CSV", {SIGINT, 1, 0, true, 2, true, false},
       "Interrupted by SIGINT: 2 measurements finished; the document holds them and is marked "
       "incomplete.\n--csv was not written: only a complete run is exported.\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(InterruptionText(row.run), row.text) << row.what;
}

}  // namespace
}  // namespace mivo
