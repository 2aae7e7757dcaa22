/*
 * Estimates the counter's granularity from back-to-back reads and words a warning when it is
 * coarse. The step is the greatest common divisor of the reads' distances from the first one.
 */
#include "CounterStep.h"

#include <numeric>

#include "asm_code.h"
#include "text_format.h"

namespace mivo {

namespace {

constexpr int kReads = 256;
// Steps up to this many ticks are below a nanosecond on any server.
constexpr uint64_t kFineStep = 4;

}  // namespace

uint64_t CounterStepOf(const std::vector<uint64_t>& reads) {
  uint64_t step = 0;
  // gcd(0, x) is x, so the first difference seeds the step: reads 100, 126, 178 give 26 and 78,
  // hence 26.
  for (size_t i = 1; i < reads.size(); ++i) step = std::gcd(step, reads[i] - reads[0]);
  return step;
}

uint64_t CounterStep() {
  std::vector<uint64_t> reads(kReads);
  for (uint64_t& read : reads) read = rdtsc();
  return CounterStepOf(reads);
}

std::string CounterStepWarning(uint64_t step, double tsc_hz) {
  // The negated comparison also turns away a NaN rate, and a zero rate never reaches the division.
  if (step <= kFineStep || !(tsc_hz > 0)) return "";
  return "The time-stamp counter advances in steps of " + std::to_string(step) + " ticks (" +
         Fixed2(static_cast<double>(step) * 1e9 / tsc_hz) +
         " ns) here, as under some hypervisors: timed samples resolve no finer.\n";
}

}  // namespace mivo
