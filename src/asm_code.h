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

// Word 0 of every slot holds the absolute address of the next slot, so one hop
// is one dependent 8-byte load with no address arithmetic in between.

// One hop. The memory clobber keeps it ordered against the counter reads.
static inline uint64_t* chase_hop(uint64_t* addr) {
  asm volatile("mov (%0), %0" : "+r"(addr)::"memory");
  return addr;
}

// `hops` dependent loads back to back; returns where the walk stopped.
static inline uint64_t* chase_hops(uint64_t* addr, uint64_t hops) {
  asm volatile(
      "test %[n], %[n]\n\t"
      "jz 2f\n\t"
      "1:\n\t"
      "mov (%[p]), %[p]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "2:"
      : [p] "+r"(addr), [n] "+r"(hops)::"memory", "cc");
  return addr;
}

// Counts one sample of `ticks` in a histogram of `last` + 1 entries. The
// compare is unsigned, so a negative difference lands in the overflow entry.
static inline void histogram_add(int64_t* bucket, uint64_t ticks, uint64_t last) {
  asm volatile(
      "cmp %[last], %[t]\n\t"
      "cmovae %[last], %[t]\n\t"
      "incq (%[b], %[t], 8)"
      : [t] "+r"(ticks)
      : [b] "r"(bucket), [last] "r"(last)
      : "memory", "cc");
}

// `passes` laps of `hops` timed hops. Every sample is
// lfence; rdtsc; lfence / hop / rdtscp; lfence / histogram increment /
// lfence; mfence, with the raw tick difference as the histogram index.
static inline uint64_t* chase_timed(uint64_t* addr, uint64_t passes, uint64_t hops,
                                    int64_t* bucket, uint64_t last) {
  uint64_t left, start;
  asm volatile(
      "test %[passes], %[passes]\n\t"
      "jz 4f\n\t"
      "test %[hops], %[hops]\n\t"
      "jz 4f\n\t"
      "1:\n\t"
      "mov %[hops], %[left]\n\t"
      "2:\n\t"
      "lfence\n\t"
      "rdtsc\n\t"
      "lfence\n\t"
      "shl $32, %%rdx\n\t"
      "or %%rax, %%rdx\n\t"
      "mov %%rdx, %[start]\n\t"
      "mov (%[p]), %[p]\n\t"
      "rdtscp\n\t"
      "lfence\n\t"
      "shl $32, %%rdx\n\t"
      "or %%rax, %%rdx\n\t"
      "sub %[start], %%rdx\n\t"
      "cmp %[last], %%rdx\n\t"
      "cmovae %[last], %%rdx\n\t"
      "incq (%[b], %%rdx, 8)\n\t"
      "lfence\n\t"
      "mfence\n\t"
      "dec %[left]\n\t"
      "jnz 2b\n\t"
      "dec %[passes]\n\t"
      "jnz 1b\n\t"
      "4:"
      : [p] "+r"(addr), [passes] "+r"(passes), [left] "=&r"(left), [start] "=&r"(start)
      : [hops] "r"(hops), [b] "r"(bucket), [last] "r"(last)
      : "rax", "rcx", "rdx", "memory", "cc");
  return addr;
}

// Consume the final pointer of a phase: load the next address from the final
// slot, then read the element it points to with an 8-, 16- or 32-byte load.
// Slots are 64-byte aligned, so the aligned vector loads cannot fault.
static inline void consume_64(uint64_t* addr) {
  uint64_t next, value;
  asm volatile(
      "mov (%[p]), %[n]\n\t"
      "mov (%[n]), %[v]"
      : [n] "=&r"(next), [v] "=r"(value)
      : [p] "r"(addr)
      : "memory");
}

static inline void consume_128(uint64_t* addr) {
  uint64_t next;
  asm volatile(
      "mov (%[p]), %[n]\n\t"
      "vmovdqa (%[n]), %%xmm0"
      : [n] "=&r"(next)
      : [p] "r"(addr)
      : "xmm0", "memory");
}

static inline void consume_256(uint64_t* addr) {
  uint64_t next;
  asm volatile(
      "mov (%[p]), %[n]\n\t"
      "vmovdqa (%[n]), %%ymm0"
      : [n] "=&r"(next)
      : [p] "r"(addr)
      : "xmm0", "memory");
}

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
