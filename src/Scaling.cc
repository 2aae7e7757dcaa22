/*
 * Runs the bandwidth benchmark once per worker count and folds the runs into one record per memory
 * target. Run asks a Bandwidth object for each target's load candidates, derives the largest count
 * from them and hands the variants to RunVariants, with MeasureBandwidth as the body. The order of
 * the counts matters: the one-core run comes first and leaves its rate in a variable from which
 * the later runs take their sample ceiling. Fold then collects the rows and picks the saturation
 * point among those Unusable does not reject.
 */
#include "Scaling.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "Bandwidth.h"
#include "MemoryTargets.h"
#include "PageSize.h"
#include "TrafficMix.h"
#include "common.h"

namespace mivo {

Scaling::Scaling(Configurator config, Reporter* sink, std::vector<MemoryTarget> targets)
    : config_(std::move(config)), sink_(sink), targets_(std::move(targets)) {
  // The fallback reads config_ because the parameter config has already been moved from.
  if (targets_.empty()) targets_ = MemoryTargets(config_);
}

bool Scaling::Unusable(const ScalingRow& row, double solo_mbps) {
  if (row.disturbance && row.disturbance->disturbed) return true;
  // Without a one-core rate (0) this test is off and only the disturbance mark counts. At 10000
  // MB/s for one core, four cores may reach 1.1 * 10000 * 4 = 44000, so a row of 45000 is
  // unusable.
  return solo_mbps > 0 && row.mbps > kSoloAllowance * solo_mbps * row.cores;
}

namespace {

// The one-core row's figure where it is undisturbed; 0 otherwise.
double solo_of(const std::vector<ScalingRow>& rows) {
  for (const ScalingRow& row : rows)
    if (row.cores == 1 && !(row.disturbance && row.disturbance->disturbed)) return row.mbps;
  return 0;
}

}  // namespace

double Scaling::TrustedHighest(const std::vector<ScalingRow>& rows) {
  const double solo = solo_of(rows);
  double highest = 0;
  for (const ScalingRow& row : rows)
    if (!Unusable(row, solo)) highest = std::max(highest, row.mbps);
  return highest;
}

int32_t Scaling::SaturationCores(const std::vector<ScalingRow>& rows, bool* usable) {
  const double solo = solo_of(rows);
  // No rows at all counts as usable, so an empty record is not reported as one whose every count
  // was disturbed.
  bool any = rows.empty();
  for (const ScalingRow& row : rows) any = any || !Unusable(row, solo);
  if (usable != nullptr) *usable = any;
  const double highest = TrustedHighest(rows);
  // Fold adds rows in rising core order, so the first hit is the smallest count. With 10000, 19500
  // and 20000 MB/s on 1, 2 and 4 cores the bar is 19000 and the result is 2.
  for (const ScalingRow& row : rows)
    if (!Unusable(row, solo) && row.mbps >= 0.95 * highest) return row.cores;
  return 0;
}

int32_t Scaling::MostWorkers(size_t candidates, int32_t n_thread) {
  // A thread limit of 0 or less means no limit. With 8 candidates and a limit of 4, three workers
  // remain beside the main thread; with no limit, seven.
  const int64_t usable = n_thread > 0 ? std::min<int64_t>(n_thread, static_cast<int64_t>(candidates))
                                      : static_cast<int64_t>(candidates);
  return static_cast<int32_t>(std::max<int64_t>(usable - 1, 0));
}

std::vector<int32_t> Scaling::Counts(int32_t most, bool all) {
  std::vector<int32_t> counts;
  if (all || most <= kEveryCountUpTo) {
    for (int32_t cores = 1; cores <= most; ++cores) counts.push_back(cores);
    return counts;
  }
  // Bandwidth saturates in the first few counts; doubling finds where, at a
  // measurement per doubling instead of one per core.
  for (int32_t cores = 1; cores < most; cores *= 2) counts.push_back(cores);
  // The loop stops short of most, so this adds it exactly once: 24 gives 1, 2, 4, 8, 16, 24, and
  // 32 ends in 16, 32.
  counts.push_back(most);
  return counts;
}

std::vector<Variant> Scaling::Variants(const Configurator& config, const MemoryTarget& target,
                                       int32_t most) {
  std::vector<Variant> variants;
  for (int32_t cores : Counts(most, config.scaling_all)) {
    Variant variant{"\nLoad cores: " + std::to_string(cores) + " of " + std::to_string(most) + "\n",
                    config, {target}};
    // The main thread takes one of the threads, so the workers need one more; MeasureBandwidth
    // subtracts it again.
    variant.config.n_thread = cores + 1;
    variants.push_back(std::move(variant));
  }
  return variants;
}

ScalingRecord Scaling::Fold(const Configurator& config, const MemoryTarget& target,
                            const std::vector<Records>& counts) {
  ScalingRecord record;
  record.target = target;
  record.mix = TrafficMix::Of(config);
  record.page_size = PageSizeName(config.page_size);
  for (size_t i = 0; i < counts.size(); ++i) {
    const std::vector<BandwidthRecord> bandwidth = counts[i].Of<BandwidthRecord>();
    // A variant that left no bandwidth record gets no row, so there can be fewer rows than counts.
    if (bandwidth.empty()) continue;
    const BandwidthRecord& measured = bandwidth.back();
    // Past 16 cores the counts double: a row's count is its workers.
    const int32_t cores = measured.worker_cpus.empty()
                              ? static_cast<int32_t>(i + 1)
                              : static_cast<int32_t>(measured.worker_cpus.size());
    record.rows.push_back({cores, measured.worker_cpus,
                           measured.average_mbps, measured.windows_dropped,
                           measured.windows_repeated, measured.disturbance});
    record.mix.partial = measured.mix.partial;
    record.mix.width = measured.mix.width;
    if (measured.region_given) record.region_bytes = measured.region_bytes;
    if (measured.placement) record.page_size = measured.placement->page_size;
  }
  record.saturation_cores = SaturationCores(record.rows, &record.saturation_found);
  return record;
}

void Scaling::MeasureBandwidth(const Variant& variant, Reporter* sink, double* solo_mbps,
                               const DisturbanceWatch::Sources& sources) {
  Bandwidth bandwidth(variant.config, sink, variant.targets);
  bandwidth.SetWatchSources(sources);
  const int32_t cores = variant.config.n_thread - 1;
  // The ceiling must be set before RunTargets. Without a one-core rate, as when that run was
  // disturbed, the count runs without one.
  if (*solo_mbps > 0) bandwidth.SetSampleCeiling(kSoloAllowance * *solo_mbps * cores);
  bandwidth.RunTargets();
  const BandwidthRecord& record = bandwidth.LastRecord();
  if (cores == 1 && !(record.disturbance && record.disturbance->disturbed))
    *solo_mbps = record.average_mbps;
}

void Scaling::Run() {
  std::cout << "Measure Memory Bandwidth against the number of load cores\n";
  if (!config_.do_partial) std::cout << "Using Full Instruction\n";
  // Finds each target's load processors, probing for its node where the
  // options name none, before its counts run.
  Bandwidth chooser(config_, nullptr, targets_);
  for (uint32_t id = 0; id < targets_.size(); ++id) {
    MemoryTarget target;
    const int32_t most =
        MostWorkers(chooser.LoadCandidates(id, &target).size(), config_.n_thread);
    if (most < 1)
      fail("--scaling needs at least two processors: one for the main thread and one per load "
           "worker.");
    // Starts anew for each target, as one memory's rate says nothing about another's.
    double solo_mbps = 0;
    const DisturbanceWatch::Sources& sources = watch_sources_;
    const std::vector<Records> counts = RunVariants(
        Variants(config_, target, most),
        [&solo_mbps, &sources](const Variant& variant, Reporter* sink) {
          MeasureBandwidth(variant, sink, &solo_mbps, sources);
        },
        sink_);
    if (sink_ != nullptr) sink_->Done(Fold(config_, target, counts));
  }
}

}  // namespace mivo
