// Entry point: parse the command line, then run the selected benchmarks in
// the fixed order bandwidth, latency, loaded latency.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "Bandwidth.h"
#include "Configurator.h"
#include "Latency.h"
#include "LoadedLatency.h"
#include "common.h"
#include "msr_control.h"

mivo::Configurator config;

int main(int argc, char** argv) {
  change_scheduling_priority(-20);
  config.InputArguments(argc, argv);
  check_root();
  std::cout << "\n***** MIVO START *****\n";
  if (config.do_bw) {
    mivo::Bandwidth bench(config);
    bench.Run();
  }
  if (config.do_lat) {
    mivo::Latency bench(config);
    bench.Run();
  }
  if (config.do_loaded_lat) {
    mivo::LoadedLatency bench(config);
    bench.Run();
  }
  std::cout << "\n\n***** DONE *****\n";
  return 0;
}
