// A fake /proc for the disturbance tests: tasks with their stat lines, a
// /proc/stat with the steal figures a test sets, and a thread's times.
#ifndef MIVO_TESTS_FAKE_PROC_H_
#define MIVO_TESTS_FAKE_PROC_H_

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ThreadTimes.h"

namespace mivo_test {

// What schedstat says of a thread: run and wait time, switches, migrations.
inline mivo::ThreadTimes Times(int64_t run, int64_t wait, int64_t involuntary, int64_t migrations) {
  mivo::ThreadTimes t;
  t.run_ns = run;
  t.wait_ns = wait;
  t.involuntary_switches = involuntary;
  t.migrations = migrations;
  t.valid = true;
  return t;
}

// A fake /proc of a few processes, each thread with its stat line.
struct FakeProc {
  FakeProc() {
    char name[] = "/tmp/mivo_procXXXXXX";
    root = mkdtemp(name) ? name : "";
  }
  ~FakeProc() { std::filesystem::remove_all(root); }
  void Task(int pid, int tid, const std::string& comm, char state, int cpu) const {
    const std::string dir = root + "/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::filesystem::create_directories(dir);
    std::string line = std::to_string(tid) + " (" + comm + ") " + state;
    for (int field = 4; field <= 52; ++field)
      line += " " + std::to_string(field == 39 ? cpu : field);
    std::ofstream(dir + "/stat") << line << "\n";
  }
  std::string root;
};

// A /proc/stat whose steal figures (the eighth of each line) the test sets.
struct FakeStat {
  explicit FakeStat(const FakeProc& proc) : path(proc.root + "/stat") {}
  void Put(const std::map<int, int64_t>& steal) const {
    std::ofstream out(path);
    out << "cpu  1 2 3 4 5 6 7 999 0 0\n";
    for (const auto& cpu : steal) out << "cpu" << cpu.first << " 10 0 5 900 1 0 2 " << cpu.second << " 0 0\n";
    out << "intr 12345 0 0\nctxt 999\n";
  }
  std::string path;
};

}  // namespace mivo_test

#endif  // MIVO_TESTS_FAKE_PROC_H_
