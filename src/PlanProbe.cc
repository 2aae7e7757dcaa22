#include "PlanProbe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <type_traits>

namespace mivo {
namespace {

static_assert(std::is_trivially_copyable<MachineFigures>::value,
              "the probe's figures cross a pipe as bytes");

// Everything the descriptor gives until its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// The last error line, else the last non-empty one (a sanitizer's summary
// may follow the error), without colour escapes and the error prefix.
std::string LastLine(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    plain += text[i];
  }
  const size_t error = plain.rfind("[MIVO Error] ");
  if (error != std::string::npos) plain = plain.substr(error, plain.find('\n', error) - error);
  size_t end = plain.find_last_not_of("\n ");
  if (end == std::string::npos) return "";
  size_t begin = plain.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::string line = plain.substr(begin, end + 1 - begin);
  const std::string prefix = "[MIVO Error] ";
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

}  // namespace

MachineFigures TypicalMachineFigures(double clock_test_s, double clock_overhead_ns) {
  MachineFigures typical;
  typical.clock_test_s = clock_test_s;
  typical.hop_ns = 100;
  typical.lay_ns_per_slot = 10;
  typical.touch_ns_per_byte = 0.2;
  typical.sample_ns = std::max(clock_overhead_ns, 1.0);
  typical.pair_s = 0.01;
  return typical;
}

MachineFigures ProbeInChild(const std::function<MachineFigures()>& measure,
                            const MachineFigures& fallback, std::string* why) {
  int figures_pipe[2], error_pipe[2];
  if (pipe(figures_pipe) != 0) {
    *why = "no pipe for the probe";
    return fallback;
  }
  if (pipe(error_pipe) != 0) {
    close(figures_pipe[0]);
    close(figures_pipe[1]);
    *why = "no pipe for the probe";
    return fallback;
  }
  // Buffered output would otherwise be written twice, once by each process.
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(figures_pipe[0]);
    close(error_pipe[0]);
    dup2(error_pipe[1], STDERR_FILENO);
    const MachineFigures figures = measure();
    const ssize_t wrote = write(figures_pipe[1], &figures, sizeof(figures));
    std::cerr.flush();
    _exit(wrote == static_cast<ssize_t>(sizeof(figures)) ? 0 : 1);
  }
  close(figures_pipe[1]);
  close(error_pipe[1]);
  if (child < 0) {
    close(figures_pipe[0]);
    close(error_pipe[0]);
    *why = "the probe could not start";
    return fallback;
  }
  const std::string bytes = ReadAll(figures_pipe[0]);
  const std::string errors = ReadAll(error_pipe[0]);
  close(figures_pipe[0]);
  close(error_pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && bytes.size() == sizeof(MachineFigures)) {
    MachineFigures figures;
    memcpy(&figures, bytes.data(), sizeof(figures));
    std::cerr << errors;
    return figures;
  }
  *why = LastLine(errors);
  if (why->empty())
    *why = WIFSIGNALED(status) ? "the probe ended by signal " + std::to_string(WTERMSIG(status))
                               : "the probe ended with status " + std::to_string(WEXITSTATUS(status));
  return fallback;
}

}  // namespace mivo
