// Test-buffer back-ends (node memory, device-DAX, pmem, /dev/mem) and the
// pointer chains that latency measurements walk.
#ifndef MIVO_MEM_CONTROL_H_
#define MIVO_MEM_CONTROL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Interleave.h"
#include "PageSize.h"

// Maps `mem_size` bytes of anonymous memory bound to `numa_id` (unless
// no_mem_bind) with pages of `page`; 2m and 1g map whole hugetlb pages.
void mmap_numa(void*& mem_array, int64_t mem_size, int32_t numa_id, bool no_mem_bind,
               mivo::PageSize page = mivo::PageSize::kDefault);
// Maps anonymous memory as mmap_numa does, each run of InterleaveLayout bound
// to its node.
void mmap_interleaved(void*& mem_array, int64_t mem_size,
                      const std::vector<mivo::InterleaveWeight>& weights,
                      mivo::PageSize page = mivo::PageSize::kDefault);
void mmap_devdax(void*& mem_array, int64_t mem_size, std::string path);
void mmap_pmem(void*& mem_array, int64_t mem_size, std::string path);
// Bytes a device-DAX path can map: the size of the device, the block
// device or the file it names; 0 where that is unknown.
int64_t devdax_bytes(const std::string& path);
void mmap_devmem(void*& mem_array, int64_t base_addr, int64_t mem_size, bool is_uncache,
                 int64_t offset);
void munmap_numa(void*& mem_array, int64_t mem_size);
// `page` must be the one the buffer was mapped with.
void munmap_numa(void*& mem_array, int64_t mem_size, mivo::PageSize page);
void munmap_devdax(void*& mem_array, int64_t mem_size);
void munmap_pmem(void*& mem_array, int64_t mem_size);
void munmap_devmem(void*& mem_array, int64_t mem_size);

bool make_seq_chain(void*& start_addr, int64_t mem_size, int32_t stride);
bool make_rnd_chain(void*& start_addr, int64_t mem_size, int32_t stride);

#endif  // MIVO_MEM_CONTROL_H_
