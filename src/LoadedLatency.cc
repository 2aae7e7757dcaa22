#include "LoadedLatency.h"

namespace mivo {

LoadedLatency::LoadedLatency(Configurator config) : Bench(config) {}
void LoadedLatency::Run() {}
LoadedLatency::Result LoadedLatency::Measure(uint32_t) { return Result{}; }

}  // namespace mivo
