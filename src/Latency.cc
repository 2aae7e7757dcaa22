// Latency benchmark: one turn per memory target, each with its own buffer,
// worker and spinners, and the prefetchers restored at its end.
#include "Latency.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "CacheInfo.h"
#include "ChasePattern.h"
#include "CostModel.h"
#include "DisturbanceWatch.h"
#include "RecordText.h"
#include "Spinners.h"
#include "StartGate.h"
#include "msr_control.h"

namespace mivo {

namespace {

constexpr int64_t kPageBytes = 2097152;
constexpr int64_t kDefaultBytes = 2147483648LL;
// A hop beyond the caches, as the progress line assumes before the first chase.
constexpr double kTypicalHopNs = 100;

}  // namespace

Latency::Latency(Configurator config, Reporter* sink, std::vector<MemoryTarget> targets)
    : Bench(config, sink, std::move(targets)) {}

int64_t Latency::UsableSpace(int64_t free_mem) {
  // The division drops a partial page, so 5 MiB free becomes 4 MiB. Less than one whole page, zero
  // and negative sizes included, comes out as zero or less and takes the default instead.
  int64_t usable = free_mem / kPageBytes * kPageBytes;
  return usable > 0 ? usable : kDefaultBytes;
}

int64_t Latency::BufferSize(int64_t mem_size, int64_t free_space) {
  // A size of zero or less counts as not configured. With 3 GiB configured and 1 GiB usable, the
  // buffer is 1 GiB.
  if (mem_size <= 0) mem_size = kDefaultBytes;
  return std::min(mem_size, free_space);
}

void Latency::Run() {
  std::cout << "Measure Memory Latency\n";
  find_offset(config_.cpu_info_);
  // The counter is a member because the turn's methods read it for the records, the labels and the
  // worker's id.
  for (id_ = 0; id_ < TargetCount(); ++id_) RunTurn();
}

int64_t Latency::BufferOf(uint32_t index) {
  id_ = index;
  // Each target is capped by its own free space, not by an earlier target's.
  free_space_ = UsableSpace(GetFreeMemSize());
  return BufferSize(config_.mem_size, free_space_);
}

cpu_ctx Latency::ProcessorOf(uint32_t index) {
  id_ = index;
  return config_.lat_cpu_ctx.cpu_id != -1 ? config_.lat_cpu_ctx : GetCPUNode();
}

void Latency::RunTurn() {
  if (sink_ != nullptr)
    sink_->TargetBegins({static_cast<int32_t>(id_), MeasurementKind::kLatency});
  buffer_bytes_ = BufferOf(id_);
  const std::string coarse = LayoutProblem({buffer_bytes_});
  if (!coarse.empty()) fail(coarse);
  const std::string shortage = PoolShortage({buffer_bytes_});
  if (!shortage.empty()) fail(shortage);
  const cpu_ctx lat_cpu = ProcessorOf(id_);
  std::cout << "cpu-numa_id: " << lat_cpu.numa_id << "\n";
  LatWorker worker(config_);
  ChaseSettings chase = ChaseSettings::Of(config_, Target());
  chase.buffer_bytes = buffer_bytes_;
  chase.cpu = lat_cpu;
  worker.SetChase(chase);
  worker.SetSink(sink_);
  Spinners spinners(config_.do_spin ? SpinnerProcessors(config_.cpu_lists, lat_cpu)
                                    : std::vector<int32_t>());
  void* mem = nullptr;
  AllocMem(mem, buffer_bytes_, 0);
  worker.SetMem(mem);
  PrintTarget(lat_cpu);
  worker.SetPlacement(ReportPlacement({{mem, buffer_bytes_}}));
  WarnOfCache("Memory #" + std::to_string(id_), buffer_bytes_, {lat_cpu.cpu_id});
  // Refused before the prefetchers are switched off, not after.
  const std::string problem = LatWorker::ChainProblem(buffer_bytes_, config_.stride);
  if (!problem.empty()) fail(problem);
  MeasureAll(worker, lat_cpu);
  if (!rollback_msr()) warn(std::cerr, "Failed to rollback msr.\n");
  spinners.Stop();
  ReleaseMem(mem, buffer_bytes_);
}

void Latency::PrintTarget(const cpu_ctx& lat_cpu) {
  WriteMemoryTarget(std::cout, Target());
  std::cout << "cpu_id     : " << lat_cpu.cpu_id << "\n";
  std::ostringstream size;
  size << std::fixed << std::setprecision(2) << buffer_bytes_ / 1048576.0;
  std::cout << "memory size: " << size.str() << " MiB\n";
  std::cout << "chunk size : " << static_cast<int>(config_.chunk_size) * 8 << " Byte\n";
  std::cout << "stride size: " << config_.stride << " Byte\n";
}

void Latency::MeasureAll(LatWorker& worker, const cpu_ctx& lat_cpu) {
  step_ = 0;
  ChaseSettings chase = worker.chase();
  const access_type_t pattern =
      config_.few_latency_hops ? RANDOM : ChooseChasePattern(lat_cpu.cpu_id, chase.stride);
  worker.SetChase(chase);
  // Delayed first, then burst: sequential and random where the prefetchers are off.
  std::vector<std::pair<access_type_t, bool>> steps;
  if (config_.do_delayed_lat) steps.push_back({pattern, true});
  if (config_.do_burst_lat) {
    if (pattern == SEQUENTIAL) steps.push_back({SEQUENTIAL, false});
    steps.push_back({RANDOM, false});
  }
  steps_ = static_cast<int32_t>(steps.size());
  // Until the first chase tells this buffer's hop, one of a typical memory.
  double hop_ns = kTypicalHopNs;
  for (const auto& step : steps) {
    if (sink_ != nullptr) sink_->StepWeights(StepSeconds(steps, chase.stride, hop_ns));
    Measure(worker, step.first, step.second, lat_cpu.cpu_id);
    if (worker.result_.avg > 0) hop_ns = worker.result_.avg;
  }
}

// Each step's expected time from its hops, waits and the pause before it.
std::vector<double> Latency::StepSeconds(const std::vector<std::pair<access_type_t, bool>>& steps,
                                         int32_t stride, double hop_ns) const {
  MachineFigures machine;
  machine.hop_ns = hop_ns;
  machine.sample_ns = config_.clock_overhead;
  const ChaseShape shape{buffer_bytes_ / std::max(stride, 1), config_.iter,
                         LatWorker::kNoneQoSEntry,
                         config_.few_latency_hops ? LatWorker::kSweepMinimumEntry
                                                  : LatWorker::kMinimumEntry,
                         false};
  std::vector<double> seconds;
  for (const auto& step : steps)
    seconds.push_back(
        ChaseSeconds(machine, shape, step.second, config_.delay, LatWorker::kDelayIter, 1.0));
  return seconds;
}

void Latency::Measure(LatWorker& worker, access_type_t access_type, bool delayed, int32_t cpu_id) {
  StartGate gate;
  worker.InitParameter(access_type, id_, config_.verbose, false);
  DisturbanceWatch watch({cpu_id}, watch_sources_);
  worker.SetWatch(&watch);
  std::thread thread =
      StartThread(delayed ? &LatWorker::Delayed : &LatWorker::Burst, &worker, std::ref(gate));
  set_thread_affinity(&thread, cpu_id);
  // The pause lets the worker print its start line and settle on its
  // processor; the gate, not the pause, makes sure it starts.
  std::this_thread::sleep_for(kStartPause);
  ++step_;
  if (sink_ != nullptr)
    sink_->MeasurementBegins("Memory #" + std::to_string(id_) + (delayed ? " delayed" : " burst") +
                                 " latency (" + (access_type == SEQUENTIAL ? "sequential" : "random") +
                                 ")",
                             step_, steps_);
  DisturbanceScanner scanner(watch, {cpu_id});
  gate.Open();
  thread.join();
  worker.SetWatch(nullptr);
}

std::vector<int32_t> Latency::SpinnerProcessors(const std::vector<std::vector<cpu_ctx>>& cpu_lists,
                                                const cpu_ctx& lat_cpu) {
  std::vector<int32_t> spinners;
  for (const std::vector<cpu_ctx>& cpus : cpu_lists) {
    // Core ids repeat across packages: a core is its node and its id.
    for (const cpu_ctx& cpu : cpus) {
      // Compares cores, not processors, so a hardware thread sharing the measuring core is skipped
      // too. Measuring on node 0, core 0, a list with processor 0 on core 0 and processor 1 on
      // core 1 yields processor 1.
      if (cpu.numa_id == lat_cpu.numa_id && cpu.core_id == lat_cpu.core_id) continue;
      spinners.push_back(cpu.cpu_id);
      break;
    }
  }
  return spinners;
}

}  // namespace mivo
