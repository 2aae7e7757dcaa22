#include "Disturbance.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <set>
#include <sstream>

#include "common.h"
#include "sysfs_file.h"

namespace mivo {
namespace {

double percent(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0; }

// The numeric names in a directory: the pids of /proc, the tids of a task/.
std::vector<int32_t> numeric_entries(const std::string& dir) {
  std::vector<int32_t> ids;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return ids;
  while (dirent* entry = readdir(d)) {
    char* end = nullptr;
    long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<int32_t>(id));
  }
  closedir(d);
  return ids;
}

// State and last processor of a stat line. The command name may hold spaces
// and parentheses, so the fields are counted from its last ')'.
bool parse_stat(const std::string& line, std::string& comm, char& state, int32_t& cpu) {
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  comm = line.substr(open + 1, close - open - 1);
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 is the state; field 39 the processor.
  for (int n = 3; n <= 39; ++n) {
    if (!(fields >> field)) return false;
    if (n == 3) state = field.empty() ? '?' : field[0];
  }
  char* end = nullptr;
  long value = std::strtol(field.c_str(), &end, 10);
  if (end == field.c_str()) return false;
  cpu = static_cast<int32_t>(value);
  return true;
}

int64_t system_now_ns() { return monotonic_ns(); }

ThreadTimes sum(const ThreadTimes& a, const ThreadTimes& b) {
  ThreadTimes s;
  if (!a.valid || !b.valid) return s;
  s.cpu_ns = a.cpu_ns < 0 || b.cpu_ns < 0 ? -1 : a.cpu_ns + b.cpu_ns;
  s.run_ns = a.run_ns + b.run_ns;
  s.wait_ns = a.wait_ns + b.wait_ns;
  s.involuntary_switches = a.involuntary_switches + b.involuntary_switches;
  s.voluntary_switches = a.voluntary_switches + b.voluntary_switches;
  s.migrations = a.migrations < 0 || b.migrations < 0 ? -1 : a.migrations + b.migrations;
  s.valid = true;
  return s;
}

}  // namespace

StealSpan& StealSpan::operator+=(const StealSpan& more) {
  ticks += more.ticks;
  wall_ns += more.wall_ns;
  return *this;
}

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
    if (n == 8 && value >= 0) steal[static_cast<int32_t>(cpu)] = value;
  }
  return steal;
}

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

CounterGaps FindCounterGaps(const std::vector<int64_t>& histogram, double ticks_per_ns) {
  CounterGaps gaps;
  int64_t samples = 0;
  for (int64_t count : histogram) samples += count;
  if (samples == 0 || !(ticks_per_ns > 0)) return gaps;
  size_t median = 0;
  for (int64_t seen = 0; median < histogram.size(); ++median) {
    seen += histogram[median];
    if (2 * seen >= samples) break;
  }
  const double bound = std::max(kGapMedians * static_cast<double>(median),
                                kGapMinimumNs * ticks_per_ns);
  for (size_t ticks = 0; ticks < histogram.size(); ++ticks) {
    const double count = static_cast<double>(histogram[ticks]);
    gaps.timed_ticks += count * static_cast<double>(ticks);
    if (histogram[ticks] == 0 || static_cast<double>(ticks) <= bound) continue;
    gaps.count += histogram[ticks];
    gaps.lost_ticks += count * static_cast<double>(ticks - median);
  }
  return gaps;
}

DisturbanceRecord MakeDisturbance(const std::vector<ThreadWindow>& threads, const CounterGaps& gaps,
                                  int32_t others_runnable, std::vector<DisturbanceCause> causes,
                                  double bound_pct, const StealShare& steal) {
  DisturbanceRecord d;
  bool first = true;
  for (const ThreadWindow& w : threads) {
    d.involuntary_switches += w.times.valid ? w.times.involuntary_switches : 0;
    if (!w.times.valid || w.times.migrations < 0 || d.migrations < 0)
      d.migrations = -1;
    else
      d.migrations += w.times.migrations;
    const int64_t ran = w.times.cpu_ns >= 0 ? w.times.cpu_ns : w.times.run_ns;
    // Time on a processor cannot pass wall time; schedstat's run time read a tick apart can.
    const double off = w.times.valid ? percent(std::max<int64_t>(0, w.wall_ns - ran),
                                               static_cast<double>(w.wall_ns))
                                     : 0;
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
  d.disturbed = d.lost_pct > bound_pct;
  d.causes = std::move(causes);
  return d;
}

std::vector<RunnableTask> ScanRunnable(const std::string& proc_root,
                                       const std::vector<int32_t>& cpus, int32_t self_pid) {
  std::vector<RunnableTask> found;
  const std::set<int32_t> measured(cpus.begin(), cpus.end());
  for (int32_t pid : numeric_entries(proc_root)) {
    if (pid == self_pid) continue;
    const std::string tasks = proc_root + "/" + std::to_string(pid) + "/task";
    for (int32_t tid : numeric_entries(tasks)) {
      std::string line, comm;
      char state = '?';
      int32_t cpu = -1;
      if (!ReadSmallFile(tasks + "/" + std::to_string(tid) + "/stat", line)) continue;
      if (!parse_stat(line, comm, state, cpu) || state != 'R' || !measured.count(cpu)) continue;
      found.push_back({pid, tid, cpu, comm});
    }
  }
  return found;
}

DisturbanceWatch::Sources DisturbanceWatch::Sources::System() {
  const long ticks_per_s = sysconf(_SC_CLK_TCK);
  return {system_now_ns, ReadThreadTimes,  "/proc", static_cast<int32_t>(getpid()), ThreadCpuNs,
          "/proc/stat", ticks_per_s > 0 ? 1e9 / static_cast<double>(ticks_per_s) : 1e7};
}

DisturbanceWatch::Part& DisturbanceWatch::Part::operator+=(const Part& more) {
  for (const auto& entry : more.closed) {
    const auto found = closed.find(entry.first);
    if (found == closed.end()) {
      closed.insert(entry);
      continue;
    }
    found->second.wall_ns += entry.second.wall_ns;
    found->second.times = sum(found->second.times, entry.second.times);
  }
  gaps += more.gaps;
  most_runnable = std::max(most_runnable, more.most_runnable);
  for (const auto& entry : more.seen) {
    const auto found = seen.find(entry.first);
    if (found == seen.end())
      seen.insert(entry);
    else
      found->second.seen += entry.second.seen;
  }
  for (const auto& entry : more.steal) steal[entry.first] += entry.second;
  return *this;
}

DisturbanceWatch::DisturbanceWatch(std::vector<int32_t> cpus, Sources sources)
    : cpus_(cpus), sources_(std::move(sources)), all_cpus_(std::move(cpus)) {}

void DisturbanceWatch::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.clear();
  kept_.clear();
  pending_ = {};
  steal_open_ = false;
}

void DisturbanceWatch::Begin(pid_t tid, int64_t slot) {
  {
    // Before this thread's clocks, so that reading the file is no part of its window.
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_.empty() && !steal_open_ && !sources_.stat_path.empty()) {
      steal_begin_ = ReadStealTicks(sources_.stat_path);
      steal_begin_ns_ = sources_.now_ns();
      steal_open_ = true;
    }
  }
  // The wall clock and the CPU-time clock side by side, the files first; End
  // reads them in the mirror order, so the wall window holds the CPU window.
  Open start{0, sources_.read(tid, sources_.proc_root)};
  start.wall_ns = sources_.now_ns();
  start.times.cpu_ns = sources_.cpu_ns != nullptr ? sources_.cpu_ns(tid) : -1;
  std::lock_guard<std::mutex> lock(mutex_);
  open_[slot < 0 ? tid : slot] = start;
}

void DisturbanceWatch::End(pid_t tid, int64_t slot) {
  const int64_t cpu = sources_.cpu_ns != nullptr ? sources_.cpu_ns(tid) : -1;
  const int64_t now = sources_.now_ns();
  ThreadTimes times = sources_.read(tid, sources_.proc_root);
  times.cpu_ns = cpu;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto open = open_.find(slot < 0 ? tid : slot);
  if (open == open_.end()) return;
  const ThreadTimes window = times - open->second.times;
  pending_ += Part{{{open->first, {now - open->second.wall_ns, window}}}, {}, 0, {}, {}};
  open_.erase(open);
  if (!open_.empty() || !steal_open_) return;
  steal_open_ = false;
  const std::map<int32_t, int64_t> steal_end = ReadStealTicks(sources_.stat_path);
  const int64_t span = sources_.now_ns() - steal_begin_ns_;
  for (int32_t cpu_id : cpus_) {
    const auto before = steal_begin_.find(cpu_id);
    const auto after = steal_end.find(cpu_id);
    if (before == steal_begin_.end() || after == steal_end.end()) continue;
    pending_.steal[cpu_id] += StealSpan{std::max<int64_t>(0, after->second - before->second), span};
  }
}

void DisturbanceWatch::AddGaps(const CounterGaps& gaps) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.gaps += gaps;
}

int32_t DisturbanceWatch::Keep() {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.push_back(std::move(pending_));
  pending_ = {};
  return static_cast<int32_t>(kept_.size()) - 1;
}

void DisturbanceWatch::Forget(int32_t kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept >= 0 && static_cast<size_t>(kept) < kept_.size()) kept_[kept] = {};
}

void DisturbanceWatch::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = {};
  open_.clear();
  steal_open_ = false;
}

void DisturbanceWatch::SetCpus(std::vector<int32_t> cpus) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t cpu : cpus)
    if (std::find(all_cpus_.begin(), all_cpus_.end(), cpu) == all_cpus_.end())
      all_cpus_.push_back(cpu);
  cpus_ = std::move(cpus);
}

void DisturbanceWatch::Scan() {
  std::vector<int32_t> cpus;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cpus = cpus_;
  }
  const std::vector<RunnableTask> tasks = ScanRunnable(sources_.proc_root, cpus, sources_.self_pid);
  std::lock_guard<std::mutex> lock(mutex_);
  Part& part = pending_;
  part.most_runnable = std::max<int32_t>(part.most_runnable, static_cast<int32_t>(tasks.size()));
  std::set<std::pair<int32_t, int32_t>> this_scan;
  for (const RunnableTask& task : tasks) {
    if (!this_scan.insert({task.pid, task.cpu}).second) continue;
    DisturbanceCause& cause = part.seen[{task.pid, task.cpu}];
    cause.pid = task.pid;
    cause.cpu = task.cpu;
    cause.comm = task.comm;
    cause.mivo = task.comm == "mivo";
    ++cause.seen;
  }
}

DisturbanceRecord DisturbanceWatch::Figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Part all;
  for (const Part& part : kept_) all += part;
  all += pending_;
  std::vector<ThreadWindow> threads;
  for (const auto& entry : all.closed) threads.push_back(entry.second);
  std::vector<DisturbanceCause> causes;
  for (const auto& entry : all.seen) causes.push_back(entry.second);
  std::stable_sort(causes.begin(), causes.end(),
                   [](const DisturbanceCause& a, const DisturbanceCause& b) { return a.seen > b.seen; });
  DisturbanceRecord d = MakeDisturbance(threads, all.gaps, all.most_runnable, std::move(causes),
                                        kDisturbanceBoundPct,
                                        LargestSteal(all.steal, sources_.stat_tick_ns));
  d.cpus = all_cpus_;
  std::sort(d.cpus.begin(), d.cpus.end());
  return d;
}

DisturbanceScanner::DisturbanceScanner(DisturbanceWatch& watch, const std::vector<int32_t>& measured,
                                       int32_t interval_ms) {
  thread_ = StartThread([this, &watch, measured, interval_ms] {
    // Every processor but the measured ones, not the caller's mask: a sweep's
    // controller is pinned to the measuring processor itself. The kernel
    // keeps the mask within the processors the process may use, and refuses
    // it (the scans then run where the caller does) when only measured ones remain.
    cpu_set_t away;
    CPU_ZERO(&away);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &away);
    for (int32_t cpu : measured)
      if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_CLR(cpu, &away);
    sched_setaffinity(0, sizeof(away), &away);
    // Named, so that what reads a run's threads can tell it from the workers.
    pthread_setname_np(pthread_self(), kScannerThreadName);
    while (!done_.load()) {
      watch.Scan();
      for (int32_t slept = 0; slept < interval_ms && !done_.load(); slept += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

DisturbanceScanner::~DisturbanceScanner() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string CpuRanges(const std::vector<int32_t>& cpus) {
  std::vector<int> sorted(cpus.begin(), cpus.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return vector_to_str_range(sorted, 0);
}

std::string DisturbanceWarning(const std::string& what, const DisturbanceRecord& d,
                               const char* reads) {
  if (!d.disturbed) return "";
  std::ostringstream out;
  out << what << ": " << std::fixed << std::setprecision(1) << d.lost_pct
      << " % of the measuring time was lost to other work (";
  // The three most frequent are enough to act on; the record keeps them all.
  const size_t named = std::min<size_t>(3, d.causes.size());
  for (size_t i = 0; i < named; ++i) {
    const DisturbanceCause& c = d.causes[i];
    if (i > 0) out << "; ";
    if (c.mivo)
      out << "another mivo run, pid " << c.pid << ", on processor " << c.cpu;
    else
      out << "pid " << c.pid << " \"" << c.comm << "\" runnable on processor " << c.cpu;
  }
  if (d.causes.size() > named) out << "; " << d.causes.size() - named << " more";
  const bool host = d.steal_cpu >= 0 && d.steal_pct > 0;
  if (host)
    out << (named > 0 ? "; " : "") << "the host took " << d.steal_pct << " % of processor "
        << d.steal_cpu;
  if (host && named == 0 && d.counter_gaps > 0)
    out << "; " << d.counter_gaps << " interruptions of the timed samples";
  if (named == 0 && !host) {
    out << "no other task seen runnable on processor";
    out << (d.cpus.size() == 1 ? " " : "s ") << CpuRanges(d.cpus);
    if (d.counter_gaps > 0) out << "; " << d.counter_gaps << " interruptions of the timed samples";
  }
  out << "); the figures may read " << reads << "\n";
  return out.str();
}

}  // namespace mivo
