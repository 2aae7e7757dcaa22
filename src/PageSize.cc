// Page sizes of node-memory buffers and the free pages of the hugetlb pools.
#include "PageSize.h"

#include <sstream>

#include "sysfs_file.h"

namespace mivo {

namespace {

// Translates page-size names, rounds buffers up to whole pages and compares the need with the free
// pages that sysfs reports. PageBytes is the base of it: the mapping length, the page count and
// the name of the pool directory all come from its result. The two pool checks read the same file
// through ReadFreePages and differ in what they accept: one wants the full need, the other a
// single free page.
constexpr int64_t k2MiB = 2097152;
constexpr int64_t k1GiB = 1073741824;

struct PageSizeRow {
  PageSize page;
  const char* name;
};
// kDefault has no row, so the word "default" is not accepted as an option value; PageSizeName
// supplies it when the search finds nothing.
const PageSizeRow kPageSizes[] = {
    {PageSize::k4K, "4k"}, {PageSize::k2M, "2m"}, {PageSize::k1G, "1g"}, {PageSize::kThp, "thp"}};

// "hugepages-2048kB" or "hugepages-1048576kB".
std::string PoolDirectory(PageSize page) {
  // Meant for the hugetlb sizes. PageBytes gives 0 for the default and 4k, which would name a
  // directory that matches no pool.
  return "hugepages-" + std::to_string(PageBytes(page) / 1024) + "kB";
}

std::string PoolName(int32_t node) {
  return node >= 0 ? "on node " + std::to_string(node) : "in the system pool";
}

// The free pages of the pool, or -1 when the file cannot be read as a number.
int64_t ReadFreePages(const std::string& root, int32_t node, PageSize page) {
  std::string text;
  // The root is put in front for the read alone; messages build the path again without it.
  if (!ReadSmallFile(root + HugePoolFile(node, page, "free_hugepages"), text)) return -1;
  std::istringstream in(text);
  int64_t free_pages = -1;
  // An empty pool reads as 0, a valid answer that must stay distinct from the -1 of a failed read.
  if (!(in >> free_pages) || free_pages < 0) return -1;
  return free_pages;
}

std::string Unreadable(int32_t node, PageSize page) {
  return std::string("No ") + (page == PageSize::k1G ? "1 GiB" : "2 MiB") + " huge-page pool " +
         PoolName(node) + ": " + HugePoolFile(node, page, "free_hugepages") +
         " cannot be read (does the kernel offer this page size?).";
}

std::string Short(int32_t node, PageSize page, const std::string& needed, int64_t free_pages) {
  return std::string("Not enough ") + (page == PageSize::k1G ? "1 GiB" : "2 MiB") + " huge pages " +
         PoolName(node) + " for --page-size " + PageSizeName(page) + ": " + needed + " needed, " +
         std::to_string(free_pages) + " free. Raise " + HugePoolFile(node, page, "nr_hugepages") +
         ".";
}

}  // namespace

// On an unknown name the target is left untouched. The comparison is exact, so "2M" does not
// match.
bool ParsePageSize(const std::string& text, PageSize* page) {
  for (const PageSizeRow& row : kPageSizes) {
    if (text != row.name) continue;
    *page = row.page;
    return true;
  }
  return false;
}

const char* PageSizeName(PageSize page) {
  for (const PageSizeRow& row : kPageSizes)
    if (row.page == page) return row.name;
  return "default";
}

bool IsHugetlb(PageSize page) { return page == PageSize::k2M || page == PageSize::k1G; }

// Transparent huge pages need 2 MiB-aligned 2 MiB pieces; a mapping of whole
// ones leaves no base-page tail.
int64_t PageBytes(PageSize page) {
  switch (page) {
    case PageSize::k2M:
    case PageSize::kThp:
      return k2MiB;
    case PageSize::k1G:
      return k1GiB;
    default:
      return 0;
  }
}

int64_t MappingBytes(int64_t bytes, PageSize page) {
  const int64_t unit = PageBytes(page);
  if (unit == 0 || bytes <= 0) return bytes;
  // Rounds up to whole pages: 3 MiB in 2 MiB pages becomes 4 MiB, while exactly 4 MiB stays as it
  // is.
  return (bytes + unit - 1) / unit * unit;
}

int64_t HugePagesFor(const std::vector<int64_t>& buffer_bytes, PageSize page) {
  // Besides answering for sizes without a pool, this keeps the division below from meeting a page
  // size of 0.
  if (!IsHugetlb(page)) return 0;
  int64_t pages = 0;
  // Each buffer is rounded alone because a page is not shared between them: two buffers of 3 MiB
  // take 2 + 2 pages of 2 MiB, not 3.
  for (int64_t bytes : buffer_bytes) pages += MappingBytes(bytes, page) / PageBytes(page);
  return pages;
}

std::string HugePoolFile(int32_t node, PageSize page, const std::string& file) {
  const std::string base =
      node >= 0 ? "/sys/devices/system/node/node" + std::to_string(node) + "/hugepages/"
                : std::string("/sys/kernel/mm/hugepages/");
  return base + PoolDirectory(page) + "/" + file;
}

std::string HugePoolProblem(const std::string& root, int32_t node, PageSize page, int64_t needed) {
  const int64_t free_pages = ReadFreePages(root, node, page);
  if (free_pages < 0) return Unreadable(node, page);
  if (free_pages >= needed) return "";
  return Short(node, page, std::to_string(needed), free_pages);
}

// Differs from HugePoolProblem when the pool is short but not empty: with 5 pages free and 8
// needed, that one refuses and this one passes.
std::string EmptyHugePoolProblem(const std::string& root, int32_t node, PageSize page,
                                 int64_t needed, bool exact) {
  const int64_t free_pages = ReadFreePages(root, node, page);
  if (free_pages < 0) return Unreadable(node, page);
  if (free_pages > 0) return "";
  return Short(node, page, (exact ? "" : "at least ") + std::to_string(needed), free_pages);
}

}  // namespace mivo
