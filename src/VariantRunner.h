// A composite measurement as data: a list of labelled settings variants, run
// one after the other by an ordinary measurement, and the records each made.
// The composite builds every variant's settings before the first one runs and
// folds the returned records into its own record; no measurement changes
// another's settings.
#ifndef MIVO_VARIANTRUNNER_H_
#define MIVO_VARIANTRUNNER_H_

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Configurator.h"
#include "Reporter.h"
#include "Result.h"

namespace mivo {

struct Variant {
  std::string label;                  ///< printed before the variant runs, as it is; may be empty
  Configurator config;                ///< the settings the measurement runs with
  std::vector<MemoryTarget> targets;  ///< the memory it measures; empty: what `config` names
};

// Finished records in the order they arrived.
struct Records {
  std::vector<Record> all;

  // Those of one kind, in order.
  template <class Kind>
  std::vector<Kind> Of() const {
    std::vector<Kind> kind;
    for (const Record& record : all)
      if (const Kind* r = std::get_if<Kind>(&record)) kind.push_back(*r);
    return kind;
  }
};

// Keeps every finished record.
class RecordingReporter : public Reporter {
 public:
  void Done(const Record& record) override { records.all.push_back(record); }

  Records records;
};

// Runs one variant: a measurement built from the variant's settings alone,
// reporting to `sink`.
using VariantEngine = std::function<void(const Variant& variant, Reporter* sink)>;

// Prints each variant's label to `out`, then runs `engine` on it; every
// record passes on to `sink` (which may be null). The records of each
// variant, in the variants' order.
std::vector<Records> RunVariants(const std::vector<Variant>& variants, const VariantEngine& engine,
                                 Reporter* sink, std::ostream& out = std::cout);

}  // namespace mivo

#endif  // MIVO_VARIANTRUNNER_H_
