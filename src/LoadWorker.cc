#include "LoadWorker.h"

namespace mivo {

LoadWorker::LoadWorker(Configurator config) : total_memory(0), exit_flag(false), config_(config) {}
LoadWorker::~LoadWorker() {}
void LoadWorker::SetMem(void*, int64_t, int64_t) {}
void LoadWorker::Start(pthread_mutex_t&, pthread_cond_t&, std::atomic<int>&) {}

}  // namespace mivo
