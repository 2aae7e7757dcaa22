/*
 * Turns long command-line options into settings on a Configurator, driven by one static table of
 * rows. A row's position gives its getopt value, kFirstValue plus the index, so the table built
 * for getopt_long and the lookup of what it returns depend on the same order. A returned value
 * leads back to its row, which is handled by the shared whole-number parser when it names a field
 * and by its own apply function otherwise. A refused argument ends the run through fail, so the
 * lines after a check rely on it. The help text is printed from the same rows.
 */
#include "ExtensionOptions.h"

#include "Configurator.h"
#include "PageSize.h"
#include "common.h"
#include "file_path.h"
#include "Interleave.h"
#include "text_format.h"

namespace mivo {

namespace {

// Rows get values above every short option's character.
constexpr int kFirstValue = 0x100;

void ApplyWidth(Configurator& config, const std::string& arg) {
  config.width = NumericOption(arg.c_str(), "width");
  // Numbers outside the list, such as 64, end the run here; text that is no number has already
  // ended it in NumericOption.
  if (config.width != 128 && config.width != 256 && config.width != 512)
    fail("Invalid width. (128, 256 or 512): " + arg);
}

void ApplyJson(Configurator& config, const std::string& arg) {
  // The path is tested while options are parsed, so an unusable one ends the run then and not
  // after the measurements it was to hold.
  const std::string problem = PathProblem(arg);
  if (!problem.empty()) fail("Cannot write the JSON result to '" + arg + "': " + problem);
  config.json_path = arg;
}

// Five minutes outlast a test suite's run of mivo or a short job.
constexpr int32_t kDefaultWaitIdleS = 300;

// Shared parser of the rows that carry a member pointer in `whole`, through which it writes
// repeat, c2c_every or wait_idle_s. The pointer must be set; ApplyExtensionOption checks that
// before calling.
void ApplyWholeNumber(const ExtensionOption& row, Configurator& config, const std::string& arg) {
  const WholeNumber& whole = row.whole;
  // Only an optional argument may fall back: --wait-idle gives 300, and so does --wait-idle= with
  // nothing after the sign, as both arrive as an empty string.
  const int32_t value = arg.empty() && row.has_arg == optional_argument
                            ? whole.fallback
                            : NumericOption(arg.c_str(), row.name);
  // A max of 0 leaves the top open, so --c2c-every=5000 passes while --repeat=1001 is refused. The
  // fallback goes through the same bounds.
  if (value < whole.min || (whole.max != 0 && value > whole.max))
    fail(WholeNumberRefusal(row, arg));
  config.*whole.field = value;
}

void ApplyCsv(Configurator& config, const std::string& arg) {
  const std::string problem = PathProblem(arg);
  if (!problem.empty()) fail("Cannot write the CSV figures to '" + arg + "': " + problem);
  config.csv_path = arg;
}

void ApplyPrometheus(Configurator& config, const std::string& arg) {
  const std::string problem = PathProblem(arg);
  if (!problem.empty()) fail("Cannot write the Prometheus figures to '" + arg + "': " + problem);
  config.prometheus_path = arg;
}

// "" or FROM:TO, each a size as -m takes it.
void ApplySweep(Configurator& config, const std::string& arg) {
  config.sweep = true;
  // Without a range the sweep is just switched on; sweep_from and sweep_to keep the values they
  // had.
  if (arg.empty()) return;
  const size_t colon = arg.find(':');
  const std::string usage = "Invalid sweep range. (FROM:TO, sizes as for -m): " + arg;
  // Exactly one colon is accepted: 4k:1m splits at index 2, while 4k and 1:2:3 are refused.
  if (colon == std::string::npos || arg.find(':', colon + 1) != std::string::npos) fail(usage);
  const int64_t from = get_bytes(arg.substr(0, colon));
  const int64_t to = get_bytes(arg.substr(colon + 1));
  // Tested before the order of the two, so that a size of zero or less gets the usage text. FROM
  // equal to TO passes both tests.
  if (from <= 0 || to <= 0) fail(usage);
  if (from > to) fail("Invalid sweep range. FROM is above TO: " + arg);
  config.sweep_from = from;
  config.sweep_to = to;
}

// "" or "all": every count, or every processor, however many there are.
bool AllOrNothing(const std::string& option, const std::string& arg) {
  if (arg.empty()) return false;
  if (arg != "all") fail("Invalid " + option + ". (--" + option + " or --" + option + "=all): " + arg);
  return true;
}

void ApplyScaling(Configurator& config, const std::string& arg) {
  config.scaling = true;
  // The two flags stay apart: --scaling leaves scaling_all false, --scaling=all sets it, and
  // --scaling=4 ends the run.
  config.scaling_all = AllOrNothing("scaling", arg);
}

void ApplyC2c(Configurator& config, const std::string& arg) {
  config.c2c = true;
  config.c2c_all = AllOrNothing("c2c", arg);
}

void ApplyC2cMode(Configurator& config, const std::string& arg) {
  if (arg != "line" && arg != "message") fail("Invalid c2c-mode. (line or message): " + arg);
  config.c2c_mode = arg;
}

void ApplyCacheGroups(Configurator& config, const std::string& arg) {
  // The word is matched before a file is tried, so a file called measure has to be given as
  // ./measure.
  if (arg == "measure") {
    // Starting from a fresh value drops groups that an earlier --cache-groups=FILE may have read.
    config.cache_groups = MeasuredCaches();
    config.cache_groups.measure = true;
    return;
  }
  std::string problem;
  config.cache_groups = ReadMeasuredCaches(arg, &problem);
  if (!problem.empty()) fail("Cannot take the cache groups of '" + arg + "': " + problem + ".");
}

void ApplyMixes(Configurator& config, const std::string& arg) {
  // An empty result means success; any other text is already the whole refusal and is passed on
  // unchanged.
  const std::string problem = ParseMixList(arg, &config.mixes);
  if (!problem.empty()) fail(problem);
}

void ApplyInterleave(Configurator& config, const std::string& arg) {
  const std::string problem = ParseInterleave(arg, &config.interleave);
  if (!problem.empty()) fail(problem);
}

// A,B: two distinct nodes.
void ApplyInterleaveSweep(Configurator& config, const std::string& arg) {
  std::vector<InterleaveWeight> pair;
  const std::string usage =
      "Invalid nodes '" + arg + "' in --interleave-sweep. (A,B: two different nodes)";
  std::string entries;
  // Gives each node a weight of 1 so that ParseInterleave can read the list: "0,2" becomes "0:1,2"
  // here, and the ":1" added in the condition below completes it to "0:1,2:1".
  for (char c : arg) entries += c == ',' ? std::string(":1,") : std::string(1, c);
  // A colon of the user's own is refused because weights are not theirs to set here; the size test
  // then turns away one node or three.
  if (arg.find(':') != std::string::npos || !ParseInterleave(entries + ":1", &pair).empty() ||
      pair.size() != 2)
    fail(usage);
  // Just the node numbers are kept; the weights of 1 served the parser alone.
  config.interleave_sweep = {pair[0].node, pair[1].node};
}

void ApplyPageSize(Configurator& config, const std::string& arg) {
  if (!ParsePageSize(arg, &config.page_size))
    fail("Invalid page-size. (4k, 2m, 1g or thp): " + arg);
}

void ApplyBudget(Configurator& config, const std::string& arg) {
  config.budget_s = DurationSeconds(arg);
  if (config.budget_s <= 0)
    fail("Invalid budget. (a duration such as 90s, 5m or 1h; a bare number is seconds): " + arg);
}

}  // namespace

// Builds the table on the first call and returns the same vector afterwards, so references to rows
// stay valid. A row has either `apply` or `whole.field` set; mem-size has neither and works
// through its short alias.
const std::vector<ExtensionOption>& ExtensionOptions() {
  constexpr unsigned kB = kBandwidthCommand, kL = kLatencyCommand, kZ = kLoadedLatencyCommand;
  // Leaves out kOwnCommand, so a row that also serves a command such as --c2c adds that bit
  // itself.
  constexpr unsigned kMeasuring = kB | kL | kZ;
  using G = OptionGroup;
  static const std::vector<ExtensionOption> kRows = {
      {"width", required_argument, ApplyWidth,
       "Vector width in bits of the load workers", "128|256|512", kB | kZ, G::kBuffers},
      {"json", required_argument, ApplyJson,
       "At the end of the run write one JSON document", "FILE", kMeasuring | kOwnCommand,
       G::kResults},
      {"repeat", required_argument, nullptr,
       "Take every measurement N times; print the median, its 95 % interval and the spread",
       "N (1 to 1000)", kMeasuring | kOwnCommand, G::kResults, 0,
       {&Configurator::repeat, 1, 1000}},
      {"csv", required_argument, ApplyCsv,
       "At the end of the run write one CSV row per figure", "FILE", kMeasuring | kOwnCommand,
       G::kResults},
      {"prometheus", required_argument, ApplyPrometheus,
       "At the end of the run write the figures as Prometheus gauges", "FILE",
       kMeasuring | kOwnCommand, G::kResults},
      {"no-progress", no_argument,
       [](Configurator& config, const std::string&) { config.no_progress = true; },
       "Show no progress line.", "", kMeasuring | kOwnCommand, G::kConsole},
      {"page-size", required_argument, ApplyPageSize,
       "Page size of the node-memory buffers of latency, bandwidth and loaded latency",
       "4k|2m|1g|thp", kMeasuring, G::kBuffers},
      {"placement", no_argument,
       [](Configurator& config, const std::string&) { config.show_placement = true; },
       "Print one line per memory target after its buffers are touched", "", kMeasuring,
       G::kBuffers},
      {"matrix", no_argument,
       [](Configurator& config, const std::string&) { config.matrix = true; },
       "measure from every online node with processors to every online node with memory; a "
       "latency cell's buffer is -m, else four times the last-level cache, at least 256 MiB",
       "",
       kB | kL, G::kMeasurement},
      {"firmware", no_argument,
       [](Configurator& config, const std::string&) { config.show_firmware = true; },
       "Print the memory performance the firmware states", "", kEveryCommand, G::kMeasurement},
      {"sweep", optional_argument, ApplySweep,
       "Latency, or with -B or -T bandwidth, against working-set size, from FROM (4 KiB) up to "
       "TO (-m)",
       "FROM:TO", kL | kB,
       G::kMeasurement},
      {"mixes", required_argument, ApplyMixes,
       "With -Z: the loaded-latency search once per read:write mix of LIST (e.g. 1:0,2:1,0:1n)",
       "LIST", kZ, G::kMeasurement},
      {"interleave", required_argument, ApplyInterleave,
       "Spread every node-memory buffer over the nodes of LIST (NODE:WEIGHT,...) by weight",
       "LIST", kMeasuring, G::kBuffers},
      {"interleave-sweep", required_argument, ApplyInterleaveSweep,
       "With -B or -T: bandwidth and burst latency at the ratios 100:0 to 0:100 of nodes A,B",
       "A,B", kB, G::kMeasurement},
      {"scaling", optional_argument, ApplyScaling,
       "Bandwidth with 1, 2, ... load cores, one measurement per count; past 16 cores 1, 2, 4, "
       "... and the last (=all: every count)",
       "all", kB, G::kMeasurement},
      {"c2c", optional_argument, ApplyC2c,
       "Cache-line handoff latency between every two processors (or those of -l); past 64, one "
       "per core, then one per last-level cache (=all: every one)",
       "all", kOwnCommand, G::kMeasurement},
      {"c2c-every", required_argument, nullptr,
       "--c2c pairs every N-th processor in topology order", "N", kOwnCommand, G::kMeasurement, 0,
       {&Configurator::c2c_every, 1}},
      {"plan", no_argument, [](Configurator& config, const std::string&) { config.plan = true; },
       "Print what the run would measure and how long each step would take; measure nothing", "",
       kEveryCommand, G::kMeasurement},
      {"c2c-per-core", no_argument,
       [](Configurator& config, const std::string&) { config.c2c_one_per_core = true; },
       "--c2c pairs one processor per core", "", kOwnCommand, G::kMeasurement},
      {"c2c-mode", required_argument, ApplyC2cMode,
       "--c2c hands one line back and forth (line), or sends a request in one line and gets "
       "the answer in another (message)",
       "line|message", kOwnCommand, G::kMeasurement},
      {"cache-groups", required_argument, ApplyCacheGroups,
       "Size against the caches the core-to-core groups of FILE (a --c2c document) measured, "
       "where they give more than sysfs describes (measure: measure them first)",
       "FILE|measure", kMeasuring | kOwnCommand, G::kBuffers},
      {"mem-size", required_argument, nullptr, "The same as -m (--mem_size)", "SIZE", kMeasuring,
       G::kBuffers, 'm'},
      {"no-color", no_argument,
       [](Configurator&, const std::string&) { set_message_colour(false); },
       "Message prefixes without colour escapes (as does a non-empty NO_COLOR)", "",
       kEveryCommand, G::kConsole},
      {"restore", no_argument,
       [](Configurator&, const std::string&) {
         fail("--restore is a command of its own, written in full: mivo --restore");
       },
       "Alone on the command line: write back the prefetcher registers that killed runs left "
       "changed",
       "",
       kOwnCommand, G::kMeasurement},
      {"survey", optional_argument,
       [](Configurator& config, const std::string& arg) {
         // Without DIR the directory is stored as an empty string, so `survey` has to tell whether
         // a survey was asked for.
         config.survey = true;
         config.survey_dir = arg;
       },
       "The whole machine within --budget: a planned set of measurements, one document, "
       "plots and report.html in DIR (mivo-survey-HOST-TIME)",
       "DIR", kOwnCommand, G::kMeasurement},
      {"budget", required_argument, ApplyBudget,
       "--survey's time: 90s, 5m, 1h (10m); the survey cuts its plan to fit or refuses", "DURATION",
       kOwnCommand, G::kMeasurement},
      {"wait-idle", optional_argument, nullptr,
       "Before measuring, wait up to SECONDS (300) for the measured processors to be quiet",
       "SECONDS (1 to 86400)", kMeasuring, G::kMeasurement, 0,
       {&Configurator::wait_idle_s, 1, 86400, kDefaultWaitIdleS, "seconds"}},
  };
  return kRows;
}

void AppendExtensionOptions(std::vector<struct option>& options) {
  const std::vector<ExtensionOption>& rows = ExtensionOptions();
  for (size_t i = 0; i < rows.size(); ++i) {
    // A row with an alias yields that character, so --mem-size arrives as 'm'. It still uses up
    // its index, which keeps later rows in step with the lookup in ApplyExtensionOption; repeat,
    // at index 2, gets 0x102.
    const int value = rows[i].short_alias ? rows[i].short_alias : kFirstValue + static_cast<int>(i);
    // The null flag pointer makes getopt_long return `value` instead of storing it.
    options.push_back({rows[i].name, rows[i].has_arg, nullptr, value});
  }
}

std::string ExtensionSpelling(const ExtensionOption& row) {
  std::string text = std::string("--") + row.name;
  if (row.has_arg == required_argument) text += std::string("=") + row.value;
  // The equals sign sits inside the brackets because getopt_long takes an optional argument only
  // when it is attached: --scaling[=all].
  if (row.has_arg == optional_argument) text += std::string("[=") + row.value + "]";
  return text;
}

// Walks all rows once per heading, so kHeadings sets the order of the groups and the table the
// order within each.
void PrintExtensionHelp(std::ostream& out, unsigned commands) {
  static const std::vector<std::pair<OptionGroup, const char*>> kHeadings = {
      {OptionGroup::kMeasurement, "What to measure"},
      {OptionGroup::kBuffers, "Buffers and traffic"},
      {OptionGroup::kResults, "Results"},
      {OptionGroup::kConsole, "Console"},
  };
  out << "EXTENSIONS (long options only)\n";
  for (const auto& heading : kHeadings) {
    bool headed = false;
    for (const ExtensionOption& row : ExtensionOptions()) {
      // One shared bit is enough to show a row; scaling, which carries only the bandwidth bit, is
      // skipped in a latency-only help.
      if (row.group != heading.first || (row.commands & commands) == 0) continue;
      // The heading waits for the first matching row, so a group without one prints nothing.
      if (!headed) out << "  " << heading.second << "\n";
      headed = true;
      const std::string spelling = ExtensionSpelling(row);
      // Long spellings take a line of their own so the help column stays aligned.
      out << "    " << spelling;
      // Help text starts after 36 characters, 4 of indent and 32 of spelling. --width=128|256|512
      // has 19 and gets 13 spaces; --wait-idle[=SECONDS (1 to 86400)] has 34 and moves its help to
      // the next line. The limit also keeps the unsigned subtraction below from wrapping.
      if (spelling.size() > 30) out << "\n" << std::string(36, ' ');
      else out << std::string(32 - spelling.size(), ' ');
      out << "| " << row.help << "\n";
    }
  }
  // A classic option the classic texts never listed.
  if ((commands & kLatencyCommand) != 0) {
    const std::string spelling = "-d <ns>, --delay=<ns>";
    // No length test guards this subtraction, so the spelling must not exceed 32 characters; its
    // 21 leave 11 spaces.
    out << "CLASSIC OPTION NOT LISTED ABOVE\n"
        << "    " << spelling << std::string(32 - spelling.size(), ' ')
        << "| Pause between the loads of the delayed chase, 100 to 10000 ns (2000)\n";
  }
  out << "Every extension is described in the manual page, mivo(1).\n";
}

bool ApplyExtensionOption(Configurator& config, int opt, const char* arg) {
  const std::vector<ExtensionOption>& rows = ExtensionOptions();
  // Short options, '?' and the -1 that ends parsing lie below kFirstValue and yield false, which
  // leaves them to the caller.
  if (opt < kFirstValue || opt >= kFirstValue + static_cast<int>(rows.size())) return false;
  const ExtensionOption& row = rows[opt - kFirstValue];
  // Must precede the null test of `apply`: whole-number rows leave that pointer null and would be
  // reported as not handled.
  if (row.whole.field != nullptr) {
    ApplyWholeNumber(row, config, arg ? arg : "");
    return true;
  }
  if (row.apply == nullptr) return false;
  // A null argument becomes "", since a std::string must not be built from a null pointer.
  row.apply(config, arg ? arg : "");
  return true;
}

std::string WholeNumberRefusal(const ExtensionOption& row, const std::string& arg) {
  const WholeNumber& whole = row.whole;
  // c2c-every, with a max of 0, reads "(1 or more)"; wait-idle, with its unit, reads "(1 to 86400
  // seconds)".
  std::string bounds = std::to_string(whole.min) +
                       (whole.max == 0 ? " or more" : " to " + std::to_string(whole.max));
  if (*whole.unit != '\0') bounds += std::string(" ") + whole.unit;
  return std::string("Invalid ") + row.name + ". (" + bounds + "): " + arg;
}

int JsonOptionValue() {
  const std::vector<ExtensionOption>& rows = ExtensionOptions();
  // The value is searched by name because it follows from the position: json at index 1 gives
  // 0x101, and a row inserted before it would shift that. Without such a row the result is -1.
  for (size_t i = 0; i < rows.size(); ++i)
    if (std::string(rows[i].name) == "json") return kFirstValue + static_cast<int>(i);
  return -1;
}

int32_t NumericOption(const char* arg, const std::string& what) {
  std::string text = arg ? arg : "";
  // Tested first, so to_int32 gets only text that is_number accepts.
  if (!is_number(text)) fail("Invalid " + what + ": " + text);
  return to_int32(text, what);
}

}  // namespace mivo
