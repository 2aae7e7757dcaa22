// Load worker: one bandwidth-generating thread streaming through its own
// read and write regions with one of the traffic kernels.
#ifndef MIVO_LOADWORKER_H_
#define MIVO_LOADWORKER_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Configurator.h"
#include "StartGate.h"
#include "TrafficMix.h"

namespace mivo {

class alignas(1024) LoadWorker {
 public:
  enum rw_type_t {
    NONE = 0,
    R1 = 1,
    R1W1 = 2,
    R2W1 = 3,
    R3W1 = 4,
    W1_N = 5,
    R1W1_N = 6,
    R2W1_N = 7,
    R3W1_N = 8,
    R1_P = 9,
    R1W1_P = 10,
    R2W1_P = 11,
    R3W1_P = 12,
  };

  // How a workload moves its pointers back to the region starts.
  enum wrap_rule_t { WRAP_READ, WRAP_WRITE, WRAP_JOINT, WRAP_SEPARATE };

  // One cycle of a kernel at one vector width, `steps` steps long (kRepeat in
  // the free-running and fixed-cycle forms): advances the read and write
  // pointers; r and w are the generic workload's lines per step.
  using Cycle = void (*)(char*& mem_r, char*& mem_w, uint64_t r, uint64_t w, int32_t delay,
                         uint64_t steps);

  // Everything Start derives from the configuration and the region size
  // before it moves any data. All sizes are 64-bit, so no ratio overflows.
  struct Plan {
    rw_type_t rw_type;
    wrap_rule_t wrap_rule;
    uint64_t r;  // read lines issued per kernel unit (stores already count one read)
    uint64_t w;
    uint32_t loop_unroll;
    uint64_t size_per_cycle;  // bytes credited per cycle
    uint64_t r_advance;       // bytes each pointer moves per cycle, 0 = does not move
    uint64_t w_advance;
    int64_t r_iter;  // cycles before a pointer returns to its region start
    int64_t w_iter;
    Cycle cycle;  // the workload's kernel at the configured width
  };

  static constexpr uint32_t kRepeat = 1024;   // kernel steps per cycle
  static constexpr uint32_t kLoopUnroll = 4;  // cache lines per step and ratio unit

  // A working set of whole kernel steps: its read part at `read`, its
  // written part at `write`; a pass moves both pointers over it once.
  struct WorkingSet {
    char* read = nullptr;
    char* write = nullptr;
    uint64_t steps = 0;
  };

  // Generates the mix the configuration asks for.
  explicit LoadWorker(Configurator config);
  LoadWorker(Configurator config, const TrafficMix& mix);
  virtual ~LoadWorker();

  void SetMem(void* mem, int64_t mem_size, int64_t masking);
  // Waits at `gate`, then generates traffic until exit_flag (free-running)
  // or for the mix's n_cycle cycles (with a marker, setting bw). A region
  // RegionProblem refuses sets `refused` and moves no data.
  void Start(StartGate& gate);

  // The working-set form (bandwidth against working-set size): after
  // `start`, untimed passes over `set` for at least `warm_ns` (one at
  // least) bring it into the caches it fits; then, past `timed`, which opens
  // for every worker at once, passes timed by the worker's own clock until
  // exit_flag is raised and at least `min_steps` steps ran. Sets timed_bytes,
  // timed_ns and bw (MB/s). Checks the exit flag between cycles of at most
  // kRepeat steps, so a worker stops within one cycle of being told.
  void RunPasses(StartGate& start, StartGate& timed, const WorkingSet& set, uint64_t min_steps,
                 int64_t warm_ns);
  // Bytes a working set holds per kernel step: its read and written lines.
  static uint64_t SetBytesPerStep(const TrafficMix& mix);

  static rw_type_t SelectWorkload(bool non_temp_write, bool do_partial, uint32_t r, uint32_t w);
  static Plan MakePlan(const TrafficMix& mix, int64_t mem_size);
  // Empty when a worker with this mix may stream through regions of
  // mem_size bytes; otherwise the reason it may not.
  static std::string RegionProblem(const TrafficMix& mix, int64_t mem_size);
  // Ends the process with the reason when RegionProblem finds one. Callers
  // run it on the main thread before starting any worker.
  static void CheckRegion(const TrafficMix& mix, int64_t mem_size);

  std::atomic<uint64_t> total_memory;
  std::atomic<bool> exit_flag;
  std::atomic<bool> refused;
  // The worker thread's id once it reaches the gate, for its scheduler figures.
  std::atomic<pid_t> tid{0};
  double bw;
  uint64_t timed_bytes = 0;  // moved in the timed passes of RunPasses
  int64_t timed_ns = 0;
  // The clock (ns) that times the fixed cycles; tests set one of known rate.
  std::function<int64_t()> now_ns;

 private:
  // Where a worker stands in its regions between cycles.
  struct Cursor {
    char* mem_r;
    char* mem_w;
    int64_t r_cnt;
    int64_t w_cnt;
  };

  void RunCycle(const Plan& plan, Cursor& cur);
  void Wrap(const Plan& plan, Cursor& cur);

  Configurator config_;
  TrafficMix mix_;
  char* mem_;
  char* mem2_;
  int64_t masking_;
  int64_t mem_size_;
};

}  // namespace mivo

#endif  // MIVO_LOADWORKER_H_
