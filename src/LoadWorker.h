// Load worker: one bandwidth-generating thread streaming through its own
// read and write regions with one of the traffic kernels.
#ifndef MIVO_LOADWORKER_H_
#define MIVO_LOADWORKER_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Configurator.h"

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

  explicit LoadWorker(Configurator config);
  virtual ~LoadWorker();

  void SetMem(void* mem, int64_t mem_size, int64_t masking);
  void Start(pthread_mutex_t& mutex, pthread_cond_t& cond, std::atomic<int>& n_complete);

  std::atomic<uint64_t> total_memory;
  std::atomic<bool> exit_flag;
  double bw;

 private:
  Configurator config_;
  void* mem_;
  void* mem2_;
  int64_t masking_;
  int64_t mem_size_;
  const uint32_t kRepeat = 1024;
  const uint32_t kLoopUnroll = 4;
};

}  // namespace mivo

#endif  // MIVO_LOADWORKER_H_
