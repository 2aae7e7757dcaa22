/*
 * Reads kernel settings from small files under a root directory into one snapshot and derives
 * warning texts from it. ReadRunConditions fills the snapshot field by field through helpers that
 * reduce absent or malformed content to a neutral value, such as "unknown", an unset optional or
 * an empty list, so one unreadable file leaves the other fields intact. ConditionWarnings works on
 * the filled snapshot alone and reads no file.
 */
#include "RunConditions.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "text_format.h"

namespace mivo {

namespace {

// The first line of a file, or "" when it cannot be read.
std::string first_line(const std::string& path) {
  // When the file cannot be opened, getline leaves the line empty, so callers cannot tell a
  // missing file from an empty one.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A whole non-negative number of a file; -1 when it holds anything else.
int64_t whole_number(const std::string& path) {
  const std::string text = first_line(path);
  // At most 18 digits stay below the int64_t limit of about 9.2e18, so the conversion cannot
  // overflow. A sign, a blank or a trailing letter gives -1 too.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::strtoll(text.c_str(), nullptr, 10);
}

// "always [madvise] never" -> "madvise": the bracketed choice of a sysfs setting.
std::string chosen(const std::string& path) {
  const std::string text = first_line(path);
  const size_t open = text.find('['), close = text.find(']');
  // The last test rejects "[]" and a bracket that closes before it opens. In "always [madvise]
  // never" open is 7 and close is 15, which leaves the seven characters from position 8.
  if (open == std::string::npos || close == std::string::npos || close < open + 2) return "unknown";
  return text.substr(open + 1, close - open - 1);
}

std::string word_or_unknown(const std::string& text) {
  if (text.empty() || text.find_first_of(" \t") != std::string::npos) return "unknown";
  return text;
}

// cpufreq's boost switch, else the turbo switch of the Intel driver (inverted).
std::string boost_state(const std::string& root) {
  const int64_t boost = whole_number(root + "/sys/devices/system/cpu/cpufreq/boost");
  // A missing file (-1) and a number other than 0 or 1 both fall through to the next source.
  if (boost == 0 || boost == 1) return boost == 1 ? "on" : "off";
  const int64_t no_turbo = whole_number(root + "/sys/devices/system/cpu/intel_pstate/no_turbo");
  if (no_turbo == 0 || no_turbo == 1) return no_turbo == 1 ? "off" : "on";
  return "unknown";
}

// "0.52 0.58 0.59 2/345 12345": the one-minute load and the runnable tasks.
void read_load(const std::string& root, RunConditions* conditions) {
  std::istringstream fields(first_line(root + "/proc/loadavg"));
  double one = 0, five = 0, fifteen = 0;
  std::string tasks;
  // A field that does not parse leaves both the load and the task count unset.
  if (!(fields >> one >> five >> fifteen >> tasks) || one < 0) return;
  conditions->load_average = one;
  const size_t slash = tasks.find('/');
  // "2/345" gives "2". Without a slash this is the whole word, which the test below then rejects.
  const std::string runnable = tasks.substr(0, slash);
  if (slash != std::string::npos && !runnable.empty() &&
      runnable.find_first_not_of("0123456789") == std::string::npos && runnable.size() < 10)
    conditions->runnable_tasks = std::strtoll(runnable.c_str(), nullptr, 10);
}

// mitigations=X of the kernel command line; the kernel's default is auto.
std::string mitigations(const std::string& root) {
  std::ifstream in(root + "/proc/cmdline");
  if (!in) return "unknown";
  std::string word, found = "auto";
  // The last mitigations= on the line wins. The prefix is 12 characters long, and nothing after it
  // gives "unknown", not "auto".
  while (in >> word)
    if (word.rfind("mitigations=", 0) == 0) found = word_or_unknown(word.substr(12));
  return found.empty() ? "unknown" : found;
}

std::vector<HugePagePool> huge_page_pools(const std::string& root) {
  std::vector<HugePagePool> pools;
  const std::string dir = root + "/sys/kernel/mm/hugepages";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return pools;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // "hugepages-2048kB"
    if (name.rfind("hugepages-", 0) != 0 || name.size() < 13 || name.substr(name.size() - 2) != "kB")
      continue;
    // Drops the ten characters of the prefix and the two of "kB": of the 16 in "hugepages-2048kB"
    // the four of "2048" remain.
    const std::string size = name.substr(10, name.size() - 12);
    if (size.empty() || size.size() > 12 || size.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int64_t total = whole_number(dir + "/" + name + "/nr_hugepages");
    const int64_t free = whole_number(dir + "/" + name + "/free_hugepages");
    // An unreadable counter comes back as -1 and is stored as 0, so the pool stays in the list.
    pools.push_back({std::strtoll(size.c_str(), nullptr, 10), std::max<int64_t>(total, 0),
                     std::max<int64_t>(free, 0)});
  }
  closedir(listing);
  // readdir returns entries in no particular order.
  std::sort(pools.begin(), pools.end(),
            [](const HugePagePool& a, const HugePagePool& b) { return a.page_kib < b.page_kib; });
  return pools;
}

}  // namespace

// The governors keep the order of `cpus`, so their ascending order depends on the caller passing
// them that way.
RunConditions ReadRunConditions(const std::string& root, const std::vector<int32_t>& cpus) {
  RunConditions conditions;
  for (int32_t cpu : cpus) {
    const std::string dir = root + "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
    conditions.governors.push_back({cpu, word_or_unknown(first_line(dir + "scaling_governor")),
                                    word_or_unknown(first_line(dir + "scaling_driver"))});
  }
  conditions.boost = boost_state(root);
  conditions.thp_enabled = chosen(root + "/sys/kernel/mm/transparent_hugepage/enabled");
  conditions.thp_defrag = chosen(root + "/sys/kernel/mm/transparent_hugepage/defrag");
  conditions.smt = word_or_unknown(first_line(root + "/sys/devices/system/cpu/smt/control"));
  read_load(root, &conditions);
  const int64_t balancing = whole_number(root + "/proc/sys/kernel/numa_balancing");
  // Each positive value counts as on; -1 leaves the field at "unknown".
  if (balancing >= 0) conditions.numa_balancing = balancing == 0 ? "off" : "on";
  conditions.hugepages = huge_page_pools(root);
  conditions.mitigations = mitigations(root);
  return conditions;
}

std::vector<std::string> ConditionWarnings(const RunConditions& conditions) {
  std::vector<std::string> warnings;
  std::string slow;
  for (const ProcessorGovernor& entry : conditions.governors)
    if (entry.governor != "performance" && entry.governor != "unknown")
      slow += (slow.empty() ? "" : ", ") + std::to_string(entry.cpu) + " (" + entry.governor + ")";
  if (!slow.empty())
    warnings.push_back("Run conditions: the frequency governor is not performance on processor(s) " +
                       slow + "; the figures move with the clock frequency.\n");
  // Counting at least one processor keeps the limit at 0.5 when no governor was listed. With four
  // processors a load of 2.00 gives no warning and 2.01 does.
  const size_t measured = std::max<size_t>(conditions.governors.size(), 1);
  if (conditions.load_average && *conditions.load_average > 0.5 * static_cast<double>(measured))
    warnings.push_back("Run conditions: the load average is " + Fixed2(*conditions.load_average) +
                       " over " + std::to_string(measured) +
                       " measured processor(s), above 0.5 each; other work shares the machine.\n");
  if (conditions.numa_balancing == "on")
    warnings.push_back("Run conditions: NUMA balancing is on; the kernel may move the buffers' "
                       "pages between nodes during the run.\n");
  return warnings;
}

}  // namespace mivo
