/*
 * Checks how the state of a machine is read from sysfs and procfs files, which conditions lead to
 * warnings, and how the result looks as JSON. Each test stages files in a temporary tree and
 * passes its root to ReadRunConditions together with the processors being measured. The resulting
 * structure then goes to ConditionWarnings or to the JSON reporter. What cannot be read has to
 * come out as unknown or empty and must not cause a warning.
 */
#include "RunConditions.h"

#include <gtest/gtest.h>

#include "JsonReporter.h"
#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

// A machine as a tuned server looks, with one processor left on powersave.
void StageServer(const TempTree& tree) {
  // The two processors differ in governor, so a warning can be checked to name only the one that
  // is not on performance.
  tree.Write("sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n");
  tree.Write("sys/devices/system/cpu/cpu0/cpufreq/scaling_driver", "acpi-cpufreq\n");
  tree.Write("sys/devices/system/cpu/cpu1/cpufreq/scaling_governor", "powersave\n");
  tree.Write("sys/devices/system/cpu/cpu1/cpufreq/scaling_driver", "acpi-cpufreq\n");
  tree.Write("sys/devices/system/cpu/cpufreq/boost", "0\n");
  // The kernel puts brackets around the active choice. The two files select different words, so
  // mixing them up would show.
  tree.Write("sys/kernel/mm/transparent_hugepage/enabled", "always [madvise] never\n");
  tree.Write("sys/kernel/mm/transparent_hugepage/defrag", "[always] defer madvise never\n");
  tree.Write("sys/devices/system/cpu/smt/control", "off\n");
  // The first field is the one-minute load average. The fourth is runnable tasks over existing
  // tasks, so 3 is the runnable count and 412 the total.
  tree.Write("proc/loadavg", "1.50 0.80 0.40 3/412 9876\n");
  tree.Write("proc/sys/kernel/numa_balancing", "1\n");
  tree.Write("sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages", "512\n");
  tree.Write("sys/kernel/mm/hugepages/hugepages-2048kB/free_hugepages", "500\n");
  tree.Write("sys/kernel/mm/hugepages/hugepages-1048576kB/nr_hugepages", "2\n");
  tree.Write("sys/kernel/mm/hugepages/hugepages-1048576kB/free_hugepages", "2\n");
  // The option stands between others, so it has to be found within the command line.
  tree.Write("proc/cmdline", "root=/dev/sda1 mitigations=off quiet\n");
}

TEST(RunConditions, ReadsEveryConditionOfAStagedMachine) {
  TempTree tree;
  StageServer(tree);
  const RunConditions c = ReadRunConditions(tree.root(), {0, 1});
  ASSERT_EQ(c.governors.size(), 2u);
  EXPECT_EQ(c.governors[1].governor, "powersave");
  EXPECT_EQ(c.governors[1].driver, "acpi-cpufreq");
  EXPECT_EQ(c.boost, "off");
  EXPECT_EQ(c.thp_enabled, "madvise");
  EXPECT_EQ(c.thp_defrag, "always");
  EXPECT_EQ(c.smt, "off");
  EXPECT_EQ(c.load_average, 1.5);
  EXPECT_EQ(c.runnable_tasks, 3);
  EXPECT_EQ(c.numa_balancing, "on");
  // The smaller page size comes first, although as text the directory name with 1048576 sorts
  // before the one with 2048.
  ASSERT_EQ(c.hugepages.size(), 2u);
  EXPECT_EQ(c.hugepages[0].page_kib, 2048);
  EXPECT_EQ(c.hugepages[0].free, 500);
  EXPECT_EQ(c.hugepages[1].page_kib, 1048576);
  EXPECT_EQ(c.mitigations, "off");
  // The three conditions that move figures, each warned of once.
  const std::vector<std::string> warnings = ConditionWarnings(c);
  // Stops the test here on a wrong count, since the lines below index into the vector. The load
  // warns because 1.50 over two processors is 0.75 each.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0],
            "Run conditions: the frequency governor is not performance on processor(s) 1 "
            "(powersave); the figures move with the clock frequency.\n");
  EXPECT_EQ(warnings[1],
            "Run conditions: the load average is 1.50 over 2 measured processor(s), above 0.5 "
            "each; other work shares the machine.\n");
  EXPECT_EQ(warnings[2],
            "Run conditions: NUMA balancing is on; the kernel may move the buffers' pages between "
            "nodes during the run.\n");
}

TEST(RunConditions, MissingOrMalformedFilesAreUnknown) {
  TempTree empty;
  const RunConditions none = ReadRunConditions(empty.root(), {0});
  // A requested processor gets an entry even when its cpufreq files do not exist.
  EXPECT_EQ(none.governors[0].governor, "unknown");
  EXPECT_EQ(none.boost, "unknown");
  EXPECT_EQ(none.thp_enabled, "unknown");
  EXPECT_EQ(none.smt, "unknown");
  EXPECT_FALSE(none.load_average.has_value());
  EXPECT_EQ(none.numa_balancing, "unknown");
  EXPECT_TRUE(none.hugepages.empty());
  EXPECT_EQ(none.mitigations, "unknown");
  // Unknown is not treated as a bad setting: a tree without files produces no warnings at all.
  EXPECT_TRUE(ConditionWarnings(none).empty());

  TempTree bad;
  bad.Write("sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "\n");
  // Neither 0 nor 1, so this file gives no answer and no_turbo decides. That file has the opposite
  // sense: 1 there means boost is off.
  bad.Write("sys/devices/system/cpu/cpufreq/boost", "2\n");
  bad.Write("sys/devices/system/cpu/intel_pstate/no_turbo", "1\n");  // the fallback: turbo off
  // No word is bracketed, so no active choice can be told.
  bad.Write("sys/kernel/mm/transparent_hugepage/enabled", "always madvise never\n");
  bad.Write("proc/loadavg", "x y z\n");
  bad.Write("proc/sys/kernel/numa_balancing", "-1\n");
  // The directory name carries no number and is skipped. The next one has a valid size but an
  // unreadable count, so it stays in the list with a total of 0.
  bad.Write("sys/kernel/mm/hugepages/hugepages-abckB/nr_hugepages", "1\n");
  bad.Write("sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages", "many\n");
  // A readable command line without the option gives "auto", whereas a missing file gives
  // "unknown".
  bad.Write("proc/cmdline", "quiet\n");  // the kernel's default
  const RunConditions odd = ReadRunConditions(bad.root(), {0});
  EXPECT_EQ(odd.governors[0].governor, "unknown");
  EXPECT_EQ(odd.boost, "off");
  EXPECT_EQ(odd.thp_enabled, "unknown");
  EXPECT_FALSE(odd.load_average.has_value());
  EXPECT_EQ(odd.numa_balancing, "unknown");
  ASSERT_EQ(odd.hugepages.size(), 1u);
  EXPECT_EQ(odd.hugepages[0].total, 0);
  EXPECT_EQ(odd.mitigations, "auto");
}

// The load bound is 0.5 per measured processor: the same load passes over
// many processors and warns over few, and a bound for the whole machine (or
// for this machine's processor count) fails some row.
TEST(RunConditions, LoadWarnsAboveHalfAProcessorPerMeasuredProcessor) {
  const struct {
    const char* what;
    const char* load;  // as /proc/loadavg shows it
    int32_t measured;
    bool warned;
  } cases[] = {
      {"one processor, on the bound", "0.50", 1, false},
      {"one processor, just above", "0.51", 1, true},
      {"four processors, just below", "1.99", 4, false},
      {"four processors, on the bound", "2.00", 4, false},
      {"four processors, just above", "2.01", 4, true},
      {"3.00 over four is 0.75 each", "3.00", 4, true},
      {"3.00 over eight is 0.375 each", "3.00", 8, false},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.Write("proc/loadavg", std::string(c.load) + " 0.10 0.10 1/100 42\n");
    std::vector<int32_t> cpus;
    for (int32_t cpu = 0; cpu < c.measured; ++cpu) cpus.push_back(cpu);
    // The load is printed with two decimals, as staged, so the same text can be reused in the
    // expected message.
    const std::vector<std::string> expected = {
        "Run conditions: the load average is " + std::string(c.load) + " over " +
        std::to_string(c.measured) +
        " measured processor(s), above 0.5 each; other work shares the machine.\n"};
    // Only the load file is staged, so the other conditions are unknown and add nothing. Comparing
    // whole vectors also catches an extra warning.
    EXPECT_EQ(ConditionWarnings(ReadRunConditions(tree.root(), cpus)),
              c.warned ? expected : std::vector<std::string>())
        << c.what;
  }
}

TEST(RunConditions, DocumentForm) {
  TempTree tree;
  StageServer(tree);
  // Only processor 1 is asked for, so processor 0 must not appear among the governors although its
  // files are staged. The keys are processor numbers as strings.
  const nlohmann::json doc = JsonReporter::ToJson(ReadRunConditions(tree.root(), {1}));
  EXPECT_EQ(doc["governors"].dump(), R"({"1":{"driver":"acpi-cpufreq","governor":"powersave"}})");
  EXPECT_EQ(doc["hugepages"]["2048kB"].dump(), R"({"free":500,"total":512})");
  EXPECT_EQ(doc["runnable_tasks"], 3);
}

}  // namespace
}  // namespace mivo
