// Entry point: parse the command line, then run the selected benchmarks in
// the fixed order bandwidth, latency, loaded latency.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Configurator.h"
#include "DisturbanceReporter.h"
#include "Export.h"
#include "FirmwareReporter.h"
#include "HostFacts.h"
#include "JsonReporter.h"
#include "Interruption.h"
#include "MeasurementKinds.h"
#include "Progress.h"
#include "RepeatText.h"
#include "RunChecks.h"
#include "RunRegistry.h"
#include "RunConditions.h"
#include "RunStore.h"
#include "PlanProbe.h"
#include "RunPlan.h"
#include "Survey.h"
#include "TextReporter.h"
#include "common.h"
#include "file_path.h"
#include "msr_control.h"
#include "text_format.h"

mivo::Configurator config;
// Set before the signal watcher starts and never changed after; the store
// guards its own records.
std::atomic<mivo::JsonReporter*> json_reporter{nullptr};
// This run's claim on its processors; released at exit, by the signal watcher
// before _exit, and by the kernel's lock release if the process is killed.
mivo::RunRegistry run_registry;
// --repeat: the rounds ended so far, for the word on interruption.
std::atomic<int32_t> rounds_finished{0};

// What the run finished and what became of its outputs, told at a signal.
static void say_interrupted(int sig, const mivo::JsonReporter* json) {
  mivo::InterruptedRun run;
  run.signal = sig;
  run.repeat = config.repeat;
  run.rounds_finished = rounds_finished.load();
  run.document = json != nullptr && !config.json_path.empty();
  run.measurements = json != nullptr ? json->store().Measurements() : 0;
  run.csv = !config.csv_path.empty();
  run.prometheus = !config.prometheus_path.empty();
  const std::string text = mivo::InterruptionText(run);
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    std::cerr << MIVO_INFO << text.substr(at, end - at + 1);
  }
}

// Restores the prefetchers and ends the process with status 0. It runs on an
// ordinary thread (see install_signal_handler), so taking locks here is safe.
void signal_handler(int sig) {
  mivo::Progress::Get().End();
  // The final form also refuses later changes: benchmark threads keep running
  // until _exit and must not switch the prefetchers off again.
  if (!rollback_msr_final()) warn(std::cerr, "Failed to rollback msr.\n");
  // The measurements finished so far, marked as an interrupted run.
  mivo::JsonReporter* json = json_reporter.load();
  say_interrupted(sig, json);
  if (json != nullptr && !json->Write(false))
    std::cerr << MIVO_ERROR << "Failed to write the JSON result to " << config.json_path << "\n";
  mivo::FinishInterruptedSurvey();
  // Blocked in every thread, so it stays pending and cannot change the exit status.
  if (sig == SIGQUIT) kill(getpid(), SIGQUIT);
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  run_registry.Release();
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
  StartThread([set] {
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
    // Silence would not tell "nothing to do" from "did nothing".
    if (mivo::prefetch_switch().RestoreOrphans() == 0)
      std::cout << "Nothing to restore: no ended run left a prefetcher register changed.\n";
    exit(0);
  }
}

static mivo::HostFacts host_facts() {
  return mivo::ReadHostFacts(config.cpu_info_, config.numa_info_, config.mem_info_,
                             config.hmat_info_, config.cpu_freq);
}

// The run's store, which --json writes, --csv and --prometheus export and
// --repeat gathers its rounds in; fed the warnings printed before it
// existed and all after. None when no output reads it.
static std::unique_ptr<mivo::RunStore> make_run_store(
    const std::vector<std::string>& early_warnings) {
  if (config.json_path.empty() && config.csv_path.empty() && config.prometheus_path.empty() &&
      config.repeat == 1) {
    set_warning_sink(nullptr);
    return nullptr;
  }
  auto store = std::make_unique<mivo::RunStore>(host_facts(), early_warnings);
  set_warning_sink(store.get());
  return store;
}

// --json's writer of the store's document; none without --json.
static std::unique_ptr<mivo::JsonReporter> make_json_writer(int argc, char** argv,
                                                            const std::string& start_time,
                                                            const mivo::RunStore* store) {
  if (config.json_path.empty() || store == nullptr) return nullptr;
  return std::make_unique<mivo::JsonReporter>(
      config.json_path, std::vector<std::string>(argv, argv + argc), start_time, *store);
}

// The processors the run measures on: those -k and -l name, else every online
// one it may run on.
static std::vector<int32_t> measured_processors(const mivo::Configurator& config) {
  std::vector<int32_t> cpus;
  if (config.lat_cpu_ctx.cpu_id >= 0) cpus.push_back(config.lat_cpu_ctx.cpu_id);
  for (const auto& cpu : config.load_cpu_ctxs) cpus.push_back(cpu.cpu_id);
  if (cpus.empty())
    for (const auto& cpu : config.numa_info_.cpu_list)
      if (cpu.is_online && cpu.cpu_id >= 0 && config.MayRunOn(cpu.cpu_id)) cpus.push_back(cpu.cpu_id);
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

// The document records the run conditions at `when`. Only those of the start
// are warned of: at the end the load is mivo's own.
static void record_conditions(mivo::RunStore* store, const std::string& when,
                              const std::vector<int32_t>& cpus) {
  if (store == nullptr) return;
  const mivo::RunConditions conditions = mivo::ReadRunConditions("", cpus);
  store->Conditions(when, conditions);
  if (when != "start") return;
  for (const std::string& text : mivo::ConditionWarnings(conditions)) warn(std::cerr, text);
}

// What the run conditions suggest when a figure is unstable: the warnings
// about them, as clauses.
static std::vector<std::string> condition_causes(const std::vector<int32_t>& cpus) {
  std::vector<std::string> causes;
  for (std::string text : mivo::ConditionWarnings(mivo::ReadRunConditions("", cpus))) {
    const std::string prefix = "Run conditions: ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
    causes.push_back(text);
  }
  return causes;
}

// The seconds --wait-idle waited, which are no part of the clock test's.
static double waited_s = 0;

// --wait-idle waits for the processors to be quiet before the clock test
// (seconds of it on processor 0) and before the run conditions are read, and
// claims them only later, so that two waiting runs do not wait for each other.
static void wait_idle(const mivo::Configurator& options) {
  if (options.wait_idle_s <= 0 || options.plan || options.survey) return;
  const int64_t start = monotonic_ns();
  const std::vector<int32_t> cpus = measured_processors(options);
  const mivo::IdleProbe probe{
      [&cpus] { return run_registry.Others(cpus); },
      [&cpus] { return mivo::ScanRunnable("/proc", cpus, static_cast<int32_t>(getpid())); },
      [](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
      [] { return monotonic_ns() / 1000000; }};
  mivo::WaitIdle(probe, cpus, options.wait_idle_s, std::cerr);
  waited_s = (monotonic_ns() - start) * 1e-9;
}

// Another run on the same processors makes both figures wrong: say so before
// measuring.
static void meet_other_runs(const std::vector<int32_t>& cpus) {
  run_registry.Claim(static_cast<int32_t>(getpid()), cpus);
  std::string others = mivo::RunClauses(run_registry.Others(cpus));
  if (others.empty()) return;
  others[0] = static_cast<char>(toupper(others[0]));
  warn(std::cerr, others + ", while this run measures on processor" +
                      (cpus.size() == 1 ? " " : "s ") + mivo::CpuRanges(cpus) +
                      ": the figures of both may read high.\n");
}

// Every measurement the options ask for, once, in the table's order.
static void run_measurements(mivo::Reporter* sink) { mivo::RunMeasurements(config, sink); }

// --survey: its own plan and measurements, each an ordinary command line.
[[noreturn]] static void run_survey(int argc, char** argv, const std::string& start_time,
                                    double clock_test_s,
                                    const std::vector<std::string>& early_warnings) {
  mivo::SurveyStart start;
  start.command_line.assign(argv, argv + argc);
  start.start_time = start_time;
  start.clock_test_s = clock_test_s;
  start.early_warnings = early_warnings;
  start.host = host_facts();
  start.arm = [] {
    if (geteuid() == 0) mivo::prefetch_switch().RestoreOrphans();
    install_signal_handler();
    meet_other_runs(measured_processors(config));
  };
  exit(mivo::RunSurvey(config, start, mivo::RunMeasurements, json_reporter));
}

// --repeat: the measurements round after round, then each figure's spread,
// and a warning for each unstable one naming the conditions that may move it.
// Every finished round stays in the document, interrupted or not.
static void run_rounds(mivo::Reporter* sink, mivo::RunStore* store,
                       const std::vector<std::string>& causes) {
  for (int32_t round = 1; round <= config.repeat; ++round) {
    std::cout << "\n===== Round " << round << " of " << config.repeat << " =====\n" << std::flush;
    store->SetRound(round);
    run_measurements(sink);
    rounds_finished = round;
  }
  store->SetRound(0);
  std::string heading;
  std::cout << "\n===== Spread over " << config.repeat << " rounds =====\n";
  const std::vector<mivo::Figure> summaries = mivo::SummaryFigures(store->Figures());
  for (const mivo::Figure& figure : summaries) {
    if (!figure.repeat || !figure.headline) continue;
    if (figure.measurement != heading) std::cout << "\n" << figure.measurement << "\n";
    heading = figure.measurement;
    std::cout << mivo::RepeatLine(figure) << "\n";
    const std::string warning = mivo::UnstableWarning(figure, causes);
    if (!warning.empty()) warn(std::cerr, warning);
  }
  const std::string moved = mivo::MovedPairsWarning(summaries);
  if (!moved.empty()) warn(std::cerr, moved);
}

// --csv and --prometheus, from the finished run's figure list; only a
// complete run is exported, so that monitoring never scrapes a half-measured
// machine.
static void write_exports(const mivo::RunStore* store) {
  if (store == nullptr || (config.csv_path.empty() && config.prometheus_path.empty())) return;
  const std::vector<mivo::Figure> figures = store->Figures();
  if (!config.csv_path.empty() && !mivo::WriteAtomically(config.csv_path, mivo::CsvText(figures)))
    fail("Failed to write the CSV figures to " + config.csv_path);
  if (!config.prometheus_path.empty() &&
      !mivo::WriteAtomically(config.prometheus_path, mivo::PrometheusText(figures)))
    fail("Failed to write the Prometheus figures to " + config.prometheus_path);
}

// -I and --plan with --json: a document of the host, the warnings and `plan`
// (null: none), with no measurement in it.
static void write_unmeasured(int argc, char** argv, const std::string& start_time,
                             const std::vector<std::string>& warnings, nlohmann::json plan) {
  if (config.json_path.empty()) return;
  const mivo::RunStore store(host_facts(), warnings);
  mivo::JsonReporter document(config.json_path, std::vector<std::string>(argv, argv + argc),
                              start_time, store);
  if (!plan.is_null()) document.Plan(std::move(plan));
  if (!document.Write(true)) fail("Failed to write the JSON result to " + config.json_path);
}

// --plan: the steps and their times, on standard output and in the document;
// nothing else is measured.
[[noreturn]] static void print_plan(int argc, char** argv, const std::string& start_time,
                                    double clock_test_s,
                                    const std::vector<std::string>& early_warnings) {
  const mivo::PlanFacts facts = mivo::ReadPlanFacts(config);
  std::string probe_failure;
  const mivo::MachineFigures machine = mivo::ProbeInChild(
      [&] { return mivo::MeasureMachine(config, clock_test_s, mivo::PlanSteps(config, {}, facts)); },
      mivo::TypicalMachineFigures(clock_test_s, config.clock_overhead), &probe_failure);
  std::vector<std::string> warnings = early_warnings;
  if (!probe_failure.empty()) {
    warnings.push_back("The machine probe failed (" + probe_failure +
                       "); the plan uses typical figures.\n");
    warn(std::cerr, warnings.back());
  }
  const std::vector<mivo::PlanStep> steps = mivo::PlanSteps(config, machine, facts);
  std::cout << mivo::PlanText(steps, machine) << std::flush;
  write_unmeasured(argc, argv, start_time, warnings, mivo::PlanJson(steps, machine));
  exit(0);
}

// A run expected to take more than ten minutes says so before it starts; its
// figures are the clock test's and typical ones, since nothing is probed.
static void announce_long_run(double clock_test_s) {
  const mivo::MachineFigures typical =
      mivo::TypicalMachineFigures(clock_test_s, config.clock_overhead);
  const double total =
      mivo::TotalSeconds(mivo::PlanSteps(config, typical, mivo::ReadPlanFacts(config)));
  if (total <= mivo::kLongRunSeconds) return;
  std::cerr << MIVO_INFO << "This run is expected to take about " << mivo::DurationText(total)
            << " (--plan lists its steps).\n";
}

int main(int argc, char** argv) {
  set_message_colour(!plain_prefixes_asked(argc, argv, getenv("NO_COLOR")));
  mivo::InstallRestoreHooks();
  const std::string start_time = mivo::JsonReporter::UtcNow();
  restore_only(argc, argv);
  // Never destroyed: a warning may come from a thread while exit runs.
  static WarningList* const early = new WarningList();
  set_warning_sink(early);
  change_scheduling_priority(-20);
  const int64_t arguments_start = monotonic_ns();
  config.ReadArguments(argc, argv);
  if (!config.system_info_only) {
    const std::string problem = mivo::MeasurementProblem(config);
    if (!problem.empty()) fail(problem);
    wait_idle(config);
    config.MeasureClock();
  }
  const double clock_test_s = (monotonic_ns() - arguments_start) * 1e-9 - waited_s;
  if (config.system_info_only) {
    // -I --json: the document of the topology, with no measurement in it.
    write_unmeasured(argc, argv, start_time, early->Texts(), nullptr);
    return 0;
  }
  check_root();
  const std::vector<std::string> early_warnings = early->Texts();
  if (config.survey) run_survey(argc, argv, start_time, clock_test_s, early_warnings);
  if (config.plan) print_plan(argc, argv, start_time, clock_test_s, early_warnings);
  mivo::Progress::Enable(!config.no_progress && isatty(STDERR_FILENO));
  std::unique_ptr<mivo::RunStore> store = make_run_store(early_warnings);
  std::unique_ptr<mivo::JsonReporter> json = make_json_writer(argc, argv, start_time, store.get());
  json_reporter = json.get();
  const std::vector<int32_t> measured_cpus = measured_processors(config);
  record_conditions(store.get(), "start", measured_cpus);
  // A run killed while the prefetchers were off left them off; put them back
  // before measuring anything. Only root can have written them.
  if (geteuid() == 0) mivo::prefetch_switch().RestoreOrphans();
  announce_long_run(clock_test_s);
  std::cout << "\n***** MIVO START *****\n";
  install_signal_handler();
  meet_other_runs(measured_cpus);
  // Every record, with the firmware's figures attached, goes to the progress
  // line (erased before any record reaches the console), the console and
  // files, the firmware's figures beside them, the run's store, then a
  // warning of a disturbed measurement.
  mivo::ProgressReporter progress;
  mivo::TextReporter text(config.verbose, config.filename);
  mivo::FirmwareReporter firmware(config.hmat_info_, config.numa_info_.NodeOfEachCpu(),
                                  config.show_firmware || config.matrix, std::cout);
  mivo::DisturbanceReporter disturbance(std::cerr);
  mivo::ReporterList sink({&progress, &text, &firmware, store.get(), &disturbance},
                          [&firmware](mivo::Record& record) { firmware.Attach(record); });
  // What holds for every delay point, mix, core count or round is said once.
  hold_repeated_warnings(true);
  if (config.repeat > 1)
    run_rounds(&sink, store.get(), condition_causes(measured_cpus));
  else
    run_measurements(&sink);
  record_conditions(store.get(), "end", measured_cpus);
  if (json != nullptr && !json->Write(true))
    fail("Failed to write the JSON result to " + config.json_path);
  write_exports(store.get());
  std::cout << "\n\n***** DONE *****\n";
  return 0;
}
