/*
 * Measures bandwidth and burst latency at eleven ratios of two nodes' shares and reports them as
 * one record. Run builds a configuration per ratio with Variants, has RunVariants measure them
 * through MeasureLayout, and hands the collected records to Fold. The position in the list ties
 * the steps together: index i stands for a share of 10 * i per cent on the second node in Ratios,
 * Variants and Fold alike, so the order must not change in between.
 */
#include "InterleaveSweep.h"

#include <string>

#include "Bandwidth.h"
#include "KernelInterleave.h"
#include "Latency.h"
#include "MemoryTargets.h"
#include "PageSize.h"
#include "TrafficMix.h"

namespace mivo {

namespace {

// The random chain is the memory's latency; a sequential one only runs
// beside it when the prefetchers are off.
const LatencyRecord* BurstLatency(const std::vector<LatencyRecord>& records) {
  // The first record is only a fallback: a later one that is not sequential replaces it, and the
  // last such wins. The result points into `records`, which must outlive it; an empty list gives
  // nullptr.
  const LatencyRecord* chosen = nullptr;
  for (const LatencyRecord& record : records)
    if (chosen == nullptr || record.pattern != SEQUENTIAL) chosen = &record;
  return chosen;
}

}  // namespace

InterleaveSweep::InterleaveSweep(Configurator config, Reporter* sink)
    : config_(std::move(config)), sink_(sink) {}

std::vector<std::vector<InterleaveWeight>> InterleaveSweep::Ratios(int32_t node_a,
                                                                   int32_t node_b) {
  std::vector<std::vector<InterleaveWeight>> ratios;
  for (int32_t tens_b = 0; tens_b <= 10; ++tens_b) {
    std::vector<InterleaveWeight> weights;
    // Weights must be at least 1, so a node without a share is left out instead of listed with 0.
    // For tens_b = 3 the list is A:7, B:3; for 0 it is A:10 alone.
    if (tens_b < 10) weights.push_back({node_a, 10 - tens_b});
    if (tens_b > 0) weights.push_back({node_b, tens_b});
    ratios.push_back(weights);
  }
  return ratios;
}

int32_t InterleaveSweep::BestRow(const std::vector<InterleaveSweepRow>& rows) {
  int32_t best = -1;
  // The strict comparison keeps the earlier of equal rows: bandwidths 90, 110, 110 give index 1.
  for (size_t i = 0; i < rows.size(); ++i)
    if (best < 0 || rows[i].bandwidth_mbps > rows[best].bandwidth_mbps)
      best = static_cast<int32_t>(i);
  return best;
}

// Expects two nodes in interleave_sweep, the first of them a valid index into numa_list.
std::vector<Variant> InterleaveSweep::Variants(const Configurator& config) {
  const int32_t node_a = config.interleave_sweep[0], node_b = config.interleave_sweep[1];
  // Every layout is measured from the same processors, those nearest to A.
  const int32_t cpu_node = config.numa_info_.numa_list[node_a].local_id;
  const auto ratios = Ratios(node_a, node_b);
  std::vector<Variant> variants;
  for (size_t i = 0; i < ratios.size(); ++i) {
    const int32_t percent_b = static_cast<int32_t>(10 * i);
    Variant variant{"\nInterleave ratio " + std::to_string(i + 1) + " of " +
                        std::to_string(ratios.size()) + ": node " + std::to_string(node_a) + " " +
                        std::to_string(100 - percent_b) + " % : node " + std::to_string(node_b) +
                        " " + std::to_string(percent_b) + " %\n",
                    config, {}};
    variant.config.interleave = ratios[i];
    // The variant is an ordinary interleaved measurement, no longer a sweep. Fold reads the node
    // pair from this list, so it needs the original configuration and not a variant's.
    variant.config.interleave_sweep.clear();
    variant.config.cpu_nodes.assign(1, cpu_node);
    // Burst latency on the random chain alone, with few hops: eleven layouts
    // stay short, and the bandwidth measurement reads none of these.
    variant.config.do_bw = true;
    variant.config.do_lat = variant.config.do_burst_lat = true;
    variant.config.do_delayed_lat = false;
    variant.config.few_latency_hops = true;
    // Built last, from the variant's own configuration, so that the targets reflect the weights
    // and processors set above.
    variant.targets = MemoryTargets(variant.config);
    variants.push_back(std::move(variant));
  }
  return variants;
}

InterleaveSweepRecord InterleaveSweep::Fold(const Configurator& config,
                                            const std::vector<Records>& layouts) {
  InterleaveSweepRecord record;
  record.node_a = config.interleave_sweep[0];
  record.node_b = config.interleave_sweep[1];
  record.mix = TrafficMix::Of(config);
  record.page_size = PageSizeName(config.page_size);
  const auto kernel = ReadKernelInterleaveWeights(config.sysfs_root);
  // A node absent from the kernel's weights leaves the record's default in place.
  if (kernel.count(record.node_a)) record.kernel_weight_a = kernel.at(record.node_a);
  if (kernel.count(record.node_b)) record.kernel_weight_b = kernel.at(record.node_b);
  for (size_t i = 0; i < layouts.size(); ++i) {
    InterleaveSweepRow row;
    row.percent_b = static_cast<int32_t>(10 * i);
    row.percent_a = 100 - row.percent_b;
    const std::vector<BandwidthRecord> bandwidth = layouts[i].Of<BandwidthRecord>();
    if (!bandwidth.empty()) {
      // Where a layout produced several bandwidth records, the last one counts.
      const BandwidthRecord& measured = bandwidth.back();
      row.bandwidth_mbps = measured.average_mbps;
      // These fields describe the whole sweep, not a row: each measured layout overwrites them, so
      // the last one stands. The page size starts as the configured one and gives way to what the
      // placement check reports.
      record.mix.partial = measured.mix.partial;
      record.mix.width = measured.mix.width;
      if (measured.region_given) record.region_bytes = measured.region_bytes;
      if (measured.placement) record.page_size = measured.placement->page_size;
    }
    const std::vector<LatencyRecord> latency = layouts[i].Of<LatencyRecord>();
    const LatencyRecord* chosen = BurstLatency(latency);
    // A layout without a latency record still gets its row, with latency 0, so that rows and
    // ratios stay aligned.
    row.latency_ns = chosen == nullptr ? 0 : chosen->average_ns;
    if (chosen != nullptr) record.latency_buffer_bytes = chosen->buffer_bytes;
    record.rows.push_back(row);
  }
  record.best_row = BestRow(record.rows);
  return record;
}

// Uses the targets prepared in Variants for both measurements, so bandwidth and latency of a row
// refer to the same layout.
void InterleaveSweep::MeasureLayout(const Variant& variant, Reporter* sink) {
  if (variant.config.do_bw) Bandwidth(variant.config, sink, variant.targets).Run();
  if (variant.config.do_lat) Latency(variant.config, sink, variant.targets).Run();
}

void InterleaveSweep::Run() {
  const std::vector<Records> layouts = RunVariants(Variants(config_), MeasureLayout, sink_);
  // The combined record is sent once, after all layouts have run; without a sink the folding is
  // skipped as well.
  if (sink_ != nullptr) sink_->Done(Fold(config_, layouts));
}

}  // namespace mivo
