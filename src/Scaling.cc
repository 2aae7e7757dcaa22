#include "Scaling.h"

#include <algorithm>
#include <iostream>

#include "TrafficMix.h"
#include "common.h"

namespace mivo {

// Keeps the last bandwidth record on its way to the reporters.
class Scaling::Collector : public ForwardingReporter {
 public:
  using ForwardingReporter::ForwardingReporter;
  void BandwidthDone(const BandwidthRecord& record) override {
    last = record;
    ForwardingReporter::BandwidthDone(record);
  }
  BandwidthRecord last;
};

Scaling::Scaling(Configurator config, Reporter* sink, std::vector<MemoryTarget> targets)
    : Bandwidth(std::move(config), sink, std::move(targets)),
      collector_(std::make_unique<Collector>(sink)),
      downstream_(sink) {
  sink_ = collector_.get();
}

Scaling::~Scaling() = default;

int32_t Scaling::SaturationCores(const std::vector<ScalingRow>& rows) {
  double highest = 0;
  for (const ScalingRow& row : rows) highest = std::max(highest, row.mbps);
  for (const ScalingRow& row : rows)
    if (row.mbps >= 0.95 * highest) return row.cores;
  return 0;
}

int32_t Scaling::MostWorkers(size_t candidates, int32_t n_thread) {
  const int64_t usable = n_thread > 0 ? std::min<int64_t>(n_thread, static_cast<int64_t>(candidates))
                                      : static_cast<int64_t>(candidates);
  return static_cast<int32_t>(std::max<int64_t>(usable - 1, 0));
}

void Scaling::Run() {
  std::cout << "Measure Memory Bandwidth against the number of load cores\n";
  if (!config_.do_partial) std::cout << "Using Full Instruction\n";
  const int32_t n_thread = config_.n_thread;
  const TrafficMix mix = TrafficMix::Of(config_);
  for (id_ = 0; id_ < TargetCount(); ++id_) {
    const int32_t most = MostWorkers(Candidates().size(), n_thread);
    if (most < 1)
      fail("--scaling needs at least two processors: one for the main thread and one per load "
           "worker.");
    ScalingRecord record;
    record.target = Target();
    record.read = mix.read;
    record.write = mix.write;
    record.non_temporal = mix.non_temporal;
    for (int32_t cores = 1; cores <= most; ++cores) {
      std::cout << "\nLoad cores: " << cores << " of " << most << "\n";
      config_.n_thread = cores + 1;
      RunTarget();
      record.rows.push_back({cores, collector_->last.worker_cpus, collector_->last.average_mbps});
    }
    config_.n_thread = n_thread;
    record.saturation_cores = SaturationCores(record.rows);
    if (downstream_ != nullptr) downstream_->ScalingDone(record);
  }
}

}  // namespace mivo
