// Crash records of prefetcher register changes: one small file per process in
// a state directory, written before the register is changed and removed after
// it is restored, so a later run can undo the change of a process that was
// killed before it could.
#ifndef MIVO_MSR_RECORD_H_
#define MIVO_MSR_RECORD_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

struct MsrRecord {
  int64_t pid = 0;
  // Clock ticks after boot at which the process started; tells a reused
  // process id from the process that wrote the record.
  uint64_t start_time = 0;
  int32_t cpu_id = -1;
  uint64_t reg = 0;
  uint64_t value = 0;  // the register value to put back
};

struct FoundRecord {
  std::string path;
  MsrRecord record;
};

// The record of this process for a change of `reg` on `cpu_id` from `value`.
MsrRecord OwnRecord(int32_t cpu_id, uint64_t reg, uint64_t value);

std::string RecordText(const MsrRecord& record);
// False for anything but a complete record of a known prefetcher register.
bool ParseRecord(const std::string& text, MsrRecord* record);

// Writes the record durably (file and directory synced) before returning
// true; the directory is created owner-only when missing.
bool WriteRecord(const std::string& dir, const MsrRecord& record);
void RemoveRecord(const std::string& dir, int64_t pid);
std::string RecordPath(const std::string& dir, int64_t pid);

// Holds an exclusive lock on the state directory while it lives, so that no
// run reads a register, records it and changes it while another run restores
// a record of the same register. `create` makes a missing directory first;
// without the directory there is nothing to lock.
class RecordLock {
 public:
  RecordLock(const std::string& dir, bool create);
  ~RecordLock();
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  int fd_;
};

// Every record in `dir`; a file that is not a well-formed record, or a
// directory others could write into, is skipped with a warning. A missing
// directory has no records. `quiet` drops the warnings, for readers that run
// often and leave the reporting to the run's start.
std::vector<FoundRecord> ReadRecords(const std::string& dir, bool quiet = false);

// True while the process that wrote the record still runs. A zombie or a
// process id now held by a process started at another time counts as gone;
// a process that cannot be inspected counts as running.
bool RecordOwnerAlive(const MsrRecord& record);

// Start time of `pid` from the proc file system; false when it cannot be read.
// `zombie` tells a process that has ended but was not yet reaped.
bool ReadProcessStart(pid_t pid, uint64_t* start_time, bool* zombie);

}  // namespace mivo

#endif  // MIVO_MSR_RECORD_H_
