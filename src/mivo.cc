// Entry point: parse the command line, then run the selected benchmarks in
// the fixed order bandwidth, latency, loaded latency.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "Bandwidth.h"
#include "Configurator.h"
#include "Latency.h"
#include "LoadedLatency.h"
#include "common.h"
#include "msr_control.h"

mivo::Configurator config;

// Restores the prefetchers and ends the process with status 0. It runs on an
// ordinary thread (see install_signal_handler), so taking locks here is safe.
void signal_handler(int sig) {
  // The final form also refuses later changes: benchmark threads keep running
  // until _exit and must not switch the prefetchers off again.
  if (!rollback_msr_final()) std::cerr << MIVO_WARNING << "Failed to rollback msr.\n";
  // Blocked in every thread, so it stays pending and cannot change the exit status.
  if (sig == SIGQUIT) kill(getpid(), SIGQUIT);
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  // Worker threads may still be running; skip static destructors they could race with.
  _exit(0);
}

// A handler running in signal context could land while a thread holds a stream
// or the register lock and deadlock. Instead the four signals are blocked in
// every thread and one watcher thread waits for them synchronously.
static void install_signal_handler() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTSTP, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    signal_handler(sig);
  }).detach();
}

// --restore only undoes what killed runs left behind, and takes nothing else.
static void restore_only(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--restore") != 0) continue;
    if (argc != 2) fail("--restore takes no other option.");
    mivo::prefetch_switch().RestoreOrphans();
    exit(0);
  }
}

int main(int argc, char** argv) {
  restore_only(argc, argv);
  change_scheduling_priority(-20);
  config.InputArguments(argc, argv);
  check_root();
  // A run killed while the prefetchers were off left them off; put them back
  // before measuring anything. Only root can have written them.
  if (geteuid() == 0) mivo::prefetch_switch().RestoreOrphans();
  std::cout << "\n***** MIVO START *****\n";
  install_signal_handler();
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
