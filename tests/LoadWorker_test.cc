#include "LoadWorker.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <tuple>

#include "CpuInfo.h"

namespace mivo {
namespace {

constexpr int64_t kMiB = 1048576;
constexpr unsigned char kPattern = 0xA5;

// Fields not set here keep the defaults of TrafficMix. Tests that need a stride, a width or a
// fixed cycle count set them on the returned copy before building a worker or a plan from it.
TrafficMix MixConfig(bool non_temp_write, bool do_partial, int32_t r, int32_t w) {
  TrafficMix mix;
  mix.non_temporal = non_temp_write;
  mix.partial = do_partial;
  mix.read = r;
  mix.write = w;
  return mix;
}

TrafficMix WidthConfig(bool non_temp_write, bool do_partial, int32_t r, int32_t w,
                       int32_t width) {
  TrafficMix mix = MixConfig(non_temp_write, do_partial, r, w);
  mix.width = width;
  return mix;
}

// The widest moves this processor runs; wider kernels are skipped, not failed.
int32_t MachineWidth() {
  CpuInfo info;
  info.GetCpuInfo();
  return info.vector_width;
}

// The expected credit follows from the ratio: (r + w) lines of 64 bytes per step and 1024 steps
// per cycle, times four for the unrolled kernels. For 2:1 that is 3 x 64 x 1024 x 4 = 786432
// bytes; for the generic 4:1 it is 5 x 65536, without the factor four.
struct SelectionCase {
  bool non_temp_write;
  bool do_partial;
  int32_t r;
  int32_t w;
  LoadWorker::rw_type_t type;
  uint64_t bytes_per_cycle;
};

class WorkloadSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(WorkloadSelection, PicksKernelAndCreditsReadPlusWrittenBytes) {
  const SelectionCase& c = GetParam();
  const LoadWorker::Plan plan =
      LoadWorker::MakePlan(MixConfig(c.non_temp_write, c.do_partial, c.r, c.w), 64 * kMiB);
  EXPECT_EQ(plan.rw_type, c.type);
  // The dedicated kernels handle four ratio units per step, the generic one a single unit. The
  // credited bytes depend on this factor, so a wrong unroll would skew the reported bandwidth.
  EXPECT_EQ(plan.loop_unroll, c.type == LoadWorker::NONE ? 1u : 4u);
  EXPECT_EQ(plan.size_per_cycle, c.bytes_per_cycle);
}

// A mix without writes has nothing to store non-temporally, so {true, true, 1, 0} ends at plain
// R1, and the partial flag is dropped there too. Ratios without a kernel of their own, such as 4:1
// or 0:2, fall back to NONE.
INSTANTIATE_TEST_SUITE_P(Table, WorkloadSelection,
                         ::testing::Values(
                             // Non-temporal stores: do_partial is ignored.
                             SelectionCase{true, true, 0, 1, LoadWorker::W1_N, 262144},
                             SelectionCase{true, true, 1, 1, LoadWorker::R1W1_N, 524288},
                             SelectionCase{true, false, 2, 1, LoadWorker::R2W1_N, 786432},
                             SelectionCase{true, true, 3, 1, LoadWorker::R3W1_N, 1048576},
                             SelectionCase{true, true, 1, 0, LoadWorker::R1, 262144},
                             SelectionCase{true, true, 4, 1, LoadWorker::NONE, 5 * 65536},
                             SelectionCase{true, false, 0, 2, LoadWorker::NONE, 2 * 65536},
                             // Full-line regular stores.
                             SelectionCase{false, false, 1, 0, LoadWorker::R1, 262144},
                             SelectionCase{false, false, 1, 1, LoadWorker::R1W1, 524288},
                             SelectionCase{false, false, 2, 1, LoadWorker::R2W1, 786432},
                             SelectionCase{false, false, 3, 1, LoadWorker::R3W1, 1048576},
                             SelectionCase{false, false, 5, 0, LoadWorker::NONE, 5 * 65536},
                             // r = w = 2: nothing loaded explicitly, yet 4 lines credited per step.
                             SelectionCase{false, false, 2, 2, LoadWorker::NONE, 262144},
                             // Partial accesses are credited whole lines.
                             SelectionCase{false, true, 1, 0, LoadWorker::R1_P, 262144},
                             SelectionCase{false, true, 1, 1, LoadWorker::R1W1_P, 524288},
                             SelectionCase{false, true, 2, 1, LoadWorker::R2W1_P, 786432},
                             SelectionCase{false, true, 3, 1, LoadWorker::R3W1_P, 1048576},
                             SelectionCase{false, true, 2, 2, LoadWorker::NONE, 262144}));

TEST(LoadWorkerPlan, WrapCountsKeepEveryPointerInsideItsRegion) {
  // R1 over 1 MiB: the read pointer returns after every fourth cycle.
  LoadWorker::Plan plan = LoadWorker::MakePlan(MixConfig(false, false, 1, 0), kMiB);
  // R1 moves its pointer 256 bytes per step, so 1024 steps cover 256 KiB and four cycles fill 1
  // MiB exactly. The product check below ties the count to the region: one more cycle before the
  // wrap would read past the end.
  EXPECT_EQ(plan.r_iter, 4);
  EXPECT_EQ(plan.r_iter * plan.r_advance, uint64_t{kMiB});
  EXPECT_EQ(plan.wrap_rule, LoadWorker::WRAP_READ);
  // R3W1 over 1 MiB: two explicit read lines per unit, so 2 and 4 cycles.
  plan = LoadWorker::MakePlan(MixConfig(false, false, 3, 1), kMiB);
  // The read pointer moves 512 KiB per cycle and the write pointer 256 KiB. They reach the end of
  // their regions at different cycles, hence the separate wrap rule.
  EXPECT_EQ(plan.r_iter, 2);
  EXPECT_EQ(plan.w_iter, 4);
  EXPECT_EQ(plan.wrap_rule, LoadWorker::WRAP_SEPARATE);
}

// One mix and region size with the verdict expected from RegionProblem. Only the start of the
// message is given, so the figures that follow it may differ from case to case.
struct RegionCase {
  TrafficMix config;
  int64_t mem_size;
  const char* problem;  // expected start of the message, "" = accepted
};

// The sizes sit on both sides of a limit. One R1 cycle needs exactly 256 KiB, so that size passes
// and 64 bytes less is too small. Adding 8 bytes breaks the whole-line rule and gives a different
// message. The last two rows have valid sizes but ratios that are refused: regular stores with
// more writes than reads, and no traffic at all.
TEST(LoadWorkerRegion, RefusesRegionsAKernelWouldRunOff) {
  TrafficMix huge = MixConfig(true, false, INT32_MAX, 1);
  const RegionCase cases[] = {
      {MixConfig(false, false, 1, 0), 256 * 1024, ""},
      {MixConfig(false, false, 1, 0), 256 * 1024 - 64, "Memory size per load region is too small"},
      // The read pointer of R3W1_N moves 768 KiB per cycle.
      {MixConfig(true, false, 3, 1), 768 * 1024 - 64, "Memory size per load region is too small"},
      {MixConfig(true, false, 3, 1), 768 * 1024, ""},
      // 32-bit products would wrap here; 64-bit ones just say "too small".
      {huge, 1024 * kMiB, "Memory size per load region is too small"},
      {MixConfig(false, false, 1, 0), 256 * 1024 + 8, "Invalid memory size per load region"},
      {MixConfig(false, false, 1, 0), 0, "Invalid memory size per load region"},
      {MixConfig(false, false, 1, 2), kMiB, "Invalid read ratio 1, write ratio 2"},
      {MixConfig(false, false, 0, 0), kMiB, "Invalid read ratio 0, write ratio 0"},
  };
  for (const RegionCase& c : cases) {
    const std::string problem = LoadWorker::RegionProblem(c.config, c.mem_size);
    // For an accepted case the expected prefix is empty and matches every string. The second check
    // is therefore needed to prove that the message itself is empty.
    EXPECT_EQ(problem.substr(0, strlen(c.problem)), c.problem) << c.mem_size << ": " << problem;
    EXPECT_EQ(problem.empty(), c.problem[0] == '\0') << c.mem_size << ": " << problem;
  }
}

TEST(LoadWorkerRegionDeath, CheckRegionExitsWithTheReason) {
  // A 3:1 mix moves its read pointer 512 KiB per cycle, twice the region given here. CheckRegion
  // ends the process, so the call sits inside EXPECT_EXIT, which runs it in a child process.
  EXPECT_EXIT(LoadWorker::CheckRegion(MixConfig(false, false, 3, 1), 256 * 1024),
              ::testing::ExitedWithCode(1), "too small: 262144 bytes.*524288 bytes per cycle");
}

// Every workload at every width: one cycle (1024 steps) advances each pointer
// by the bytes of the workload table and credits the same bytes at 128, 256
// and 512 bits.
struct StepCase {
  const char* name;
  bool non_temp_write;
  bool do_partial;
  int32_t r;
  int32_t w;
  // Movement and credit differ for regular stores, because a stored line also counts as a read
  // although no separate read pointer moves for it. R1W1 has a read step of 0 and a write step of
  // 256 bytes, yet is credited 512 bytes per step.
  int64_t r_step;  // bytes each pointer moves per step
  int64_t w_step;
  uint64_t bytes_per_cycle;
};

class KernelsAtWidth : public ::testing::TestWithParam<std::tuple<StepCase, int32_t>> {};

TEST_P(KernelsAtWidth, AdvanceThePointersAndCreditTheBytesOfTheTable) {
  const StepCase& c = std::get<0>(GetParam());
  const int32_t width = std::get<1>(GetParam());
  if (width > MachineWidth()) GTEST_SKIP() << "no " << width << "-bit moves here";
  const int64_t region = 768 * 1024;
  std::vector<char> buffer(2 * region + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  const LoadWorker::Plan plan =
      LoadWorker::MakePlan(WidthConfig(c.non_temp_write, c.do_partial, c.r, c.w, width), region);
  EXPECT_EQ(plan.size_per_cycle, c.bytes_per_cycle);
  for (int32_t delay : {-1, 0, 10}) {  // the delay loop never changes the pointers
    char* r = base;
    char* w = base + region;
    plan.cycle(r, w, plan.r, plan.w, delay, LoadWorker::kRepeat);
    EXPECT_EQ(r - base, c.r_step * 1024) << "delay " << delay;
    EXPECT_EQ(w - base - region, c.w_step * 1024) << "delay " << delay;
  }
}

// For regular stores the read step is (r - w) lines, since the stored lines supply the other
// reads. NONE_full with 5:2 thus moves 3 x 64 = 192 bytes on the read side and 2 x 64 = 128 on the
// write side. Non-temporal rows read all r lines explicitly: NONE_nt with 4:1 moves 256 and 64.
// The named kernels multiply these steps by four.
INSTANTIATE_TEST_SUITE_P(
    EveryWorkload, KernelsAtWidth,
    ::testing::Combine(
        ::testing::Values(StepCase{"R1", false, false, 1, 0, 256, 0, 262144},
                          StepCase{"R1W1", false, false, 1, 1, 0, 256, 524288},
                          StepCase{"R2W1", false, false, 2, 1, 256, 256, 786432},
                          StepCase{"R3W1", false, false, 3, 1, 512, 256, 1048576},
                          StepCase{"W1_N", true, false, 0, 1, 0, 256, 262144},
                          StepCase{"R1W1_N", true, false, 1, 1, 256, 256, 524288},
                          StepCase{"R2W1_N", true, false, 2, 1, 512, 256, 786432},
                          StepCase{"R3W1_N", true, false, 3, 1, 768, 256, 1048576},
                          StepCase{"R1_P", false, true, 1, 0, 256, 0, 262144},
                          StepCase{"R1W1_P", false, true, 1, 1, 0, 256, 524288},
                          StepCase{"R2W1_P", false, true, 2, 1, 256, 256, 786432},
                          StepCase{"R3W1_P", false, true, 3, 1, 512, 256, 1048576},
                          // The generic workload: one line per ratio unit and step.
                          StepCase{"NONE_nt", true, false, 4, 1, 256, 64, 5 * 65536},
                          StepCase{"NONE_full", false, false, 5, 2, 192, 128, 7 * 65536},
                          StepCase{"NONE_partial", false, true, 4, 2, 128, 128, 6 * 65536}),
        ::testing::Values(128, 256, 512)),
    [](const ::testing::TestParamInfo<std::tuple<StepCase, int32_t>>& info) {
      // Yields names such as R1_256. GoogleTest requires them to be unique within the suite and
      // made of letters, digits and underscores.
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

// The delay loop throttles a worker in its own processor time, which other
// work on the machine does not stretch: a cycle at delay 20000 runs the loop
// 20000 times per step, at least a processor cycle each, where delay 0 runs it
// once. The unthrottled cycle is the fastest of five, the throttled the
// fastest of two.
TEST(LoadWorkerThrottle, DelayStretchesACycleInItsOwnProcessorTime) {
  const int64_t region = 768 * 1024;
  std::vector<char> buffer(2 * region + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  const LoadWorker::Plan plan =
      LoadWorker::MakePlan(WidthConfig(false, false, 1, 0, 128), region);
  auto fastest_cycle_ns = [&](int32_t delay, int tries) {
    int64_t best = INT64_MAX;
    for (int i = 0; i < tries; ++i) {
      char* r = base;
      char* w = base + region;
      struct timespec start, end;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      plan.cycle(r, w, plan.r, plan.w, delay, LoadWorker::kRepeat);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      best = std::min<int64_t>(best, (end.tv_sec - start.tv_sec) * 1000000000LL +
                                         (end.tv_nsec - start.tv_nsec));
    }
    return best;
  };
  const int64_t plain = fastest_cycle_ns(0, 5);
  const int64_t throttled = fastest_cycle_ns(20000, 2);
  EXPECT_GT(throttled, 4 * plain) << "delay 20000 took " << throttled
                                  << " ns of the thread's processor time per cycle, delay 0 "
                                  << plain << " ns: the delay did not throttle the kernel";
}

TEST(LoadWorkerSetMem, StampsTheLowByteOfTheMarkerAtEveryStride) {
  TrafficMix mix;
  mix.stride = 64;
  std::vector<unsigned char> buffer(2 * 4096 + 64, kPattern);
  LoadWorker worker(Configurator(), mix);
  EXPECT_EQ(worker.total_memory.load(), 0u);
  EXPECT_FALSE(worker.exit_flag.load());
  // The marker 300 is 0x12C, so the byte stored is 0x2C = 44. SetMem stamps the read region and
  // the write region behind it, 2 x 4096 bytes together; the 64 bytes after them must keep the
  // pattern.
  worker.SetMem(buffer.data(), 4096, 300);
  for (size_t i = 0; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], (i % 64 == 0 && i < 2 * 4096) ? 44 : kPattern) << i;
}

// Two ways to stamp nothing: a marker of -1, and a region shorter than one stride. Both workers
// use the same buffer, so one scan at the end covers both.
TEST(LoadWorkerSetMem, LeavesTheBufferAloneWithoutMarkerOrWithinOneStride) {
  std::vector<unsigned char> buffer(2 * 4096, kPattern);
  TrafficMix mix;
  LoadWorker plain(Configurator(), mix);
  plain.SetMem(buffer.data(), 4096, -1);
  mix.stride = 256;
  LoadWorker small(Configurator(), mix);
  small.SetMem(buffer.data(), 100, 7);  // 100 / 256 = 0 positions
  for (unsigned char byte : buffer) ASSERT_EQ(byte, kPattern);
}

// Releases workers the way the benchmarks do and waits for them to return.
void RunWorkers(std::vector<LoadWorker*> workers, const std::function<void()>& while_waiting) {
  StartGate gate;
  std::vector<std::thread> threads;
  for (LoadWorker* worker : workers)
    threads.emplace_back(&LoadWorker::Start, worker, std::ref(gate));
  // Once the arrivals are complete, no worker has been released yet. Whatever while_waiting
  // changes, such as a stop flag, is thus in place before the gate opens.
  gate.WaitForArrivals(static_cast<int>(workers.size()));
  while_waiting();
  gate.Open();
  // The join makes the workers' counters and bandwidth final, so callers can read them right after
  // this function returns.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(gate.arrivals(), static_cast<int>(workers.size()));
}

TEST(LoadWorkerStart, StopFlagSetDuringTheHandshakeMovesNoData) {
  const TrafficMix mix = MixConfig(false, false, 1, 0);
  std::vector<char> buffer(2 * kMiB + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  // The threads keep raw pointers to the workers. Holding the workers through unique_ptr keeps
  // those addresses valid while the vector grows.
  std::vector<std::unique_ptr<LoadWorker>> owned;
  std::vector<LoadWorker*> workers;
  for (int i = 0; i < 3; ++i) {
    owned.push_back(std::make_unique<LoadWorker>(Configurator(), mix));
    owned.back()->SetMem(base, kMiB, -1);
    workers.push_back(owned.back().get());
  }
  RunWorkers(workers, [&] {
    for (LoadWorker* worker : workers) worker->exit_flag = true;
  });
  for (LoadWorker* worker : workers) EXPECT_EQ(worker->total_memory.load(), 0u);
}

// A worker never ends the process: a region it would run off is reported
// to the main thread through `refused`, and no data moves.
TEST(LoadWorkerStart, RegionTooSmallIsRefusedNotFatal) {
  std::vector<char> buffer(2 * 4096 + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  LoadWorker small(Configurator(), MixConfig(false, false, 1, 0));
  small.SetMem(base, 4096, -1);
  RunWorkers({&small}, [] {});
  EXPECT_TRUE(small.refused.load());
  EXPECT_EQ(small.total_memory.load(), 0u);
}

// A cycle count of 0 is a real fixed count, not a request to run until stopped. Nothing sets the
// exit flag here, so a worker that treated it as endless would hang the join.
TEST(LoadWorkerStart, ZeroFixedCyclesGiveZeroBandwidth) {
  TrafficMix mix = MixConfig(false, false, 1, 0);
  mix.n_cycle = 0;
  std::vector<char> buffer(2 * kMiB + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  LoadWorker worker(Configurator(), mix);
  worker.SetMem(base, kMiB, 1);
  RunWorkers({&worker}, [] {});
  EXPECT_EQ(worker.total_memory.load(), 0u);
  EXPECT_EQ(worker.bw, 0.0);
}

TEST(LoadWorkerStart, FixedCyclesReportMegabytesPerSecond) {
  // Three R1 cycles of 1024 steps x 4 lines x 64 bytes = 786432 bytes, timed
  // by a clock that moves 2 ms per reading: 393.216 MB/s (MB = 10^6 bytes).
  TrafficMix mix = MixConfig(false, false, 1, 0);
  mix.n_cycle = 3;
  std::vector<char> buffer(2 * kMiB + 64);
  char* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
  LoadWorker worker(Configurator(), mix);
  worker.SetMem(base, kMiB, 1);
  int64_t time_ns = 0;
  // The expected figure implies that start and end are one reading apart: 786432 bytes / 2 ms =
  // 393.216 MB/s. An additional clock reading between them would stretch the interval to 4 ms and
  // halve the result.
  worker.now_ns = [&time_ns] { return time_ns += 2000000; };
  RunWorkers({&worker}, [] {});
  EXPECT_EQ(worker.total_memory.load(), 786432u);
  EXPECT_NEAR(worker.bw, 393.216, 1e-9);
}

// A worker runs a few fixed laps over a small buffer whose write region ends
// in guard bytes and then an inaccessible page: a kernel that writes past its
// region changes the guard bytes, a pointer that never wraps faults.
struct RunCase {
  const char* name;
  bool non_temp_write;
  bool do_partial;
  int32_t r;
  int32_t w;
};

class LoadWorkerRun : public ::testing::TestWithParam<std::tuple<RunCase, int32_t>> {
 protected:
  // 1.5 MiB is 6, 3 or 2 times the advances of 256, 512 and 768 KiB, and 24 times the 64 KiB of
  // the slowest generic write pointer. Each pointer can therefore wrap exactly at the end of its
  // region.
  static constexpr int64_t kRegion = 3 * 512 * 1024;  // a whole number of every advance
  static constexpr size_t kGuard = 4096;

  // Lays out the read region, the write region, the guard bytes and one protected page, in this
  // order. mprotect needs a page-aligned start, which holds with 4 KiB pages because everything
  // before it is a multiple of 4096.
  void SetUp() override {
    map_size_ = 2 * kRegion + kGuard + 4096;
    void* map =
        mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    base_ = static_cast<unsigned char*>(map);
    ASSERT_EQ(mprotect(base_ + 2 * kRegion + kGuard, 4096, PROT_NONE), 0);
    memset(base_, kPattern, 2 * kRegion + kGuard);
  }
  void TearDown() override { munmap(base_, map_size_); }

  unsigned char* base_ = nullptr;
  size_t map_size_ = 0;
};

TEST_P(LoadWorkerRun, WritesItsWriteRegionAndNothingElse) {
  const RunCase& c = std::get<0>(GetParam());
  const int32_t width = std::get<1>(GetParam());
  if (width > MachineWidth()) GTEST_SKIP() << "no " << width << "-bit moves here";
  TrafficMix mix = WidthConfig(c.non_temp_write, c.do_partial, c.r, c.w, width);
  const LoadWorker::Plan plan = LoadWorker::MakePlan(mix, kRegion);
  // Two laps and more of the slowest pointer: one that misses its wrap
  // leaves the buffer.
  mix.n_cycle = 2 * std::max(plan.r_iter, plan.w_iter) + 3;
  LoadWorker worker(Configurator(), mix);
  worker.SetMem(base_, kRegion, 7);
  RunWorkers({&worker}, [] {});

  EXPECT_EQ(worker.total_memory.load(), mix.n_cycle * plan.size_per_cycle);
  EXPECT_GT(worker.bw, 0.0);
  // A partial store writes one access of the width at each line start.
  const bool partial_store = !c.non_temp_write && c.do_partial;
  // At 256 bits a partial store covers bytes 0 to 31 of a line and leaves 32 to 63 with the
  // pattern. Full-line and non-temporal stores cover all 64 bytes at any width.
  const int64_t stored_per_line = partial_store ? width / 8 : 64;
  for (int64_t i = 0; i < 2 * kRegion; ++i) {
    const bool in_write = i >= kRegion;
    unsigned char expect = (i % 64 == 0) ? 7 : kPattern;  // marker byte at every line
    // The kernels store zeros, which differ from both the marker and the pattern, so a line that
    // was skipped shows up. Mixes without writes leave the markers of the write region in place.
    if (in_write && plan.w != 0 && i % 64 < stored_per_line) expect = 0;
    ASSERT_EQ(base_[i], expect) << c.name << " byte " << i;
  }
  // An overrun shorter than the guard would not fault, so these bytes must be compared explicitly.
  for (size_t i = 0; i < kGuard; ++i) ASSERT_EQ(base_[2 * kRegion + i], kPattern) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryWorkload, LoadWorkerRun,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"R1", false, false, 1, 0}, RunCase{"R1W1", false, false, 1, 1},
            RunCase{"R2W1", false, false, 2, 1}, RunCase{"R3W1", false, false, 3, 1},
            RunCase{"W1_N", true, false, 0, 1}, RunCase{"R1W1_N", true, false, 1, 1},
            RunCase{"R2W1_N", true, false, 2, 1}, RunCase{"R3W1_N", true, false, 3, 1},
            RunCase{"R1_P", false, true, 1, 0}, RunCase{"R1W1_P", false, true, 1, 1},
            RunCase{"R2W1_P", false, true, 2, 1}, RunCase{"R3W1_P", false, true, 3, 1},
            RunCase{"NONE_nt", true, false, 4, 1}, RunCase{"NONE_full", false, false, 2, 2},
            RunCase{"NONE_partial", false, true, 4, 2}),
        ::testing::Values(128, 256, 512)),
    [](const ::testing::TestParamInfo<std::tuple<RunCase, int32_t>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace mivo
