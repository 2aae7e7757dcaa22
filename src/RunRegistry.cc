/*
 * Lets runs on one machine see which processors others are measuring on, and wait for them. Claim
 * writes a file named after the pid into a private directory and keeps it open, since the lock on
 * that descriptor is what marks the run as alive; Release or the end of the process gives it up.
 * Others reads the directory, removes files whose lock is free and returns the runs that share
 * processors with the caller. WaitIdle polls runs and runnable tasks through its probe until both
 * stay away or time is up.
 */
#include "RunRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#include "common.h"
#include "text_format.h"

namespace mivo {
namespace {

// A directory of this user's, not a symlink, that no one else may write.
bool is_private(const std::string& dir) {
  struct stat st;
  // lstat judges a symlink itself, so a link to a directory fails S_ISDIR. The mask 022 covers the
  // write bits of group and others: mode 0755 passes, 0775 does not.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 022) == 0;
}

// The parents as any directory; the registry itself private, since a
// directory another user can write (or made, or points a symlink at) lets
// that user plant names this run would write through.
bool make_dirs(const std::string& dir) {
  // Creates the path part by part: "/run/mivo/runs" gives "/run", "/run/mivo", then the whole.
  // Starting at 1 skips the leading slash, which would otherwise yield an empty name.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const mode_t mode = at == dir.size() ? 0700 : 0755;
    // A part that exists already is fine at this point; is_private judges the last one whether it
    // was made here or found.
    if (mkdir(dir.substr(0, at).c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return is_private(dir);
}

bool meets(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  for (int32_t cpu : a)
    if (std::find(b.begin(), b.end(), cpu) != b.end()) return true;
  return false;
}

std::string task_clauses(const std::vector<RunnableTask>& tasks) {
  std::set<std::pair<int32_t, int32_t>> named;
  std::string out;
  for (const RunnableTask& t : tasks) {
    // Names at most three different pid and processor pairs. A fourth one still enters the set,
    // which raises its size above 3 and shuts out all that follow.
    if (!named.insert({t.pid, t.cpu}).second || named.size() > 3) continue;
    out += (out.empty() ? "" : "; ") + std::string("pid ") + std::to_string(t.pid) + " \"" +
           t.comm + "\" runnable on processor " + std::to_string(t.cpu);
  }
  return out;
}

std::string what_remains(const std::vector<RunningMeasurement>& runs,
                         const std::vector<RunnableTask>& tasks) {
  std::string out = RunClauses(runs);
  const std::string busy = task_clauses(tasks);
  if (!busy.empty()) out += (out.empty() ? "" : "; ") + busy;
  return out;
}

}  // namespace

RunRegistry::RunRegistry(std::string dir) : dir_(std::move(dir)) {}

RunRegistry::~RunRegistry() { Release(); }

std::string RunRegistry::DefaultDir() {
  if (geteuid() == 0) return "/run/mivo/runs";
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // A relative value is passed over: it would depend on the working directory, and runs started in
  // different places would not find each other.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/mivo-runs";
  return "/tmp/mivo-runs-" + std::to_string(getuid());
}

bool RunRegistry::Claim(int32_t pid, const std::vector<int32_t>& cpus) {
  // One object holds one claim, so an earlier one is given up first, even if the new one then
  // fails.
  Release();
  if (!make_dirs(dir_)) return false;
  // Written and locked under a scratch name, then renamed: a reader never
  // finds the file unlocked and takes it for a dead run's.
  const std::string path = dir_ + "/" + std::to_string(pid);
  const std::string scratch = path + ".new";
  // A scratch file of an ended run of the same pid goes first; the new one is
  // created, never opened through what stands there.
  unlink(scratch.c_str());
  const int fd = open(scratch.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Others parses this form back, so the prefix and the range syntax must change in both places.
  const std::string text = "cpus " + CpuRanges(cpus) + "\n";
  // The order matters: the file is locked and completely written before rename makes it visible
  // under its pid. The lock belongs to the open file, not its name, and so survives the rename. A
  // short write counts as failure.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      rename(scratch.c_str(), path.c_str()) != 0) {
    close(fd);
    unlink(scratch.c_str());
    return false;
  }
  // The descriptor stays open on purpose, as closing it would drop the lock. The members are set
  // only now, so Release never unlinks a name that was not claimed.
  fd_ = fd;
  path_ = path;
  pid_ = pid;
  return true;
}

void RunRegistry::Release() {
  if (fd_ < 0) return;
  // The name goes while the lock is still held, so a reader cannot come upon this file unlocked.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

std::vector<RunningMeasurement> RunRegistry::Others(const std::vector<int32_t>& cpus) const {
  std::vector<RunningMeasurement> runs;
  if (!is_private(dir_)) return runs;
  DIR* d = opendir(dir_.c_str());
  if (d == nullptr) return runs;
  std::vector<int32_t> pids;
  while (dirent* entry = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // The whole name must be a positive number: "1234" counts, while ".", ".." and a scratch file
    // such as "1234.new" do not. The pid of this object's own claim is skipped.
    if (end != entry->d_name && *end == '\0' && pid > 0 && pid != pid_)
      pids.push_back(static_cast<int32_t>(pid));
  }
  closedir(d);
  // readdir promises no order; sorting makes the result and the messages built from it come out by
  // pid.
  std::sort(pids.begin(), pids.end());
  for (int32_t pid : pids) {
    const std::string path = dir_ + "/" + std::to_string(pid);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A lock to be had means its holder has ended.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      unlink(path.c_str());
      close(fd);
      continue;
    }
    char buffer[4096];
    const ssize_t n = pread(fd, buffer, sizeof(buffer), 0);
    // Closing this descriptor leaves the holder's lock alone, since that one belongs to the
    // holder's own open of the file.
    close(fd);
    if (n <= 0) continue;
    const std::string text(buffer, static_cast<size_t>(n));
    if (text.compare(0, 5, "cpus ") != 0) continue;
    std::string ranges = text.substr(5);
    while (!ranges.empty() && (ranges.back() == '\n' || ranges.back() == ' ')) ranges.pop_back();
    RunningMeasurement run{pid, {}};
    for (int cpu : str_range_to_vector(ranges)) run.cpus.push_back(cpu);
    if (meets(run.cpus, cpus)) runs.push_back(std::move(run));
  }
  return runs;
}

std::string RunClauses(const std::vector<RunningMeasurement>& runs) {
  std::string out;
  for (const RunningMeasurement& run : runs)
    out += (out.empty() ? "" : "; ") + std::string("another mivo run, pid ") +
           std::to_string(run.pid) + ", measures on processor" +
           (run.cpus.size() == 1 ? " " : "s ") + CpuRanges(run.cpus);
  return out;
}

bool WaitIdle(const IdleProbe& probe, const std::vector<int32_t>& cpus, int32_t bound_s,
              std::ostream& out) {
  // Taken before the first look, so the time the probes need counts toward the bound.
  const int64_t start = probe.now_ms();
  std::vector<RunningMeasurement> runs = probe.others();
  std::vector<RunnableTask> tasks = probe.runnable();
  const std::string processors =
      std::string("processor") + (cpus.size() == 1 ? " " : "s ") + CpuRanges(cpus);
  const std::string first = what_remains(runs, tasks);
  out << "Waiting up to " << bound_s << " s for the measured " << processors << " to be quiet"
      << (first.empty() ? "" : " (" + first + ")") << "\n"
      << std::flush;
  int32_t quiet = 0;
  for (;;) {
    // One busy sample sets the count back to 0: quiet, quiet, busy, quiet stands at 1, not 3.
    quiet = runs.empty() && tasks.empty() ? quiet + 1 : 0;
    const int64_t waited = probe.now_ms() - start;
    if (quiet >= kQuietSamples) {
      // Adding 500 rounds to the nearest second: 2400 ms reads as 2 s, 2600 ms as 3 s.
      out << "Waited " << (waited + 500) / 1000 << " s: the measured " << processors
          << (cpus.size() == 1 ? " is" : " are") << " quiet\n" << std::flush;
      return true;
    }
    // Tested after the quiet count, so a last quiet sample that arrives at the bound still
    // succeeds. A bound of 0 takes one sample and gives up. The cast keeps the product from
    // overflowing 32 bits.
    if (waited >= static_cast<int64_t>(bound_s) * 1000) break;
    probe.sleep_ms(1000);
    runs = probe.others();
    tasks = probe.runnable();
  }
  warn(out, "Waited " + std::to_string(bound_s) + " s, the bound of --wait-idle, and the " +
                processors + (cpus.size() == 1 ? " is" : " are") + " not quiet (" +
                what_remains(runs, tasks) + "): measuring anyway\n");
  return false;
}

}  // namespace mivo
