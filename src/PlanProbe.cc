#include "PlanProbe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <type_traits>

#include "Bench.h"
#include "C2c.h"
#include "CacheInfo.h"
#include "LatWorker.h"
#include "MemoryTargets.h"
#include "common.h"
#include "mem_control.h"

namespace mivo {
namespace {

static_assert(std::is_trivially_copyable<MachineFigures>::value,
              "the probe's figures cross a pipe as bytes");

// Everything the descriptor gives until its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// The last error line, else the last non-empty one (a sanitizer's summary
// may follow the error), without colour escapes and the error prefix.
std::string LastLine(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    plain += text[i];
  }
  const size_t error = plain.rfind("[MIVO Error] ");
  if (error != std::string::npos) plain = plain.substr(error, plain.find('\n', error) - error);
  size_t end = plain.find_last_not_of("\n ");
  if (end == std::string::npos) return "";
  size_t begin = plain.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::string line = plain.substr(begin, end + 1 - begin);
  const std::string prefix = "[MIVO Error] ";
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

}  // namespace

MachineFigures TypicalMachineFigures(double clock_test_s, double clock_overhead_ns) {
  MachineFigures typical;
  typical.clock_test_s = clock_test_s;
  typical.hop_ns = 100;
  typical.lay_ns_per_slot = 10;
  typical.touch_ns_per_byte = 0.2;
  typical.sample_ns = std::max(clock_overhead_ns, 1.0);
  typical.pair_s = 0.01;
  return typical;
}

MachineFigures ProbeInChild(const std::function<MachineFigures()>& measure,
                            const MachineFigures& fallback, std::string* why) {
  int figures_pipe[2], error_pipe[2];
  if (pipe(figures_pipe) != 0) {
    *why = "no pipe for the probe";
    return fallback;
  }
  if (pipe(error_pipe) != 0) {
    close(figures_pipe[0]);
    close(figures_pipe[1]);
    *why = "no pipe for the probe";
    return fallback;
  }
  // Buffered output would otherwise be written twice, once by each process.
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(figures_pipe[0]);
    close(error_pipe[0]);
    dup2(error_pipe[1], STDERR_FILENO);
    const MachineFigures figures = measure();
    const ssize_t wrote = write(figures_pipe[1], &figures, sizeof(figures));
    std::cerr.flush();
    _exit(wrote == static_cast<ssize_t>(sizeof(figures)) ? 0 : 1);
  }
  close(figures_pipe[1]);
  close(error_pipe[1]);
  if (child < 0) {
    close(figures_pipe[0]);
    close(error_pipe[0]);
    *why = "the probe could not start";
    return fallback;
  }
  const std::string bytes = ReadAll(figures_pipe[0]);
  const std::string errors = ReadAll(error_pipe[0]);
  close(figures_pipe[0]);
  close(error_pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && bytes.size() == sizeof(MachineFigures)) {
    MachineFigures figures;
    memcpy(&figures, bytes.data(), sizeof(figures));
    std::cerr << errors;
    return figures;
  }
  *why = LastLine(errors);
  if (why->empty())
    *why = WIFSIGNALED(status) ? "the probe ended by signal " + std::to_string(WTERMSIG(status))
                               : "the probe ended with status " + std::to_string(WEXITSTATUS(status));
  return fallback;
}

namespace {

// The probe chases at most this much: beyond the caches a larger buffer
// adds page walks, not a different figure.
constexpr int64_t kProbeChaseMaxBytes = 256 * 1048576LL;
constexpr int32_t kRandomStride = 256;

}  // namespace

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
  // An interleave sweep's layouts and the matrix's cells are targets of their
  // own, each with its own free space.
  facts.free_bytes_of = [config](const MemoryTarget& target) {
    return Bench::FreeBytesOf(config, target);
  };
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
