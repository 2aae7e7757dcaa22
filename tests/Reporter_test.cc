/*
 * Sends one event of each sort through a ReporterList and checks who received what, and when. Two
 * reporters write into one shared log under their own names, so the order of its lines shows both
 * the order of the events and the order of the reporters within each event. The whole log is
 * compared at the end, so an event lost, doubled or moved fails the test.
 */
#include "Reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo {
namespace {

// Writes every event it receives into a shared log, under its own name.
class Named : public Reporter {
 public:
  // The log is held by reference, so it has to outlive the reporter.
  Named(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void MeasurementBegins(const std::string& what, int32_t step, int32_t total) override {
    Note("begins " + what + " " + std::to_string(step) + "/" + std::to_string(total));
  }
  void StepWeights(const std::vector<double>& seconds) override {
    Note("weights " + std::to_string(seconds.size()));
  }
  void TargetBegins(const TargetHeader& header) override {
    Note("target " + std::to_string(header.index));
  }
  void BandwidthSample(const BandwidthRecord&, int32_t number, double) override {
    Note("sample " + std::to_string(number));
  }
  void LoadedLatencySetUp(const LoadedLatencyRecord& record) override {
    Note("set-up " + std::to_string(record.n_load_workers));
  }
  void LoadedLatencyPoint(const LoadedLatencyRecord&, const mivo::LoadedLatencyPoint& p) override {
    Note("point " + std::to_string(static_cast<int>(p.delay)));
  }
  void Done(const Record& record) override {
    // The variant's index names the kind, and cpu_id shows whether the amended record arrived;
    // kinds other than latency end in "-".
    const auto* latency = std::get_if<LatencyRecord>(&record);
    Note("done " + std::to_string(record.index()) + " " +
         (latency != nullptr ? std::to_string(latency->cpu_id) : std::string("-")));
  }

 private:
  void Note(const std::string& what) { log_.push_back(name_ + ": " + what); }
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(ReporterList, EveryEventReachesEachReporterInOrderAndTheAmendedRecordOnce) {
  std::vector<std::string> log;
  Named first("first", log);
  Named second("second", log);
  int amended = 0;
  // Runs once per Done(), not once per reporter: two calls make amended 2, although four
  // deliveries follow. Both reporters have to see the 7 set here.
  ReporterList list({&first, nullptr, &second}, [&amended](Record& record) {
    ++amended;
    if (auto* latency = std::get_if<LatencyRecord>(&record)) latency->cpu_id = 7;
  });
  list.MeasurementBegins("step", 2, 5);
  list.StepWeights({1.0, 2.0});
  list.TargetBegins({3, MeasurementKind::kLatency});
  list.BandwidthSample(BandwidthRecord(), 4, 10.0);
  LoadedLatencyRecord loaded;
  loaded.n_load_workers = 6;
  list.LoadedLatencySetUp(loaded);
  list.LoadedLatencyPoint(loaded, {300, 0, 0, 0, 0, 0, 0});
  list.Done(LatencyRecord());
  list.Done(C2cRecord());
  EXPECT_EQ(amended, 2);
  // The numbers after "done" are positions in the Record variant, 0 for latency and 5 for
  // core-to-core, so reordering its alternatives changes them.
  const std::vector<std::string> events = {"begins step 2/5", "weights 2", "target 3",
                                           "sample 4",        "set-up 6",  "point 300",
                                           "done 0 7",        "done 5 -"};
  std::vector<std::string> expected;
  for (const std::string& event : events) {
    expected.push_back("first: " + event);
    expected.push_back("second: " + event);
  }
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace mivo
