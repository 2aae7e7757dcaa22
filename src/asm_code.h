// Every inline-assembly routine of mivo lives here.
//
// Counter reads: `lfence; rdtsc; lfence` keeps earlier work out of the
// interval and keeps the timed load from issuing before the counter is read.
// `rdtscp` waits for every earlier load to complete; the `lfence` after it
// keeps later work from starting before the counter value is taken.
// `clflushopt` is weakly ordered, but no fence is needed after a flush loop:
// the measurements that follow start with a serialising counter read.
#ifndef MIVO_ASM_CODE_H_
#define MIVO_ASM_CODE_H_

#include <cstdint>

static inline uint64_t rdtsc() {
  uint32_t lo, hi;
  asm volatile("lfence\n\trdtsc\n\tlfence" : "=a"(lo), "=d"(hi)::"memory");
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

static inline uint64_t rdtscp() {
  uint32_t lo, hi, aux;
  asm volatile("rdtscp\n\tlfence" : "=a"(lo), "=d"(hi), "=c"(aux)::"memory");
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

static inline void lfence() { asm volatile("lfence" ::: "memory"); }
static inline void mfence() { asm volatile("mfence" ::: "memory"); }

static inline void clflushopt(const void* addr) {
  asm volatile("clflushopt (%0)" ::"r"(addr) : "memory");
}

// ---------------------------------------------------------------------------
// Pointer chase (latency worker).
// ---------------------------------------------------------------------------

// (chase routines go here)

// ---------------------------------------------------------------------------
// end of pointer chase
// ---------------------------------------------------------------------------




// ---------------------------------------------------------------------------
// Load/store kernels (load worker).
// ---------------------------------------------------------------------------

// (traffic kernels go here)

// ---------------------------------------------------------------------------
// end of load/store kernels
// ---------------------------------------------------------------------------

#endif  // MIVO_ASM_CODE_H_
