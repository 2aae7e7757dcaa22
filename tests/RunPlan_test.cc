#include "RunPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Bandwidth.h"
#include "BandwidthSweep.h"
#include "Bench.h"
#include "C2c.h"
#include "CacheInfo.h"
#include "InterleaveSweep.h"
#include "Latency.h"
#include "LoadWorker.h"
#include "LoadedLatency.h"
#include "Matrix.h"
#include "MemoryTargets.h"
#include "Mixes.h"
#include "Scaling.h"
#include "Sweep.h"
#include "SweepLevels.h"
#include "TrafficMix.h"
#include "big_topology.h"
#include "common.h"
#include "fake_platform.h"
#include "staged_options.h"

namespace mivo {
namespace {

MachineFigures Figures() {
  MachineFigures machine;
  machine.clock_test_s = 5;
  machine.hop_ns = 100;
  machine.lay_ns_per_slot = 10;
  machine.touch_ns_per_byte = 0.25;
  machine.sample_ns = 20;
  machine.pair_s = 0.01;
  return machine;
}

PlanFacts Facts() {
  PlanFacts facts;
  facts.free_bytes = 8LL << 30;
  facts.prefetchers_switchable = false;
  return facts;
}

std::vector<PlanStep> Plan(const std::vector<std::string>& args) {
  Configurator config;
  mivo_test::ParseStaged(config, args);
  return PlanSteps(config, Figures(), Facts());
}

// One node of `cpus` processors, each on a core of its own: this project's
// machine has fifteen.
NumaInfo FlatTopology(int cpus) {
  NumaInfo info;
  info.numa_list = {{true, true, 0, {}}};
  for (int cpu = 0; cpu < cpus; ++cpu) {
    info.cpu_list.push_back({true, cpu, cpu, 0});
    info.numa_list[0].cpus.push_back(cpu);
  }
  info.cnt_numa = 1;
  info.success_flag = true;
  return info;
}

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

TEST(RunPlanTest, StepsAndTimesOfEachCommand) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> what;  // measurement: what, after the clock test
    std::vector<int64_t> counts;
    double total_s;
  };
  const double touch_16m = 16777216 * 0.25e-9;
  const std::vector<Row> rows = {
      // Four processors, three load workers of 2 x 16 MiB each touched at
      // once, then 1 + 4 one-second samples and the stop.
      {{"-B", "-m", "16m", "-i", "1"},
       {"bandwidth: buffers first touch", "bandwidth: samples"},
       {3, 5},
       5 + 2 * touch_16m + 5.1},
      // Prefetchers stay on: the random chain at 256 bytes, 65536 slots,
      // 29949952 timed samples each way.
      {{"-L", "-m", "16m", "-k", "1", "-M", "0"},
       {"latency: buffer first touch", "latency: delayed latency (random)",
        "latency: burst latency (random)"},
       {0, 29949952, 29949952},
       5 + touch_16m + (1 + 0.00065536 + 0.0065536 + 0.2 + 42 + 63.49389824) +
           (1 + 0.00065536 + 0.0065536 + 2 + 29949952 * 120e-9)},
      // One delay: 5 s of traffic from one worker (processor 3; 2 drives),
      // a 2 GiB chain of 8388608 slots laid and 3 x 1.25 million hops, both
      // at 1.5 times their idle time.
      {{"-Z", "-k", "1", "-l", "2,3", "-m", "16m", "-D", "100"},
       {"loaded latency: buffers first touch", "loaded latency: delay 100"},
       {1, 1},
       5 + (2147483648 + 2 * 16777216) * 0.25e-9 + 5.1 + 0.12582912 + 0.375 + 0.2125},
      // Four processors: six pairs of 10 ms.
      {{"--c2c"}, {"core-to-core: handoff latency of every pair"}, {6}, 5 + 0.06},
      // One working set of 1 MiB, 16384 slots of 64 bytes: laid at 10 ns a
      // slot, a warm lap of 65536 hops and 4194304 untimed ones at 100 ns,
      // then 16 passes of 65536 timed hops, each after 15 untimed ones, with
      // 20 ns of counter reads.
      {{"-Y", "--sweep=1m:1m", "-k", "1"},
       {"sweep: buffer first touch", "sweep: burst sweep"},
       {0, 1},
       5 + 1048576 * 0.25e-9 + 16384 * 10e-9 + (65536 + 4194304) * 100e-9 +
           1048576 * (16 * 100 + 20) * 1e-9},
      // Five sizes from 1 MiB to 2 MiB per worker, three workers touching
      // 2 MiB each at once; a curve of one load core and one of three, each
      // point 20 ms warm, 200 ms timed and 1 ms of thread starts.
      {{"-B", "--sweep=1m:2m"},
       {"bandwidth sweep: buffers first touch", "bandwidth sweep: load cores: 1",
        "bandwidth sweep: load cores: 3"},
       {3, 5, 5},
       5 + 2097152 * 0.25e-9 + 2 * 5 * 0.221},
      // -T on node 0 of two processors: the main thread and one load core,
      // so one curve.
      {{"-T", "-M", "0", "--sweep=1m:2m"},
       {"bandwidth sweep: buffers first touch", "bandwidth sweep: load cores: 1"},
       {1, 5},
       5 + 2097152 * 0.25e-9 + 5 * 0.221},
      // The -Y row's set delayed by the default 2000 ns: a 32nd of the hops, a
      // warm lap of 32768 and 131072 untimed ones at hop plus wait, one pass
      // of 32768 timed hops with the wait and the counter reads, and 100000
      // waits of calibration.
      {{"-X", "--sweep=1m:1m", "-k", "1"},
       {"sweep: buffer first touch", "sweep: delayed sweep"},
       {0, 1},
       5 + 1048576 * 0.25e-9 + 16384 * 10e-9 + (32768 + 131072) * 2100e-9 +
           32768 * (100 + 2000 + 20) * 1e-9 + 100000 * 2000e-9},
      // Counts 1, 2 and 3 of the three load processors: each touches its
      // workers' 2 x 16 MiB at once (one worker's share) and takes 5 samples.
      {{"-B", "--scaling", "-m", "16m", "-i", "1"},
       {"scaling: load cores: 1 of 3", "scaling: load cores: 2 of 3", "scaling: load cores: 3 of 3"},
       {5, 5, 5},
       5 + 3 * (2 * touch_16m + 5.1)},
      // The -Z row's two steps once per mix.
      {{"-Z", "-k", "1", "-l", "2,3", "-m", "16m", "-D", "100", "--mixes=1:0,2:1"},
       {"loaded latency: buffers first touch", "loaded latency: delay 100",
        "loaded latency: buffers first touch", "loaded latency: delay 100"},
       {1, 1, 1, 1},
       5 + 2 * ((2147483648 + 2 * 16777216) * 0.25e-9 + 5.1 + 0.12582912 + 0.375 + 0.2125)},
      // Two cells, processor nodes 0 and 2 against node 0's memory: each a
      // 16 MiB random chain as the -L row's burst chase.
      {{"-Y", "--matrix", "-m", "16m"},
       {"latency: matrix buffer first touch", "latency: matrix burst latency (random)",
        "latency: matrix buffer first touch", "latency: matrix burst latency (random)"},
       {0, 29949952, 0, 29949952},
       5 + 2 * (touch_16m + 1 + 0.00065536 + 0.0065536 + 2 + 29949952 * 120e-9)},
      // The same two cells with one load worker each: 2 x 16 MiB and 5 samples.
      {{"-B", "--matrix", "-m", "16m", "-i", "1"},
       {"bandwidth: matrix buffers first touch", "bandwidth: matrix samples",
        "bandwidth: matrix buffers first touch", "bandwidth: matrix samples"},
       {1, 5, 1, 5},
       5 + 2 * (2 * touch_16m + 5.1)},
  };
  for (const Row& row : rows) {
    const std::vector<PlanStep> steps = Plan(row.args);
    ASSERT_EQ(steps.size(), row.what.size() + 1) << row.args[0];
    EXPECT_EQ(steps[0].measurement, "clock test");
    for (size_t i = 0; i < row.what.size(); ++i) {
      EXPECT_EQ(steps[i + 1].measurement + ": " + steps[i + 1].what, row.what[i]) << row.args[0];
      EXPECT_EQ(steps[i + 1].count, row.counts[i]) << row.what[i];
    }
    EXPECT_NEAR(TotalSeconds(steps), row.total_s, 1e-6) << row.args[0];
  }
}

// An interleave sweep: eleven layouts, each the -B row's bandwidth on three
// workers (2 x 16 MiB touched at once, 5 samples) and a burst chase of the
// 16 MiB chain with a tenth of the hops: 45 laps of 65536 timed, after
// 20 million untimed ones, as the -L row's start pause, laying and warm lap.
TEST(RunPlanTest, InterleaveSweepPricesEveryLayout) {
  const double touch_16m = 16777216 * 0.25e-9;
  const double layout = 2 * touch_16m + 5.1 + touch_16m +
                        (1 + 0.00065536 + 0.0065536 + 2 + 45 * 65536 * 120e-9);
  EXPECT_NEAR(TotalSeconds(Plan({"-B", "--interleave-sweep=0,2", "-m", "16m", "-i", "1", "-k",
                                 "1"})),
              5 + 11 * layout, 1e-6);
}

// The defaults at scale, as the plan states them: nine counts of a
// 256-processor --scaling, each touching its workers' buffers and taking
// five samples.
TEST(RunPlanTest, BigMachineScalingPlansTheDoublingCounts) {
  Configurator config;
  mivo_test::ParseStaged(config, {"-B", "--scaling", "-m", "16m", "-i", "1"},
                         mivo_test::BigTopology());
  const std::vector<PlanStep> steps = PlanSteps(config, Figures(), Facts());
  std::vector<std::string> counts;
  double seconds = 0;
  for (const PlanStep& step : steps) {
    if (step.measurement != "scaling") continue;
    counts.push_back(step.what);
    seconds += step.seconds;
  }
  std::vector<std::string> expected;
  for (int cores : {1, 2, 4, 8, 16, 32, 64, 128, 255})
    expected.push_back("load cores: " + std::to_string(cores) + " of 255");
  EXPECT_EQ(counts, expected);
  // Each count: 2 x 16 MiB per worker touched at once (one worker's share,
  // 8 ms at 0.25 ns a byte), then 5 samples and the stop.
  EXPECT_NEAR(seconds, 9 * (2 * 16777216 * 0.25e-9 + 5.1), 1e-9);
}

// Each of the eleven layouts is one bandwidth and one burst measurement; the
// layout's heading, on lines of its own at the console, leads its steps' text.
TEST(RunPlanTest, InterleaveSweepNamesEachLayoutInItsSteps) {
  const std::vector<PlanStep> steps =
      Plan({"-B", "--interleave-sweep=0,3", "-m", "16m", "-i", "1"});
  int bandwidth = 0, latency = 0;
  for (const PlanStep& step : steps) {
    EXPECT_EQ(step.what.find('\n'), std::string::npos) << step.what;
    bandwidth += step.measurement == "bandwidth" && step.what.find("samples") != std::string::npos;
    latency += step.measurement == "latency" && step.count > 0;
  }
  EXPECT_EQ(bandwidth, 11);
  EXPECT_EQ(latency, 11);
  EXPECT_EQ(steps[1].what,
            "Interleave ratio 1 of 11: node 0 100 % : node 3 0 %, buffers first touch");
  EXPECT_EQ(steps.back().what.rfind("Interleave ratio 11 of 11: node 0 0 % : node 3 100 %, ", 0),
            0u)
      << steps.back().what;
}

// The plan names what the engines take: their processors, their buffer
// sizes and what they map in all. The kernel places buffers of system
// placement however large, so the engines keep -m there; a bound node's
// free memory cuts it.
TEST(RunPlanTest, StepsNameTheEnginesProcessorsAndSizes) {
  struct Row {
    std::vector<std::string> args;
    NumaInfo topology;
    int64_t free_bytes;
    std::string step;  // measurement: what
    std::string processors;
    int64_t bytes;
    int64_t count;
    int64_t mapped_bytes;
  };
  const NumaInfo fifteen = FlatTopology(15);
  const NumaInfo big = mivo_test::BigTopology();
  const std::vector<Row> rows = {
      // Fourteen workers of two 1 GiB halves each: 28 GiB.
      {{"-B", "-m", "1g"}, fifteen, 4 * kGiB, "bandwidth: buffers first touch", "1-14", kGiB, 14,
       28 * kGiB},
      // 256 MiB at the largest count too, where 2 x 256 MiB x 14 is past the
      // 4 GiB; three samples after four of warm-up.
      {{"-B", "--scaling", "-m", "256m", "-i", "3"}, fifteen, 4 * kGiB,
       "scaling: load cores: 14 of 14", "1-14", 256 * kMiB, 7, 14 * 512 * kMiB},
      {{"-B", "--scaling", "-m", "256m", "-i", "3"}, fifteen, 4 * kGiB,
       "scaling: load cores: 9 of 14", "1-9", 256 * kMiB, 7, 9 * 512 * kMiB},
      // -l less the main thread's processor: thirteen workers of 256 MiB
      // beside the 2 GiB chain.
      {{"-Z", "-k", "0", "-l", "1-14", "-m", "256m"}, fifteen, 4 * kGiB,
       "loaded latency: buffers first touch", "2-14", 256 * kMiB, 13,
       2 * kGiB + 13 * 512 * kMiB},
      // Bound to node 0 with 8 GiB free: 2 x (13 x 512 MiB + 1 GiB) does not
      // fit, so the rest after the chain is split: 6 GiB / 13 / 2, in 2 MiB pages.
      {{"-Z", "-k", "0", "-l", "1-14", "-m", "512m", "-M", "0"}, fifteen, 8 * kGiB,
       "loaded latency: buffers first touch", "2-14", 236 * kMiB, 13,
       2 * kGiB + 13 * 472 * kMiB},
      // Without -T or -C the load comes from every node, off the latency
      // processor's core (48, the first of node 3, and its second thread
      // 176), the main thread on 0. Core numbers repeat in each package: 112
      // and 240 hold core 48 of the other package and carry load.
      {{"-Z", "-M", "3", "-m", "64m"}, big, 64 * kGiB, "loaded latency: buffers first touch",
       "1-47,49-175,177-255", 64 * kMiB, 253, 2 * kGiB + 253 * 128 * kMiB},
      // Each of the fourteen sweeping workers gets a set of its share of the
      // 4 GiB: two halves of 146 MiB.
      {{"-B", "--sweep", "-m", "1g"}, fifteen, 4 * kGiB, "bandwidth sweep: buffers first touch",
       "1-14", 292 * kMiB, 14, 14 * 292 * kMiB},
      // The latency buffer is -m cut to the free space in whole 2 MiB pages.
      {{"-Y", "-m", "1g", "-k", "1", "-M", "0"}, fifteen, 700 * kMiB + 5,
       "latency: buffer first touch", "1", 700 * kMiB, 0, 700 * kMiB},
      // Memory-only node 3 is measured from its nearest node 0, on processor
      // 1: processor 0 serves the system's housekeeping.
      {{"-Y", "-m", "16m", "-M", "3"}, mivo_test::StagedTopology(), 8 * kGiB,
       "latency: buffer first touch", "1", 16 * kMiB, 0, 16 * kMiB},
  };
  for (const Row& row : rows) {
    Configurator config;
    mivo_test::ParseStaged(config, row.args, row.topology);
    PlanFacts facts = Facts();
    facts.target_free_bytes = {row.free_bytes};
    const std::vector<PlanStep> steps = PlanSteps(config, Figures(), facts);
    const PlanStep* found = nullptr;
    for (const PlanStep& step : steps)
      if (step.measurement + ": " + step.what == row.step) found = &step;
    ASSERT_NE(found, nullptr) << row.step;
    EXPECT_EQ(found->processors, row.processors) << row.step;
    EXPECT_EQ(found->bytes, row.bytes) << row.step;
    EXPECT_EQ(found->count, row.count) << row.step;
    EXPECT_EQ(found->mapped_bytes, row.mapped_bytes) << row.step;
  }
}

// The bandwidth engine's own choice, asked without measuring, against the plan's.
TEST(RunPlanTest, BandwidthProcessorsAreTheEnginesChoice) {
  const std::vector<std::vector<std::string>> commands = {
      {"-B", "-m", "16m"}, {"-B", "-m", "16m", "-j", "3"}, {"-B", "-m", "16m", "-l", "1-3"},
      {"-T", "-M", "0", "-m", "16m"}, {"-T", "-M", "0", "-m", "16m", "--sweep"},
      {"-B", "-m", "16m", "-l", "1-3", "--sweep"}};
  for (const auto& args : commands) {
    Configurator config;
    mivo_test::ParseStaged(config, args, mivo_test::BigTopology());
    std::string planned;
    for (const PlanStep& step : PlanSteps(config, Figures(), Facts()))
      if (step.what == "buffers first touch") planned = step.processors;
    Bandwidth engine(config);
    EXPECT_EQ(planned, engine.ProcessorsOf(0).cpus_text) << args[0] << " " << args.back();
  }
}

// What an engine takes for one step of its run, read through its seams
// without measuring: the step the plan names it by, the load or measuring
// processors, the buffer or region, the step's count and the bytes mapped.
struct Choice {
  std::string step;
  std::string processors;
  int64_t bytes;
  int64_t count;
  int64_t mapped_bytes;
  bool operator==(const Choice& other) const {
    return step == other.step && processors == other.processors && bytes == other.bytes &&
           count == other.count && mapped_bytes == other.mapped_bytes;
  }
};
void PrintTo(const Choice& c, std::ostream* out) {
  *out << c.step << " | " << c.processors << " | " << c.bytes << " | " << c.count << " | "
       << c.mapped_bytes;
}

// A node's free memory, read once: other work on the machine moves it between
// the engine's reading and the plan's, and both must size from one figure.
int64_t FreeBytesOnce(const Configurator& config, const MemoryTarget& target) {
  static std::map<std::tuple<int, std::string, bool>, int64_t> seen;
  const auto key = std::make_tuple(static_cast<int>(config.mem_type), TargetKey(target),
                                   target.follows_system);
  auto found = seen.find(key);
  if (found == seen.end()) found = seen.emplace(key, Bench::FreeBytesOf(config, target)).first;
  return found->second;
}

// The bandwidth engine's stages before its buffers are mapped.
class BandwidthChoices : public Bandwidth {
 public:
  using Bandwidth::Bandwidth;
  Choice Of(uint32_t index, const std::string& step, bool count_workers = true) {
    id_ = index;
    free_space_ = FreeBytesOnce(config_, Target());
    mem_size_ = config_.mem_size;
    ChooseThreads();
    SizeBuffers();
    const int64_t workers = n_thread_ - 1;
    return {step, used_cpus_str_, mem_size_, count_workers ? workers : config_.iter,
            2 * mem_size_ * workers};
  }
  // The working-set sweep's sets: one per worker, of the sweep's largest size.
  Choice SetsOf(uint32_t index) {
    id_ = index;
    free_space_ = FreeBytesOnce(config_, Target());
    ChooseThreads();
    const int32_t most = n_thread_ - 1;
    const int64_t set =
        BandwidthSweep::SizesOf(config_, used_cpus_[1], free_space_, most).sizes.back();
    return {"bandwidth sweep: buffers first touch", used_cpus_str_, set, most, set * most};
  }
};

class LoadedChoices : public LoadedLatency {
 public:
  using LoadedLatency::LoadedLatency;
  Choice Of(uint32_t index) {
    id_ = index;
    free_space_ = FreeBytesOnce(config_, Target());
    bw_mem_size_ = config_.mem_size;
    lat_cpu_ = LatencyProcessor();
    ChooseProcessors();
    SizeBuffers();
    int64_t mapped = 0;
    for (int64_t bytes : BufferBytes()) mapped += bytes;
    return {"loaded latency: buffers first touch", used_cpus_str_, bw_mem_size_,
            static_cast<int64_t>(n_thread_) - 1, mapped};
  }
};

using Engine = std::vector<Choice> (*)(const Configurator& config);

uint32_t TargetsOf(const Configurator& config) {
  return static_cast<uint32_t>(MemoryTargets(config).size());
}

std::vector<Choice> LatencyChoices(const Configurator& config,
                                   const std::vector<MemoryTarget>& targets,
                                   const std::string& label) {
  std::vector<Choice> choices;
  Latency engine(config, nullptr, targets);
  const uint32_t count = targets.empty() ? TargetsOf(config) : static_cast<uint32_t>(targets.size());
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t bytes = engine.BufferOf(i);
    choices.push_back({"latency: " + label + "buffer first touch",
                       std::to_string(engine.ProcessorOf(i).cpu_id), bytes, 0, bytes});
  }
  return choices;
}

std::vector<Choice> BandwidthOfTargets(const Configurator& config) {
  std::vector<Choice> choices;
  BandwidthChoices engine(config);
  for (uint32_t i = 0; i < TargetsOf(config); ++i)
    choices.push_back(engine.Of(i, "bandwidth: buffers first touch"));
  return choices;
}

std::vector<Choice> ScalingCounts(const Configurator& config) {
  std::vector<Choice> choices;
  BandwidthChoices chooser(config);
  for (uint32_t i = 0; i < TargetsOf(config); ++i) {
    MemoryTarget target;
    const int32_t most =
        Scaling::MostWorkers(chooser.LoadCandidates(i, &target).size(), config.n_thread);
    for (const Variant& variant : Scaling::Variants(config, target, most)) {
      const std::string step = "scaling: load cores: " +
                               std::to_string(variant.config.n_thread - 1) + " of " +
                               std::to_string(most);
      choices.push_back(BandwidthChoices(variant.config, nullptr, variant.targets).Of(0, step, false));
    }
  }
  return choices;
}

std::vector<Choice> SweepSets(const Configurator& config) {
  std::vector<Choice> choices;
  Sweep engine(config);
  for (uint32_t i = 0; i < TargetsOf(config); ++i) {
    const Sweep::TurnChoice turn = engine.ChoiceOf(i);
    choices.push_back({"sweep: buffer first touch", std::to_string(turn.cpu.cpu_id), turn.largest,
                       0, turn.largest});
  }
  return choices;
}

std::vector<Choice> BandwidthSweepSets(const Configurator& config) {
  std::vector<Choice> choices;
  BandwidthChoices engine(config);
  for (uint32_t i = 0; i < TargetsOf(config); ++i) choices.push_back(engine.SetsOf(i));
  return choices;
}

std::vector<Choice> LoadedOfTargets(const Configurator& config) {
  std::vector<Choice> choices;
  std::vector<Variant> variants = MixVariants(config);
  if (variants.empty()) variants.push_back({"", config, {}});
  for (const Variant& variant : variants) {
    LoadedChoices engine(variant.config);
    for (uint32_t i = 0; i < TargetsOf(variant.config); ++i) choices.push_back(engine.Of(i));
  }
  return choices;
}

std::vector<Choice> MatrixCells(const Configurator& config) {
  std::vector<Choice> choices;
  Matrix matrix(config, nullptr);
  const Variant turn = matrix.TurnVariant(matrix.CpuNodes(), matrix.MemNodes());
  BandwidthChoices bandwidth(turn.config, nullptr, turn.targets, LoadNodes::kTargetNode);
  for (uint32_t i = 0; config.do_bw && i < turn.targets.size(); ++i)
    choices.push_back(bandwidth.Of(i, "bandwidth: matrix buffers first touch"));
  if (!config.do_lat) return choices;
  const Variant latency = matrix.LatencyTurn(matrix.CpuNodes(), matrix.MemNodes());
  for (const Choice& choice : LatencyChoices(latency.config, latency.targets, "matrix "))
    choices.push_back(choice);
  return choices;
}

std::vector<Choice> InterleaveLayouts(const Configurator& config) {
  std::vector<Choice> choices;
  for (const Variant& variant : InterleaveSweep::Variants(config)) {
    const size_t first = variant.label.find_first_not_of(" \n");
    const size_t last = variant.label.find_last_not_of(" \n");
    const std::string label = variant.label.substr(first, last + 1 - first) + ", ";
    choices.push_back(BandwidthChoices(variant.config, nullptr, variant.targets)
                          .Of(0, "bandwidth: " + label + "buffers first touch"));
    for (const Choice& choice : LatencyChoices(variant.config, variant.targets, label))
      choices.push_back(choice);
  }
  return choices;
}

std::vector<Choice> CoreToCorePairs(const Configurator& config) {
  std::vector<int> cpus;
  std::string sampled;
  for (const CpuPlace& place : C2c(config, nullptr).Processors(&sampled)) cpus.push_back(place.cpu);
  std::sort(cpus.begin(), cpus.end());
  const int64_t n = static_cast<int64_t>(cpus.size());
  return {{"core-to-core: handoff latency of every pair" + (sampled.empty() ? "" : ", sampled: " + sampled),
           vector_to_str_range(cpus, 0), 0, n * (n - 1) / 2, 0}};
}

// Every kind's plan against its engine, on the staged machines: the plan
// must name what the engine will take, processors, sizes and counts alike.
TEST(RunPlanTest, EveryKindPlansTheEnginesChoices) {
  struct Row {
    std::vector<std::string> args;
    NumaInfo topology;
    Engine engine;
  };
  const NumaInfo staged = mivo_test::StagedTopology();
  const NumaInfo big = mivo_test::BigTopology();
  const NumaInfo fifteen = FlatTopology(15);
  const NumaInfo two = FlatTopology(2);
  auto latency = [](const Configurator& config) { return LatencyChoices(config, {}, ""); };
  const std::vector<Row> rows = {
      {{"-Y", "-m", "16m", "-M", "2"}, staged, latency},
      {{"-L", "-m", "64m", "-M", "3"}, staged, latency},
      {{"-Y", "-m", "16m", "-M", "5"}, big, latency},
      {{"-Y", "-m", "16m", "-k", "1"}, two, latency},
      {{"-Y", "--sweep=64k:1m", "-M", "2"}, staged, SweepSets},
      {{"-Y", "--sweep=64k:1m", "-k", "7"}, fifteen, SweepSets},
      {{"-B", "-m", "16m"}, staged, BandwidthOfTargets},
      {{"-B", "-m", "16m", "-T", "-M", "2"}, staged, BandwidthOfTargets},
      {{"-B", "-m", "16m", "-j", "5"}, big, BandwidthOfTargets},
      {{"-B", "-m", "1g"}, fifteen, BandwidthOfTargets},
      {{"-B", "-m", "16m"}, two, BandwidthOfTargets},
      {{"-B", "-z", "-m", "16m", "-l", "1-3"}, staged, BandwidthOfTargets},
      {{"-B", "--scaling", "-m", "256m", "-i", "3"}, fifteen, ScalingCounts},
      {{"-B", "--scaling", "-m", "16m", "-T", "-M", "4"}, big, ScalingCounts},
      {{"-B", "--scaling", "-m", "16m"}, two, ScalingCounts},
      {{"-B", "--sweep=64k:1m", "-m", "1g"}, fifteen, BandwidthSweepSets},
      {{"-B", "--sweep=64k:1m", "-j", "4"}, big, BandwidthSweepSets},
      {{"-Z", "-k", "0", "-l", "1-14", "-m", "256m"}, fifteen, LoadedOfTargets},
      {{"-Z", "-M", "3", "-m", "64m"}, big, LoadedOfTargets},
      {{"-Z", "-T", "-M", "2", "-m", "64m"}, big, LoadedOfTargets},
      {{"-Z", "-m", "16m", "-M", "2"}, staged, LoadedOfTargets},
      {{"-Z", "-m", "16m"}, two, LoadedOfTargets},
      {{"-Z", "--mixes=1:0,2:1", "-m", "16m", "-M", "0"}, staged, LoadedOfTargets},
      {{"-B", "--matrix", "-m", "16m"}, staged, MatrixCells},
      {{"-Y", "--matrix"}, staged, MatrixCells},
      {{"-B", "--matrix", "-m", "16m"}, big, MatrixCells},
      {{"-B", "--interleave-sweep=0,3", "-m", "16m", "-i", "1"}, staged, InterleaveLayouts},
      {{"--c2c"}, staged, CoreToCorePairs},
      {{"--c2c"}, big, CoreToCorePairs},
      {{"--c2c"}, two, CoreToCorePairs},
  };
  for (const Row& row : rows) {
    std::string command;
    for (const std::string& arg : row.args) command += arg + " ";
    Configurator config;
    mivo_test::ParseStaged(config, row.args, row.topology);
    const std::vector<Choice> engine = row.engine(config);
    ASSERT_FALSE(engine.empty()) << command;
    PlanFacts facts = Facts();
    facts.free_bytes_of = [&config](const MemoryTarget& target) {
      return FreeBytesOnce(config, target);
    };
    std::vector<Choice> planned;
    for (const PlanStep& step : PlanSteps(config, Figures(), facts)) {
      const std::string name = step.measurement + ": " + step.what;
      for (const Choice& choice : engine)
        if (choice.step == name) {
          planned.push_back({name, step.processors, step.bytes, step.count, step.mapped_bytes});
          break;
        }
    }
    EXPECT_EQ(planned, engine) << command << "(" << row.topology.cpu_list.size()
                               << " processors)";
  }
}

TEST(RunPlanTest, RepeatMultipliesTheMeasurementsNotTheClockTest) {
  const double once = TotalSeconds(Plan({"-B", "-m", "16m"}));
  const double thrice = TotalSeconds(Plan({"-B", "-m", "16m", "--repeat", "3"}));
  EXPECT_NEAR(thrice - 5, 3 * (once - 5), 1e-9);
}

TEST(RunPlanTest, TextNamesEveryStepWithItsTime) {
  const std::vector<PlanStep> steps = Plan({"-B", "-m", "16m", "-i", "1"});
  const std::string text = PlanText(steps, Figures());
  EXPECT_NE(text.find("3. bandwidth: samples; Memory #0 (system placement); processors 1-3; "
                      "16.00 MiB; 5 one-second samples; about 5.1 s\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("2. bandwidth: buffers first touch; Memory #0 (system placement); "
                      "processors 1-3; 16.00 MiB; 3 workers; 96.00 MiB mapped in all; about "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("total: about 10 s (10.11 s)\n"), std::string::npos) << text;
  const nlohmann::json json = PlanJson(steps, Figures());
  EXPECT_EQ(json["steps"].size(), 3u);
  EXPECT_EQ(json["steps"][1]["mapped_bytes"].get<int64_t>(), 6 * 16777216);
  EXPECT_NEAR(json["total_s"].get<double>(), 10.108388608, 1e-9);
}

// This project's machine: fifteen processors that sysfs gives one 32 MiB
// cache, where the handoffs measured five groups.
TEST(RunPlanTest, LoadStepsNameTheCacheTheMeasuredGroupsReach) {
  mivo::testing::TempTree tree;
  for (int cpu = 0; cpu < 15; ++cpu) {
    const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index3/";
    tree.Write(dir + "level", "3\n");
    tree.Write(dir + "type", "Unified\n");
    tree.Write(dir + "size", "32768K\n");
    tree.Write(dir + "shared_cpu_list", "0-14\n");
  }
  nlohmann::json groups = nlohmann::json::array();
  for (int first = 0; first < 15; first += 3) groups.push_back({first, first + 1, first + 2});
  tree.Write("c2c.json", nlohmann::json({{"kind", "c2c"},
                                         {"measured_groups",
                                          {{"found", true}, {"groups", groups}, {"alone", {}}}}})
                             .dump());
  const std::string reached = "; cache reached: 5 caches by the measured groups of " +
                              tree.Path("c2c.json") + ", 160.00 MiB, where sysfs describes 32.00 MiB";
  const struct {
    std::vector<std::string> args;
    const char* step;  // the step that names the cache
  } rows[] = {
      {{"-B", "-m", "16m"}, "bandwidth: buffers first touch"},
      {{"-Z", "-m", "16m"}, "loaded latency: buffers first touch"},
      {{"-B", "--scaling", "-m", "16m"}, "scaling: load cores: 14 of 14"},
  };
  for (const auto& row : rows) {
    for (bool with_groups : {false, true}) {
      Configurator config;
      std::vector<std::string> args = row.args;
      if (with_groups) args.push_back("--cache-groups=" + tree.Path("c2c.json"));
      mivo_test::ParseStaged(config, args, FlatTopology(15));
      config.sysfs_root = tree.root();
      const std::string text = PlanText(PlanSteps(config, Figures(), Facts()), Figures());
      const size_t at = text.find(row.step);
      ASSERT_NE(at, std::string::npos) << text;
      const std::string line = text.substr(at, text.find('\n', at) - at);
      EXPECT_EQ(line.find(reached) != std::string::npos, with_groups) << line;
      EXPECT_EQ(text.find("cache reached") != std::string::npos, with_groups) << text;
    }
  }
}

TEST(RunPlanTest, MeasuredCacheGroupsPlanTheHandoffsFirst) {
  const std::vector<PlanStep> steps = Plan({"-B", "-m", "16m", "--cache-groups=measure"});
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[1].measurement, "core-to-core");
  EXPECT_EQ(steps[2].measurement, "bandwidth");
  const std::vector<PlanStep> plain = Plan({"-B", "-m", "16m"});
  EXPECT_EQ(plain.size() + 1, steps.size());
}

TEST(RunPlanTest, DurationsReadInTheirLargestUnit) {
  struct Row {
    double seconds;
    const char* text;
  };
  for (const Row& row : std::vector<Row>{
           {0.004, "0.0 s"}, {9.94, "9.9 s"}, {17.4, "17 s"}, {150, "2.5 min"}, {9000, "2.5 h"}})
    EXPECT_EQ(DurationText(row.seconds), row.text) << row.seconds;
}

}  // namespace
}  // namespace mivo
