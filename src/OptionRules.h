// The rules between options that no single option can check by itself.
#ifndef MIVO_OPTIONRULES_H_
#define MIVO_OPTIONRULES_H_

#include <string>

#include "Configurator.h"

namespace mivo {

// What is wrong with --matrix in `config`; "" when it can run.
std::string MatrixProblem(const Configurator& config);
// Why --sweep cannot run with the other options given; "" when it can.
std::string SweepProblem(const Configurator& config);
// Why --scaling cannot run with the other options given; "" when it can.
std::string ScalingProblem(const Configurator& config);
// Why --interleave or --interleave-sweep cannot run with these entries or the
// other options given; "" when they can.
std::string InterleaveProblem(const Configurator& config);
// Why --interleave cannot keep its weights in the buffer of a latency run in
// the pages of --page-size: the one buffer the options fix before the clock
// test (-m, else 2 GiB). "" when it can, or the buffers are sized later.
std::string KnownLayoutProblem(const Configurator& config);
// Why --c2c or its sampling options cannot run as given; "" when they can.
std::string C2cProblem(const Configurator& config);
// --survey and --budget with the options they can't be used with.
std::string SurveyProblem(const Configurator& config);
// Why -A cannot run with the other target options given; "" when it can.
std::string TargetChoiceProblem(const Configurator& config);
// Why the log files of -o cannot be written; "" when they can or none are.
std::string OutputProblem(const Configurator& config);
// Which two of --json, --csv, --prometheus and the log files (of -o, or the
// default names in the working directory) would write one file, each
// overwriting the other; "" when none meet.
std::string OutputClashProblem(const Configurator& config);
// Why -m (or the end of --sweep) cannot fit a target even with all its memory
// free: the node's MemTotal for -M and -A, the machine's otherwise, the
// device's size for -f and -g where it is known. "" when it fits.
std::string CapacityProblem(const Configurator& config);

}  // namespace mivo

#endif  // MIVO_OPTIONRULES_H_
