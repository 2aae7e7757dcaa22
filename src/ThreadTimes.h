// What the scheduler tells of one thread of this process: the time it ran,
// the time it waited to run, and how often it was switched out or moved.
// Read twice around a measuring window, the difference says how much of the
// window the thread was not on its processor, and so how far a wall-clock
// figure over that window overstates the memory's own time.
#ifndef MIVO_THREADTIMES_H_
#define MIVO_THREADTIMES_H_

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace mivo {

struct ThreadTimes {
  int64_t run_ns = 0;                ///< time on a processor (schedstat field 1)
  int64_t wait_ns = 0;               ///< time runnable but waiting for one (schedstat field 2)
  int64_t involuntary_switches = 0;  ///< preemptions (status: nonvoluntary_ctxt_switches)
  int64_t voluntary_switches = 0;    ///< sleeps and blocking waits
  int64_t migrations = 0;            ///< moves between processors (sched: se.nr_migrations); -1 unknown
  bool valid = false;                ///< false when the files could not be read
  // Time on a processor as the thread's CPU-time clock gives it, exact to the
  // moment it is read, where schedstat's run time moves only at scheduler
  // ticks; -1 unknown. Not read from the files: see ThreadCpuNs.
  int64_t cpu_ns = -1;
};

// The thread `tid` of this process as `proc_root` ("/proc", or a test's fake
// tree with <root>/self/task/<tid>/{schedstat,status,sched}) shows it.
ThreadTimes ReadThreadTimes(pid_t tid, const std::string& proc_root = "/proc");

// The CPU time of thread `tid` of this process, in ns, from the clock that
// pthread_getcpuclockid would name for it (built from the thread id, which is
// how the measurements know their threads); -1 when the thread is gone.
int64_t ThreadCpuNs(pid_t tid);

// The calling thread's id, for ReadThreadTimes from another thread.
pid_t CurrentThreadId();

// `later` minus `earlier`, field by field; invalid when either is, and the
// CPU time unknown when either side lacks it.
ThreadTimes operator-(const ThreadTimes& later, const ThreadTimes& earlier);

}  // namespace mivo

#endif  // MIVO_THREADTIMES_H_
