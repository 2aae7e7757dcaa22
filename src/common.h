// Console prefixes and the small free helpers every part of mivo uses.
#ifndef MIVO_COMMON_H_
#define MIVO_COMMON_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

enum message_severity { SEVERITY_ERROR, SEVERITY_WARNING, SEVERITY_INFO, SEVERITY_DEBUG };

// The prefix of a message of `severity`: coloured unless set_message_colour(false).
const char* message_prefix(message_severity severity);
// Colour is on until switched off; main switches it off for --no-color and a
// non-empty NO_COLOR before anything is printed.
void set_message_colour(bool on);
// Whether the command line or the NO_COLOR value (may be null) asks for plain prefixes.
bool plain_prefixes_asked(int argc, char** argv, const char* no_color);

#define MIVO_ERROR message_prefix(SEVERITY_ERROR)
#define MIVO_WARNING message_prefix(SEVERITY_WARNING)
#define MIVO_INFO message_prefix(SEVERITY_INFO)
#define MIVO_DEBUG message_prefix(SEVERITY_DEBUG)

enum mem_type_t { SYSMEM = 1, DEVDAX = 2, PMEM = 3, DEVMEM = 4 };
enum chunk_size_t { CHUNK_64b = 1, CHUNK_128b = 2, CHUNK_256b = 4, CHUNK_512b = 8 };
enum access_type_t { SEQUENTIAL = 0, RANDOM = 1, NONE = 2 };

void check_root();
bool change_scheduling_priority(int32_t priority);
void set_cpu_affinity(uint32_t cpu_id);
void set_thread_affinity(std::thread* thread, uint32_t cpu_id);
// The processors the process was allowed to run on when it started, before it
// pinned any thread: what a batch system or taskset gave the run.
const std::vector<int>& start_affinity();
// The processors the starting affinity keeps the process to, where it leaves
// out one the kernel runs (`kernel_cpus`, the "cpuN" lines of /proc/stat);
// empty where the process may run on all of them. Against the kernel's list,
// not sysfs's: a staged sysfs may describe processors the host lacks.
std::vector<int> limiting_affinity(const std::vector<int>& affinity,
                                   const std::vector<int>& kernel_cpus);
// The processors the kernel runs, from /proc/stat; empty where it cannot be read.
std::vector<int> kernel_cpus();
std::string vector_to_str_range(std::vector<int>& vec, int32_t start_idx);
std::vector<int> str_range_to_vector(std::string str);
bool is_number(std::string str);
int64_t get_bytes(std::string target_size);

// Strict conversions for option arguments that already passed is_number:
// a text that does not convert or leaves its type's range ends the process.
int32_t to_int32(const std::string& text, const std::string& what);
uint64_t to_uint64(const std::string& text, const std::string& what);

// Writes the warning prefix and `text` to `out` and passes `text` to the
// warning sink, so a result document can list what the user was warned about.
void warn(std::ostream& out, const std::string& text);
// While a hold is on (holds nest), a warning whose text was already printed is
// neither printed nor recorded again: a run made of many runs warns once of
// what holds for all of them.
void hold_repeated_warnings(bool on);
// As warn, without the prefix: a warning whose classic form has none. The
// hold applies to it as to any other.
void warn_unprefixed(std::ostream& out, const std::string& text);

// Where the warnings go besides the console: the top of the program (the
// run's store) implements it and registers one at a time.
class WarningSink {
 public:
  virtual ~WarningSink() = default;
  // The text of a warning printed, from any thread.
  virtual void Warned(const std::string& text) = 0;
};
// Every later warning goes to `sink` as well; null: to none. The sink
// outlives its registration.
void set_warning_sink(WarningSink* sink);
// Keeps the text of every warning, in order: the sink of the warnings printed
// before the run's store exists.
class WarningList : public WarningSink {
 public:
  void Warned(const std::string& text) override;
  std::vector<std::string> Texts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};
// Hands `text` to the warning sink only, for a warning printed in a form of
// its own, so that the JSON document still lists it.
void record_warning(const std::string& text);



[[noreturn]] void fail(const std::string& message);
// The end of fail() for callers that printed their own message: runs the
// cleanup and exits with status 1.
[[noreturn]] void exit_failure();
// Work fail() does before exiting, such as undoing a changed prefetcher
// register: the layer that changed it implements it and registers one.
class FailureCleanup {
 public:
  virtual ~FailureCleanup() = default;
  virtual void BeforeFailingExit() = 0;
};
// Registers `cleanup` (null: none), replacing an earlier one; it is never
// destroyed while registered.
void set_failure_cleanup(FailureCleanup* cleanup);

// std::thread(args...), except that a process refused another thread (a task
// limit of its cgroup, no memory for a stack) ends through fail() with the
// reason, like any other failure, so the failure cleanup still puts the
// prefetchers back; an uncaught exception would end it in std::terminate.
template <typename... Args>
std::thread StartThread(Args&&... args) {
  try {
    return std::thread(std::forward<Args>(args)...);
  } catch (const std::system_error& error) {
    fail(std::string("Failed to start a thread: ") + error.what() + "\n");
  }
}

// Nanoseconds of a timespec: seconds scaled in double, truncated, plus nanoseconds.
int64_t timespec_to_ns(const struct timespec& ts);
// CLOCK_MONOTONIC now, in the same units.
int64_t monotonic_ns();

#endif  // MIVO_COMMON_H_
