/*
 * Drives a reporter that draws a progress line and checks that the line is wiped before a record
 * travels on. The terminal is a plain string: the callback given to the progress object appends to
 * it, and the console at the end of the chain reads it by reference. A call enters at the head
 * reporter, may add bytes to the string, and then reaches the console, which judges the string as
 * it stands at that moment. The string is therefore declared first in each test, ahead of
 * everything that refers to it.
 */
#include "Progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mivo {
namespace {

// Carriage return to the first column, then the ANSI sequence that clears to the end of the line.
// The literal is four bytes long, the count EndsErased relies on.
constexpr char kErase[] = "\r\033[K";

// The size check has to come first: on a shorter string the unsigned subtraction would wrap
// around. An empty terminal counts as not erased.
bool EndsErased(const std::string& terminal) {
  return terminal.size() >= 4 && terminal.compare(terminal.size() - 4, 4, kErase) == 0;
}

// Notes, for every record it receives, whether the terminal's last bytes
// erased the progress line.
class Console : public ForwardingReporter {
 public:
  explicit Console(const std::string& terminal) : ForwardingReporter(nullptr), terminal_(terminal) {}
  // Leaves `erased` alone, because a freshly drawn line is expected at this point; only records
  // are judged.
  void MeasurementBegins(const std::string& what, int32_t, int32_t) override {
    begun.push_back(what);
  }
  void TargetBegins(const TargetHeader&) override { Note(); }
  void LatencyDone(const LatencyRecord&) override { Note(); }
  void BandwidthSample(const BandwidthRecord&, int32_t, double) override { Note(); }
  void BandwidthDone(const BandwidthRecord&) override { Note(); }
  void LoadedLatencyPoint(const LoadedLatencyRecord&, const mivo::LoadedLatencyPoint&) override {
    Note();
  }
  void LoadedLatencyDone(const LoadedLatencyRecord&) override { Note(); }
  void MatrixDone(const MatrixRecord&) override { Note(); }
  void LoadedLatencySetUp(const LoadedLatencyRecord&) override { Note(); }
  void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord&) override { Note(); }

  std::vector<std::string> begun;
  std::vector<bool> erased;  // per record received

 private:
  void Note() { erased.push_back(EndsErased(terminal_)); }
  // A reference, so bytes written after construction are seen; the string must outlive the
  // console.
  const std::string& terminal_;
};

TEST(ProgressReporter, DrawsOnBeginAndErasesBeforeEveryRecordGoesOn) {
  const std::vector<std::function<void(Reporter&)>> records = {
      [](Reporter& r) { r.TargetBegins(TargetHeader()); },
      [](Reporter& r) { r.LatencyDone(LatencyRecord()); },
      [](Reporter& r) { r.BandwidthSample(BandwidthRecord(), 1, 100.0); },
      [](Reporter& r) { r.BandwidthDone(BandwidthRecord()); },
      [](Reporter& r) { r.LoadedLatencyPoint(LoadedLatencyRecord(), mivo::LoadedLatencyPoint()); },
      [](Reporter& r) { r.LoadedLatencyDone(LoadedLatencyRecord()); },
      [](Reporter& r) { r.MatrixDone(MatrixRecord()); },
      [](Reporter& r) { r.LoadedLatencySetUp(LoadedLatencyRecord()); },
      [](Reporter& r) { r.ProtocolAnalyzerDone(ProtocolAnalyzerRecord()); },
  };
  // Terminal and reporters are new for each record, so an erasure caused by one record cannot
  // satisfy the check for the next.
  for (size_t i = 0; i < records.size(); ++i) {
    std::string terminal;
    Progress progress(true, [&terminal](const std::string& bytes) { terminal += bytes; });
    Console console(terminal);
    ProgressReporter head(&console, progress);
    head.MeasurementBegins("Memory #0 bandwidth 1R0W", 1, 3);
    ASSERT_EQ(console.begun, std::vector<std::string>{"Memory #0 bandwidth 1R0W"});
    EXPECT_NE(terminal.find("Memory #0 bandwidth 1R0W: step 1 of 3"), std::string::npos) << i;
    EXPECT_FALSE(EndsErased(terminal)) << i;
    records[i](head);
    // One element, true: the record arrived exactly once, and the erasing bytes were already the
    // last ones written.
    EXPECT_EQ(console.erased, std::vector<bool>{true}) << "record " << i;
  }
}

TEST(ProgressReporter, DrawsNothingOffATerminal) {
  std::string terminal;
  Progress progress(false, [&terminal](const std::string& bytes) { terminal += bytes; });
  Console console(terminal);
  ProgressReporter head(&console, progress);
  head.MeasurementBegins("Memory #0 burst latency (random)", 1, 2);
  head.LatencyDone(LatencyRecord());
  EXPECT_EQ(terminal, "");
  EXPECT_EQ(console.begun.size(), 1u);
  // The record still arrives; false only reflects that nothing was ever written to the terminal.
  EXPECT_EQ(console.erased, std::vector<bool>{false});
}

}  // namespace
}  // namespace mivo
