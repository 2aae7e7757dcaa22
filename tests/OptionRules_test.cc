/*
 * Checks two rules on combinations of options, each of which returns an empty string when the
 * options fit together and otherwise the full message for the user. One rule limits what may
 * accompany the matrix, the other refuses output names that would end up as the same file. Both
 * tests walk a table whose rows change a fresh configuration through a function, so a row's result
 * depends on that row's settings and the defaults. The clash test works in a real temporary
 * directory, because files are compared by identity and not merely by spelling.
 */
#include "OptionRules.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>


namespace mivo {
namespace {

// One message serves all the options the matrix decides for itself, so the rows below share it and
// it lists the options together.
const char kChooses[] =
    "--matrix chooses the nodes and processors itself and measures one mix: it can't be used "
    "with -M, -A, -C, -k, -l, -j, -a, -f, -g or -p.";

TEST(MatrixProblem, NamesWhatTheMatrixCannotTakeOver) {
  const struct {
    const char* what;
    std::function<void(Configurator&)> set;
    std::string problem;
  } rows[] = {
      {"latency", [](Configurator& c) { c.do_lat = true; }, ""},
      {"bandwidth", [](Configurator& c) { c.do_bw = true; }, ""},
      {"loaded latency", [](Configurator& c) { c.do_loaded_lat = true; },
       "--matrix measures latency (-L, -X, -Y) or bandwidth (-B, -T), not loaded latency (-Z)."},
      {"a bound memory node", [](Configurator& c) { c.no_mem_bind = false; }, kChooses},
      {"a processor node", [](Configurator& c) { c.bind_cpu_node = 0; }, kChooses},
      {"a latency processor", [](Configurator& c) { c.lat_cpu_ctx.cpu_id = 1; }, kChooses},
      {"load processors", [](Configurator& c) { c.load_cpu_ctxs.push_back({true, 1, 1, 0}); },
       kChooses},
      {"threads", [](Configurator& c) { c.n_thread = 2; }, kChooses},
      {"the basic mixes", [](Configurator& c) { c.do_all_workload = true; }, kChooses},
      {"a pmem file", [](Configurator& c) { c.mem_type = PMEM; }, kChooses},
  };
  // A new Configurator for each row keeps settings from adding up. The rows for plain latency and
  // bandwidth also show that the defaults alone raise no problem.
  for (const auto& row : rows) {
    Configurator config;
    row.set(config);
    EXPECT_EQ(MatrixProblem(config), row.problem) << row.what;
  }
}

// Two outputs naming one file leave only the last writer's text in it; the
// names are compared as the file system sees them, not as spelled.
TEST(OutputClashProblem, RefusesTwoOutputsThatWouldWriteOneFile) {
  char name[] = "/tmp/mivo_clashXXXXXX";
  const std::string dir = mkdtemp(name) ? name : "";
  // Without a directory the paths below would start at the file system's root, so the test must
  // stop here.
  ASSERT_FALSE(dir.empty());
  std::filesystem::create_directory(dir + "/sub");
  std::ofstream(dir + "/kept.json") << "{}\n";
  // A hard link gives one file two unrelated names. Neither comparing the text nor resolving the
  // path would reveal it, so this row needs a check of the file's identity, and both names must
  // exist.
  std::filesystem::create_hard_link(dir + "/kept.json", dir + "/other-name");
  // The ending that marks a name as a log's. The clock time of a future run isn't known
  // beforehand, so the rule has to recognize the pattern of the name rather than one exact name.
  const std::string stamped = "_1r_2027-1-4-2-0-0.txt";
  const struct {
    const char* what;
    std::function<void(Configurator&)> set;
    std::string problem;
  } rows[] = {
      {"--json and --csv spelled alike",
       [&](Configurator& c) { c.json_path = c.csv_path = dir + "/same.out"; },
       "--json '" + dir + "/same.out' and --csv '" + dir +
           "/same.out' name the same file: one would overwrite the other."},
      {"--csv and --prometheus spelled apart",
       [&](Configurator& c) {
         // Neither file exists yet, so there is no identity to compare; the ".." has to be
         // resolved for the two paths to match.
         c.csv_path = dir + "/f";
         c.prometheus_path = dir + "/sub/../f";
       },
       "--csv '" + dir + "/f' and --prometheus '" + dir +
           "/sub/../f' name the same file: one would overwrite the other."},
      {"two names of one existing file",
       [&](Configurator& c) {
         c.json_path = dir + "/kept.json";
         c.prometheus_path = dir + "/other-name";
       },
       "--json '" + dir + "/kept.json' and --prometheus '" + dir +
           "/other-name' name the same file: one would overwrite the other."},
      {"one name in two directories",
       [&](Configurator& c) {
         // The same last component in different directories is no clash, so the directory must
         // take part in the comparison.
         c.json_path = dir + "/f";
         c.csv_path = dir + "/sub/f";
       },
       ""},
      {"a log name of -o",
       [&](Configurator& c) {
         // The configuration holds the prefix with an underscore at its end, while the message
         // quotes it without, as given to -o. That underscore and the one that starts the ending
         // make two in a row in the log's name.
         c.filename = dir + "/sub/run_";
         c.json_path = dir + "/sub/run_" + stamped;
       },
       "--json '" + dir + "/sub/run_" + stamped +
           "' has the name of a log file of -o '" + dir + "/sub/run': the log would overwrite it."},
      {"a log name of -o, at output level 0",
       [&](Configurator& c) {
         // The paths are those of the row before. Only the output level differs, and at level 0
         // the log name must not count as a clash.
         c.verbose = 0;
         c.filename = dir + "/sub/run_";
         c.json_path = dir + "/sub/run_" + stamped;
       },
       ""},
      {"the prefix of -o, in another directory",
       [&](Configurator& c) {
         c.filename = dir + "/sub/run_";
         // The name matches the log pattern but lies one directory above the prefix, where no log
         // of this -o would go.
         c.json_path = dir + "/run_" + stamped;
       },
       ""},
      {"a default log name",
       [&](Configurator& c) { c.csv_path = "mem0_BW_result_" + stamped; },
       "--csv 'mem0_BW_result_" + stamped +
           "' has the name of a log file of the working directory: the log would overwrite it."},
  };
  for (const auto& row : rows) {
    Configurator config;
    // The row with the default log name sets no prefix, so its relative path is held against the
    // names logs get in the working directory.
    row.set(config);
    EXPECT_EQ(OutputClashProblem(config), row.problem) << row.what;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mivo
