// The step in which the time-stamp counter advances. A hypervisor that
// scales the counter may let it advance in steps of many ticks, and then no
// timed sample resolves anything finer than a step.
#ifndef MIVO_COUNTERSTEP_H_
#define MIVO_COUNTERSTEP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

// The greatest common divisor of the differences between `reads`; 0 for
// fewer than two distinct reads.
uint64_t CounterStepOf(const std::vector<uint64_t>& reads);
// The step of this processor's counter, from a few hundred reads.
uint64_t CounterStep();
// The warning for a step of more than a few ticks at `tsc_hz`, "" otherwise.
std::string CounterStepWarning(uint64_t step, double tsc_hz);

}  // namespace mivo

#endif  // MIVO_COUNTERSTEP_H_
