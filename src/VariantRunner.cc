#include "VariantRunner.h"

#include "common.h"

namespace mivo {

void RecordingReporter::LatencyDone(const LatencyRecord& record) {
  records.latency.push_back(record);
  ForwardingReporter::LatencyDone(record);
}

void RecordingReporter::BandwidthDone(const BandwidthRecord& record) {
  records.bandwidth.push_back(record);
  ForwardingReporter::BandwidthDone(record);
}

void RecordingReporter::LoadedLatencyDone(const LoadedLatencyRecord& record) {
  records.loaded_latency.push_back(record);
  ForwardingReporter::LoadedLatencyDone(record);
}

void RecordingReporter::MatrixDone(const MatrixRecord& record) {
  records.matrix.push_back(record);
  ForwardingReporter::MatrixDone(record);
}

void RecordingReporter::SweepDone(const SweepRecord& record) {
  records.sweep.push_back(record);
  ForwardingReporter::SweepDone(record);
}

void RecordingReporter::C2cDone(const C2cRecord& record) {
  records.c2c.push_back(record);
  ForwardingReporter::C2cDone(record);
}

void RecordingReporter::ScalingDone(const ScalingRecord& record) {
  records.scaling.push_back(record);
  ForwardingReporter::ScalingDone(record);
}

void RecordingReporter::InterleaveSweepDone(const InterleaveSweepRecord& record) {
  records.interleave_sweep.push_back(record);
  ForwardingReporter::InterleaveSweepDone(record);
}

void RecordingReporter::ProtocolAnalyzerDone(const ProtocolAnalyzerRecord& record) {
  records.protocol_analyzer.push_back(record);
  ForwardingReporter::ProtocolAnalyzerDone(record);
}

std::vector<Records> RunVariants(const std::vector<Variant>& variants, const VariantEngine& engine,
                                 Reporter* sink, std::ostream& out) {
  std::vector<Records> results;
  // Each variant would otherwise repeat what is true of all, such as a
  // processor shortage, once per mix or count.
  hold_repeated_warnings(true);
  for (const Variant& variant : variants) {
    out << variant.label;
    RecordingReporter recorder(sink);
    engine(variant, &recorder);
    results.push_back(std::move(recorder.records));
  }
  hold_repeated_warnings(false);
  return results;
}

}  // namespace mivo
