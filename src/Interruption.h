// What a run ended by a signal tells on standard error: what finished, what
// did not, and what became of the document and the exports.
#ifndef MIVO_INTERRUPTION_H_
#define MIVO_INTERRUPTION_H_

#include <cstdint>
#include <string>

namespace mivo {

struct InterruptedRun {
  int signal = 0;
  int32_t repeat = 1;           // the rounds --repeat asked for
  int32_t rounds_finished = 0;  // of them, those that ended before the signal
  bool document = false;        // --json names a file, written incomplete
  int64_t measurements = 0;     // the records finished, which the document holds
  bool csv = false;             // --csv asked
  bool prometheus = false;      // --prometheus asked
};

// "SIGTERM" for the four signals that end a run, "signal N" otherwise.
std::string SignalName(int signal);

// One line, e.g. "Interrupted by SIGTERM: 3 of 6 rounds finished; the
// document is marked incomplete.\n"; a second one names exports not written.
std::string InterruptionText(const InterruptedRun& run);

}  // namespace mivo

#endif  // MIVO_INTERRUPTION_H_
