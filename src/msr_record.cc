// Crash records of prefetcher register changes: text files named
// prefetch-<pid> under the state directory.
#include "msr_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "common.h"
#include "sysfs_file.h"

namespace mivo {

namespace {

const char kRecordPrefix[] = "prefetch-";
const char kRecordHeader[] = "mivo prefetcher record";
// Only the registers the switch itself changes are ever written back.
constexpr uint64_t kKnownRegisters[] = {0x1A0, 0x1A4, 0xC0000108};
constexpr size_t kMaxRecordBytes = 4096;

// Base 0 lets strtoull read both notations that RecordText writes, decimal and 0x hexadecimal. A
// leading sign is refused beforehand because strtoull would turn "-1" into 2^64-1 without an
// error.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

bool KnownRegister(uint64_t reg) {
  for (uint64_t known : kKnownRegisters)
    if (reg == known) return true;
  return false;
}

// A directory only root (or whoever runs us) can write into: a record planted
// by anyone else would let them choose what is written to a register.
bool SafeDirectory(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A synced file can still lose its name in a crash; syncing the directory makes a rename or unlink
// in it durable too.
bool SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Only digits may follow the prefix, so a "prefetch-12.partial" left by an interrupted WriteRecord
// is not taken for a record.
bool IsRecordName(const std::string& name) {
  const std::string prefix = kRecordPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// The file's text if it is a regular file of ours small enough to be a record.
bool ReadRecordFile(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                static_cast<size_t>(st.st_size) <= kMaxRecordBytes;
  // The spare byte exposes a file that grew after fstat: 4097 bytes read means it is over the
  // limit, and no cut-off text is parsed.
  char buffer[kMaxRecordBytes + 1];
  ssize_t n = usable ? read(fd, buffer, sizeof(buffer)) : -1;
  close(fd);
  if (n < 0 || static_cast<size_t>(n) > kMaxRecordBytes) return false;
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::string RecordPath(const std::string& dir, int64_t pid) {
  return dir + "/" + kRecordPrefix + std::to_string(pid);
}

MsrRecord OwnRecord(int32_t cpu_id, uint64_t reg, uint64_t value) {
  MsrRecord record;
  record.pid = getpid();
  bool zombie = false;
  ReadProcessStart(getpid(), &record.start_time, &zombie);
  record.cpu_id = cpu_id;
  record.reg = reg;
  record.value = value;
  return record;
}

std::string RecordText(const MsrRecord& record) {
  std::ostringstream text;
  // std::hex stays in force on the stream, so the decimal fields have to come before it; register
  // 0x1A4 is written as "register 0x1a4".
  text << kRecordHeader << "\n"
       << "pid " << record.pid << "\n"
       << "start " << record.start_time << "\n"
       << "cpu " << record.cpu_id << "\n"
       << std::hex << "register 0x" << record.reg << "\n"
       << "value 0x" << record.value << "\n";
  return text.str();
}

// *record is assigned only after every check has passed, so false leaves it as it was. A line
// without a space, an empty one included, fails the whole text.
bool ParseRecord(const std::string& text, MsrRecord* record) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kRecordHeader) return false;
  std::map<std::string, uint64_t> fields;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    uint64_t value = 0;
    if (space == std::string::npos || !ParseNumber(line.substr(space + 1), &value)) return false;
    // A repeated field makes the record ambiguous.
    if (!fields.emplace(line.substr(0, space), value).second) return false;
  }
  for (const char* key : {"pid", "start", "cpu", "register", "value"})
    if (fields.count(key) == 0) return false;
  // With the five keys known to be present, a size of 5 rules out unknown fields. Pid 0 is refused
  // because kill(0, ...) means the caller's process group, and the INT32_MAX limits keep the
  // narrowing casts below lossless.
  if (fields.size() != 5 || fields["pid"] == 0 || fields["pid"] > INT32_MAX ||
      fields["cpu"] > INT32_MAX || !KnownRegister(fields["register"]))
    return false;
  record->pid = static_cast<int64_t>(fields["pid"]);
  record->start_time = fields["start"];
  record->cpu_id = static_cast<int32_t>(fields["cpu"]);
  record->reg = fields["register"];
  record->value = fields["value"];
  return true;
}

bool WriteRecord(const std::string& dir, const MsrRecord& record) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (!SafeDirectory(dir)) return false;
  const std::string path = RecordPath(dir, record.pid);
  const std::string partial = path + ".partial";
  int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = WriteAll(fd, RecordText(record)) && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is closed even when writing
  // failed; its own error counts as a failed write too.
  written = close(fd) == 0 && written;
  // The rename makes the record appear whole or not at all.
  if (!written || rename(partial.c_str(), path.c_str()) != 0) {
    unlink(partial.c_str());
    return false;
  }
  return SyncDirectory(dir);
}

void RemoveRecord(const std::string& dir, int64_t pid) {
  if (unlink(RecordPath(dir, pid).c_str()) == 0) SyncDirectory(dir);
}

// Waits until another holder lets go. When the directory fails the check or cannot be opened, fd_
// stays -1 and the object holds no lock, without telling the caller. A second RecordLock on the
// same directory in the same thread would wait for the first, since each one opens the directory
// anew and flock ties the lock to that opening.
RecordLock::RecordLock(const std::string& dir, bool create) : fd_(-1) {
  if (create) mkdir(dir.c_str(), 0700);
  if (!SafeDirectory(dir)) return;
  fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0) flock(fd_, LOCK_EX);
}

RecordLock::~RecordLock() {
  // Closing releases the flock. The kernel does the same when a process is killed, so a dead run
  // does not block the next one.
  if (fd_ >= 0) close(fd_);
}

std::vector<FoundRecord> ReadRecords(const std::string& dir, bool quiet) {
  std::vector<FoundRecord> found;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) {
    if (errno != ENOENT && !quiet)
      warn(std::cerr, "Cannot read the prefetcher records in " + dir + ": " + strerror(errno) + "\n");
    return found;
  }
  if (!SafeDirectory(dir)) {
    closedir(stream);
    if (!quiet) warn(std::cerr, "Ignoring the prefetcher records in " + dir + ": others may write there.\n");
    return found;
  }
  while (struct dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (!IsRecordName(name)) continue;
    FoundRecord item;
    item.path = dir + "/" + name;
    std::string text;
    // The name must be exactly the one RecordPath builds from the pid inside, because RemoveRecord
    // finds the file by pid: "prefetch-07" holding pid 7 is refused.
    if (!ReadRecordFile(item.path, &text) || !ParseRecord(text, &item.record) ||
        RecordPath(dir, item.record.pid) != item.path) {
      if (!quiet) warn(std::cerr, "Ignoring malformed prefetcher record " + item.path + ".\n");
      continue;
    }
    found.push_back(item);
  }
  closedir(stream);
  return found;
}

bool ReadProcessStart(pid_t pid, uint64_t* start_time, bool* zombie) {
  std::string stat;
  if (!ReadFirstLine("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  // The command name may hold spaces and parentheses; the fields after its
  // last ')' are plain: state is the first of them, the start time the 20th.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return false;
  std::istringstream fields(stat.substr(close_paren + 1));
  std::string state;
  fields >> state;
  std::string skipped;
  // The state was field 1, so 18 skips cover fields 2 to 19 and the next read gets the 20th. A
  // line that ends early leaves the stream failed, which the read below turns into false.
  for (int i = 0; i < 18 && fields >> skipped; ++i) {
  }
  uint64_t start = 0;
  if (!(fields >> start)) return false;
  *start_time = start;
  *zombie = state == "Z" || state == "X";
  return true;
}

bool RecordOwnerAlive(const MsrRecord& record) {
  const pid_t pid = static_cast<pid_t>(record.pid);
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists under
  // another user, so ESRCH alone proves it gone.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  uint64_t start = 0;
  bool zombie = false;
  // Unreadable: gone if it ended meanwhile, otherwise left alone.
  if (!ReadProcessStart(pid, &start, &zombie)) return !(kill(pid, 0) != 0 && errno == ESRCH);
  // A record with start 5000 whose pid now belongs to a process started at 9000 has lost its
  // owner: the id was reused.
  return !zombie && start == record.start_time;
}

}  // namespace mivo
