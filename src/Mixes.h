// The loaded-latency search for a list of mixes (-Z --mixes): one ordinary
// loaded-latency measurement per listed mix, in the listed order.
#ifndef MIVO_MIXES_H_
#define MIVO_MIXES_H_

#include <vector>

#include "Configurator.h"
#include "Reporter.h"
#include "VariantRunner.h"

namespace mivo {

// One variant per entry of --mixes: the configuration with that mix's ratios.
std::vector<Variant> MixVariants(const Configurator& config);
// Runs them, each announced before its measurement.
void RunMixes(const Configurator& config, Reporter* sink);

}  // namespace mivo

#endif  // MIVO_MIXES_H_
