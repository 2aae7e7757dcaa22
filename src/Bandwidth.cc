#include "Bandwidth.h"

namespace mivo {

Bandwidth::Bandwidth(Configurator config) : Bench(config), n_thread_(0), mem_size_(0) {}
void Bandwidth::Run() {}
void Bandwidth::Measure() {}

}  // namespace mivo
