#include "mem_control.h"

void mmap_numa(void*&, int64_t, int32_t, bool) {}
void mmap_devdax(void*&, int64_t, std::string) {}
void mmap_pmem(void*&, int64_t, std::string) {}
void mmap_devmem(void*&, int64_t, int64_t, bool, int64_t) {}
void munmap_numa(void*&, int64_t) {}
void munmap_devdax(void*&, int64_t) {}
void munmap_pmem(void*&, int64_t) {}
void munmap_devmem(void*&, int64_t) {}
bool make_seq_chain(void*&, int64_t, int32_t) { return true; }
bool make_rnd_chain(void*&, int64_t, int32_t) { return true; }
