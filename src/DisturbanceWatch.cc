/*
 * Collects windows, gaps, scans and steal into a pending part, which Keep files away and Drop
 * discards. Begin and End bracket a thread's measuring, and one steal reading spans all windows
 * that overlap. Figures adds up the kept and pending parts and hands the sums to MakeDisturbance.
 * One mutex guards the shared state, and DisturbanceScanner calls Scan from a second thread
 * meanwhile.
 */
#include "DisturbanceWatch.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "common.h"

namespace mivo {
namespace {

int64_t system_now_ns() { return monotonic_ns(); }

// Unknowns carry over: a CPU time or migration count of -1 on either side makes the sum -1, so a
// partial total never passes for a full one.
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

DisturbanceWatch::Sources DisturbanceWatch::Sources::System() {
  const long ticks_per_s = sysconf(_SC_CLK_TCK);
  // At 100 ticks per second a tick is 1e7 ns, which is also the fallback when sysconf gives no
  // rate.
  return {system_now_ns, ReadThreadTimes,  "/proc", static_cast<int32_t>(getpid()), ThreadCpuNs,
          "/proc/stat", ticks_per_s > 0 ? 1e9 / static_cast<double>(ticks_per_s) : 1e7};
}

// Windows of one slot add up to a single longer window, as do scan counts and steal. The runnable
// figure takes the maximum instead, because it describes one scan.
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

// Members are initialised in the order they are declared, so cpus_ copies the argument before
// all_cpus_ moves from it.
DisturbanceWatch::DisturbanceWatch(std::vector<int32_t> cpus, Sources sources)
    : cpus_(cpus), sources_(std::move(sources)), all_cpus_(std::move(cpus)) {}

// The processor lists stay as they were.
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
    // A thread past this block enters open_ only later, so steal_open_ is what keeps a second one
    // starting meanwhile from restarting the reading.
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
  // A negative slot means the thread id. Opening a slot that is still open replaces its start.
  open_[slot < 0 ? tid : slot] = start;
}

// Must be given the same thread and slot as Begin. A window that Drop or Reset has removed is not
// found and adds nothing.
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
  // Only the last window to close reads steal, so overlapping windows do not count the same ticks
  // twice.
  if (!open_.empty() || !steal_open_) return;
  steal_open_ = false;
  const std::map<int32_t, int64_t> steal_end = ReadStealTicks(sources_.stat_path);
  const int64_t span = sources_.now_ns() - steal_begin_ns_;
  for (int32_t cpu_id : cpus_) {
    const auto before = steal_begin_.find(cpu_id);
    const auto after = steal_end.find(cpu_id);
    if (before == steal_begin_.end() || after == steal_end.end()) continue;
    // A counter that went backwards counts as no steal.
    pending_.steal[cpu_id] += StealSpan{std::max<int64_t>(0, after->second - before->second), span};
  }
}

void DisturbanceWatch::AddGaps(const CounterGaps& gaps) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.gaps += gaps;
}

// Windows still open are untouched and will land in the next pending part.
int32_t DisturbanceWatch::Keep() {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.push_back(std::move(pending_));
  // Moving leaves plain numbers such as the gap counts in place, so without this they would be
  // counted again in the next part.
  pending_ = {};
  return static_cast<int32_t>(kept_.size()) - 1;
}

void DisturbanceWatch::Forget(int32_t kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The part is emptied, not erased, so the numbers Keep gave out for later parts stay valid.
  if (kept >= 0 && static_cast<size_t>(kept) < kept_.size()) kept_[kept] = {};
}

void DisturbanceWatch::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = {};
  // Later End calls for these windows find nothing, and the next Begin reads steal afresh.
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

// The proc files are read without the lock, so threads opening or closing windows do not wait for
// them. What is found goes to the part pending when the reading is done.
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
    // Two running threads of one process on one processor raise most_runnable to 2 but count as
    // one sighting, so `seen` stays a number of scans.
    if (!this_scan.insert({task.pid, task.cpu}).second) continue;
    DisturbanceCause& cause = part.seen[{task.pid, task.cpu}];
    cause.pid = task.pid;
    cause.cpu = task.cpu;
    cause.comm = task.comm;
    cause.mivo = task.comm == "mivo";
    ++cause.seen;
  }
}

// Windows still open are not included.
DisturbanceRecord DisturbanceWatch::Figures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Part all;
  for (const Part& part : kept_) all += part;
  all += pending_;
  std::vector<ThreadWindow> threads;
  for (const auto& entry : all.closed) threads.push_back(entry.second);
  std::vector<DisturbanceCause> causes;
  for (const auto& entry : all.seen) causes.push_back(entry.second);
  // Causes seen equally often keep their order by pid and processor.
  std::stable_sort(causes.begin(), causes.end(),
                   [](const DisturbanceCause& a, const DisturbanceCause& b) { return a.seen > b.seen; });
  DisturbanceRecord d = MakeDisturbance(threads, all.gaps, all.most_runnable, std::move(causes),
                                        kDisturbanceBoundPct,
                                        LargestSteal(all.steal, sources_.stat_tick_ns));
  d.cpus = all_cpus_;
  std::sort(d.cpus.begin(), d.cpus.end());
  return d;
}

// The thread uses the watch by reference, so the watch must outlive the scanner.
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
      // The interval is slept in 5 ms pieces, so the destructor need not wait out all 250 ms.
      for (int32_t slept = 0; slept < interval_ms && !done_.load(); slept += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

DisturbanceScanner::~DisturbanceScanner() {
  done_ = true;
  // Joining ensures that no scan still touches the watch or done_ once the scanner is gone.
  if (thread_.joinable()) thread_.join();
}

}  // namespace mivo
