#include "InterleaveSweep.h"

#include <iostream>

#include "Bandwidth.h"
#include "KernelInterleave.h"
#include "Latency.h"
#include "MemoryTargets.h"
#include "TrafficMix.h"

namespace mivo {

// Keeps the last bandwidth and latency records on their way to the reporters.
class InterleaveSweep::Collector : public ForwardingReporter {
 public:
  using ForwardingReporter::ForwardingReporter;
  void BandwidthDone(const BandwidthRecord& record) override {
    bandwidth = record;
    ForwardingReporter::BandwidthDone(record);
  }
  void LatencyDone(const LatencyRecord& record) override {
    // The random chain is the memory's latency; a sequential one only runs
    // beside it when the prefetchers are off.
    if (record.pattern != SEQUENTIAL || !have_latency) latency = record;
    have_latency = true;
    ForwardingReporter::LatencyDone(record);
  }
  BandwidthRecord bandwidth;
  LatencyRecord latency;
  bool have_latency = false;
};

InterleaveSweep::InterleaveSweep(Configurator config, Reporter* sink)
    : config_(std::move(config)), sink_(sink) {}

std::vector<std::vector<InterleaveWeight>> InterleaveSweep::Ratios(int32_t node_a,
                                                                   int32_t node_b) {
  std::vector<std::vector<InterleaveWeight>> ratios;
  for (int32_t tens_b = 0; tens_b <= 10; ++tens_b) {
    std::vector<InterleaveWeight> weights;
    if (tens_b < 10) weights.push_back({node_a, 10 - tens_b});
    if (tens_b > 0) weights.push_back({node_b, tens_b});
    ratios.push_back(weights);
  }
  return ratios;
}

int32_t InterleaveSweep::BestRow(const std::vector<InterleaveSweepRow>& rows) {
  int32_t best = -1;
  for (size_t i = 0; i < rows.size(); ++i)
    if (best < 0 || rows[i].bandwidth_mbps > rows[best].bandwidth_mbps)
      best = static_cast<int32_t>(i);
  return best;
}

double InterleaveSweep::MeasureBandwidth(const Configurator& ratio, Collector& collector) {
  Bandwidth bench(ratio, &collector, MemoryTargets(ratio));
  bench.Run();
  return collector.bandwidth.average_mbps;
}

double InterleaveSweep::MeasureLatency(const Configurator& ratio, Collector& collector) {
  Configurator latency = ratio;
  latency.do_bw = false;
  latency.do_lat = latency.do_burst_lat = true;
  latency.do_delayed_lat = false;
  latency.few_latency_hops = true;
  collector.have_latency = false;
  Latency bench(latency, &collector, MemoryTargets(latency));
  bench.Run();
  return collector.latency.average_ns;
}

void InterleaveSweep::Run() {
  InterleaveSweepRecord record;
  record.node_a = config_.interleave_sweep[0];
  record.node_b = config_.interleave_sweep[1];
  const TrafficMix mix = TrafficMix::Of(config_);
  record.read = mix.read;
  record.write = mix.write;
  record.non_temporal = mix.non_temporal;
  const auto kernel = ReadKernelInterleaveWeights(config_.sysfs_root);
  if (kernel.count(record.node_a)) record.kernel_weight_a = kernel.at(record.node_a);
  if (kernel.count(record.node_b)) record.kernel_weight_b = kernel.at(record.node_b);
  const auto& nodes = config_.numa_info_.numa_list;
  const int32_t cpu_node = nodes[record.node_a].local_id;
  Collector collector(sink_);
  const auto ratios = Ratios(record.node_a, record.node_b);
  for (size_t i = 0; i < ratios.size(); ++i) {
    InterleaveSweepRow row;
    row.percent_b = static_cast<int32_t>(10 * i);
    row.percent_a = 100 - row.percent_b;
    std::cout << "\nInterleave ratio " << i + 1 << " of " << ratios.size() << ": node "
              << record.node_a << " " << row.percent_a << " % : node " << record.node_b << " "
              << row.percent_b << " %\n";
    Configurator ratio = config_;
    ratio.interleave = ratios[i];
    ratio.interleave_sweep.clear();
    // Every layout is measured from the same processors, those nearest to A.
    ratio.cpu_nodes.assign(1, cpu_node);
    row.bandwidth_mbps = MeasureBandwidth(ratio, collector);
    row.latency_ns = MeasureLatency(ratio, collector);
    record.rows.push_back(row);
  }
  record.best_row = BestRow(record.rows);
  if (sink_ != nullptr) sink_->InterleaveSweepDone(record);
}

}  // namespace mivo
