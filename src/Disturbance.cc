/*
 * Turns raw readings into the share of measuring time that was lost. ReadStealTicks and
 * ScanRunnable read proc files, while LargestSteal and FindCounterGaps reduce steal spans and
 * timed samples to single findings. MakeDisturbance joins those with the thread windows into one
 * record and judges it against a bound. The functions keep no state between calls, and files that
 * cannot be read simply contribute nothing.
 */
#include "Disturbance.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "sysfs_file.h"

namespace mivo {
namespace {

double percent(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0; }

// The numeric names in a directory: the pids of /proc, the tids of a task/.
std::vector<int32_t> numeric_entries(const std::string& dir) {
  // A directory that cannot be opened gives an empty list, the same as one without numeric names.
  std::vector<int32_t> ids;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return ids;
  while (dirent* entry = readdir(d)) {
    char* end = nullptr;
    long id = std::strtol(entry->d_name, &end, 10);
    // The whole name must be a positive number, so "self" or "12a" is passed over.
    if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<int32_t>(id));
  }
  closedir(d);
  return ids;
}

// State and last processor of a stat line. The command name may hold spaces
// and parentheses, so the fields are counted from its last ')'.
bool parse_stat(const std::string& line, std::string& comm, char& state, int32_t& cpu) {
  // Searching for the last ')' keeps a name such as "a) b" whole; stopping at the first would
  // shift every later field.
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  comm = line.substr(open + 1, close - open - 1);
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 is the state; field 39 the processor.
  for (int n = 3; n <= 39; ++n) {
    // A line with fewer than 39 fields is refused, since its last field would not be the
    // processor.
    if (!(fields >> field)) return false;
    if (n == 3) state = field.empty() ? '?' : field[0];
  }
  char* end = nullptr;
  long value = std::strtol(field.c_str(), &end, 10);
  if (end == field.c_str()) return false;
  cpu = static_cast<int32_t>(value);
  return true;
}

}  // namespace

StealSpan& StealSpan::operator+=(const StealSpan& more) {
  ticks += more.ticks;
  wall_ns += more.wall_ns;
  return *this;
}

// The ticks are running totals, so a caller needs two readings and takes their difference.
std::map<int32_t, int64_t> ReadStealTicks(const std::string& path) {
  std::map<int32_t, int64_t> steal;
  std::string text;
  if (!ReadSmallFile(path, text, 1 << 20)) return steal;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // "cpu" alone is the machine's total.
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !isdigit(static_cast<unsigned char>(line[3])))
      continue;
    std::istringstream fields(line.substr(3));
    long long cpu = -1, value = 0;
    if (!(fields >> cpu)) continue;
    // user nice system idle iowait irq softirq steal
    int n = 0;
    while (n < 8 && fields >> value) ++n;
    // `value` holds the eighth figure only if all eight were read. A shorter line leaves its
    // processor out of the map rather than reporting a wrong column.
    if (n == 8 && value >= 0) steal[static_cast<int32_t>(cpu)] = value;
  }
  return steal;
}

// Shares are compared, not tick counts. With ticks of 10 ms, 3 ticks over 100 ms count as 2, or 20
// %, and beat 5 ticks over 1 s, which count as 4 %. Equal shares keep the lower processor number,
// and cpu stays -1 when no span has more than one tick.
StealShare LargestSteal(const std::map<int32_t, StealSpan>& spans, double tick_ns) {
  StealShare largest;
  double largest_pct = 0;
  for (const auto& entry : spans) {
    const StealSpan& span = entry.second;
    if (span.wall_ns <= 0 || span.ticks <= 1) continue;
    const int64_t ns = std::llround(static_cast<double>(span.ticks - 1) * tick_ns);
    const double pct = percent(static_cast<double>(ns), static_cast<double>(span.wall_ns));
    if (pct <= largest_pct) continue;
    largest_pct = pct;
    largest = {entry.first, ns, span.wall_ns};
  }
  return largest;
}

CounterGaps& CounterGaps::operator+=(const CounterGaps& more) {
  count += more.count;
  lost_ticks += more.lost_ticks;
  timed_ticks += more.timed_ticks;
  return *this;
}

// The bound is the larger of the two limits. At 2 ticks per ns and a median of 200 ticks they are
// 20000 and 100000, so a sample of 300000 ticks is a gap that lost 299800. No samples, or a rate
// that is not positive, gives zeros.
CounterGaps FindCounterGaps(const std::vector<int64_t>& histogram, double ticks_per_ns) {
  CounterGaps gaps;
  int64_t samples = 0;
  for (int64_t count : histogram) samples += count;
  if (samples == 0 || !(ticks_per_ns > 0)) return gaps;
  // The median is the first length at which the running count reaches half of the samples.
  size_t median = 0;
  for (int64_t seen = 0; median < histogram.size(); ++median) {
    seen += histogram[median];
    if (2 * seen >= samples) break;
  }
  const double bound = std::max(kGapMedians * static_cast<double>(median),
                                kGapMinimumNs * ticks_per_ns);
  for (size_t ticks = 0; ticks < histogram.size(); ++ticks) {
    const double count = static_cast<double>(histogram[ticks]);
    // Ordinary samples are added as well, because this sum is the whole that pct() divides by.
    gaps.timed_ticks += count * static_cast<double>(ticks);
    if (histogram[ticks] == 0 || static_cast<double>(ticks) <= bound) continue;
    gaps.count += histogram[ticks];
    gaps.lost_ticks += count * static_cast<double>(ticks - median);
  }
  return gaps;
}

// Switches and migrations are summed over the threads, but the wall, run and wait times come from
// the one thread with the largest off-processor share, so those three belong together. The
// processor list is left empty for the caller to fill.
DisturbanceRecord MakeDisturbance(const std::vector<ThreadWindow>& threads, const CounterGaps& gaps,
                                  int32_t others_runnable, std::vector<DisturbanceCause> causes,
                                  double bound_pct, const StealShare& steal) {
  DisturbanceRecord d;
  bool first = true;
  for (const ThreadWindow& w : threads) {
    d.involuntary_switches += w.times.valid ? w.times.involuntary_switches : 0;
    // One unknown count makes the total unknown, and -1 then stays through the remaining threads.
    if (!w.times.valid || w.times.migrations < 0 || d.migrations < 0)
      d.migrations = -1;
    else
      d.migrations += w.times.migrations;
    const int64_t ran = w.times.cpu_ns >= 0 ? w.times.cpu_ns : w.times.run_ns;
    // Time on a processor cannot pass wall time; schedstat's run time read a tick apart can.
    const double off = w.times.valid ? percent(std::max<int64_t>(0, w.wall_ns - ran),
                                               static_cast<double>(w.wall_ns))
                                     : 0;
    // The first thread is taken even at a share of 0, so a quiet measurement still reports its
    // times. On a tie the earlier thread stays.
    if (!first && off <= d.off_cpu_pct) continue;
    first = false;
    d.wall_ns = w.wall_ns;
    d.run_ns = w.times.valid ? ran : -1;
    d.wait_ns = w.times.valid ? w.times.wait_ns : -1;
    d.off_cpu_pct = off;
  }
  d.counter_gaps = gaps.count;
  d.gap_pct = gaps.pct();
  d.others_runnable = others_runnable;
  if (steal.cpu >= 0 && steal.wall_ns > 0) {
    d.steal_cpu = steal.cpu;
    d.steal_ns = steal.ns;
    d.steal_pct = percent(static_cast<double>(steal.ns), static_cast<double>(steal.wall_ns));
  }
  // Where the kernel takes steal out of its threads' run time the off-processor
  // share holds it already: the largest share, not their sum, is the loss.
  d.lost_pct = std::max({d.off_cpu_pct, d.gap_pct, d.steal_pct});
  d.bound_pct = bound_pct;
  // A loss exactly at the bound is not disturbed.
  d.disturbed = d.lost_pct > bound_pct;
  d.causes = std::move(causes);
  return d;
}

// Tasks are reported one by one, so a process with two running threads appears twice.
std::vector<RunnableTask> ScanRunnable(const std::string& proc_root,
                                       const std::vector<int32_t>& cpus, int32_t self_pid) {
  std::vector<RunnableTask> found;
  const std::set<int32_t> measured(cpus.begin(), cpus.end());
  for (int32_t pid : numeric_entries(proc_root)) {
    // Skipping the process id leaves out all of its threads, the measuring ones included.
    if (pid == self_pid) continue;
    const std::string tasks = proc_root + "/" + std::to_string(pid) + "/task";
    for (int32_t tid : numeric_entries(tasks)) {
      std::string line, comm;
      char state = '?';
      int32_t cpu = -1;
      // A task can exit between the listing and this read; it is skipped and the scan goes on.
      if (!ReadSmallFile(tasks + "/" + std::to_string(tid) + "/stat", line)) continue;
      if (!parse_stat(line, comm, state, cpu) || state != 'R' || !measured.count(cpu)) continue;
      found.push_back({pid, tid, cpu, comm});
    }
  }
  return found;
}

}  // namespace mivo
