#include "VariantRunner.h"

#include "common.h"

namespace mivo {

std::vector<Records> RunVariants(const std::vector<Variant>& variants, const VariantEngine& engine,
                                 Reporter* sink, std::ostream& out) {
  std::vector<Records> results;
  // Each variant would otherwise repeat what is true of all, such as a
  // processor shortage, once per mix or count.
  hold_repeated_warnings(true);
  for (const Variant& variant : variants) {
    out << variant.label;
    RecordingReporter recorder;
    ReporterList both({&recorder, sink});
    engine(variant, &both);
    results.push_back(std::move(recorder.records));
  }
  hold_repeated_warnings(false);
  return results;
}

}  // namespace mivo
