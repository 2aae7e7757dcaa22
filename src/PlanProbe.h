// The machine's own figures for --plan, taken in a child process. A probe
// that the machine cannot serve (a processor it lacks or the run may not use,
// a node whose memory cannot be bound) ends that child, not the plan, which
// then goes on with typical figures and says so.
#ifndef MIVO_PLANPROBE_H_
#define MIVO_PLANPROBE_H_

#include <functional>
#include <string>
#include <vector>

#include "Configurator.h"
#include "CostModel.h"
#include "PlanBuilder.h"

namespace mivo {

// Figures of a present-day server, for estimates made without a probe.
MachineFigures TypicalMachineFigures(double clock_test_s, double clock_overhead_ns);

// `measure` in a child process. On success its figures; otherwise
// `fallback`, with `why` set to the child's last line on standard error (or
// how it ended). The caller must have no other threads running.
MachineFigures ProbeInChild(const std::function<MachineFigures()>& measure,
                            const MachineFigures& fallback, std::string* why);

// The machine's facts and figures for `steps` (planned without figures):
// the clock test's time as measured, a short chase on a buffer like the
// latency steps' (up to 256 MiB) and, for larger ones, on 256 MiB, and one
// core-to-core pair when there are pairs to time.
PlanFacts ReadPlanFacts(const Configurator& config);
MachineFigures MeasureMachine(const Configurator& config, double clock_test_s,
                              const std::vector<PlanStep>& steps);

// The largest buffer a chase of `steps` walks, and the probe's buffer for
// the latency steps.
int64_t LargestChaseBytes(const std::vector<PlanStep>& steps);
int64_t LatencyChaseBytes(const std::vector<PlanStep>& steps);

}  // namespace mivo

#endif  // MIVO_PLANPROBE_H_
