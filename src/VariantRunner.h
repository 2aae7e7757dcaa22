// A composite measurement as data: a list of labelled settings variants, run
// one after the other by an ordinary measurement, and the records each made.
// The composite builds every variant's settings before the first one runs and
// folds the returned records into its own record; no measurement changes
// another's settings.
#ifndef MIVO_VARIANTRUNNER_H_
#define MIVO_VARIANTRUNNER_H_

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Configurator.h"
#include "Reporter.h"
#include "Result.h"

namespace mivo {

struct Variant {
  std::string label;                  ///< printed before the variant runs, as it is; may be empty
  Configurator config;                ///< the settings the measurement runs with
  std::vector<MemoryTarget> targets;  ///< the memory it measures; empty: what `config` names
};

// Finished records, one list per kind, each in the order it arrived.
struct Records {
  std::vector<BandwidthRecord> bandwidth;
  std::vector<LatencyRecord> latency;
  std::vector<LoadedLatencyRecord> loaded_latency;
  std::vector<SweepRecord> sweep;
  std::vector<MatrixRecord> matrix;
  std::vector<C2cRecord> c2c;
  std::vector<ScalingRecord> scaling;
  std::vector<InterleaveSweepRecord> interleave_sweep;
  std::vector<ProtocolAnalyzerRecord> protocol_analyzer;
};

// Keeps every finished record and passes every record on to `next`.
class RecordingReporter : public ForwardingReporter {
 public:
  using ForwardingReporter::ForwardingReporter;
  void LatencyDone(const LatencyRecord& record) override;
  void BandwidthDone(const BandwidthRecord& record) override;
  void LoadedLatencyDone(const LoadedLatencyRecord& record) override;
  void MatrixDone(const MatrixRecord& record) override;
  void SweepDone(const SweepRecord& record) override;
  void C2cDone(const C2cRecord& record) override;
  void ScalingDone(const ScalingRecord& record) override;
  void InterleaveSweepDone(const InterleaveSweepRecord& record) override;
  void ProtocolAnalyzerDone(const ProtocolAnalyzerRecord& record) override;

  Records records;
};

// Runs one variant: a measurement built from the variant's settings alone,
// reporting to `sink`.
using VariantEngine = std::function<void(const Variant& variant, Reporter* sink)>;

// Prints each variant's label to `out`, then runs `engine` on it; every
// record passes on to `sink` (which may be null). The records of each
// variant, in the variants' order.
std::vector<Records> RunVariants(const std::vector<Variant>& variants, const VariantEngine& engine,
                                 Reporter* sink, std::ostream& out = std::cout);

}  // namespace mivo

#endif  // MIVO_VARIANTRUNNER_H_
