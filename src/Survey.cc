// The survey's run: one document for every measurement, the console output
// of each measurement in the directory's log, one progress line over the
// whole survey on standard error.
#include "Survey.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

#include "DisturbanceReporter.h"
#include "Export.h"
#include "FirmwareReporter.h"
#include "PlanProbe.h"
#include "Progress.h"
#include "RunConditions.h"
#include "RunPlan.h"
#include "SurveyPlan.h"
#include "TextReporter.h"
#include "VariantRunner.h"
#include "common.h"
#include "file_path.h"
#include "text_format.h"

namespace mivo {

namespace {

using nlohmann::json;

// Shows the survey's own step on the progress line, whatever step the
// measurement under way is at; every other event passes on as it is.
class SurveyStageReporter : public ReporterList {
 public:
  SurveyStageReporter(std::vector<Reporter*> reporters, std::function<void(Record&)> amend,
                      std::vector<double> weights)
      : ReporterList(std::move(reporters), std::move(amend)), weights_(std::move(weights)) {}
  // Must be called before the item runs: MeasurementBegins shows whatever was stored last. The
  // index counts from 0 and is shown from 1.
  void SetItem(int32_t index, const std::string& what) {
    index_ = index;
    what_ = what;
  }
  void MeasurementBegins(const std::string&, int32_t, int32_t) override {
    // Goes to the base class by its qualified name, since this class's own StepWeights drops what
    // it gets. The weights are sent again with each measurement, ahead of the step number they
    // belong to.
    ReporterList::StepWeights(weights_);
    ReporterList::MeasurementBegins("survey: " + what_, index_ + 1,
                                    static_cast<int32_t>(weights_.size()));
  }
  void StepWeights(const std::vector<double>&) override {}

 private:
  std::vector<double> weights_;
  int32_t index_ = 0;
  std::string what_;
};

// What the signal watcher needs of a survey under way.
struct ActiveSurvey {
  // Guards survey, which both the measuring loop and FinishInterruptedSurvey change. The other
  // fields are set before active points here and stay as they are.
  std::mutex mutex;
  std::string dir;
  JsonReporter* doc = nullptr;
  json survey;
  std::streambuf* console = nullptr;  // std::cout's own buffer while the log takes it
};
// Null while no survey is measuring. RunSurvey points it at a local of its own, so it has to be
// cleared before that function returns.
std::atomic<ActiveSurvey*> active{nullptr};

std::string ExeDir() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  return text.substr(0, text.rfind('/'));
}

// An installed tool has its scripts beside it; a build tree has them in
// the source tree's scripts/ one level up. MIVO_SCRIPTS overrides both.
std::string ScriptPath(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* dir = getenv("MIVO_SCRIPTS")) dirs.push_back(dir);
  const std::string exe = ExeDir();
  dirs.push_back(exe);
  dirs.push_back(exe + "/../scripts");
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + name;
    // The first directory holding an executable file of that name wins; a file without execute
    // permission is passed over.
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs a script with its output appended to `log`; whether it succeeded.
bool RunScript(const std::string& name, const std::vector<std::string>& args,
               const std::string& log) {
  const std::string path = ScriptPath(name);
  if (path.empty()) {
    warn(std::cerr, "The survey found no " + name + " beside mivo: " + log +
                        " has the measurements, but not what " + name + " writes.\n");
    return false;
  }
  std::cout.flush();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Append mode puts the script's output after the measurements' text already in the log. If the
    // log cannot be opened, the script writes to the inherited streams.
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    std::vector<std::string> words = {path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execv takes non-const pointers, and these point into words, so words must not change between
    // here and the call.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv failed. _exit ends the child without running exit handlers inherited
    // from the parent, and 127 makes the parent count a failure.
    _exit(127);
  }
  int status = 0;
  // A signal can break off the wait while the script still runs, so EINTR waits again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  warn(std::cerr, name + " failed on the survey's document; see " + log + ".\n");
  return false;
}

// The CSV and Prometheus files, the plots and the report of the document
// as written; the report's path, "" when it could not be written.
std::string WriteOutputs(const std::string& dir, const RunStore& store) {
  const std::vector<Figure> figures = store.Figures();
  if (!WriteAtomically(dir + "/survey.csv", CsvText(figures)))
    warn(std::cerr, "Failed to write the CSV figures to " + dir + "/survey.csv\n");
  if (!WriteAtomically(dir + "/survey.prom", PrometheusText(figures)))
    warn(std::cerr, "Failed to write the Prometheus figures to " + dir + "/survey.prom\n");
  const std::string doc = dir + "/survey.json", log = dir + "/survey.log";
  // The scripts read survey.json from disk, so the caller must have written it first. A failed
  // figure file or plot does not stop the rest; the returned path depends on the report alone.
  RunScript("mivo-plot", {"-o", dir + "/plots", doc}, log);
  return RunScript("mivo-report", {"-o", dir + "/report.html", doc}, log) ? dir + "/report.html"
                                                                         : "";
}

std::vector<int32_t> OnlineCpus(const Configurator& config) {
  std::vector<int32_t> cpus;
  for (const auto& cpu : config.numa_info_.cpu_list)
    if (cpu.is_online && cpu.cpu_id >= 0 && config.MayRunOn(cpu.cpu_id)) cpus.push_back(cpu.cpu_id);
  return cpus;
}

bool MakeDirs(const std::string& dir) {
  // Makes each leading part in turn: a/b gives a, then a/b. Starting at 1 skips the root slash of
  // an absolute path, which would leave an empty part.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir gives for a plain file of that name, so the whole path is checked to
  // be a directory.
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the survey's files are, whatever directory the reader is in.
std::string Absolute(const std::string& path) {
  char full[PATH_MAX];
  return realpath(path.c_str(), full) != nullptr ? std::string(full) : path;
}

std::string HostName() {
  // Zero-filled and read one byte short, so the name still ends in a zero if gethostname cuts it.
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

}  // namespace

std::string DefaultSurveyDir(const std::string& host, const std::string& stamp) {
  return "mivo-survey-" + host + "-" + stamp;
}

int RunSurvey(const Configurator& config, const SurveyStart& start, const SurveyEngine& engine,
              std::atomic<JsonReporter*>& slot) {
  const Configurator base = SurveyBase(config);
  // Every item is configured more than once; each warning it raises is
  // printed once.
  hold_repeated_warnings(true);
  const std::vector<SurveyItem> items = SurveyItems(ReadSurveyScope(config));
  // What the items' options print as they are read belongs to their runs,
  // not to the plan.
  std::ostringstream planning_output;
  // Until the console buffer is put back, just before the plan is printed, everything written to
  // std::cout goes into planning_output and is dropped.
  std::streambuf* const console_buffer = std::cout.rdbuf(planning_output.rdbuf());
  // Each item's configuration is checked before anything is probed, so that
  // an option the machine refuses ends the survey before it starts.
  std::vector<PlanStep> unpriced;
  for (const SurveyItem& item : items) {
    const Configurator item_config = ItemConfig(base, item);
    // Nothing has been measured yet, so the machine figures are empty; the steps are collected to
    // be handed to the probe below.
    const std::vector<PlanStep> steps = PlanSteps(item_config, {}, ReadPlanFacts(item_config));
    unpriced.insert(unpriced.end(), steps.begin(), steps.end());
  }
  const Configurator first = ItemConfig(base, items.front());
  const PlanFacts facts = ReadPlanFacts(first);
  std::string probe_failure;
  const MachineFigures typical = TypicalMachineFigures(start.clock_test_s, config.clock_overhead);
  MachineFigures machine = ProbeInChild(
      [&] { return MeasureMachine(first, start.clock_test_s, unpriced); }, typical,
      &probe_failure);
  // The probe times a pair only for a command line of pairs; the survey's
  // first is not one.
  if (machine.pair_s <= 0) machine.pair_s = typical.pair_s;
  if (!probe_failure.empty())
    warn(std::cerr, "The machine probe failed (" + probe_failure +
                        "); the survey's plan uses typical figures.\n");
  std::vector<PlanStep> all_steps;
  auto item_steps = [&](const SurveyItem& item) {
    std::vector<PlanStep> steps;
    // The clock test is counted once, in fixed_s; leaving it in each item's steps would charge it
    // per item.
    for (const PlanStep& step : PlanSteps(ItemConfig(base, item), machine, facts))
      if (step.measurement != "clock test") steps.push_back(step);
    return steps;
  };
  const double fixed_s = start.clock_test_s + kSurveyReportSeconds;
  // Each cut changes a few items; the others keep their price.
  std::map<std::string, double> prices;
  SurveyFit fit = FitBudget(items, config.budget_s, fixed_s, [&](const SurveyItem& item) {
    // The key joins few_hops, the arguments and the loaded delays: arguments -a b with delays 0
    // and 100 give " -a b d0 d100". Any further item field that affects the price must be added
    // here, or a changed item would get an old price.
    std::string key = item.few_hops ? "few" : "";
    for (const std::string& word : item.args) key += " " + word;
    for (uint32_t delay : item.loaded_delays) key += " d" + std::to_string(delay);
    auto found = prices.find(key);
    if (found == prices.end()) found = prices.emplace(key, TotalSeconds(item_steps(item))).first;
    return found->second;
  });
  // Each item inherits --cache-groups from the survey's own command line.
  fit.cache_reached =
      ReachText(ReachOf(config.sysfs_root, OnlineCpus(config), config.cache_groups));
  for (const SurveyItem& item : fit.items) {
    const std::vector<PlanStep> steps = item_steps(item);
    all_steps.insert(all_steps.end(), steps.begin(), steps.end());
  }
  std::cout.rdbuf(console_buffer);
  std::cout << SurveyPlanText(fit, config.budget_s) << std::flush;
  if (!fit.fits) {
    // The suggested budget goes past the need to a whole minute: 1500 s gives 25 + 1 = 26m.
    fail("The budget of " + DurationText(config.budget_s) +
         " is too short for the survey of this machine: with every cut it needs about " +
         DurationText(fit.least_s) + " (--budget=" +
         std::to_string(static_cast<int64_t>(fit.least_s / 60) + 1) + "m).");
  }
  json survey = SurveyPlanJson(fit, config.budget_s);
  // A plan-only run ends here, before any survey directory, log or measurement; it leaves a
  // document only when a JSON path was given.
  if (config.plan) {
    if (!config.json_path.empty()) {
      const RunStore store(start.host, start.early_warnings);
      JsonReporter document(config.json_path, start.command_line, start.start_time, store);
      document.Plan(PlanJson(all_steps, machine));
      document.Survey(survey);
      if (!document.Write(true)) fail("Failed to write the JSON result to " + config.json_path);
    }
    return 0;
  }

  const std::string dir = config.survey_dir.empty()
                              ? DefaultSurveyDir(HostName(), SortableTimeStampNow())
                              : config.survey_dir;
  if (!MakeDirs(dir)) fail("Cannot make the survey's directory " + dir + ": " + strerror(errno));
  const std::string log = dir + "/survey.log";
  std::ofstream log_file(log, std::ios::trunc);
  if (!log_file) fail("Cannot write the survey's log " + log);

  RunStore store(start.host, start.early_warnings);
  set_warning_sink(&store);
  JsonReporter doc(dir + "/survey.json", start.command_line, start.start_time, store);
  doc.Plan(PlanJson(all_steps, machine));
  // Every item starts as not run, so a document written partway tells the items it never reached
  // from those that finished.
  for (json::reference item : survey["items"]) item["status"] = "not run";
  survey["complete"] = false;
  doc.Survey(survey);
  const std::vector<int32_t> cpus = OnlineCpus(config);
  {
    const RunConditions conditions = ReadRunConditions("", cpus);
    store.Conditions("start", conditions);
    for (const std::string& text : ConditionWarnings(conditions)) warn(std::cerr, text);
  }
  if (start.arm) start.arm();
  slot = &doc;
  ActiveSurvey state;
  state.dir = dir;
  state.doc = &doc;
  state.survey = survey;

  std::cout << "Measuring into " << dir << "/ (the measurements' own output: " << log << ")\n"
            << std::flush;
  Progress::Enable(!config.no_progress && isatty(STDERR_FILENO));
  ProgressReporter progress;
  // Log files of -V 1 go into the directory, beside the document.
  TextReporter text(config.verbose, dir + "/" + config.filename);
  FirmwareReporter firmware(config.hmat_info_, config.numa_info_.NodeOfEachCpu(), true, log_file);
  DisturbanceReporter disturbance(std::cerr);
  std::vector<double> weights;
  for (const SurveyItem& item : fit.items) weights.push_back(item.seconds);
  SurveyStageReporter stage({&progress, &text, &firmware, &store, &disturbance},
                            [&firmware](Record& record) { firmware.Attach(record); }, weights);
  Progress::Get().NewSeries();

  // Built on the console's buffer before the next line swaps it, so the one-line results still
  // reach the console while std::cout writes to the log.
  std::ostream console(std::cout.rdbuf());
  state.console = std::cout.rdbuf(log_file.rdbuf());
  // Published last, once every field is set, because FinishInterruptedSurvey can use them from
  // here on.
  active = &state;
  const int64_t survey_start = monotonic_ns();
  for (size_t i = 0; i < fit.items.size(); ++i) {
    const SurveyItem& item = fit.items[i];
    std::string words = "mivo";
    for (const std::string& word : item.args) words += " " + word;
    stage.SetItem(static_cast<int32_t>(i), item.kind + " (" + std::to_string(i + 1) + " of " +
                                               std::to_string(fit.items.size()) + ")");
    const int64_t item_start = monotonic_ns();
    {
      // The lock covers both the change and the hand-over to the document, so an interruption
      // cannot read a half-changed survey or slip in between the two.
      std::lock_guard<std::mutex> lock(state.mutex);
      state.survey["items"][i]["status"] = "running";
      doc.Survey(state.survey);
    }
    RunVariants({{"\n===== " + item.kind + ": " + item.what + " (" + words + ") =====\n",
                  ItemConfig(base, item), {}}},
                [&engine](const Variant& variant, Reporter* sink) { engine(variant.config, sink); },
                &stage, std::cout);
    const double took = (monotonic_ns() - item_start) * 1e-9;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.survey["items"][i]["status"] = "done";
      state.survey["items"][i]["elapsed_s"] = took;
      doc.Survey(state.survey);
    }
    Progress::Get().End();
    console << i + 1 << "/" << fit.items.size() << " " << item.kind << ": " << item.what
            << ": " << DurationText(took) << "\n"
            << std::flush;
    // Saved after each item, so that if the survey ends early the disk holds what is finished. A
    // failed write here does not end the survey; a failure of the last one below does.
    doc.Write(false);
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.survey["complete"] = true;
    state.survey["elapsed_s"] = (monotonic_ns() - survey_start) * 1e-9;
    doc.Survey(state.survey);
  }
  store.Conditions("end", ReadRunConditions("", cpus));
  if (!doc.Write(true)) fail("Failed to write the JSON result to " + dir + "/survey.json");
  // FinishInterruptedSurvey finds no survey from here on, so it leaves the console buffer and the
  // output files to the lines below.
  active = nullptr;
  slot = nullptr;
  std::cout.rdbuf(state.console);
  // The scripts append to this file through descriptors of their own; text still held in the
  // stream would reach the file later, at the stream's old position.
  log_file.flush();
  const std::string report = WriteOutputs(dir, store);
  // The store is a local, so the warning sink must let go of it before the return. It stays set
  // while the scripts run, since their failures also warn.
  set_warning_sink(nullptr);
  std::cout << "\nSurvey done in " << DurationText((monotonic_ns() - survey_start) * 1e-9)
            << " (planned " << DurationText(fit.total_s) << ").\n";
  if (!report.empty()) std::cout << "Report: " << Absolute(report) << "\n";
  std::cout << "Document: " << Absolute(dir + "/survey.json") << "\n" << std::flush;
  return 0;
}

void FinishInterruptedSurvey() {
  // Taking the pointer and clearing it in one step lets a single caller do the finishing; a second
  // call, or one with no survey under way, returns at once.
  ActiveSurvey* state = active.exchange(nullptr);
  if (state == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Finished items stay done and unreached ones stay not run; only the one under way changes.
    for (json::reference item : state->survey["items"])
      if (item["status"] == "running") item["status"] = "interrupted";
    state->survey["complete"] = false;
    state->doc->Survey(state->survey);
  }
  // std::cout still writes to the log here. Flushing before the buffer is swapped gets its text
  // into the file ahead of the scripts' output.
  std::cout.flush();
  std::cout.rdbuf(state->console);
  state->doc->Write(false);
  const std::string report = WriteOutputs(state->dir, state->doc->store());
  std::cout << "\nSurvey interrupted: the finished measurements are in " << state->dir
            << "/survey.json";
  if (!report.empty()) std::cout << ", the report in " << report;
  std::cout << ".\n" << std::flush;
}

}  // namespace mivo
