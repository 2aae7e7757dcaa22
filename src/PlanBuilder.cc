// Each kind's steps of a plan: the engines' own choices of targets,
// processors and sizes, read without measuring, priced by the cost model.
#include "PlanBuilder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Bandwidth.h"
#include "BandwidthSweep.h"
#include "Bench.h"
#include "C2c.h"
#include "CacheInfo.h"
#include "ChasePattern.h"
#include "CacheReach.h"
#include "DelaySearch.h"
#include "InterleaveSweep.h"
#include "LatWorker.h"
#include "Latency.h"
#include "LoadProcessors.h"
#include "LoadSizing.h"
#include "LoadWorker.h"
#include "LoadedLatency.h"
#include "Matrix.h"
#include "Mixes.h"
#include "Scaling.h"
#include "Sweep.h"
#include "SweepLevels.h"
#include "TrafficMix.h"
#include "common.h"
#include "text_format.h"

namespace mivo {

namespace {

// The conversion to a double count of seconds is implicit, so the engines' pause constants can be
// passed in whatever unit they are declared.
constexpr double Seconds(std::chrono::duration<double> span) { return span.count(); }
// Where the plan assumes the search's bandwidth starts to fall: a pause as
// long as the load it follows on this machine's kernels.
constexpr uint32_t kAssumedHalfDelay = 16;

// The order of the tests matters: an interleaved target has a list of nodes rather than one, and a
// file is named by its path, so the plain node text comes last. Memory #0 with weight 3 on node 0
// and 1 on node 1 reads "Memory #0 (interleaved 0:3 1:1)".
std::string TargetText(const MemoryTarget& target) {
  std::string text = "Memory #" + std::to_string(target.index);
  if (!target.interleave.empty()) {
    text += " (interleaved";
    for (const InterleaveWeight& w : target.interleave)
      text += " " + std::to_string(w.node) + ":" + std::to_string(w.weight);
    return text + ")";
  }
  if (target.type == DEVDAX || target.type == PMEM) return text + " (" + target.path + ")";
  if (target.follows_system) return text + " (system placement)";
  return text + " (node " + std::to_string(target.node) + ")";
}

// Takes its list by value because it sorts it: callers keep the engine's order, which
// BandwidthSweepTargets relies on when it cuts the first processors off the same list.
std::string CpusText(std::vector<int> cpus) {
  if (cpus.empty()) return "";
  std::sort(cpus.begin(), cpus.end());
  return vector_to_str_range(cpus, 0);
}

// One working set of a sweep: laying its chain of `slots`, the warm lap and
// the untimed hops, then the timed passes, each timed hop after `gap`
// untimed ones; a delayed sweep waits after every hop and calibrates its wait.
double SweepSetSeconds(const MachineFigures& machine, int64_t slots, double hop_ns,
                       double previous_ns, bool delayed, double delay_ns) {
  // The hop counts depend on the hop time of the working set before this one; SweepTargets passes
  // 0 for the first set of a curve.
  const SweepHops hops = SweepHops::For(slots, delayed, previous_ns);
  const double wait = delayed ? delay_ns : 0.0;
  // A timed pass covers as many hops as the warm lap, so the passes multiply that count.
  const double timed = static_cast<double>(hops.warm) * hops.passes;
  // Nanoseconds become seconds term by term. A timed hop costs its gap, itself, one wait and the
  // sample: with a gap of 3, hops of 100 ns, no wait and 20 ns per sample, that is 4 * 100 + 20 =
  // 420 ns.
  return slots * machine.lay_ns_per_slot * 1e-9 +
         static_cast<double>(hops.warm + hops.untimed) * (hop_ns + wait) * 1e-9 +
         timed * ((hops.gap + 1) * hop_ns + wait + machine.sample_ns) * 1e-9 +
         (delayed ? LatWorker::kDelayIter * wait * 1e-9 : 0.0);
}


// A variant's console heading stands on lines of its own; in a step line
// it is one phrase before the step's own.
std::string StepLabel(const std::string& heading) {
  // "\nRead only\n" becomes "Read only, ". A heading of nothing but blanks and newlines gives an
  // empty label, so no stray comma starts the step.
  const size_t first = heading.find_first_not_of(" \n");
  if (first == std::string::npos) return "";
  const size_t last = heading.find_last_not_of(" \n");
  return heading.substr(first, last + 1 - first) + ", ";
}

// The processor node that measures `target`: its own, else (to be probed)
// the first with processors.
int32_t MeasuringNode(const Configurator& config, const MemoryTarget& target) {
  // A negative cpu_node means the nearest node is not known yet. The plan does not measure it, so
  // it stands in the first node that has processors, or -1 when none has.
  if (target.cpu_node >= 0) return target.cpu_node;
  for (size_t n = 0; n < config.cpu_lists.size(); ++n)
    if (!config.cpu_lists[n].empty()) return static_cast<int32_t>(n);
  return -1;
}

// -k, else the engines' measuring processor of the target's node.
cpu_ctx LatencyProcessor(const Configurator& config, const MemoryTarget& target) {
  if (config.lat_cpu_ctx.cpu_id >= 0) return config.lat_cpu_ctx;
  return MeasuringProcessor(config.cpu_lists, MeasuringNode(config, target));
}

std::string LatencyCpu(const Configurator& config, const MemoryTarget& target) {
  if (config.lat_cpu_ctx.cpu_id < 0 && target.cpu_node < 0) return "the nearest node's (probed)";
  const cpu_ctx cpu = LatencyProcessor(config, target);
  return cpu.cpu_id >= 0 ? std::to_string(cpu.cpu_id) : "the nearest node's (probed)";
}

// Only SYSMEM targets carry their own flag; for the other types the global no_mem_bind decides.
bool FollowsSystem(const Configurator& config, const MemoryTarget& target) {
  return target.type == SYSMEM ? target.follows_system : config.no_mem_bind;
}

// The main thread's processor and the load workers' of a bandwidth
// measurement of `target`, as the engine picks them.
LoadProcessors BandwidthProcessors(const Configurator& config, const MemoryTarget& target,
                                          bool target_node, int32_t requested) {
  // Keep this condition in step with the one before Probe in BandwidthTargets, so that a probe is
  // planned just when the target's node matters to the choice.
  const bool from_node = target_node || config.bw_mode != 0;
  return PickLoadProcessors(
      BandwidthCandidates(config, from_node, MeasuringNode(config, target)), requested);
}

// The first entry is the main thread's processor and is no load worker, so a choice of 5
// processors gives 4 workers. The empty case must return early, since begin() + 1 would run past
// the end of an empty list.
std::vector<int> LoadCpus(const LoadProcessors& chosen) {
  if (chosen.cpus.empty()) return {};
  return std::vector<int>(chosen.cpus.begin() + 1, chosen.cpus.end());
}
// What the load workers on `cpus` reach, where --cache-groups gives more
// than sysfs: the figure their cache warnings use.
std::string CacheReached(const Configurator& config, const std::vector<int>& cpus) {
  if (config.cache_groups.empty()) return "";
  return ReachText(
      ReachOf(config.sysfs_root, std::vector<int32_t>(cpus.begin(), cpus.end()), config.cache_groups));
}

}  // namespace

// Nothing is planned here. The planning methods append to steps_ as they are called, so the order
// of the calls is the order of the plan.
PlanBuilder::PlanBuilder(const MachineFigures& machine, const PlanFacts& facts)
    : machine_(machine), facts_(facts) {}

void PlanBuilder::ClockTest() {
  // The fields are given by position: measurement, what it does, target, processors, bytes, count,
  // the count's unit, seconds. This step holds no buffer, so it bypasses Map.
  steps_.push_back(
      {"clock test", "clock overhead and counter rate", "", "", 0, 0, "", machine_.clock_test_s});
}

// Each layout runs with its own configuration and targets, bandwidth before latency, and its
// heading is put before every step it adds.
void PlanBuilder::InterleaveSweepLayouts(const Configurator& config) {
  for (const Variant& variant : InterleaveSweep::Variants(config)) {
    const std::string label = StepLabel(variant.label);
    BandwidthTargets(variant.config, variant.targets, label, false);
    LatencyTargets(variant.config, variant.targets, label);
  }
}

// For steps that bring new memory. Set mapped_bytes before the call, as the mapping takes its size
// from the step. Later steps that reuse the buffer go straight into steps_, or the memory would be
// counted again.
void PlanBuilder::Map(const PlanStep& step, const MemoryTarget& target) {
  steps_.push_back(step);
  mappings_.push_back({target, step.mapped_bytes, step.measurement + ": " + step.what});
}

void PlanBuilder::CoreToCore(const Configurator& config) {
  // Built only to ask which processors would take part; no handoff is timed here. Processors also
  // fills the sampling text, which stays empty when there is nothing to say.
  C2c bench(config, nullptr);
  std::string sampled;
  const std::vector<CpuPlace> places = bench.Processors(&sampled);
  std::vector<int> cpus;
  for (const CpuPlace& place : places) cpus.push_back(place.cpu);
  const int64_t n = static_cast<int64_t>(places.size());
  // A pair counts once whichever side starts: 4 processors make 4 * 3 / 2 = 6 pairs, and 0 or 1
  // processor makes none, at no cost.
  const int64_t pairs = n * (n - 1) / 2;
  steps_.push_back({"core-to-core",
                    sampled.empty() ? "handoff latency of every pair"
                                    : "handoff latency of every pair, sampled: " + sampled,
                    "", CpusText(cpus), 0, pairs, "pairs",
                    static_cast<double>(pairs) * machine_.pair_s});
}

void PlanBuilder::MatrixTurns(const Configurator& config) {
  Matrix matrix(config, nullptr);
  // Latency below asks for a turn of its own, so the bandwidth turn's configuration must not be
  // reused for it. Passing true to BandwidthTargets picks the load processors by the target's node
  // even when bw_mode is 0.
  const Variant turn = matrix.TurnVariant(matrix.CpuNodes(), matrix.MemNodes());
  if (config.do_bw) BandwidthTargets(turn.config, turn.targets, "matrix ", true);
  if (config.do_lat) {
    const Variant latency = matrix.LatencyTurn(matrix.CpuNodes(), matrix.MemNodes());
    LatencyTargets(latency.config, latency.targets, "matrix ");
  }
}

// The most specific fact wins: the callback, then the per-target list, then the one figure for
// all. A negative index reads the first entry of the list, and an index past its end falls through
// to the common figure.
int64_t PlanBuilder::FreeBytes(const MemoryTarget& target) const {
  if (facts_.free_bytes_of) return facts_.free_bytes_of(target);
  const size_t index = static_cast<size_t>(std::max(target.index, 0));
  if (index < facts_.target_free_bytes.size()) return facts_.target_free_bytes[index];
  return facts_.free_bytes;
}

// A target whose processor node is known adds no step. Callers check first whether processors
// given by the user make the probe needless.
void PlanBuilder::Probe(const Configurator& config, const MemoryTarget& target) {
  if (target.cpu_node != -1) return;
  const int64_t bytes = Bench::ProbeBytesFor(FreeBytes(target));
  int32_t nodes = 0;
  // Nodes without processors cannot take a turn, so they are neither counted nor priced.
  for (const auto& cpus : config.cpu_lists) nodes += cpus.empty() ? 0 : 1;
  const int64_t slots = bytes / Bench::kProbeStride;
  // The buffer is touched once, but each node with processors lays the chain, spends a fixed 0.01
  // s and makes its hops. With three nodes of which one has no processors, that part is paid
  // twice.
  const double seconds =
      TouchSeconds(machine_, bytes, 1) + nodes * (slots * machine_.lay_ns_per_slot * 1e-9 + 0.01 +
                                                  LatWorker::kSimpleIter * HopAt(bytes) * 1e-9);
  PlanStep step{"probe", "local processor node", TargetText(target), "the first of each node",
                bytes, nodes, "nodes", seconds};
  step.mapped_bytes = bytes;
  Map(step, target);
}

void PlanBuilder::LatencyTargets(const Configurator& config, const std::vector<MemoryTarget>& targets,
                    const std::string& label) {
  for (const MemoryTarget& target : targets) {
    if (config.lat_cpu_ctx.cpu_id < 0) Probe(config, target);
    // Sized from -m and the usable part of the free memory through the engine's own function, so
    // the plan and the run agree on the buffer.
    const int64_t bytes =
        Latency::BufferSize(config.mem_size, Latency::UsableSpace(FreeBytes(target)));
    const std::string cpu = LatencyCpu(config, target);
    PlanStep touch{"latency", label + "buffer first touch", TargetText(target), cpu, bytes, 0,
                   "", TouchSeconds(machine_, bytes, 1)};
    touch.mapped_bytes = bytes;
    Map(touch, target);
    // Sequential chases are planned only when the prefetchers can be switched and the short hop
    // count is not asked for. Otherwise the chases are random, and a smaller stride is raised to
    // kMinRandomStride, which also lowers the number of slots.
    const bool sequential = facts_.prefetchers_switchable && !config.few_latency_hops;
    const int32_t stride = sequential ? config.stride : std::max(config.stride, kMinRandomStride);
    ChaseShape shape{
        bytes / stride, config.iter, LatWorker::kNoneQoSEntry,
        config.few_latency_hops ? LatWorker::kSweepMinimumEntry : LatWorker::kMinimumEntry,
        false};
    // Adds one chase over the buffer already mapped above. The random flag changes only the label;
    // the price follows from the shape and from whether hops are delayed.
    auto chase = [&](bool delayed, bool random) {
      const ChaseHops hops = HopsOf(shape);
      PlanStep step{"latency",
                    label + (delayed ? "delayed" : "burst") + " latency (" +
                        (random ? "random" : "sequential") + ")",
                    TargetText(target),
                    cpu,
                    bytes,
                    static_cast<int64_t>(hops.timed),
                    "samples",
                    0};
      // A copy, so that the hop time for this buffer size does not leak into the figures of other
      // steps.
      MachineFigures figures = machine_;
      figures.hop_ns = HopAt(bytes);
      step.seconds = ChaseSeconds(figures, shape, delayed, config.delay, LatWorker::kDelayIter,
                                  Seconds(Latency::kStartPause));
      steps_.push_back(step);
    };
    // With both kinds of latency asked for, a sequential run gives three steps, since burst is
    // measured sequentially and then randomly; a random run gives two.
    if (sequential) {
      if (config.do_delayed_lat) chase(true, false);
      if (config.do_burst_lat) {
        chase(false, false);
        chase(false, true);
      }
    } else {
      if (config.do_delayed_lat) chase(true, true);
      if (config.do_burst_lat) chase(false, true);
    }
  }
}

void PlanBuilder::BandwidthTargets(const Configurator& config, const std::vector<MemoryTarget>& targets,
                      const std::string& label, bool target_node) {
  for (const MemoryTarget& target : targets) {
    if (config.load_cpu_ctxs.empty() && (target_node || config.bw_mode != 0))
      Probe(config, target);
    const LoadProcessors chosen =
        BandwidthProcessors(config, target, target_node, config.n_thread);
    const std::vector<int> cpus = LoadCpus(chosen);
    // At least 1, so that a region is still sized and priced when no processor is left for a load
    // worker.
    const int64_t workers = std::max<int64_t>(static_cast<int64_t>(cpus.size()), 1);
    const int64_t region =
        BandwidthRegion(config.mem_size, FreeBytes(target), workers, FollowsSystem(config, target))
            .bytes;
    const std::string text = CpusText(cpus);
    PlanStep touch{"bandwidth", label + "buffers first touch", TargetText(target), text, region,
                   workers, "workers",
                   TouchSeconds(machine_, 2 * region * workers, static_cast<int32_t>(workers))};
    // Every worker has two regions: 8 workers with regions of 1 GiB map 2 * 1 * 8 = 16 GiB. The
    // first-touch time above uses the same product.
    touch.mapped_bytes = 2 * region * workers;
    touch.cache = CacheReached(config, cpus);
    Map(touch, target);
    // The engine is built here only to count its mixes; all of them run in the buffers mapped once
    // above.
    const size_t mixes = Bandwidth(config, nullptr, targets).Mixes().size();
    for (size_t mix = 0; mix < mixes; ++mix) {
      // A capture takes the place of the samples of its mix, and its time comes from the
      // analyzer's fixed pauses, not from config.iter.
      if (config.use_bw_mask) {
        steps_.push_back({"bandwidth", label + "protocol-analyzer capture", TargetText(target),
                          text, region, static_cast<int64_t>(config.bw_n_cycle), "cycles",
                          Seconds(Bandwidth::kAnalyzerStart + Bandwidth::kAnalyzerSettle)});
        continue;
      }
      steps_.push_back(
          {"bandwidth",
           label + (mixes > 1 ? "mix " + std::to_string(mix + 1) + " of " + std::to_string(mixes)
                              : "samples"),
           TargetText(target), text, region, config.iter, "one-second samples",
           BandwidthSeconds(config.iter)});
    }
  }
}

void PlanBuilder::ScalingTargets(const Configurator& config, const std::vector<MemoryTarget>& targets) {
  for (const MemoryTarget& target : targets) {
    if (config.load_cpu_ctxs.empty() && config.bw_mode != 0) Probe(config, target);
    const std::vector<cpu_ctx> candidates =
        BandwidthCandidates(config, config.bw_mode != 0, MeasuringNode(config, target));
    const int32_t most = Scaling::MostWorkers(candidates.size(), config.n_thread);
    // Unlike BandwidthTargets, every core count is a mapping of its own with a newly sized region,
    // so its step holds both the first touch and the samples.
    for (int32_t cores : Scaling::Counts(most, config.scaling_all)) {
      // One more than the load cores, because the first processor picked goes to the main thread
      // and LoadCpus drops it.
      const std::vector<int> used = LoadCpus(PickLoadProcessors(candidates, cores + 1));
      const int64_t region =
          BandwidthRegion(config.mem_size, FreeBytes(target), cores, FollowsSystem(config, target))
              .bytes;
      PlanStep step{"scaling", "load cores: " + std::to_string(cores) + " of " + std::to_string(most),
                    TargetText(target), CpusText(used), region, config.iter, "one-second samples",
                    TouchSeconds(machine_, 2 * region * cores, cores) + BandwidthSeconds(config.iter)};
      step.mapped_bytes = 2 * region * cores;
      step.cache = CacheReached(config, used);
      Map(step, target);
    }
  }
}

// One set per worker of the largest count, mapped once for every curve.
void PlanBuilder::BandwidthSweepTargets(const Configurator& config, const std::vector<MemoryTarget>& targets) {
  for (const MemoryTarget& target : targets) {
    if (config.load_cpu_ctxs.empty() && config.bw_mode != 0) Probe(config, target);
    const std::vector<int> cpus =
        LoadCpus(BandwidthProcessors(config, target, false, config.n_thread));
    const int32_t most = static_cast<int32_t>(cpus.size());
    // With no load processor the sizes are asked for processor 0, so the call still gets a valid
    // number.
    const BandwidthSweep::SetSizes sets =
        BandwidthSweep::SizesOf(config, cpus.empty() ? 0 : cpus[0], FreeBytes(target), most);
    const std::vector<int64_t>& sizes = sets.sizes;
    // The mapping must hold the last working set of the list; when the list is empty, the largest
    // size stands in for it.
    const int64_t set = sizes.empty() ? sets.largest : sizes.back();
    PlanStep touch{"bandwidth sweep", "buffers first touch", TargetText(target), CpusText(cpus),
                   set, most, "workers", TouchSeconds(machine_, set * most, std::max(most, 1))};
    touch.mapped_bytes = set * most;
    Map(touch, target);
    for (int32_t cores : BandwidthSweep::CurveCounts(most, config)) {
      // Each curve uses the first processors of the one list: a curve of 2 cores on processors 4,
      // 6, 8 runs on 4 and 6. The minimum keeps the end iterator inside the list.
      const std::vector<int> used(cpus.begin(), cpus.begin() + std::min<size_t>(cores, cpus.size()));
      steps_.push_back({"bandwidth sweep", "load cores: " + std::to_string(cores),
                        TargetText(target), CpusText(used), set,
                        static_cast<int64_t>(sizes.size()), "working sets",
                        BandwidthSweep::ExpectedSeconds(sizes.size(), 1)});
    }
  }
}

void PlanBuilder::SweepTargets(const Configurator& config, const std::vector<MemoryTarget>& targets) {
  for (const MemoryTarget& target : targets) {
    if (config.lat_cpu_ctx.cpu_id < 0) Probe(config, target);
    // Raised to 0 when no processor was found, because the cache levels are read for this
    // processor and bound the sweep's largest size.
    const int32_t cpu = std::max(LatencyProcessor(config, target).cpu_id, 0);
    const std::vector<CacheLevel> caches = DataCaches(config.sysfs_root, cpu);
    const int64_t largest =
        Sweep::LargestBytes(config.sweep_to, caches, Latency::UsableSpace(FreeBytes(target)));
    const std::vector<int64_t> sizes = SweepSizes(config.sweep_from, largest, config.stride);
    PlanStep touch{"sweep", "buffer first touch", TargetText(target), LatencyCpu(config, target),
                   largest, 0, "", TouchSeconds(machine_, largest, 1)};
    touch.mapped_bytes = largest;
    Map(touch, target);
    // Delayed comes before burst, and a kind that was not asked for is skipped. Both curves walk
    // the same sizes in the buffer mapped once above.
    for (bool delayed : {true, false}) {
      if (delayed ? !config.do_delayed_lat : !config.do_burst_lat) continue;
      double seconds = 0;
      // Starts again at 0 for each curve, then carries the hop time of the set just priced into
      // the next, so the sizes must be taken in order.
      double previous = 0;
      for (int64_t bytes : sizes) {
        seconds += SweepSetSeconds(machine_, bytes / config.stride, HopAt(bytes), previous,
                                   delayed, config.delay);
        previous = HopAt(bytes);
      }
      steps_.push_back({"sweep", std::string(delayed ? "delayed" : "burst") + " sweep",
                        TargetText(target), LatencyCpu(config, target), largest,
                        static_cast<int64_t>(sizes.size()), "working sets", seconds});
    }
  }
}

void PlanBuilder::LoadedTargets(const Configurator& config, const std::vector<MemoryTarget>& targets) {
  // --mixes runs the engine once per mix, with that mix's settings.
  std::vector<Variant> variants = MixVariants(config);
  // Without --mixes, the given configuration goes through the same loop as a single unnamed
  // variant.
  if (variants.empty()) variants.push_back({"", config, {}});
  for (size_t mix = 0; mix < variants.size(); ++mix) {
    const Configurator& run = variants[mix].config;
    for (const MemoryTarget& target : targets) {
      if (run.lat_cpu_ctx.cpu_id < 0) Probe(run, target);
      const cpu_ctx latency = LatencyProcessor(run, target);
      // A bound processor node takes precedence over the target's own when the load candidates are
      // gathered.
      const int32_t local =
          run.bind_cpu_node != -1 ? run.bind_cpu_node : MeasuringNode(run, target);
      const LoadProcessors chosen =
          PickLoadProcessors(LoadedLatencyCandidates(run, latency, local), run.n_thread);
      const std::vector<int> cpus = LoadCpus(chosen);
      // May be 0, unlike in BandwidthTargets: the regions then drop out of the mapping, only the
      // latency buffer is left, and a single point is planned below.
      const int64_t workers = static_cast<int64_t>(cpus.size());
      const LoadedSizes sizes =
          LoadedLatencySizes(run.mem_size, FreeBytes(target),
                             static_cast<int64_t>(chosen.cpus.size()), FollowsSystem(run, target));
      const int64_t lat_bytes = sizes.latency_bytes;
      const int64_t region = sizes.region_bytes;
      const std::string where =
          TargetText(target) + (run.mixes.empty() ? "" : ", mix " + std::to_string(mix + 1));
      PlanStep touch{"loaded latency", "buffers first touch", where, CpusText(cpus), region,
                     workers, "workers",
                     TouchSeconds(machine_, lat_bytes, 1) +
                         TouchSeconds(machine_, 2 * region * workers,
                                      static_cast<int32_t>(std::max<int64_t>(workers, 1)))};
      touch.mapped_bytes = lat_bytes + 2 * region * workers;
      touch.cache = CacheReached(run, cpus);
      Map(touch, target);
      // The same stride rule as in LatencyTargets, except that few_latency_hops plays no part
      // here.
      const int32_t stride =
          facts_.prefetchers_switchable ? run.stride : std::max(run.stride, kMinRandomStride);
      ChaseShape shape{lat_bytes / stride, 2, LatWorker::kNoneQoSEntry, LatWorker::kMinimumEntry,
                       true};
      const int64_t given = static_cast<int64_t>(run.loaded_delays.size());
      // One fixed delay, or no load at all, is a single point; a list of three delays is three.
      // Otherwise the real search runs against a model curve instead of measurements, so its count
      // is an estimate and the run may visit another number of points.
      const int64_t points =
          run.bw_delay >= 0 || workers == 0 ? 1
          : given > 0                          ? given
              : static_cast<int64_t>(
                    SearchDelays([](uint32_t d) { return AssumedBandwidth(d, kAssumedHalfDelay); })
                        .size());
      MachineFigures figures = machine_;
      figures.hop_ns = HopAt(lat_bytes);
      // Every point chases the latency buffer touched above, so the price of one point is
      // multiplied by their number and no new mapping is recorded.
      steps_.push_back({"loaded latency",
                        run.bw_delay >= 0 ? "delay " + std::to_string(run.bw_delay)
                        : given > 0          ? "fixed delays"
                                             : "delay search (points assumed)",
                        where, CpusText(cpus), lat_bytes, points, "points",
                        points * LoadedPointSeconds(figures, shape,
                                                    Seconds(LoadedLatency::kWarmUp), workers)});
    }
  }
}

// Hop time depends on the size of the buffer chased, so steps ask for it here rather than use one
// figure for every size.
double PlanBuilder::HopAt(int64_t bytes) const { return HopNs(machine_, bytes); }

}  // namespace mivo
