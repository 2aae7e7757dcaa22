/*
 * Shared helpers for console messages, fatal exits, processor pinning, argument parsing and clock
 * reading. A warning passes a duplicate filter, is printed, and then goes to whichever sink is
 * registered at that moment. Text that does not parse and failed pinning end in fail(), which
 * prints the message, runs the registered cleanup and exits with status 1, so the parsers need no
 * error return. Message colour, the sink and the cleanup are process-wide atomics, while the
 * record of warned texts sits behind a mutex. The starting affinity is captured during static
 * initialisation, before main can pin anything.
 */
#include "common.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

static std::atomic<bool> message_colour{true};

void set_message_colour(bool on) { message_colour = on; }

const char* message_prefix(message_severity severity) {
  static const char* const kColoured[] = {
      "\033[1;31m[MIVO Error] \033[0m", "\033[1;33m[MIVO Warning] \033[0m",
      "\033[1;32m[INFO] \033[0m", "\033[1;35m[DEBUG] \033[0m"};
  static const char* const kPlain[] = {"[MIVO Error] ", "[MIVO Warning] ", "[INFO] ", "[DEBUG] "};
  // The severity is used directly as an index, so both tables must keep the order of
  // message_severity.
  return (message_colour ? kColoured : kPlain)[severity];
}

bool plain_prefixes_asked(int argc, char** argv, const char* no_color) {
  // A NO_COLOR that is set but empty does not count as a request.
  if (no_color != nullptr && no_color[0] != '\0') return true;
  for (int i = 1; i < argc; ++i) {
    // Arguments after "--" are not options, so a later "--no-color" is ignored.
    if (std::string(argv[i]) == "--") break;
    if (std::string(argv[i]) == "--no-color") return true;
  }
  return false;
}

static std::atomic<WarningSink*> warning_sink{nullptr};

void set_warning_sink(WarningSink* sink) { warning_sink = sink; }

void WarningList::Warned(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.push_back(text);
}

// Returns a copy made under the lock, so the caller can walk it while other threads still add
// warnings.
std::vector<std::string> WarningList::Texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

static std::mutex warned_mutex;
static std::set<std::string> warned_texts;
// A count rather than a flag, so an inner hold that ends does not lift an outer one. Guarded by
// warned_mutex, and each on must be paired with an off.
static int repeat_holds = 0;

void hold_repeated_warnings(bool on) {
  std::lock_guard<std::mutex> lock(warned_mutex);
  repeat_holds += on ? 1 : -1;
}

// False for a text already warned of while a hold is on.
static bool to_be_warned(const std::string& text) {
  std::lock_guard<std::mutex> lock(warned_mutex);
  // The insert comes first so that it runs even with no hold on: a text printed before a hold
  // starts is then already known and is suppressed during it.
  return warned_texts.insert(text).second || repeat_holds == 0;
}

void warn(std::ostream& out, const std::string& text) {
  if (!to_be_warned(text)) return;
  out << MIVO_WARNING << text;
  record_warning(text);
}

void warn_unprefixed(std::ostream& out, const std::string& text) {
  if (!to_be_warned(text)) return;
  out << text;
  record_warning(text);
}

void record_warning(const std::string& text) {
  // The pointer is loaded once, so the null test and the call see the same sink even if another
  // thread replaces it in between.
  if (WarningSink* sink = warning_sink.load()) sink->Warned(text);
}

static std::atomic<FailureCleanup*> failure_cleanup{nullptr};

void set_failure_cleanup(FailureCleanup* cleanup) { failure_cleanup = cleanup; }

void fail(const std::string& message) {
  std::cerr << MIVO_ERROR << message;
  if (message.empty() || message.back() != '\n') std::cerr << "\n";
  exit_failure();
}

void exit_failure() {
  // Runs before exit() starts on the atexit handlers and static destructors, while the program's
  // objects are still alive.
  if (FailureCleanup* cleanup = failure_cleanup.load()) cleanup->BeforeFailingExit();
  std::cerr.flush();
  exit(1);
}

void check_root() {
  if (getuid() != 0) warn(std::cerr, "MIVO requires root privilege\n");
}

bool change_scheduling_priority(int32_t priority) {
  // nice() may legitimately return -1, so failure is told by errno.
  errno = 0;
  if (nice(priority) == -1 && errno != 0) {
    warn(std::cerr, "Failed to change a scheduling priority.\n");
    return false;
  }
  return true;
}

// A 1024-bit set; numbers it cannot hold leave it empty so the kernel rejects it.
static cpu_set_t single_cpu_set(uint32_t cpu_id) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu_id < CPU_SETSIZE) CPU_SET(cpu_id, &set);
  return set;
}

void set_cpu_affinity(uint32_t cpu_id) {
  cpu_set_t set = single_cpu_set(cpu_id);
  // Pid 0 means the calling thread; threads it creates afterwards inherit the mask.
  if (sched_setaffinity(0, sizeof(set), &set) != 0)
    fail("Failed to pin process to CPU " + std::to_string(cpu_id));
}

void set_thread_affinity(std::thread* thread, uint32_t cpu_id) {
  cpu_set_t set = single_cpu_set(cpu_id);
  // Reports failure through its return value, not errno. The thread must not have been joined or
  // detached yet, or its handle is no longer valid.
  if (pthread_setaffinity_np(thread->native_handle(), sizeof(set), &set) != 0)
    fail("Failed to pin thread to CPU " + std::to_string(cpu_id));
}

static std::vector<int> current_affinity() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  // An empty list stands for "unknown", which limiting_affinity treats as no limit.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// Read while the program loads: by the time anything asks, the clock test has
// pinned the main thread to one processor.
static const std::vector<int> kStartAffinity = current_affinity();

const std::vector<int>& start_affinity() { return kStartAffinity; }

// One kernel processor missing from the affinity is enough to return the whole affinity: {0,1}
// against {0,1,2,3} gives {0,1}, while {0,1,2,3} against the same list gives an empty result.
std::vector<int> limiting_affinity(const std::vector<int>& affinity,
                                   const std::vector<int>& kernel_cpus) {
  if (affinity.empty() || kernel_cpus.empty()) return {};
  for (int cpu : kernel_cpus)
    if (std::find(affinity.begin(), affinity.end(), cpu) == affinity.end()) return affinity;
  return {};
}

std::vector<int> kernel_cpus() {
  std::vector<int> cpus;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    // Skips the total line, whose "cpu" is followed by a space. The size test must precede the
    // read of line[3].
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !isdigit(line[3])) continue;
    cpus.push_back(std::atoi(line.c_str() + 3));
  }
  return cpus;
}

// Writes the entries from start_idx on, joining runs of consecutive values: {0,1,2,3,8} from 0
// gives "0-3,8", and from 2 gives "2-3,8". An index outside the vector gives an empty text.
std::string vector_to_str_range(std::vector<int>& vec, int32_t start_idx) {
  if (vec.empty() || start_idx < 0 || static_cast<size_t>(start_idx) >= vec.size()) return "";
  std::string text = std::to_string(vec[start_idx]);
  size_t i = start_idx + 1;
  while (i < vec.size()) {
    if (vec[i] == vec[i - 1] + 1) {
      while (i + 1 < vec.size() && vec[i + 1] == vec[i] + 1) ++i;
      text += "-" + std::to_string(vec[i]);
    } else {
      text += "," + std::to_string(vec[i]);
    }
    ++i;
  }
  return text;
}

// Far above any processor id, and low enough that "0-2000000000" is refused
// instead of filling gigabytes one entry at a time.
constexpr long long kMaxRangeValue = 1 << 22;

// Reads "0-3,8" as the integers 0, -3 and 8: a negative one closes a range begun by the number
// before it, giving {0,1,2,3,8}.
std::vector<int> str_range_to_vector(std::string str) {
  std::replace(str.begin(), str.end(), ',', ' ');
  // The scan below relies on this check: any other character would yield an empty token and never
  // advance pos.
  for (char c : str) {
    if (c != ' ' && c != '-' && !isdigit(static_cast<unsigned char>(c)))
      fail(std::string("Invalud range value: ") + c);
  }
  // Members marked rather than listed: a range of millions of ids then costs
  // one pass instead of a sort of millions of entries.
  std::vector<bool> member;
  // The last single number, which may still open a range; -1 when there is none, so "1-3-5" is
  // refused at its second dash.
  int64_t prev = -1;
  size_t pos = 0;
  while (pos < str.size()) {
    if (str[pos] == ' ') {
      ++pos;
      continue;
    }
    // One signed integer: an optional '-' and the digits after it.
    size_t start = pos;
    if (str[pos] == '-') ++pos;
    while (pos < str.size() && isdigit(static_cast<unsigned char>(str[pos]))) ++pos;
    std::string token = str.substr(start, pos - start);
    if (token == "-") fail("Invalid range value. Check range value: " + token);
    errno = 0;
    long long value = strtoll(token.c_str(), nullptr, 10);
    if (errno == ERANGE || value > kMaxRangeValue || value < -kMaxRangeValue)
      fail("Invalid range value. Number out of range: " + token);
    if (value >= 0) {
      if (member.size() <= static_cast<size_t>(value)) member.resize(value + 1);
      member[value] = true;
      prev = value;
      continue;
    }
    int64_t end = -value;
    if (prev == -1) fail("Invalid range value. Check range value: " + token);
    // The end must lie above the start, so "5-5" and "7-3" are both refused.
    if (prev >= end)
      fail("Invalid range value. Check range value: " + std::to_string(prev) + "-" +
           std::to_string(end));
    if (member.size() <= static_cast<size_t>(end)) member.resize(end + 1);
    // A whole-range fill sets the bits word by word, not one at a time.
    std::fill(member.begin() + (prev + 1), member.begin() + (end + 1), true);
    prev = -1;
  }
  // Walking the marks upwards makes the result sorted and free of duplicates: "3,1,1" gives {1,3}.
  std::vector<int> list;
  for (size_t n = 0; n < member.size(); ++n)
    if (member[n]) list.push_back(static_cast<int>(n));
  return list;
}

// Checks characters only, so "1-2" passes; the strict conversions decide whether the text is one
// number.
bool is_number(std::string str) {
  if (str.empty()) return false;
  for (char c : str) {
    if (c != '+' && c != '-' && !isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Converts a whole text as a signed 64-bit decimal number; false when it
// is not exactly one number or does not fit.
static bool parse_int64(const std::string& text, int64_t& value) {
  // strtoll would skip leading white space, so it is refused here. On failure, value is left
  // untouched.
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
  value = v;
  return true;
}

// A text ending in a digit is a count of bytes; a final k, m or g in either case scales by 2^10,
// 2^20 or 2^30, so "4k" gives 4096. A bare "k" fails because no number is left.
int64_t get_bytes(std::string target_size) {
  if (target_size.empty()) fail("Invalid memory size: (empty)");
  char unit = target_size.back();
  int64_t value = 0;
  if (isdigit(static_cast<unsigned char>(unit))) {
    if (!parse_int64(target_size, value)) fail("Invalid memory size: " + target_size);
    return value;
  }
  std::string number = target_size.substr(0, target_size.size() - 1);
  int shift;
  switch (unit) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: fail("Invalid memory size: " + target_size);
  }
  if (!is_number(number) || !parse_int64(number, value)) fail("Invalid memory size: " + target_size);
  // A shift that leaves the 64-bit range would wrap to a wrong size.
  if (value > (INT64_MAX >> shift) || value < (INT64_MIN >> shift))
    fail("Invalid memory size (too large): " + target_size);
  // Shifted as unsigned because left-shifting a negative signed value is undefined before C++20;
  // "-1k" still gives -1024.
  return static_cast<int64_t>(static_cast<uint64_t>(value) << shift);
}

int32_t to_int32(const std::string& text, const std::string& what) {
  int64_t value = 0;
  if (!parse_int64(text, value) || value < INT32_MIN || value > INT32_MAX)
    fail("Invalid " + what + " (not a 32-bit integer): " + text);
  return static_cast<int32_t>(value);
}

uint64_t to_uint64(const std::string& text, const std::string& what) {
  // strtoull accepts "-1" and wraps it to 2^64-1, so a leading minus is refused first. In that
  // case end stays null, and the test of ok below keeps it from being dereferenced.
  bool ok = !text.empty() && text[0] != '-';
  errno = 0;
  char* end = nullptr;
  unsigned long long v = ok ? strtoull(text.c_str(), &end, 10) : 0;
  if (!ok || errno == ERANGE || end == text.c_str() || *end != '\0')
    fail("Invalid " + what + " (not an unsigned 64-bit integer): " + text);
  return v;
}

int64_t timespec_to_ns(const struct timespec& ts) {
  // The double product is exact for seconds up to about 4.6e9, since 1e9 is 1953125 times 2^9; 2 s
  // and 5 ns give 2000000005.
  return static_cast<int64_t>(ts.tv_sec * 1e9) + ts.tv_nsec;
}

// The clock's starting point is unspecified, so only differences between two readings carry
// meaning.
int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return timespec_to_ns(ts);
}
