// Bandwidth benchmark: load workers on a set of processors, sampled once a second.
#ifndef MIVO_BANDWIDTH_H_
#define MIVO_BANDWIDTH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Bench.h"

namespace mivo {

class Bandwidth : public Bench {
 public:
  explicit Bandwidth(Configurator config);
  void Run() override;

 private:
  void Measure();

  int32_t n_thread_;
  int64_t mem_size_;
  std::vector<double> total_bw_;
  std::vector<void*> mem_pool_;
  std::vector<int32_t> used_cpus_;
  std::string used_cpus_str_;
  std::string used_numas_str_;
  const int32_t workload[6][3] = {{1, 0, 0}, {0, 1, 1}, {3, 1, 0},
                                  {2, 1, 0}, {1, 1, 0}, {2, 1, 1}};
};

}  // namespace mivo

#endif  // MIVO_BANDWIDTH_H_
