/*
 * Asks each finished record for its notes through std::visit and prints a warning for those that
 * carry a disturbance marked as disturbed.
 */
#include "DisturbanceReporter.h"

#include "DisturbanceText.h"
#include "common.h"

namespace mivo {

void DisturbanceReporter::Done(const Record& record) {
  const std::vector<DisturbanceNote> notes =
      std::visit([](const auto& r) { return Disturbances(r); }, record);
  for (const DisturbanceNote& note : notes)
    if (note.disturbance && note.disturbance->disturbed)
      warn(err_, DisturbanceWarning(note.what, *note.disturbance, note.reads));
}

}  // namespace mivo
