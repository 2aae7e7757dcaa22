#include "Latency.h"

namespace mivo {

Latency::Latency(Configurator config) : Bench(config) {}
void Latency::Run() {}

}  // namespace mivo
