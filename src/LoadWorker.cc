/*
 * Streams reads and writes through a worker's memory and counts the bytes moved. MakePlan turns a
 * traffic mix and a region size into a kernel pointer, pointer advances and a byte credit, and
 * both Start and RunPasses run from such a plan. Start needs SetMem first and repeats RunCycle,
 * which runs the kernel, adds to total_memory and lets Wrap return the pointers; RunPasses works
 * on the set it is handed and rewinds by itself. Other threads may use the atomics during a run,
 * but bw, timed_bytes and timed_ns are plain fields written at its end, to be read once the worker
 * has finished.
 */
#include "LoadWorker.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ThreadTimes.h"
#include "asm_code.h"
#include "common.h"

namespace mivo {

namespace {

constexpr uint64_t kLineBytes = 64;

// The rule must agree with the advances MakePlan computes. Joint workloads move both pointers
// equally far per cycle (R2W1 leaves 2 - 1 = 1 explicit read beside 1 write), so one counter
// serves both; the default group, such as R3W1 with 2 reads beside 1 write, needs a counter per
// pointer.
LoadWorker::wrap_rule_t RuleOf(LoadWorker::rw_type_t type) {
  switch (type) {
    case LoadWorker::R1:
    case LoadWorker::R1_P:
      return LoadWorker::WRAP_READ;
    case LoadWorker::R1W1:
    case LoadWorker::W1_N:
    case LoadWorker::R1W1_P:
      return LoadWorker::WRAP_WRITE;
    case LoadWorker::R2W1:
    case LoadWorker::R1W1_N:
    case LoadWorker::R2W1_P:
      return LoadWorker::WRAP_JOINT;
    default:
      return LoadWorker::WRAP_SEPARATE;
  }
}

// The generic workload: per step, r lines read then w lines written, with the
// delay loop once per cycle. Load and Store are the asm building blocks of
// the chosen access form, fixed at compile time so the step loop has no branch.
template <int kWidth, void (*Load)(const char*), void (*Store)(char*)>
inline void GenericCycle(char*& mem_r, char*& mem_w, uint64_t r, uint64_t w, int32_t delay,
                         uint64_t steps) {
  // Local copies stay in registers; the asm memory clobbers would otherwise
  // make the compiler reload and store the caller's pointers on every line.
  char* read = mem_r;
  char* write = mem_w;
  for (uint64_t step = 0; step < steps; ++step) {
    for (uint64_t line = 0; line < r; ++line, read += kLineBytes) Load(read);
    for (uint64_t line = 0; line < w; ++line, write += kLineBytes) Store(write);
  }
  leave_width<kWidth>();
  delay_loop(delay);
  // The caller's pointers move only here, so its next cycle resumes where this one stopped.
  mem_r = read;
  mem_w = write;
}

// Kernel ids: a fixed workload keeps its rw_type_t value; the generic workload
// (NONE) has one id per access form, NONE itself being the full-line form.
enum KernelId { kGenericPartial = 13, kGenericNonTemporal = 14, kKernelIds = 15 };

// One cycle of a kernel at a width, each out of line under one name, so that
// tests/check_measuring_loops.sh finds every measuring loop and can tell that
// none calls anything.
template <int kWidth, int kKernel>
__attribute__((noinline, noclone)) void load_cycle(char*& mem_r, char*& mem_w, uint64_t r,
                                                   uint64_t w, int32_t delay, uint64_t steps) {
  const uint64_t n = steps;
  // clang-format off
  if constexpr (kKernel == LoadWorker::R1)          r1<kWidth>(mem_r, n, delay);
  else if constexpr (kKernel == LoadWorker::R1W1)   r1w1<kWidth>(mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R2W1)   r2w1<kWidth>(mem_r, mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R3W1)   r3w1<kWidth>(mem_r, mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::W1_N)   w1n<kWidth>(mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R1W1_N) r1w1n<kWidth>(mem_r, mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R2W1_N) r2w1n<kWidth>(mem_r, mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R3W1_N) r3w1n<kWidth>(mem_r, mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R1_P)   r1p<kWidth>(mem_r, n, delay);
  else if constexpr (kKernel == LoadWorker::R1W1_P) r1w1p<kWidth>(mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R2W1_P) r2w1p<kWidth>(mem_r, mem_w, n, delay);
  else if constexpr (kKernel == LoadWorker::R3W1_P) r3w1p<kWidth>(mem_r, mem_w, n, delay);
  else if constexpr (kKernel == kGenericNonTemporal)
    GenericCycle<kWidth, load_line<kWidth>, store_line_nt<kWidth>>(mem_r, mem_w, r, w, delay, n);
  else if constexpr (kKernel == kGenericPartial)
    GenericCycle<kWidth, load_line_start<kWidth>, store_line_start<kWidth>>(mem_r, mem_w, r, w,
                                                                           delay, n);
  else
    GenericCycle<kWidth, load_line<kWidth>, store_line<kWidth>>(mem_r, mem_w, r, w, delay, n);
  // clang-format on
}

// The position in the table is the kernel id, so the sequence must run from 0 without gaps. An id
// without a branch of its own in load_cycle ends up as the full-line generic form.
template <int kWidth, int... kKernels>
constexpr std::array<LoadWorker::Cycle, kKernelIds> CyclesAt(
    std::integer_sequence<int, kKernels...>) {
  return {&load_cycle<kWidth, kKernels>...};
}

// A width other than 512 or 256 gets the 128-bit kernels; kernel must be below kKernelIds, as the
// index is not checked.
LoadWorker::Cycle CycleOf(int width, int kernel) {
  static constexpr auto k128 = CyclesAt<128>(std::make_integer_sequence<int, kKernelIds>());
  static constexpr auto k256 = CyclesAt<256>(std::make_integer_sequence<int, kKernelIds>());
  static constexpr auto k512 = CyclesAt<512>(std::make_integer_sequence<int, kKernelIds>());
  if (width == 512) return k512[kernel];
  if (width == 256) return k256[kernel];
  return k128[kernel];
}

}  // namespace

LoadWorker::LoadWorker(Configurator config) : LoadWorker(config, TrafficMix::Of(config)) {}

// Until SetMem runs, the region size of 0 makes RegionProblem refuse, so Start does not touch the
// null pointers.
LoadWorker::LoadWorker(Configurator config, const TrafficMix& mix)
    : total_memory(0),
      exit_flag(false),
      refused(false),
      bw(0.0),
      now_ns(monotonic_ns),
      config_(config),
      mix_(mix),
      mem_(nullptr),
      mem2_(nullptr),
      masking_(-1),
      mem_size_(0) {}

// The regions stay with whoever passed them to SetMem; nothing is released here.
LoadWorker::~LoadWorker() {}

// mem must hold 2 * mem_size bytes: the read half, then the write half. masking has two roles: its
// low byte is the marker written, and a value other than -1 also switches Start to the fixed-cycle
// form.
void LoadWorker::SetMem(void* mem, int64_t mem_size, int64_t masking) {
  mem_ = static_cast<char*>(mem);
  mem2_ = mem_ + mem_size;
  masking_ = masking;
  mem_size_ = mem_size;
  const int64_t stride = mix_.stride;
  // A stride of 0 or less gives no entries, which avoids a division by zero and skips both marking
  // and flushing.
  const int64_t entry = stride > 0 ? mem_size / stride : 0;
  if (masking != -1) {
    const char marker = static_cast<char>(masking & 0xff);
    for (int64_t i = 0; i < entry; ++i) mem_[i * stride] = marker;
    for (int64_t i = 0; i < entry; ++i) mem2_[i * stride] = marker;
  }
  // Flushing has to follow the marking, whose stores would bring the lines back into the cache.
  for (int64_t i = 0; i < entry; ++i) clflushopt(mem_ + i * stride);
  for (int64_t i = 0; i < entry; ++i) clflushopt(mem2_ + i * stride);
}

// Only literal ratios match: 2:2 is not reduced to 1:1 but returns NONE, the generic workload.
// Non-temporal writes take precedence over partial access.
LoadWorker::rw_type_t LoadWorker::SelectWorkload(bool non_temp_write, bool do_partial, uint32_t r,
                                                 uint32_t w) {
  static const rw_type_t kNonTemporal[] = {W1_N, R1W1_N, R2W1_N, R3W1_N};
  static const rw_type_t kFull[] = {R1W1, R2W1, R3W1};
  static const rw_type_t kPartial[] = {R1W1_P, R2W1_P, R3W1_P};
  if (non_temp_write) {
    // This table starts at r = 0 (writes only), so r is the index; the two others start at r = 1.
    if (w == 1 && r <= 3) return kNonTemporal[r];
    return (r == 1 && w == 0) ? R1 : NONE;
  }
  if (w == 1 && r >= 1 && r <= 3) return do_partial ? kPartial[r - 1] : kFull[r - 1];
  if (r == 1 && w == 0) return do_partial ? R1_P : R1;
  return NONE;
}

// The region size affects only r_iter and w_iter, so callers that rewind the pointers themselves
// pass 0.
LoadWorker::Plan LoadWorker::MakePlan(const TrafficMix& mix, int64_t mem_size) {
  const uint32_t r = static_cast<uint32_t>(mix.read);
  const uint32_t w = static_cast<uint32_t>(mix.write);
  Plan plan{};
  plan.rw_type = SelectWorkload(mix.non_temporal, mix.partial, r, w);
  plan.wrap_rule = RuleOf(plan.rw_type);
  plan.loop_unroll = plan.rw_type == NONE ? 1 : kLoopUnroll;
  // A regular store reads its line into the cache first, so it already
  // stands for one of the read lines; only the rest are loaded explicitly.
  plan.r = mix.non_temporal ? r : (r >= w ? r - w : 0);
  plan.w = w;
  // 1024 * 4 * 64 = 262144 bytes for a fixed workload, 65536 for the generic one.
  const uint64_t unit = uint64_t{kRepeat} * plan.loop_unroll * kLineBytes;
  // A regular store counts twice, for the line read and the line written. R2W1 thus credits (2 * 1
  // + 1) * 262144 = 786432 bytes, the same as 2:1 with non-temporal writes.
  plan.size_per_cycle = ((mix.non_temporal ? 1 : 2) * plan.w + plan.r) * unit;
  plan.r_advance = plan.r * unit;
  plan.w_advance = plan.w * unit;
  const uint64_t size = mem_size > 0 ? static_cast<uint64_t>(mem_size) : 0;
  // Rounding down leaves a tail shorter than one advance unused. With 100 MiB, R3W1 reads for 200
  // cycles of 524288 bytes and writes for 400 of 262144.
  plan.r_iter = plan.r_advance ? static_cast<int64_t>(size / plan.r_advance) : 0;
  plan.w_iter = plan.w_advance ? static_cast<int64_t>(size / plan.w_advance) : 0;
  int kernel = plan.rw_type;
  if (plan.rw_type == NONE && mix.non_temporal)
    kernel = kGenericNonTemporal;
  else if (plan.rw_type == NONE && mix.partial)
    kernel = kGenericPartial;
  plan.cycle = CycleOf(mix.width, kernel);
  return plan;
}

// The order of the checks matters: negative ratios are refused before MakePlan casts them to
// unsigned, and read < write before it clamps the explicit reads to 0 and so changes the mix.
std::string LoadWorker::RegionProblem(const TrafficMix& mix, int64_t mem_size) {
  const std::string ratios =
      "read ratio " + std::to_string(mix.read) + ", write ratio " + std::to_string(mix.write);
  if (mix.read < 0 || mix.write < 0) return "Invalid " + ratios + " (ratios must be >= 0)";
  if (!mix.non_temporal && mix.read < mix.write)
    return "Invalid " + ratios + " (without non-temporal writes read must be >= write)";
  const Plan plan = MakePlan(mix, mem_size);
  if (plan.size_per_cycle == 0) return "Invalid " + ratios + " (no traffic to generate)";
  if (mem_size <= 0 || mem_size % kLineBytes != 0)
    return "Invalid memory size per load region: " + std::to_string(mem_size) +
           " bytes (must be a positive multiple of 64)";
  // With a region below one advance the iteration count would be 0, which Wrap's counters,
  // incremented before the comparison, never equal; the pointer would run off the region.
  const uint64_t need = std::max(plan.r_advance, plan.w_advance);
  if (static_cast<uint64_t>(mem_size) < need)
    return "Memory size per load region is too small: " + std::to_string(mem_size) +
           " bytes. With " + ratios + " a load worker moves its pointers up to " +
           std::to_string(need) + " bytes per cycle; use at least that (-m).";
  return "";
}

void LoadWorker::CheckRegion(const TrafficMix& mix, int64_t mem_size) {
  const std::string problem = RegionProblem(mix, mem_size);
  if (!problem.empty()) fail(problem);
}

void LoadWorker::Start(StartGate& gate) {
  tid.store(CurrentThreadId());
  // The benchmarks reject bad sizes before any thread starts; this only keeps
  // a kernel from ever running off its region if a caller forgot. The main
  // thread finds the flag after the arrivals and ends the run.
  if (!RegionProblem(mix_, mem_size_).empty()) {
    // The flag is set before the wait so that it is visible on arrival, and a refused worker still
    // arrives because the main thread looks only afterwards.
    refused.store(true);
    gate.Wait();
    return;
  }
  const Plan plan = MakePlan(mix_, mem_size_);
  Cursor cur{mem_, mem2_, 0, 0};

  gate.Wait();

  if (masking_ == -1) {
    while (!exit_flag.load()) RunCycle(plan, cur);
    return;
  }
  // This form runs its full count without looking at exit_flag.
  const uint64_t n_cycle = mix_.n_cycle;
  const int64_t start = now_ns();
  for (uint64_t cycle = 0; cycle < n_cycle; ++cycle) RunCycle(plan, cur);
  const double dt = static_cast<double>(now_ns() - start);
  const uint64_t total = total_memory.load();
  // Bytes to MB, then per nanosecond to per second: 786432000 bytes in 1e8 ns give 7864.32 MB/s.
  bw = (total == 0 || dt <= 0) ? 0.0 : total * 1e-6 / dt * 1e9;
}

// Counts memory occupied, not traffic: R2W1 holds 512 bytes per step, while RunPasses credits 768
// for it.
uint64_t LoadWorker::SetBytesPerStep(const TrafficMix& mix) {
  const Plan plan = MakePlan(mix, 0);
  return (plan.r_advance + plan.w_advance) / kRepeat;
}

void LoadWorker::RunPasses(StartGate& start, StartGate& timed, const WorkingSet& set,
                           uint64_t min_steps, int64_t warm_ns) {
  tid.store(CurrentThreadId());
  const Plan plan = MakePlan(mix_, 0);
  const uint64_t credit = plan.size_per_cycle / kRepeat;
  char* read = set.read;
  char* write = set.write;
  uint64_t left = set.steps;
  // One cycle of the pass under way; at the pass's end both pointers return
  // to the starts of their parts.
  auto cycle = [&]() -> uint64_t {
    // The last cycle of a pass may be short: 2500 steps run as 1024, 1024 and 452, so the pointers
    // stay inside the set.
    const uint64_t n = std::min<uint64_t>(left, kRepeat);
    plan.cycle(read, write, plan.r, plan.w, mix_.delay, n);
    left -= n;
    if (left == 0) {
      read = set.read;
      write = set.write;
      left = set.steps;
    }
    return n;
  };
  start.Wait();
  // An empty set would never advance the step counts and so loop forever; such a worker skips both
  // loops but still passes both gates.
  const bool runs = set.steps > 0 && credit > 0 && !exit_flag.load();
  const int64_t warm_begin = now_ns();
  while (runs) {
    // Warming runs whole passes, so the timed part begins at the start of the set.
    for (uint64_t steps = 0; steps < set.steps;) steps += cycle();
    if (now_ns() - warm_begin >= warm_ns || exit_flag.load()) break;
  }
  timed.Wait();
  // Both conditions must be met to stop: exit_flag alone does not end the loop before min_steps.
  // The loop may end in mid-pass, which is fine because credit is counted per step.
  uint64_t steps = 0;
  const int64_t begin = now_ns();
  while (runs && (steps < min_steps || !exit_flag.load(std::memory_order_relaxed))) steps += cycle();
  timed_ns = now_ns() - begin;
  timed_bytes = steps * credit;
  bw = timed_ns > 0 ? timed_bytes * 1e-6 / (timed_ns * 1e-9) : 0.0;
}

void LoadWorker::RunCycle(const Plan& plan, Cursor& cur) {
  plan.cycle(cur.mem_r, cur.mem_w, plan.r, plan.w, mix_.delay, kRepeat);
  // Credit is added after the kernel returns, so a concurrent reader sees whole cycles and misses
  // the one under way.
  total_memory.fetch_add(plan.size_per_cycle);
  Wrap(plan, cur);
}

void LoadWorker::Wrap(const Plan& plan, Cursor& cur) {
  // The advance checks matter for generic mixes: a regular 2:2 has no explicit reads, so its read
  // pointer stands still and needs no wrap.
  const bool reads = plan.wrap_rule != WRAP_WRITE && plan.r_advance != 0;
  const bool writes =
      plan.wrap_rule != WRAP_READ && plan.wrap_rule != WRAP_JOINT && plan.w_advance != 0;
  if (reads && ++cur.r_cnt == plan.r_iter) {
    cur.mem_r = mem_;
    cur.r_cnt = 0;
    // Both pointers have moved equally far, so the write pointer returns on the read counter;
    // w_cnt stays unused under this rule.
    if (plan.wrap_rule == WRAP_JOINT) cur.mem_w = mem2_;
  }
  if (writes && ++cur.w_cnt == plan.w_iter) {
    cur.mem_w = mem2_;
    cur.w_cnt = 0;
  }
}

}  // namespace mivo
