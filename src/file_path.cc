#include "file_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mivo {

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

}  // namespace mivo
