/*
 * Copies the configuration once per listed mix, overwrites the three traffic settings in the copy,
 * and hands the copies to RunVariants with a callback that builds a new LoadedLatency for each, so
 * no samples carry over between mixes.
 */
#include "Mixes.h"

#include <string>

#include "LoadedLatency.h"

namespace mivo {

std::vector<Variant> MixVariants(const Configurator& config) {
  std::vector<Variant> variants;
  for (size_t i = 0; i < config.mixes.size(); ++i) {
    const MixEntry& mix = config.mixes[i];
    // The position is shown from one: the first of two mixes reads "Mix 1 of 2".
    Variant variant{"\nMix " + std::to_string(i + 1) + " of " + std::to_string(config.mixes.size()) +
                        ": read " + std::to_string(mix.read) + " : write " +
                        std::to_string(mix.write) + (mix.non_temporal ? ", non-temporal" : "") +
                        "\n",
                    config, {}};
    variant.config.r = mix.read;
    variant.config.w = mix.write;
    variant.config.non_temp_write = mix.non_temporal;
    variants.push_back(std::move(variant));
  }
  return variants;
}

void RunMixes(const Configurator& config, Reporter* sink) {
  RunVariants(MixVariants(config), [](const Variant& variant, Reporter* next) {
    LoadedLatency(variant.config, next).Run();
  }, sink);
}

}  // namespace mivo
