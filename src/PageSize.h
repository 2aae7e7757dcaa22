// The page size of node-memory buffers (--page-size) and the hugetlb pools
// that 2 MiB and 1 GiB pages come from.
#ifndef MIVO_PAGESIZE_H_
#define MIVO_PAGESIZE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

enum class PageSize {
  kDefault,  ///< no --page-size: whatever the kernel gives an anonymous mapping
  k4K,       ///< base pages only (transparent huge pages refused)
  k2M,       ///< 2 MiB pages from the hugetlb pool
  k1G,       ///< 1 GiB pages from the hugetlb pool
  kThp,      ///< transparent huge pages asked for
};

// False when `text` is none of 4k, 2m, 1g and thp.
bool ParsePageSize(const std::string& text, PageSize* page);
// "default", "4k", "2m", "1g" or "thp".
const char* PageSizeName(PageSize page);
// True for the sizes mapped from a hugetlb pool.
bool IsHugetlb(PageSize page);
// Bytes of one page whose multiple a mapping is rounded up to; 0 for the
// default and 4k, whose mappings keep the buffer's length.
int64_t PageBytes(PageSize page);
// Length of the mapping that holds a buffer of `bytes`.
int64_t MappingBytes(int64_t bytes, PageSize page);
// Hugetlb pages the buffers take together, each rounded up on its own.
int64_t HugePagesFor(const std::vector<int64_t>& buffer_bytes, PageSize page);

// The pool files of one page size: a node's own pool, or with node -1 the
// system-wide one (memory that follows the system's placement).
std::string HugePoolFile(int32_t node, PageSize page, const std::string& file);
// Empty when the pool of `node` has `needed` free pages; otherwise the
// refusal, naming the nr_hugepages file to raise. `root` is prefixed to
// every sysfs path read (a staged tree in tests), never to paths printed.
std::string HugePoolProblem(const std::string& root, int32_t node, PageSize page, int64_t needed);
// Empty unless the pool of `node` has no free page at all, which no buffer
// can live with: the check that can run before the clock test, when the
// buffers are not sized yet. `needed` is what is known of them then, "at
// least" that many unless `exact`.
std::string EmptyHugePoolProblem(const std::string& root, int32_t node, PageSize page,
                                 int64_t needed, bool exact);

}  // namespace mivo

#endif  // MIVO_PAGESIZE_H_
