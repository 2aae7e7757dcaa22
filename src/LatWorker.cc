#include "LatWorker.h"

namespace mivo {

LatWorker::LatWorker(Configurator config) : config_(config) {}
LatWorker::~LatWorker() {}
void LatWorker::SetMem(void* mem) { mem_ = mem; }
void LatWorker::InitParameter(access_type_t, int32_t, int32_t, bool) {}
void LatWorker::Simple() {}
void LatWorker::Delayed(pthread_mutex_t&, pthread_cond_t&) {}
void LatWorker::Burst(pthread_mutex_t&, pthread_cond_t&) {}
void LatWorker::Summary() {}

}  // namespace mivo
