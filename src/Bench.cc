#include "Bench.h"

namespace mivo {

std::atomic<bool> Bench::spin_flag_{true};

Bench::Bench(Configurator config) : config_(config), id_(0), free_space_(0) {}
Bench::~Bench() {}
int64_t Bench::GetFreeMemSize() { return 0; }
void Bench::AllocMem(void*&, int64_t, int64_t) {}
void Bench::ReleaseMem(void*&, int64_t) {}
void Bench::Spin() {}
cpu_ctx Bench::GetCPUNode() { return cpu_ctx{}; }

}  // namespace mivo
