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

// The measuring loops live in functions of their own, never inlined or
// cloned, so that a disassembly check can prove they contain no calls other
// than the clock reads of the delayed wait.
#define MIVO_MEASURING_LOOP __attribute__((noinline, noclone))

// Pieces of the timed loops below, as string literals to paste into them.
// The counter into rdx (rax clobbered), with no earlier work left in flight
// and no later work started before the read.
#define MIVO_ASM_COUNTER_TO_RDX \
  "lfence\n\t"                  \
  "rdtsc\n\t"                   \
  "lfence\n\t"                  \
  "shl $32, %%rdx\n\t"          \
  "or %%rax, %%rdx\n\t"
// The counter into rdx once every earlier load has completed.
#define MIVO_ASM_COUNTER_AFTER_LOADS_TO_RDX \
  "rdtscp\n\t"                            \
  "lfence\n\t"                            \
  "shl $32, %%rdx\n\t"                    \
  "or %%rax, %%rdx\n\t"
// Counts the ticks since operand `start` (rdx holds the counter now) in
// histogram `bucket` of `last` + 1 entries; unsigned, so a negative
// difference lands in the last entry.
#define MIVO_ASM_COUNT_TICKS(start, bucket, last) \
  "sub " start ", %%rdx\n\t"                     \
  "cmp " last ", %%rdx\n\t"                      \
  "cmovae " last ", %%rdx\n\t"                   \
  "incq (" bucket ", %%rdx, 8)\n\t"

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
      MIVO_ASM_COUNTER_TO_RDX
      "mov %%rdx, %[start]\n\t"
      "mov (%[p]), %[p]\n\t"
      MIVO_ASM_COUNTER_AFTER_LOADS_TO_RDX
      MIVO_ASM_COUNT_TICKS("%[start]", "%[b]", "%[last]")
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

// As chase_timed, with `gap` untimed hops before every timed one, and after
// it an empty sample (the same counter reads around no load) counted in
// `pair_bucket`. The pairs see what the hops see (frequency, interruptions),
// so their typical length is the counter's own share of every sample, to
// take off each one. The untimed hops keep the walk near its untimed pace:
// timed back to back, each hop takes some 100 ns of counter reads and
// fences, a lap of a set of a few MiB then lasts several milliseconds, and
// on a shared last-level cache other tenants evicted enough of the set
// meanwhile to put the median of a 2 MiB set at memory latency.
static inline uint64_t* chase_timed_paired(uint64_t* addr, uint64_t passes, uint64_t hops,
                                           uint64_t gap, int64_t* bucket, uint64_t last,
                                           int64_t* pair_bucket, uint64_t pair_last) {
  uint64_t left, start, skip;
  asm volatile(
      "test %[passes], %[passes]\n\t"
      "jz 4f\n\t"
      "test %[hops], %[hops]\n\t"
      "jz 4f\n\t"
      "1:\n\t"
      "mov %[hops], %[left]\n\t"
      "2:\n\t"
      "mov %[gap], %[skip]\n\t"
      "test %[skip], %[skip]\n\t"
      "jz 6f\n\t"
      "5:\n\t"
      "mov (%[p]), %[p]\n\t"
      "dec %[skip]\n\t"
      "jnz 5b\n\t"
      "6:\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      "mov %%rdx, %[start]\n\t"
      "mov (%[p]), %[p]\n\t"
      MIVO_ASM_COUNTER_AFTER_LOADS_TO_RDX
      MIVO_ASM_COUNT_TICKS("%[start]", "%[b]", "%[last]")
      "lfence\n\t"
      "mfence\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      "mov %%rdx, %[start]\n\t"
      MIVO_ASM_COUNTER_AFTER_LOADS_TO_RDX
      MIVO_ASM_COUNT_TICKS("%[start]", "%[pb]", "%[pair_last]")
      "lfence\n\t"
      "mfence\n\t"
      "dec %[left]\n\t"
      "jnz 2b\n\t"
      "dec %[passes]\n\t"
      "jnz 1b\n\t"
      "4:"
      : [p] "+r"(addr), [passes] "+r"(passes), [left] "=&r"(left), [start] "=&r"(start),
        [skip] "=&r"(skip)
      : [hops] "r"(hops), [gap] "m"(gap), [b] "r"(bucket), [last] "m"(last),
        [pb] "r"(pair_bucket), [pair_last] "m"(pair_last)
      : "rax", "rcx", "rdx", "memory", "cc");
  return addr;
}

// ---------------------------------------------------------------------------
// Cache-line handoff between two processors (core-to-core latency).
// ---------------------------------------------------------------------------

// Each sample of both routines below is taken between two `lfence; rdtsc;
// lfence` reads; the end read's fence waits for the load that saw the answer.

// `count` empty samples (the two counter reads alone), counted in `bucket`.
static inline void counter_pairs(uint64_t count, int64_t* bucket, uint64_t last) {
  uint64_t start;
  asm volatile(
      "test %[n], %[n]\n\t"
      "jz 2f\n\t"
      "1:\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      "mov %%rdx, %[start]\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      MIVO_ASM_COUNT_TICKS("%[start]", "%[b]", "%[last]")
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "2:"
      : [n] "+r"(count), [start] "=&r"(start)
      : [b] "r"(bucket), [last] "r"(last)
      : "rax", "rdx", "memory", "cc");
}

// `rounds` round trips through `line`, starting at the odd `value`: store
// it, spin until the other side has stored value + 1, count the ticks of the
// round trip in `bucket`. Returns the next odd value.
static inline uint64_t handoff_ping(uint64_t* line, uint64_t value, uint64_t rounds,
                                    int64_t* bucket, uint64_t last) {
  uint64_t start, want;
  asm volatile(
      "test %[n], %[n]\n\t"
      "jz 3f\n\t"
      "1:\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      "mov %%rdx, %[start]\n\t"
      "mov %[v], (%[line])\n\t"
      "lea 1(%[v]), %[want]\n\t"
      "2:\n\t"
      "cmp %[want], (%[line])\n\t"
      "jne 2b\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      MIVO_ASM_COUNT_TICKS("%[start]", "%[b]", "%[last]")
      "add $2, %[v]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "3:"
      : [v] "+r"(value), [n] "+r"(rounds), [start] "=&r"(start), [want] "=&r"(want)
      : [line] "r"(line), [b] "r"(bucket), [last] "r"(last)
      : "rax", "rdx", "memory", "cc");
  return value;
}

// The other side: answers every odd value v stored in `line` with v + 1,
// from the odd `value` on, until it reads `stop`.
static inline void handoff_pong(uint64_t* line, uint64_t value, uint64_t stop) {
  uint64_t seen;
  asm volatile(
      "1:\n\t"
      "mov (%[line]), %[seen]\n\t"
      "cmp %[v], %[seen]\n\t"
      "je 2f\n\t"
      "cmp %[stop], %[seen]\n\t"
      "je 3f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "add $1, %[seen]\n\t"
      "mov %[seen], (%[line])\n\t"
      "add $2, %[v]\n\t"
      "jmp 1b\n\t"
      "3:"
      : [v] "+r"(value), [seen] "=&r"(seen)
      : [line] "r"(line), [stop] "r"(stop)
      : "memory", "cc");
}

// The two-line form of a handoff: the request goes in `flag`, the answer in
// `answer`, a line of its own, so that neither side ever writes a line it
// has just read from the other; each side's write misses. `rounds` round
// trips from `value` on: store it in `flag`, spin until `answer` holds it,
// count the ticks in `bucket`. Returns the next value.
static inline uint64_t message_ping(uint64_t* flag, uint64_t* answer, uint64_t value,
                                    uint64_t rounds, int64_t* bucket, uint64_t last) {
  uint64_t start;
  asm volatile(
      "test %[n], %[n]\n\t"
      "jz 3f\n\t"
      "1:\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      "mov %%rdx, %[start]\n\t"
      "mov %[v], (%[flag])\n\t"
      "2:\n\t"
      "cmp %[v], (%[answer])\n\t"
      "jne 2b\n\t"
      MIVO_ASM_COUNTER_TO_RDX
      MIVO_ASM_COUNT_TICKS("%[start]", "%[b]", "%[last]")
      "add $1, %[v]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "3:"
      : [v] "+r"(value), [n] "+r"(rounds), [start] "=&r"(start)
      : [flag] "r"(flag), [answer] "r"(answer), [b] "r"(bucket), [last] "r"(last)
      : "rax", "rdx", "memory", "cc");
  return value;
}

// The other side of the two-line form: copies every value from `value` on
// that appears in `flag` into `answer`, until `flag` reads `stop`.
static inline void message_pong(uint64_t* flag, uint64_t* answer, uint64_t value,
                                uint64_t stop) {
  uint64_t seen;
  asm volatile(
      "1:\n\t"
      "mov (%[flag]), %[seen]\n\t"
      "cmp %[v], %[seen]\n\t"
      "je 2f\n\t"
      "cmp %[stop], %[seen]\n\t"
      "je 3f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov %[seen], (%[answer])\n\t"
      "add $1, %[v]\n\t"
      "jmp 1b\n\t"
      "3:"
      : [v] "+r"(value), [seen] "=&r"(seen)
      : [flag] "r"(flag), [answer] "r"(answer), [stop] "r"(stop)
      : "memory", "cc");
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

// The 16-byte load is the SSE form, so the default chunk runs on any x86-64.
static inline void consume_128(uint64_t* addr) {
  uint64_t next;
  asm volatile("mov (%[p]), %[n]\n\t"
               "movdqa (%[n]), %%xmm0"
               : [n] "=&r"(next)
               : [p] "r"(addr)
               : "xmm0", "memory");
}

static inline void consume_256(uint64_t* addr) {
  uint64_t next;
  asm volatile("mov (%[p]), %[n]\n\t"
               "vmovdqa (%[n]), %%ymm0\n\t"
               "vzeroupper"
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
// although no load result is ever used. Loads land in register 0 and are
// discarded; stores write register 1, zeroed on entry. The delay loop runs
// `nop` max(1, delay) times: the counter starts at 0 and the loop repeats
// while the incremented counter is below `delay` (signed). `steps` must be at
// least 1. No prefetch, fence or flush is issued: a cycle of non-temporal
// stores needs no `sfence` because nothing reads the data back.
//
// Every kernel exists at three vector widths, chosen by the template argument
// kWidth: 128 (SSE `movdqa`/`movntdq` on XMM), 256 (AVX `vmovdqa`/`vmovntdq`
// on YMM) and 512 (AVX-512F `vmovdqa64`/`vmovntdq` on ZMM). A step moves the
// same bytes in the same order at every width, only with fewer, wider
// accesses; a partial-line access is one access of the width at the line
// start. The assembler takes the wide forms whatever the compiler's target
// flags, so only these kernels need the wider registers. A wide kernel ends
// with `vzeroupper`: the rest of the program is SSE code, which would pay for
// a dirty upper register state.

// One access of the width at byte offset `off` (an assembler expression) from
// the pointer operand named `ptr`.
#define MIVO_LD_128(ptr, off) "movdqa " off "(%[" ptr "]), %%xmm0\n\t"
#define MIVO_ST_128(ptr, off) "movdqa %%xmm1, " off "(%[" ptr "])\n\t"
#define MIVO_NT_128(ptr, off) "movntdq %%xmm1, " off "(%[" ptr "])\n\t"
#define MIVO_LD_256(ptr, off) "vmovdqa " off "(%[" ptr "]), %%ymm0\n\t"
#define MIVO_ST_256(ptr, off) "vmovdqa %%ymm1, " off "(%[" ptr "])\n\t"
#define MIVO_NT_256(ptr, off) "vmovntdq %%ymm1, " off "(%[" ptr "])\n\t"
#define MIVO_LD_512(ptr, off) "vmovdqa64 " off "(%[" ptr "]), %%zmm0\n\t"
#define MIVO_ST_512(ptr, off) "vmovdqa64 %%zmm1, " off "(%[" ptr "])\n\t"
#define MIVO_NT_512(ptr, off) "vmovntdq %%zmm1, " off "(%[" ptr "])\n\t"
// A whole 64-byte line in ascending accesses of the width.
#define MIVO_LINE_128(op, ptr, off) \
  op(ptr, off) op(ptr, off "+16") op(ptr, off "+32") op(ptr, off "+48")
#define MIVO_LINE_256(op, ptr, off) op(ptr, off) op(ptr, off "+32")
#define MIVO_LINE_512(op, ptr, off) op(ptr, off)
// Zeroes the store register (a VEX zeroing clears the whole ZMM register) and
// leaves the upper register state clean.
#define MIVO_ENTER_128 "pxor %%xmm1, %%xmm1\n\t"
#define MIVO_ENTER_256 "vpxor %%xmm1, %%xmm1, %%xmm1\n\t"
#define MIVO_ENTER_512 MIVO_ENTER_256
#define MIVO_LEAVE_128 ""
#define MIVO_LEAVE_256 "vzeroupper\n\t"
#define MIVO_LEAVE_512 MIVO_LEAVE_256

// Accesses at width W: one at the line start, or a whole line.
#define MIVO_LD(W, ptr, off) MIVO_LD_##W(ptr, off)
#define MIVO_ST(W, ptr, off) MIVO_ST_##W(ptr, off)
#define MIVO_LD_LINE(W, ptr, off) MIVO_LINE_##W(MIVO_LD_##W, ptr, off)
#define MIVO_ST_LINE(W, ptr, off) MIVO_LINE_##W(MIVO_ST_##W, ptr, off)
#define MIVO_NT_LINE(W, ptr, off) MIVO_LINE_##W(MIVO_NT_##W, ptr, off)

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
#define MIVO_CLOBBERS "xmm0", "xmm1", "cc", "memory"

// clang-format off
// The step loop of `body` at width W; the operands follow the body.
#define MIVO_KERNEL_AT(W, body, ...)                                                        \
  asm volatile(MIVO_ENTER_##W MIVO_STEP_BEGIN body(W) MIVO_DELAY_AND_NEXT MIVO_LEAVE_##W \
               : __VA_ARGS__                                                              \
               : [delay] "r"(delay)                                                       \
               : MIVO_CLOBBERS)
// The step loop of `body` at the width kWidth of the enclosing template.
#define MIVO_KERNEL(body, ...)                                                          \
  static_assert(kWidth == 128 || kWidth == 256 || kWidth == 512, "width 128|256|512"); \
  if constexpr (kWidth == 128)                                                          \
    MIVO_KERNEL_AT(128, body, __VA_ARGS__);                                             \
  else if constexpr (kWidth == 256)                                                     \
    MIVO_KERNEL_AT(256, body, __VA_ARGS__);                                             \
  else                                                                                  \
    MIVO_KERNEL_AT(512, body, __VA_ARGS__)

// R1: 256 bytes loaded ascending; read pointer +256.
#define MIVO_BODY_R1(W)                                   \
  MIVO_LD_LINE(W, "r", "0")   MIVO_LD_LINE(W, "r", "64")  \
  MIVO_LD_LINE(W, "r", "128") MIVO_LD_LINE(W, "r", "192") \
  MIVO_ADVANCE("r", "256")
template <int kWidth>
static inline void r1(char*& mem_r, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R1, MIVO_R_OPS);
}

// R1W1: 256 bytes stored ascending; write pointer +256.
#define MIVO_BODY_R1W1(W)                                 \
  MIVO_ST_LINE(W, "w", "0")   MIVO_ST_LINE(W, "w", "64")  \
  MIVO_ST_LINE(W, "w", "128") MIVO_ST_LINE(W, "w", "192") \
  MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r1w1(char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R1W1, MIVO_W_OPS);
}

// R2W1: four groups of one line loaded, then one line stored; both pointers +256.
#define MIVO_BODY_R2W1(W)                                 \
  MIVO_LD_LINE(W, "r", "0")   MIVO_ST_LINE(W, "w", "0")   \
  MIVO_LD_LINE(W, "r", "64")  MIVO_ST_LINE(W, "w", "64")  \
  MIVO_LD_LINE(W, "r", "128") MIVO_ST_LINE(W, "w", "128") \
  MIVO_LD_LINE(W, "r", "192") MIVO_ST_LINE(W, "w", "192") \
  MIVO_ADVANCE("r", "256") MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r2w1(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R2W1, MIVO_RW_OPS);
}

// R3W1: four groups of two lines loaded, then one line stored; read +512, write +256.
#define MIVO_BODY_R3W1(W)                                                             \
  MIVO_LD_LINE(W, "r", "0")   MIVO_LD_LINE(W, "r", "64")  MIVO_ST_LINE(W, "w", "0")   \
  MIVO_LD_LINE(W, "r", "128") MIVO_LD_LINE(W, "r", "192") MIVO_ST_LINE(W, "w", "64")  \
  MIVO_LD_LINE(W, "r", "256") MIVO_LD_LINE(W, "r", "320") MIVO_ST_LINE(W, "w", "128") \
  MIVO_LD_LINE(W, "r", "384") MIVO_LD_LINE(W, "r", "448") MIVO_ST_LINE(W, "w", "192") \
  MIVO_ADVANCE("r", "512") MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r3w1(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R3W1, MIVO_RW_OPS);
}

// W1_N: 256 bytes stored non-temporally, ascending; write pointer +256.
#define MIVO_BODY_W1N(W)                                  \
  MIVO_NT_LINE(W, "w", "0")   MIVO_NT_LINE(W, "w", "64")  \
  MIVO_NT_LINE(W, "w", "128") MIVO_NT_LINE(W, "w", "192") \
  MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void w1n(char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_W1N, MIVO_W_OPS);
}

// R1W1_N: four groups of one line loaded, then one line stored non-temporally;
// both pointers +256.
#define MIVO_BODY_R1W1N(W)                                \
  MIVO_LD_LINE(W, "r", "0")   MIVO_NT_LINE(W, "w", "0")   \
  MIVO_LD_LINE(W, "r", "64")  MIVO_NT_LINE(W, "w", "64")  \
  MIVO_LD_LINE(W, "r", "128") MIVO_NT_LINE(W, "w", "128") \
  MIVO_LD_LINE(W, "r", "192") MIVO_NT_LINE(W, "w", "192") \
  MIVO_ADVANCE("r", "256") MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r1w1n(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R1W1N, MIVO_RW_OPS);
}

// R2W1_N: four groups of two lines loaded, then one line stored non-temporally;
// read +512, write +256.
#define MIVO_BODY_R2W1N(W)                                                            \
  MIVO_LD_LINE(W, "r", "0")   MIVO_LD_LINE(W, "r", "64")  MIVO_NT_LINE(W, "w", "0")   \
  MIVO_LD_LINE(W, "r", "128") MIVO_LD_LINE(W, "r", "192") MIVO_NT_LINE(W, "w", "64")  \
  MIVO_LD_LINE(W, "r", "256") MIVO_LD_LINE(W, "r", "320") MIVO_NT_LINE(W, "w", "128") \
  MIVO_LD_LINE(W, "r", "384") MIVO_LD_LINE(W, "r", "448") MIVO_NT_LINE(W, "w", "192") \
  MIVO_ADVANCE("r", "512") MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r2w1n(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R2W1N, MIVO_RW_OPS);
}

// R3W1_N: four groups of three lines loaded, then one line stored non-temporally;
// read +768, write +256.
#define MIVO_BODY_R3W1N(W)                                                                         \
  MIVO_LD_LINE(W, "r", "0")   MIVO_LD_LINE(W, "r", "64")  MIVO_LD_LINE(W, "r", "128")              \
  MIVO_NT_LINE(W, "w", "0")                                                                        \
  MIVO_LD_LINE(W, "r", "192") MIVO_LD_LINE(W, "r", "256") MIVO_LD_LINE(W, "r", "320")              \
  MIVO_NT_LINE(W, "w", "64")                                                                       \
  MIVO_LD_LINE(W, "r", "384") MIVO_LD_LINE(W, "r", "448") MIVO_LD_LINE(W, "r", "512")              \
  MIVO_NT_LINE(W, "w", "128")                                                                      \
  MIVO_LD_LINE(W, "r", "576") MIVO_LD_LINE(W, "r", "640") MIVO_LD_LINE(W, "r", "704")              \
  MIVO_NT_LINE(W, "w", "192")                                                                      \
  MIVO_ADVANCE("r", "768") MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r3w1n(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R3W1N, MIVO_RW_OPS);
}

// R1_P: one load at the start of each of four lines; read pointer +256.
#define MIVO_BODY_R1P(W)                                                                     \
  MIVO_LD(W, "r", "0") MIVO_LD(W, "r", "64") MIVO_LD(W, "r", "128") MIVO_LD(W, "r", "192") \
  MIVO_ADVANCE("r", "256")
template <int kWidth>
static inline void r1p(char*& mem_r, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R1P, MIVO_R_OPS);
}

// R1W1_P: one regular store at the start of each of four lines; write pointer +256.
#define MIVO_BODY_R1W1P(W)                                                                   \
  MIVO_ST(W, "w", "0") MIVO_ST(W, "w", "64") MIVO_ST(W, "w", "128") MIVO_ST(W, "w", "192") \
  MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r1w1p(char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R1W1P, MIVO_W_OPS);
}

// R2W1_P: for each of four lines, a load then a store at the line start; both +256.
#define MIVO_BODY_R2W1P(W)                          \
  MIVO_LD(W, "r", "0")   MIVO_ST(W, "w", "0")       \
  MIVO_LD(W, "r", "64")  MIVO_ST(W, "w", "64")      \
  MIVO_LD(W, "r", "128") MIVO_ST(W, "w", "128")     \
  MIVO_LD(W, "r", "192") MIVO_ST(W, "w", "192")     \
  MIVO_ADVANCE("r", "256") MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r2w1p(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R2W1P, MIVO_RW_OPS);
}

// R3W1_P: for k = 0..3, loads at 128k and 128k + 64, then a store at 64k;
// read +512, write +256.
#define MIVO_BODY_R3W1P(W)                                              \
  MIVO_LD(W, "r", "0")   MIVO_LD(W, "r", "64")  MIVO_ST(W, "w", "0")    \
  MIVO_LD(W, "r", "128") MIVO_LD(W, "r", "192") MIVO_ST(W, "w", "64")   \
  MIVO_LD(W, "r", "256") MIVO_LD(W, "r", "320") MIVO_ST(W, "w", "128")  \
  MIVO_LD(W, "r", "384") MIVO_LD(W, "r", "448") MIVO_ST(W, "w", "192")  \
  MIVO_ADVANCE("r", "512") MIVO_ADVANCE("w", "256")
template <int kWidth>
static inline void r3w1p(char*& mem_r, char*& mem_w, uint64_t steps, int32_t delay) {
  int32_t i;
  MIVO_KERNEL(MIVO_BODY_R3W1P, MIVO_RW_OPS);
}
// clang-format on

// Building blocks of the generic workload, whose step loop is composed in C++:
// each is one volatile asm statement with a memory clobber, so they keep their
// program order and none is dropped. A store zeroes its own source register,
// since the compiler may use that register between two blocks.
#define MIVO_BODY_LOAD_LINE(W) MIVO_LD_LINE(W, "p", "0")
#define MIVO_BODY_LOAD_LINE_START(W) MIVO_LD(W, "p", "0")
#define MIVO_BODY_STORE_LINE(W) MIVO_ENTER_##W MIVO_ST_LINE(W, "p", "0")
#define MIVO_BODY_STORE_LINE_NT(W) MIVO_ENTER_##W MIVO_NT_LINE(W, "p", "0")
#define MIVO_BODY_STORE_LINE_START(W) MIVO_ENTER_##W MIVO_ST(W, "p", "0")
// One block of `body` at the width kWidth of the enclosing template.
#define MIVO_BLOCK(body, p)                                                            \
  static_assert(kWidth == 128 || kWidth == 256 || kWidth == 512, "width 128|256|512"); \
  if constexpr (kWidth == 128)                                                         \
    asm volatile(body(128)::[p] "r"(p) : MIVO_CLOBBERS);                               \
  else if constexpr (kWidth == 256)                                                    \
    asm volatile(body(256)::[p] "r"(p) : MIVO_CLOBBERS);                               \
  else                                                                                 \
    asm volatile(body(512)::[p] "r"(p) : MIVO_CLOBBERS)

template <int kWidth>
static inline void load_line(const char* p) {
  MIVO_BLOCK(MIVO_BODY_LOAD_LINE, p);
}
template <int kWidth>
static inline void load_line_start(const char* p) {
  MIVO_BLOCK(MIVO_BODY_LOAD_LINE_START, p);
}
template <int kWidth>
static inline void store_line(char* p) {
  MIVO_BLOCK(MIVO_BODY_STORE_LINE, p);
}
template <int kWidth>
static inline void store_line_nt(char* p) {
  MIVO_BLOCK(MIVO_BODY_STORE_LINE_NT, p);
}
template <int kWidth>
static inline void store_line_start(char* p) {
  MIVO_BLOCK(MIVO_BODY_STORE_LINE_START, p);
}
// Ends a run of wide blocks: the SSE code after them finds a clean upper state.
template <int kWidth>
static inline void leave_width() {
  if constexpr (kWidth != 128) asm volatile(MIVO_LEAVE_256 ::: "xmm0", "xmm1");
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

// The processor's answer to CPUID leaf `leaf`, subleaf `subleaf`.
static inline void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  asm volatile("cpuid"
               : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
               : "a"(leaf), "c"(subleaf));
}

// Extended control register `index`: XCR0 tells which register states the
// operating system saves, hence which vector widths a program may use. Only
// valid when CPUID reports OSXSAVE.
static inline uint64_t xgetbv(uint32_t index) {
  uint32_t lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

#undef MIVO_BLOCK
#undef MIVO_BODY_LOAD_LINE
#undef MIVO_BODY_LOAD_LINE_START
#undef MIVO_BODY_STORE_LINE
#undef MIVO_BODY_STORE_LINE_NT
#undef MIVO_BODY_STORE_LINE_START
#undef MIVO_BODY_R1
#undef MIVO_BODY_R1W1
#undef MIVO_BODY_R2W1
#undef MIVO_BODY_R3W1
#undef MIVO_BODY_W1N
#undef MIVO_BODY_R1W1N
#undef MIVO_BODY_R2W1N
#undef MIVO_BODY_R3W1N
#undef MIVO_BODY_R1P
#undef MIVO_BODY_R1W1P
#undef MIVO_BODY_R2W1P
#undef MIVO_BODY_R3W1P
#undef MIVO_KERNEL
#undef MIVO_KERNEL_AT
#undef MIVO_R_OPS
#undef MIVO_W_OPS
#undef MIVO_RW_OPS
#undef MIVO_CLOBBERS
#undef MIVO_STEP_BEGIN
#undef MIVO_ADVANCE
#undef MIVO_DELAY_AND_NEXT
#undef MIVO_LD
#undef MIVO_ST
#undef MIVO_LD_LINE
#undef MIVO_ST_LINE
#undef MIVO_NT_LINE
#undef MIVO_LINE_128
#undef MIVO_LINE_256
#undef MIVO_LINE_512
#undef MIVO_LD_128
#undef MIVO_ST_128
#undef MIVO_NT_128
#undef MIVO_LD_256
#undef MIVO_ST_256
#undef MIVO_NT_256
#undef MIVO_LD_512
#undef MIVO_ST_512
#undef MIVO_NT_512
#undef MIVO_ENTER_128
#undef MIVO_ENTER_256
#undef MIVO_ENTER_512
#undef MIVO_LEAVE_128
#undef MIVO_LEAVE_256
#undef MIVO_LEAVE_512

// ---------------------------------------------------------------------------
// end of load/store kernels
// ---------------------------------------------------------------------------

#endif  // MIVO_ASM_CODE_H_
