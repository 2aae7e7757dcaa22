#include "Progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <variant>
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
class Console : public Reporter {
 public:
  explicit Console(const std::string& terminal) : terminal_(terminal) {}
  void MeasurementBegins(const std::string& what, int32_t, int32_t) override {
    begun.push_back(what);
  }
  void TargetBegins(const TargetHeader&) override { Note(); }
  void BandwidthSample(const BandwidthRecord&, int32_t, double) override { Note(); }
  void LoadedLatencyPoint(const LoadedLatencyRecord&, const mivo::LoadedLatencyPoint&) override {
    Note();
  }
  void LoadedLatencySetUp(const LoadedLatencyRecord&) override { Note(); }
  void Done(const Record&) override { Note(); }

  std::vector<std::string> begun;
  std::vector<bool> erased;  // per record received

 private:
  void Note() { erased.push_back(EndsErased(terminal_)); }
  // A reference, so bytes written after construction are seen; the string must outlive the
  // console.
  const std::string& terminal_;
};

// An empty record of every kind, so that a kind added later is tried too.
template <size_t... Kind>
std::vector<Record> EveryKind(std::index_sequence<Kind...>) {
  return {Record(std::in_place_index<Kind>)...};
}

TEST(ProgressReporter, DrawsOnBeginAndErasesBeforeEveryRecordGoesOn) {
  std::vector<std::function<void(Reporter&)>> records = {
      [](Reporter& r) { r.TargetBegins(TargetHeader()); },
      [](Reporter& r) { r.BandwidthSample(BandwidthRecord(), 1, 100.0); },
      [](Reporter& r) { r.LoadedLatencyPoint(LoadedLatencyRecord(), mivo::LoadedLatencyPoint()); },
      [](Reporter& r) { r.LoadedLatencySetUp(LoadedLatencyRecord()); },
  };
  for (const Record& record : EveryKind(std::make_index_sequence<std::variant_size_v<Record>>()))
    records.push_back([record](Reporter& r) { r.Done(record); });
  for (size_t i = 0; i < records.size(); ++i) {
    std::string terminal;
    Progress progress(true, [&terminal](const std::string& bytes) { terminal += bytes; });
    Console console(terminal);
    ProgressReporter line(progress);
    ReporterList head({&line, &console});
    head.MeasurementBegins("Memory #0 bandwidth 1R0W", 1, 3);
    ASSERT_EQ(console.begun, std::vector<std::string>{"Memory #0 bandwidth 1R0W"});
    EXPECT_NE(terminal.find("Memory #0 bandwidth 1R0W: step 1 of 3"), std::string::npos) << i;
    EXPECT_FALSE(EndsErased(terminal)) << i;
    records[i](head);
    EXPECT_EQ(console.erased, std::vector<bool>{true}) << "record " << i;
  }
}

TEST(ProgressReporter, DrawsNothingOffATerminal) {
  std::string terminal;
  Progress progress(false, [&terminal](const std::string& bytes) { terminal += bytes; });
  Console console(terminal);
  ProgressReporter line(progress);
  ReporterList head({&line, &console});
  head.MeasurementBegins("Memory #0 burst latency (random)", 1, 2);
  head.Done(LatencyRecord());
  EXPECT_EQ(terminal, "");
  EXPECT_EQ(console.begun.size(), 1u);
  EXPECT_EQ(console.erased, std::vector<bool>{false});
}

// A series of steps begun at known times on an injected clock, each step
// begun without the last one drawn to its end (as a bandwidth run's warm-up
// samples are).
struct Timeline {
  const char* name;
  std::vector<double> weights;  // handed over before the series
  std::vector<double> begins;   // seconds at which steps 1, 2, ... begin
  int32_t total;
  double now;                   // seconds at which the line is read
  std::string line;
};

TEST(Progress, TimeLeftFollowsTheDoneStepsAndTheWeights) {
  const std::vector<Timeline> rows = {
      // Seven one-second samples, the sixth begun at 5 s: two seconds left,
      // not the thirty that counting only erased steps made of it.
      {"equal steps", {}, {0, 1, 2, 3, 4, 5}, 7, 5, "step 6 of 7, 5 s elapsed, about 2 s left"},
      {"first step", {}, {0}, 7, 0.5, "step 1 of 7, 0 s elapsed"},
      // A delayed chase weighed ten times a burst one: after it, the three
      // bursts' weights at the pace the first step showed.
      {"weights as measured", {10, 1, 1, 1}, {0, 10}, 4, 10, "step 2 of 4, 10 s elapsed, about 3 s left"},
      {"twice as slow", {10, 1, 1, 1}, {0, 20}, 4, 20.5, "step 2 of 4, 20 s elapsed, about 6 s left"},
      // Before any step is done the weights are taken as seconds.
      {"weights only", {10, 1, 1, 1}, {0}, 4, 4, "step 1 of 4, 4 s elapsed, about 9 s left"},
      // Weights of another series are ignored.
      {"other length", {10, 1}, {0, 10}, 4, 10, "step 2 of 4, 10 s elapsed, about 30 s left"},
  };
  for (const Timeline& row : rows) {
    std::string terminal;
    int64_t now_ns = 0;
    Progress progress(true, [&terminal](const std::string& bytes) { terminal += bytes; },
                      [&now_ns] { return now_ns; });
    progress.SetWeights(row.weights);
    for (size_t i = 0; i < row.begins.size(); ++i) {
      now_ns = static_cast<int64_t>(row.begins[i] * 1e9);
      progress.Begin("Memory #0", static_cast<int32_t>(i) + 1, row.total);
    }
    now_ns = static_cast<int64_t>(row.now * 1e9);
    terminal.clear();
    progress.Redraw();
    EXPECT_EQ(terminal, std::string(kErase) + "Memory #0: " + row.line) << row.name;
    progress.End();
  }
}

}  // namespace
}  // namespace mivo
