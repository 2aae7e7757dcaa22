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
static inline uint64_t* chase_timed(uint64_t* addr, uint64_t passes, uint64_t hops, int64_t* bucket,
                                    uint64_t last) {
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

// Each kernel runs one cycle: `steps` steps of its body, each followed by the
// pointer advance and the delay loop, and leaves the pointers advanced. The
// whole step loop is one asm statement, so no access can be dropped or moved
// although no load result is ever used. Loads land in xmm0 and are discarded;
// stores write `fill`, which the caller keeps in a vector register. The delay
// loop runs `nop` max(1, delay) times: the counter starts at 0 and the loop
// repeats while the incremented counter is below `delay` (signed). `steps`
// must be at least 1. No prefetch, fence or flush is issued: a cycle of
// non-temporal stores needs no `sfence` because nothing reads the data back.

typedef long long mivo_v2di __attribute__((vector_size(16)));

// One 16-byte access at byte offset `off` (an assembler expression) from the
// pointer operand named `ptr`.
#define MIVO_LD(ptr, off) "movdqa " off "(%[" ptr "]), %%xmm0\n\t"
#define MIVO_ST(ptr, off) "movdqa %[fill], " off "(%[" ptr "])\n\t"
#define MIVO_NT(ptr, off) "movntdq %[fill], " off "(%[" ptr "])\n\t"
// A whole 64-byte line with four ascending 16-byte accesses.
#define MIVO_LINE(op, ptr, off) \
  op(ptr, off) op(ptr, off "+16") op(ptr, off "+32") op(ptr, off "+48")
#define MIVO_LD_LINE(ptr, off) MIVO_LINE(MIVO_LD, ptr, off)
#define MIVO_ST_LINE(ptr, off) MIVO_LINE(MIVO_ST, ptr, off)
#define MIVO_NT_LINE(ptr, off) MIVO_LINE(MIVO_NT, ptr, off)

#define MIVO_STEP_BEGIN "2:\n\t"
#define MIVO_ADVANCE(ptr, bytes) "add $" bytes ", %[" ptr "]\n\t"
#define MIVO_DELAY_AND_NEXT  \
  "xor %k[i], %k[i]\n\t"     \
  "1:\n\t"                   \
  "nop\n\t"                  \
  "inc %k[i]\n\t"            \
  "cmp %k[delay], %k[i]\n\t" \
  "jl 1b\n\t"                \
  "dec %[n]\n\t"             \
  "jnz 2b\n\t"

// Operand lists shared by the kernels.
#define MIVO_R_OPS [r] "+r"(mem_r), [n] "+r"(steps), [i] "=&r"(i)
#define MIVO_W_OPS [w] "+r"(mem_w), [n] "+r"(steps), [i] "=&r"(i)
#define MIVO_RW_OPS [r] "+r"(mem_r), [w] "+r"(mem_w), [n] "+r"(steps), [i] "=&r"(i)
#define MIVO_CLOBBERS "xmm0", "cc", "memory"

// clang-format off
// R1: 16 loads (256 bytes) ascending; read pointer +256.
static inline void r1(char*& mem_r, uint64_t steps, int32_t delay) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD_LINE("r", "0") MIVO_LD_LINE("r", "64")
               MIVO_LD_LINE("r", "128") MIVO_LD_LINE("r", "192")
               MIVO_ADVANCE("r", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_R_OPS : [delay] "r"(delay) : MIVO_CLOBBERS);
}

// R1W1: 16 regular stores (256 bytes) ascending; write pointer +256.
static inline void r1w1(char*& mem_w, uint64_t steps, int32_t delay, mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_ST_LINE("w", "0") MIVO_ST_LINE("w", "64")
               MIVO_ST_LINE("w", "128") MIVO_ST_LINE("w", "192")
               MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_W_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R2W1: four groups of one line loaded, then one line stored; both pointers +256.
static inline void r2w1(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay,
                        mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD_LINE("r", "0")   MIVO_ST_LINE("w", "0")
               MIVO_LD_LINE("r", "64")  MIVO_ST_LINE("w", "64")
               MIVO_LD_LINE("r", "128") MIVO_ST_LINE("w", "128")
               MIVO_LD_LINE("r", "192") MIVO_ST_LINE("w", "192")
               MIVO_ADVANCE("r", "256") MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_RW_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R3W1: four groups of two lines loaded, then one line stored; read +512, write +256.
static inline void r3w1(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay,
                        mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD_LINE("r", "0")   MIVO_LD_LINE("r", "64")  MIVO_ST_LINE("w", "0")
               MIVO_LD_LINE("r", "128") MIVO_LD_LINE("r", "192") MIVO_ST_LINE("w", "64")
               MIVO_LD_LINE("r", "256") MIVO_LD_LINE("r", "320") MIVO_ST_LINE("w", "128")
               MIVO_LD_LINE("r", "384") MIVO_LD_LINE("r", "448") MIVO_ST_LINE("w", "192")
               MIVO_ADVANCE("r", "512") MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_RW_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// W1_N: 16 non-temporal stores (256 bytes) ascending; write pointer +256.
static inline void w1n(char*& mem_w, uint64_t steps, int32_t delay, mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_NT_LINE("w", "0") MIVO_NT_LINE("w", "64")
               MIVO_NT_LINE("w", "128") MIVO_NT_LINE("w", "192")
               MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_W_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R1W1_N: four groups of one line loaded, then one line stored non-temporally;
// both pointers +256.
static inline void r1w1n(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay,
                         mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD_LINE("r", "0")   MIVO_NT_LINE("w", "0")
               MIVO_LD_LINE("r", "64")  MIVO_NT_LINE("w", "64")
               MIVO_LD_LINE("r", "128") MIVO_NT_LINE("w", "128")
               MIVO_LD_LINE("r", "192") MIVO_NT_LINE("w", "192")
               MIVO_ADVANCE("r", "256") MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_RW_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R2W1_N: four groups of two lines loaded, then one line stored non-temporally;
// read +512, write +256.
static inline void r2w1n(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay,
                         mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD_LINE("r", "0")   MIVO_LD_LINE("r", "64")  MIVO_NT_LINE("w", "0")
               MIVO_LD_LINE("r", "128") MIVO_LD_LINE("r", "192") MIVO_NT_LINE("w", "64")
               MIVO_LD_LINE("r", "256") MIVO_LD_LINE("r", "320") MIVO_NT_LINE("w", "128")
               MIVO_LD_LINE("r", "384") MIVO_LD_LINE("r", "448") MIVO_NT_LINE("w", "192")
               MIVO_ADVANCE("r", "512") MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_RW_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R3W1_N: four groups of three lines loaded, then one line stored non-temporally;
// read +768, write +256.
static inline void r3w1n(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay,
                         mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD_LINE("r", "0")   MIVO_LD_LINE("r", "64")  MIVO_LD_LINE("r", "128")
               MIVO_NT_LINE("w", "0")
               MIVO_LD_LINE("r", "192") MIVO_LD_LINE("r", "256") MIVO_LD_LINE("r", "320")
               MIVO_NT_LINE("w", "64")
               MIVO_LD_LINE("r", "384") MIVO_LD_LINE("r", "448") MIVO_LD_LINE("r", "512")
               MIVO_NT_LINE("w", "128")
               MIVO_LD_LINE("r", "576") MIVO_LD_LINE("r", "640") MIVO_LD_LINE("r", "704")
               MIVO_NT_LINE("w", "192")
               MIVO_ADVANCE("r", "768") MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_RW_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R1_P: one load at the start of each of four lines; read pointer +256.
static inline void r1p(char*& mem_r, uint64_t steps, int32_t delay) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD("r", "0") MIVO_LD("r", "64") MIVO_LD("r", "128") MIVO_LD("r", "192")
               MIVO_ADVANCE("r", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_R_OPS : [delay] "r"(delay) : MIVO_CLOBBERS);
}

// R1W1_P: one regular store at the start of each of four lines; write pointer +256.
static inline void r1w1p(char*& mem_w, uint64_t steps, int32_t delay, mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_ST("w", "0") MIVO_ST("w", "64") MIVO_ST("w", "128") MIVO_ST("w", "192")
               MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_W_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R2W1_P: for each of four lines, a load then a store at the line start; both +256.
static inline void r2w1p(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay,
                         mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD("r", "0")   MIVO_ST("w", "0")
               MIVO_LD("r", "64")  MIVO_ST("w", "64")
               MIVO_LD("r", "128") MIVO_ST("w", "128")
               MIVO_LD("r", "192") MIVO_ST("w", "192")
               MIVO_ADVANCE("r", "256") MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_RW_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}

// R3W1_P: for k = 0..3, loads at 128k and 128k + 64, then a store at 64k;
// read +512, write +256.
static inline void r3w1p(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay,
                         mivo_v2di fill) {
  int32_t i;
  asm volatile(MIVO_STEP_BEGIN
               MIVO_LD("r", "0")   MIVO_LD("r", "64")  MIVO_ST("w", "0")
               MIVO_LD("r", "128") MIVO_LD("r", "192") MIVO_ST("w", "64")
               MIVO_LD("r", "256") MIVO_LD("r", "320") MIVO_ST("w", "128")
               MIVO_LD("r", "384") MIVO_LD("r", "448") MIVO_ST("w", "192")
               MIVO_ADVANCE("r", "512") MIVO_ADVANCE("w", "256")
               MIVO_DELAY_AND_NEXT
               : MIVO_RW_OPS : [delay] "r"(delay), [fill] "x"(fill) : MIVO_CLOBBERS);
}
// clang-format on

// Building blocks of the generic workload, whose step loop is composed in C++:
// each is one volatile asm statement with a memory clobber, so they keep their
// program order and none is dropped.
static inline void load_line(const char* p) {
  asm volatile(MIVO_LD_LINE("p", "0")::[p] "r"(p) : MIVO_CLOBBERS);
}
static inline void load_line_start(const char* p) {
  asm volatile(MIVO_LD("p", "0")::[p] "r"(p) : MIVO_CLOBBERS);
}
static inline void store_line(char* p, mivo_v2di fill) {
  asm volatile(MIVO_ST_LINE("p", "0")::[p] "r"(p), [fill] "x"(fill) : "memory");
}
static inline void store_line_nt(char* p, mivo_v2di fill) {
  asm volatile(MIVO_NT_LINE("p", "0")::[p] "r"(p), [fill] "x"(fill) : "memory");
}
static inline void store_line_start(char* p, mivo_v2di fill) {
  asm volatile(MIVO_ST("p", "0")::[p] "r"(p), [fill] "x"(fill) : "memory");
}
static inline void delay_loop(int32_t delay) {
  int32_t i;
  asm volatile("xor %k[i], %k[i]\n\t"
               "1:\n\t"
               "nop\n\t"
               "inc %k[i]\n\t"
               "cmp %k[delay], %k[i]\n\t"
               "jl 1b"
               : [i] "=&r"(i)
               : [delay] "r"(delay)
               : "cc");
}

#undef MIVO_R_OPS
#undef MIVO_W_OPS
#undef MIVO_RW_OPS
#undef MIVO_CLOBBERS
#undef MIVO_STEP_BEGIN
#undef MIVO_ADVANCE
#undef MIVO_DELAY_AND_NEXT
#undef MIVO_LD_LINE
#undef MIVO_ST_LINE
#undef MIVO_NT_LINE
#undef MIVO_LINE
#undef MIVO_LD
#undef MIVO_ST
#undef MIVO_NT

// ---------------------------------------------------------------------------
// end of load/store kernels
// ---------------------------------------------------------------------------

#endif  // MIVO_ASM_CODE_H_
