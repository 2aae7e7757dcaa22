#include "file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace mivo {

namespace {

// The process's umask without changing it (umask() would, for a moment, for
// every thread): the "Umask:" line of /proc/self/status, 022 without one.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
  return 022;
}

// Every byte of `text`, retried where a signal cut a write short.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A file system that cannot sync a directory (EINVAL) has nothing more to give.
bool SyncDirectory(const std::string& dir, const SyncFile& sync) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = sync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int MakeTempBeside(const std::string& path, std::string& temp) {
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = ".tmp.XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  temp = name.data();
  return fd;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
      sa.st_ino == sb.st_ino)
    return true;
  const auto base = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  if (base(a) != base(b)) return false;
  // The entries may not exist yet; their directories must, or nothing is written.
  if (stat(DirectoryOf(a).c_str(), &sa) != 0 || stat(DirectoryOf(b).c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string PathProblem(const std::string& path) {
  if (path.empty()) return "no file name given";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a directory";
  const std::string dir = DirectoryOf(path);
  if (stat(dir.c_str(), &st) != 0) return "directory " + dir + " does not exist";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  std::string temp;
  const int fd = MakeTempBeside(path, temp);
  if (fd < 0) return std::string("cannot create a file in ") + dir + " (" + strerror(errno) + ")";
  close(fd);
  unlink(temp.c_str());
  return "";
}

bool WriteAtomically(const std::string& path, const std::string& text, int mode) {
  return WriteAtomically(path, text, mode, ::fsync);
}

// The data is synced before the rename, or a crash could leave the new name
// on an empty file; the directory after it, or a crash could undo the rename.
bool WriteAtomically(const std::string& path, const std::string& text, int mode,
                     const SyncFile& sync) {
  std::string temp;
  const int fd = MakeTempBeside(path, temp);
  if (fd < 0) return false;
  // mkstemp makes the file private; results are ordinary files under the umask.
  bool ok = fchmod(fd, mode >= 0 ? static_cast<mode_t>(mode) : 0666 & ~CurrentUmask()) == 0 &&
            WriteAll(fd, text) && sync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  return SyncDirectory(DirectoryOf(path), sync);
}

}  // namespace mivo
