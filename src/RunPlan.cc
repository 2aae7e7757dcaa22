// The plan of a run: the engines' own choices of targets, processors and
// sizes, read without measuring, priced by the cost model.
#include "RunPlan.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "Bench.h"
#include "C2c.h"
#include "CacheInfo.h"
#include "MeasurementKinds.h"
#include "LatWorker.h"
#include "MemoryTargets.h"
#include "common.h"
#include "mem_control.h"
#include "text_format.h"

namespace mivo {

namespace {

// The probe chases at most this much: beyond the caches a larger buffer
// adds page walks, not a different figure.
constexpr int64_t kProbeChaseMaxBytes = 256 * 1048576LL;
constexpr int32_t kRandomStride = 256;

}  // namespace

namespace {

PlanBuilder Plan(const Configurator& config, const MachineFigures& machine,
                 const PlanFacts& facts) {
  PlanBuilder plan(machine, facts);
  plan.ClockTest();
  for (int32_t round = 0; round < config.repeat; ++round) PlanMeasurements(plan, config);
  return plan;
}

}  // namespace

std::vector<PlanStep> PlanSteps(const Configurator& config, const MachineFigures& machine,
                                const PlanFacts& facts) {
  return Plan(config, machine, facts).steps_;
}

std::vector<PlanMapping> PlanMappings(const Configurator& config, const PlanFacts& facts) {
  const MachineFigures machine;
  return Plan(config, machine, facts).mappings_;
}

std::string DurationText(double seconds) {
  char text[32];
  if (seconds < 10)
    snprintf(text, sizeof text, "%.1f s", seconds);
  else if (seconds < 120)
    snprintf(text, sizeof text, "%.0f s", seconds);
  else if (seconds < 7200)
    snprintf(text, sizeof text, "%.1f min", seconds / 60);
  else
    snprintf(text, sizeof text, "%.1f h", seconds / 3600);
  return text;
}

std::string PlanText(const std::vector<PlanStep>& steps, const MachineFigures& machine) {
  std::ostringstream out;
  out << "Plan of the run (nothing is measured)\n";
  out << "machine figures: clock test " << Fixed2(machine.clock_test_s) << " s, chase hop "
      << Fixed2(machine.hop_ns) << " ns on " << SizeText(machine.hop_bytes) << ", "
      << Fixed2(HopNs(machine, machine.hop_bytes + 1)) << " ns beyond, chain laying "
      << Fixed2(machine.lay_ns_per_slot) << " ns/slot, first touch "
      << Fixed2(machine.touch_ns_per_byte) << " ns/byte, timed sample " << Fixed2(machine.sample_ns)
      << " ns, core-to-core pair " << Fixed2(machine.pair_s * 1e3) << " ms\n";
  int32_t number = 0;
  for (const PlanStep& step : steps) {
    out << ++number << ". " << step.measurement << ": " << step.what;
    if (!step.target.empty()) out << "; " << step.target;
    if (!step.processors.empty()) out << "; processors " << step.processors;
    if (step.bytes > 0) out << "; " << SizeText(step.bytes);
    if (step.count > 0) out << "; " << step.count << " " << step.unit;
    if (step.mapped_bytes > step.bytes) out << "; " << SizeText(step.mapped_bytes) << " mapped in all";
    out << "; about " << DurationText(step.seconds) << "\n";
  }
  out << "total: about " << DurationText(TotalSeconds(steps)) << " (" << Fixed2(TotalSeconds(steps))
      << " s)\n";
  return out.str();
}

nlohmann::json PlanJson(const std::vector<PlanStep>& steps, const MachineFigures& machine) {
  nlohmann::json rows = nlohmann::json::array();
  for (const PlanStep& step : steps)
    rows.push_back({{"measurement", step.measurement},
                    {"what", step.what},
                    {"target", step.target},
                    {"processors", step.processors},
                    {"bytes", step.bytes},
                    {"count", step.count},
                    {"unit", step.unit},
                    {"seconds", step.seconds},
                    {"mapped_bytes", step.mapped_bytes}});
  return {{"machine",
           {{"clock_test_s", machine.clock_test_s},
            {"hop_ns", machine.hop_ns},
            {"hop_bytes", machine.hop_bytes},
            {"memory_hop_ns", HopNs(machine, machine.hop_bytes + 1)},
            {"lay_ns_per_slot", machine.lay_ns_per_slot},
            {"touch_ns_per_byte", machine.touch_ns_per_byte},
            {"sample_ns", machine.sample_ns},
            {"pair_s", machine.pair_s}}},
          {"steps", std::move(rows)},
          {"total_s", TotalSeconds(steps)}};
}

int64_t LargestChaseBytes(const std::vector<PlanStep>& steps) {
  int64_t largest = 0;
  for (const PlanStep& step : steps)
    if (step.measurement == "latency" || step.measurement == "loaded latency" ||
        step.measurement == "sweep" || step.measurement == "probe")
      largest = std::max(largest, step.bytes);
  return largest;
}

int64_t LatencyChaseBytes(const std::vector<PlanStep>& steps) {
  int64_t largest = 0;
  for (const PlanStep& step : steps)
    if (step.measurement == "latency") largest = std::max(largest, step.bytes);
  return std::min(largest > 0 ? largest : kProbeChaseMaxBytes, kProbeChaseMaxBytes);
}

namespace {

// Borrows the engines' buffer handling for the machine probe.
class MachineProbe : public Bench {
 public:
  explicit MachineProbe(const Configurator& config) : Bench(config, nullptr) {}
  void Run() override {}

  int64_t FreeBytes() { return std::max<int64_t>(GetFreeMemSize(), 0); }

  // -k, else the first processor off processor 0's core, as a latency run takes it.
  int32_t LatencyProcessor() const {
    if (config_.lat_cpu_ctx.cpu_id >= 0) return config_.lat_cpu_ctx.cpu_id;
    const cpu_ctx* first = nullptr;
    for (const cpu_ctx& cpu : config_.numa_info_.cpu_list) {
      if (!cpu.is_online || cpu.cpu_id < 0) continue;
      if (first == nullptr) first = &cpu;
      if (first->cpu_id != 0 || cpu.core_id != first->core_id || cpu.numa_id != first->numa_id)
        return cpu.cpu_id;
    }
    return first != nullptr ? first->cpu_id : 0;
  }

  void Touch(int64_t bytes, MachineFigures* figures) {
    void* mem = nullptr;
    const int64_t start = monotonic_ns();
    AllocMem(mem, bytes, 0, PageSize::kDefault);
    figures->touch_ns_per_byte = static_cast<double>(monotonic_ns() - start) / bytes;
    ReleaseMem(mem, bytes, PageSize::kDefault);
  }

  // The first touch, the chain's laying and a random chase on one buffer,
  // from the processor the latency worker would take.
  void Chase(int64_t bytes, MachineFigures* figures) {
    const int32_t stride = kRandomStride;
    bytes = std::max<int64_t>(bytes / stride * stride, 64 * stride);
    void* mem = nullptr;
    const int64_t touch_start = monotonic_ns();
    AllocMem(mem, bytes, 0, PageSize::kDefault);
    figures->touch_ns_per_byte = static_cast<double>(monotonic_ns() - touch_start) / bytes;
    LatWorker worker(config_);
    ChaseSettings chase = ChaseSettings::Of(config_, Target());
    chase.buffer_bytes = bytes;
    chase.stride = stride;
    worker.SetChase(chase);
    worker.SetMem(mem);
    const int64_t lay_start = monotonic_ns();
    worker.InitParameter(RANDOM, 0, 0, false);
    figures->lay_ns_per_slot = static_cast<double>(monotonic_ns() - lay_start) / (bytes / stride);
    std::thread thread = StartThread(&LatWorker::Simple, &worker);
    set_thread_affinity(&thread, LatencyProcessor());
    thread.join();
    figures->hop_ns = worker.result_.avg;
    ReleaseMem(mem, bytes, PageSize::kDefault);
  }
};

}  // namespace

PlanFacts ReadPlanFacts(const Configurator& config) {
  PlanFacts facts;
  facts.free_bytes = MachineProbe(config).FreeBytes();
  for (const MemoryTarget& target : MemoryTargets(config))
    facts.target_free_bytes.push_back(Bench::FreeBytesOf(config, target));
  const int32_t cpu = config.numa_info_.cpu_list.empty() ? 0 : config.numa_info_.cpu_list[0].cpu_id;
  const std::string msr = "/dev/cpu/" + std::to_string(std::max(cpu, 0)) + "/msr";
  facts.prefetchers_switchable = access(msr.c_str(), W_OK) == 0;
  std::vector<int32_t> cpus;
  for (const cpu_ctx& entry : config.numa_info_.cpu_list)
    if (entry.is_online && entry.cpu_id >= 0) cpus.push_back(entry.cpu_id);
  facts.last_level_bytes = LastLevelCacheBytes(config.sysfs_root, cpus);
  return facts;
}

MachineFigures MeasureMachine(const Configurator& config, double clock_test_s,
                              const std::vector<PlanStep>& steps) {
  const int64_t latency_bytes = LatencyChaseBytes(steps);
  bool pair = false;
  for (const PlanStep& step : steps) pair = pair || step.measurement == "core-to-core";
  MachineFigures figures;
  figures.clock_test_s = clock_test_s;
  // Two counter reads and their fences, about a tenth of a microsecond at
  // the rates processors run today; the clock test's own pair is the closest figure.
  figures.sample_ns = std::max(config.clock_overhead, 1.0);
  figures.hop_bytes = std::max<int64_t>(latency_bytes, 1048576);
  // Without a chase only the first touch matters: a buffer of the probe's size tells it.
  if (LargestChaseBytes(steps) == 0) {
    MachineProbe(config).Touch(kProbeChaseMaxBytes / 4, &figures);
    figures.hop_bytes = 0;
  } else {
    MachineProbe(config).Chase(figures.hop_bytes, &figures);
  }
  if (LargestChaseBytes(steps) > figures.hop_bytes && figures.hop_bytes > 0) {
    MachineFigures beyond = figures;
    MachineProbe(config).Chase(kProbeChaseMaxBytes, &beyond);
    figures.memory_hop_ns = beyond.hop_ns;
  }
  if (pair) {
    C2c bench(config, nullptr);
    const std::vector<CpuPlace> places = bench.Processors();
    if (places.size() >= 2) {
      void* line = nullptr;
      if (posix_memalign(&line, 4096, 4096) == 0) {
        memset(line, 0, 4096);
        const int64_t start = monotonic_ns();
        bench.MeasurePair(places[0], places[1], static_cast<uint64_t*>(line));
        figures.pair_s = (monotonic_ns() - start) * 1e-9;
        free(line);
      }
    }
  }
  return figures;
}

}  // namespace mivo
