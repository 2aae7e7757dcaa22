#include "Bandwidth.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iomanip>
#include <iostream>

#include "Progress.h"
#include "Reporter.h"
#include "common.h"

namespace mivo {

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kAutoSizeAlign = 2 * kMiB;
constexpr int64_t kDefaultRegion = 100 * kMiB;
constexpr int32_t kWarmUpIterations = 4;
constexpr int64_t kSampleNs = 1000000000;
const char kSeparator[] = "\n----------------------------------------\n";

// Sleeps rather than polls: on a processor that shares its core with a load
// worker a polling main thread takes about half of the worker's bandwidth,
// and each rate is timed by its own clock reading, so waking late costs nothing.
void SleepUntil(int64_t deadline_ns) {
  struct timespec deadline;
  deadline.tv_sec = deadline_ns / 1000000000;
  deadline.tv_nsec = deadline_ns % 1000000000;
  while (monotonic_ns() < deadline_ns)
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

}  // namespace

Bandwidth::Bandwidth(Configurator config, Reporter* sink)
    : Bench(config, sink),
      n_thread_(0),
      mem_size_(0),
      now_ns_(monotonic_ns),
      wait_until_(SleepUntil) {}

std::string Bandwidth::TimeStamp(const struct tm& local) { return FileTimeStamp(local); }

std::string Bandwidth::ResultName(const std::string& filename, uint32_t id, int32_t r, int32_t w,
                                  bool non_temp_write, const struct tm& local) {
  BandwidthRecord record;
  record.target.index = static_cast<int32_t>(id);
  record.read = r;
  record.write = w;
  record.non_temporal = non_temp_write;
  return TextReporter(1, filename).BandwidthFileName(record, FileTimeStamp(local));
}

int64_t Bandwidth::AutoMemSize(int64_t free_space, int32_t n_load) {
  if (free_space <= 0 || n_load <= 0) return kDefaultRegion;
  const int64_t size = free_space / n_load / 2;
  return size - size % kAutoSizeAlign;
}

std::vector<int> Bandwidth::SpinnerNodes(const std::vector<std::vector<cpu_ctx>>& cpu_lists,
                                         const std::vector<int>& load_nodes, int main_cpu) {
  std::vector<int> nodes;
  size_t k = 0;
  for (size_t n = 0; n < cpu_lists.size() && k < load_nodes.size(); ++n) {
    if (cpu_lists[n].empty()) continue;
    if (static_cast<int>(n) == load_nodes[k]) {
      ++k;
    } else if (cpu_lists[n][0].cpu_id != main_cpu) {
      nodes.push_back(static_cast<int>(n));
    }
  }
  return nodes;
}

void Bandwidth::Run() {
  std::cout << "Measure Memory Bandwidth\n";
  if (!config_.do_partial) std::cout << "Using Full Instruction\n";
  total_bw_.assign(std::max(config_.iter, 0), 0.0);
  for (id_ = 0; static_cast<int32_t>(id_) < config_.cnt_mem; ++id_) {
    std::fill(total_bw_.begin(), total_bw_.end(), 0.0);
    used_cpus_str_.clear();
    used_numas_str_.clear();
    n_thread_ = config_.n_thread != -1 ? config_.n_thread
                                       : static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    free_space_ = GetFreeMemSize();
    mem_size_ = config_.mem_size;
    std::cout << kSeparator << "Memory #" << id_ << " Result\n";
    const std::vector<int> load_nodes = ChooseThreads(Candidates());
    WriteMemoryTarget(std::cout, MemoryTarget::Of(config_, id_));
    SizeBuffers();
    WarnOfCache("Memory #" + std::to_string(id_), 2 * mem_size_ * (n_thread_ - 1),
                std::vector<int32_t>(used_cpus_.begin() + 1, used_cpus_.end()));
    CheckWorkloads();
    const std::string shortage = PoolShortage(std::vector<int64_t>(n_thread_ - 1, 2 * mem_size_));
    if (!shortage.empty()) fail(shortage);
    StartSpinners(load_nodes);
    set_cpu_affinity(used_cpus_[0]);
    AllocateBuffers();
    placement_ = ReportPlacement(Buffers());
    if (config_.do_all_workload) {
      for (const auto& row : workload) {
        config_.r = row[0];
        config_.w = row[1];
        config_.non_temp_write = row[2] != 0;
        Measure();
      }
    } else {
      Measure();
    }
    ReleaseBuffers();
    used_cpus_.clear();
    StopSpinners();
  }
}

std::vector<cpu_ctx> Bandwidth::Candidates() {
  if (!config_.load_cpu_ctxs.empty()) return config_.load_cpu_ctxs;
  std::vector<cpu_ctx> candidates;
  if (config_.bw_mode == 0) {
    for (const auto& list : config_.cpu_lists)
      candidates.insert(candidates.end(), list.begin(), list.end());
    config_.do_spin = false;
    return candidates;
  }
  GetCPUNode();
  const int32_t node = config_.cpu_nodes[id_];
  if (node < 0 || static_cast<size_t>(node) >= config_.cpu_lists.size())
    fail("No processor node found to measure memory #" + std::to_string(id_));
  return config_.cpu_lists[node];
}

// Keeps the first n_thread_ candidates, processor 0 of them for the main
// thread; returns the sorted distinct nodes of the load threads.
std::vector<int> Bandwidth::ChooseThreads(std::vector<cpu_ctx> candidates) {
  const int32_t length = static_cast<int32_t>(candidates.size());
  if (config_.n_thread == -1) {
    n_thread_ = length;
  } else if (n_thread_ > length) {
    warn(std::cerr,
         "The number of online cpu is less than -j (--thread) argument\n"
         "                Maximum online cpu: " +
             std::to_string(length) + "\n");
    n_thread_ = length;
  }
  if (n_thread_ < 2)
    fail(
        "Bandwidth needs at least two processors: one for the main thread and one per load "
        "worker. Processors available: " +
        std::to_string(n_thread_));
  candidates.resize(n_thread_);
  std::sort(candidates.begin(), candidates.end(),
            [](const cpu_ctx& a, const cpu_ctx& b) { return a.cpu_id < b.cpu_id; });
  std::vector<int> nodes;
  for (const cpu_ctx& cpu : candidates) {
    used_cpus_.push_back(cpu.cpu_id);
    nodes.push_back(cpu.numa_id);
  }
  used_cpus_str_ = vector_to_str_range(used_cpus_, 1);
  nodes.erase(nodes.begin());
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  used_numas_str_ = vector_to_str_range(nodes, 0);
  std::cout << "BW threads cpu-numa_id: " << used_numas_str_ << "\n"
            << "BW threads cpu_id: " << used_cpus_str_ << "\n"
            << "main thread cpu_id: " << used_cpus_[0] << "\n";
  return nodes;
}

void Bandwidth::SizeBuffers() {
  // Whole lines only, so the write region right after the read region stays
  // aligned for the 16-byte vector moves.
  if (mem_size_ != -1) mem_size_ -= mem_size_ % 64;
  const int32_t n_load = n_thread_ - 1;
  if (mem_size_ > INT64_MAX / 2 / n_load)
    fail("Invalid memory size (too large for " + std::to_string(n_load) +
         " load threads): " + std::to_string(mem_size_));
  if (!config_.no_mem_bind && 2 * mem_size_ * n_load > free_space_) {
    warn(std::cout, "Total memory is larger than free space.\n");
    mem_size_ = -1;
  }
  if (mem_size_ == -1) {
    std::cout << MIVO_INFO << "Calculate memory buffer size to measure bandwidth ... \n";
    mem_size_ = AutoMemSize(free_space_, n_load);
  }
  std::cout << "memory size: " << mem_size_ / kMiB << " MiB/thread\n"
            << "chunk size : " << 8 * config_.chunk_size << " Byte\n"
            << "the number of BW threads: " << n_load << "\n";
  if (config_.use_bw_mask)
    std::cout << "the number of BW cycle (PA option): " << config_.bw_n_cycle << "\n";
}

// A region smaller than one cycle's advance would let a kernel run off it:
// refuse every mix this pass will run before any thread starts.
void Bandwidth::CheckWorkloads() {
  if (!config_.do_all_workload) {
    LoadWorker::CheckRegion(config_, mem_size_);
    return;
  }
  Configurator mix = config_;
  for (const auto& row : workload) {
    mix.r = row[0];
    mix.w = row[1];
    mix.non_temp_write = row[2] != 0;
    LoadWorker::CheckRegion(mix, mem_size_);
  }
}

void Bandwidth::StartSpinners(const std::vector<int>& load_nodes) {
  if (!config_.do_spin) return;
  spin_flag_ = true;
  for (int node : SpinnerNodes(config_.cpu_lists, load_nodes, used_cpus_[0])) {
    spin_threads_.emplace_back(Spin);
    set_thread_affinity(&spin_threads_.back(), config_.cpu_lists[node][0].cpu_id);
  }
}

void Bandwidth::StopSpinners() {
  if (!config_.do_spin) return;
  spin_flag_ = false;
  for (auto& thread : spin_threads_) thread.join();
  spin_threads_.clear();
}

// Each buffer is mapped and zero-filled on its worker's own processor, so its
// pages are placed where that worker will stream through them.
void Bandwidth::AllocateBuffers() {
  mem_pool_.assign(n_thread_, nullptr);
  std::vector<std::thread> threads;
  int64_t offset = 0;
  for (int32_t i = 1; i < n_thread_; ++i) {
    threads.emplace_back([this, i, offset] {
      set_cpu_affinity(used_cpus_[i]);
      AllocMem(mem_pool_[i], 2 * mem_size_, offset);
    });
    offset += 2 * mem_size_;
  }
  for (auto& thread : threads) thread.join();
}

std::vector<PlacedBuffer> Bandwidth::Buffers() const {
  std::vector<PlacedBuffer> buffers;
  for (int32_t i = 1; i < n_thread_; ++i) buffers.push_back({mem_pool_[i], 2 * mem_size_});
  return buffers;
}

void Bandwidth::ReleaseBuffers() {
  for (int32_t i = 1; i < n_thread_; ++i) {
    ReleaseMem(mem_pool_[i], 2 * mem_size_);
    mem_pool_[i] = nullptr;
  }
}

void Bandwidth::Measure() {
  Workers workers(n_thread_);
  Threads threads(n_thread_);
  StartGate gate;
  std::cout << "\nRead Ratio : " << config_.r << "\n"
            << "Write Ratio: " << config_.w << "\n";
  if (config_.non_temp_write) std::cout << "Using non-temporal write\n";
  std::cout << LoadWorker::WidthLine(config_.width) << "\n";
  for (int32_t i = 1; i < n_thread_; ++i) {
    workers[i] = std::make_unique<LoadWorker>(config_);
    workers[i]->SetMem(mem_pool_[i], mem_size_, config_.use_bw_mask ? used_cpus_[i] : -1);
  }
  for (int32_t i = 1; i < n_thread_; ++i) {
    threads[i] =
        std::make_unique<std::thread>(&LoadWorker::Start, workers[i].get(), std::ref(gate));
    set_thread_affinity(threads[i].get(), used_cpus_[i]);
  }
  gate.WaitForArrivals(n_thread_ - 1);
  if (config_.use_bw_mask) {
    std::cout << MIVO_INFO << "BW thread setting is complete. Start Protocol Analyzer.\n\n";
    std::cout.flush();
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
  gate.Open();
  if (config_.use_bw_mask) {
    ReportProtocolAnalyzer(workers, threads);
  } else {
    record_ = MakeRecord();
    BandwidthRecord& record = record_;
    double sum_bw = 0, max_bw = 0, min_bw = 10000000000.0;
    Sample(workers, sum_bw, max_bw, min_bw);
    for (int32_t i = 1; i < n_thread_; ++i) workers[i]->exit_flag = true;
    for (int32_t i = 1; i < n_thread_; ++i) threads[i]->join();
    const int32_t counted = config_.iter - kWarmUpIterations;
    record.average_mbps = counted > 0 ? sum_bw / counted : 0.0;
    record.max_mbps = max_bw;
    record.min_mbps = counted > 0 ? min_bw : 0.0;
    TextReporter(config_.verbose, config_.filename).BandwidthDone(record);
    if (sink_ != nullptr) sink_->BandwidthDone(record);
  }
  std::cout << kSeparator;
}

void Bandwidth::ReportProtocolAnalyzer(Workers& workers, Threads& threads) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double sum = 0;
  for (int32_t i = 1; i < n_thread_; ++i) {
    threads[i]->join();
    std::cout << "Thread " << std::setw(2) << used_cpus_[i] << " BW: " << workers[i]->bw
              << " MB/s\n";
    sum += workers[i]->bw;
  }
  std::cout << "\nSum of BW: " << sum << " MB/s\n";
}

// One sample a second; the first iterations only warm up. Each worker's rate
// is taken over its own interval, read and reset with one atomic exchange.
void Bandwidth::Sample(Workers& workers, double& sum_bw, double& max_bw, double& min_bw) {
  BandwidthRecord& record = record_;
  TextReporter text(config_.verbose, config_.filename);
  std::vector<double> prevent_dt(n_thread_, 0.0);
  for (int32_t i = 0; i < config_.iter; ++i) {
    Progress::Get().Begin("Memory #" + std::to_string(id_) + " bandwidth " +
                              std::to_string(config_.r) + "R" + std::to_string(config_.w) + "W" +
                              (config_.non_temp_write ? " non-temporal" : ""),
                          i + 1, config_.iter);
    wait_until_(now_ns_() + kSampleNs);
    for (int32_t j = 1; j < n_thread_; ++j) {
      const uint64_t data = workers[j]->total_memory.exchange(0);
      const double now = now_ns_() * 0.000000001;
      total_bw_[i] += data / (now - prevent_dt[j]);
      prevent_dt[j] = now;
    }
    if (i < kWarmUpIterations) continue;
    total_bw_[i] *= 0.000001;
    min_bw = std::min(min_bw, total_bw_[i]);
    max_bw = std::max(max_bw, total_bw_[i]);
    sum_bw += total_bw_[i];
    record.samples_mbps.push_back(total_bw_[i]);
    const int32_t number = i - kWarmUpIterations + 1;
    text.BandwidthSample(record, number, total_bw_[i]);
    if (sink_ != nullptr) sink_->BandwidthSample(record, number, total_bw_[i]);
  }
}

BandwidthRecord Bandwidth::MakeRecord() const {
  BandwidthRecord record;
  record.target = MemoryTarget::Of(config_, id_);
  record.read = config_.r;
  record.write = config_.w;
  record.non_temporal = config_.non_temp_write;
  record.partial = config_.do_partial;
  record.width_bits = config_.width;
  record.chunk_bytes = 8 * config_.chunk_size;
  record.main_cpu = used_cpus_[0];
  record.worker_cpus.assign(used_cpus_.begin() + 1, used_cpus_.end());
  record.worker_cpus_text = used_cpus_str_;
  record.worker_nodes_text = used_numas_str_;
  record.region_bytes = mem_size_;
  record.placement = placement_;
  return record;
}

}  // namespace mivo
