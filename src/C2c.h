// Core-to-core handoff latency (--c2c): for every pair of the chosen
// processors, two threads pinned to the pair pass a value back and forth
// through one cache line of its own (or, as a message, a request through one
// line and its answer through another), and each round trip is timed.
#ifndef MIVO_C2C_H_
#define MIVO_C2C_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Configurator.h"
#include "CpuTopology.h"
#include "DisturbanceWatch.h"
#include "Reporter.h"
#include "Result.h"

namespace mivo {

class C2c {
 public:
  C2c(Configurator config, Reporter* sink);
  void Run();
  // The clocks and files the disturbance watch reads; tests script them.
  void SetWatchSources(DisturbanceWatch::Sources sources) { watch_sources_ = std::move(sources); }

  // The processors to pair: those of -l or every online one, in topology
  // order, cut by the sampling options.
  // Past kMostProcessors, unless --c2c=all or a cut of its own is asked
  // for, a sample (SampleProcessors); `how` names it, "" for none.
  std::vector<CpuPlace> Processors(std::string* how = nullptr) const;
  static constexpr size_t kMostProcessors = 64;
  // Why Processors() leaves too few to pair; "" when it does not.
  std::string ChoiceProblem() const;

  // Round trips timed per pair, after kWarmRounds untimed ones. At a few
  // hundred nanoseconds each (two processors of one package here take about
  // 150 ns) a pair takes milliseconds, so that a large machine's tens of
  // thousands of pairs take minutes, and the 99th percentile still rests on
  // 200 samples.
  static constexpr uint64_t kRounds = 20000;
  static constexpr uint64_t kWarmRounds = 2000;
  // Round trips longer than this many ticks share the histogram's last entry.
  static constexpr uint64_t kLastTick = 1 << 16;

  // Median and 99th percentile of the one-way time from a histogram of
  // round trips in ticks: each sample less `counter_ticks` (the two counter
  // reads' typical share), halved.
  static C2cPair OneWay(const std::vector<int64_t>& round_trips, double counter_ticks,
                        double tsc_hz);

  // --c2c-mode: one line handed back and forth (a lock or flag handed over),
  // or a request in one line and its answer in another (a message and its
  // reply), as most published core-to-core figures are taken.
  static constexpr const char* kLineMode = "line";
  static constexpr const char* kMessageMode = "message";
  // The answer line of a message lies two lines after its request, so that
  // no adjacent-line prefetch carries it along with the request.
  static constexpr size_t kAnswerWords = 16;
  static constexpr size_t kMessageBytes = 256;

  // Times one pair on `line`, which no other pair has used; with
  // --c2c-mode=message its answer goes kAnswerWords further on.
  // With a watch, each side marks its window (ping under slot 0, pong under 1).
  C2cPair MeasurePair(const CpuPlace& first, const CpuPlace& second, uint64_t* line,
                      DisturbanceWatch* watch = nullptr) const;

 private:
  Configurator config_;
  Reporter* sink_;
  DisturbanceWatch::Sources watch_sources_ = DisturbanceWatch::Sources::System();
};

}  // namespace mivo

#endif  // MIVO_C2C_H_
