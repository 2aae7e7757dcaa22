// A load worker whose measuring loops break the rule, for the test of
// tests/check_measuring_loops.sh: it must name every fault below.
#include <cstdint>

void external_step(char*& p);

__attribute__((noinline)) void local_step(char*& p) {
  p += 64;
  asm volatile("" ::: "memory");
}

namespace {

template <int kWidth, int kKernel>
__attribute__((noinline, noclone)) void load_cycle(char*& r, char*& w, uint64_t, uint64_t,
                                                   int32_t delay) {
  if constexpr (kKernel == 0) {  // tail jumps, one inside this object and one out of it
    if (delay > 0) return local_step(r);
    return external_step(w);
  } else if constexpr (kKernel == 1) {  // a plain call
    external_step(r);
    r += 256;
  } else {
    r += 256;
  }
}

}  // namespace

using Cycle = void (*)(char*&, char*&, uint64_t, uint64_t, int32_t);
extern const Cycle kFaultyCycles[] = {&load_cycle<128, 0>, &load_cycle<128, 1>,
                                      &load_cycle<256, 2>};
