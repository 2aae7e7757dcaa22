// Test-buffer back-ends and pointer-chase chains.
#include "mem_control.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <numa.h>
#include <numaif.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "common.h"

// The size flags of MAP_HUGETLB: log2 of the page size above MAP_HUGE_SHIFT.
#ifndef MAP_HUGE_2MB
#define MAP_HUGE_2MB (21 << MAP_HUGE_SHIFT)
#endif
#ifndef MAP_HUGE_1GB
#define MAP_HUGE_1GB (30 << MAP_HUGE_SHIFT)
#endif

namespace {

constexpr int64_t kThpBytes = 2097152;
constexpr int64_t kGuardBytes = 4096;

// Buffers of base or transparent pages have an inaccessible page on each side.
int64_t guard_bytes(mivo::PageSize page) { return mivo::IsHugetlb(page) ? 0 : kGuardBytes; }

// What the buffer of `length` mapped bytes occupies, guards included.
int64_t mapped_span(int64_t length, mivo::PageSize page) {
  const int64_t guard = guard_bytes(page);
  if (guard == 0) return length;
  return (length + guard - 1) / guard * guard + 2 * guard;
}

// Anonymous memory for a buffer of `page` size: hugetlb pages straight from
// the pool; for transparent huge pages a mapping trimmed to 2 MiB alignment,
// since the kernel backs only aligned 2 MiB pieces with them.
// Buffers of base or transparent pages lie between two inaccessible pages.
// Without them a buffer merges with whatever anonymous area lies beside it
// (another buffer, a thread's stack), a transparent huge page can straddle
// both, and whoever touches it first places a piece of the buffer on its own
// node; the guards keep every buffer an area of its own.
void* map_anonymous(int64_t length, mivo::PageSize page) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (page == mivo::PageSize::k2M) flags |= MAP_HUGETLB | MAP_HUGE_2MB;
  if (page == mivo::PageSize::k1G) flags |= MAP_HUGETLB | MAP_HUGE_1GB;
  if (mivo::IsHugetlb(page)) return mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (length <= 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  const int64_t whole = mapped_span(length, page);
  const int64_t slack = page == mivo::PageSize::kThp ? kThpBytes : 0;
  char* wide =
      static_cast<char*>(mmap(nullptr, whole + slack, PROT_READ | PROT_WRITE, flags, -1, 0));
  if (wide == MAP_FAILED) return MAP_FAILED;
  const uintptr_t misaligned = reinterpret_cast<uintptr_t>(wide + kGuardBytes) % kThpBytes;
  const int64_t head =
      slack == 0 || misaligned == 0 ? 0 : kThpBytes - static_cast<int64_t>(misaligned);
  if (head > 0) munmap(wide, head);
  if (slack - head > 0) munmap(wide + head + whole, slack - head);
  char* start = wide + head;
  if (mprotect(start, kGuardBytes, PROT_NONE) != 0 ||
      mprotect(start + whole - kGuardBytes, kGuardBytes, PROT_NONE) != 0) {
    munmap(start, whole);
    return MAP_FAILED;
  }
  return start + kGuardBytes;
}

// The page size a buffer asked for, before its first touch.
bool advise_pages(void* mem, int64_t length, mivo::PageSize page) {
  // A kernel without transparent huge pages gives base pages anyway.
  if (page == mivo::PageSize::k4K)
    return madvise(mem, length, MADV_NOHUGEPAGE) == 0 || errno == EINVAL;
  if (page == mivo::PageSize::kThp) return madvise(mem, length, MADV_HUGEPAGE) == 0;
  return true;
}

std::string mapping_failure(int64_t length, int32_t numa_id, bool no_mem_bind,
                            mivo::PageSize page) {
  const int error = errno;
  std::ostringstream text;
  text << "Failed to map " << std::fixed << std::setprecision(2) << length / 1048576.0 << " MiB of "
       << (page == mivo::PageSize::k1G ? "1 GiB" : "2 MiB") << " huge pages";
  if (!no_mem_bind) text << " on node " << numa_id;
  text << " (--page-size " << mivo::PageSizeName(page) << "): " << strerror(error)
       << ". Check the free pages in "
       << mivo::HugePoolFile(no_mem_bind ? -1 : numa_id, page, "free_hugepages") << "\n";
  return text.str();
}

// The sysfs directory of character device `st`.
std::string char_device_dir(const struct stat& st) {
  return "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
         std::to_string(minor(st.st_rdev));
}

// A warning about a path is given once a run, however often the path is mapped.
void warn_once(const std::string& text) {
  static std::mutex lock;
  static std::set<std::string> given;
  std::lock_guard<std::mutex> hold(lock);
  if (given.insert(text).second) warn(std::cerr, text);
}

// Whether `fd` is a device-DAX character device: the dax subsystem owns its
// device number. Anything else that maps (a regular or block-device file, a
// memory character device) puts the buffer in main memory instead.
bool is_device_dax(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const std::string link = char_device_dir(st) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* name = strrchr(target, '/');
  return strcmp(name != nullptr ? name + 1 : target, "dax") == 0;
}

// Whether the kernel says the file `fd` is not accessed directly (no DAX);
// false where the kernel does not tell.
bool known_not_dax(int fd) {
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0) return false;
  return (st.stx_attributes_mask & STATX_ATTR_DAX) != 0 &&
         (st.stx_attributes & STATX_ATTR_DAX) == 0;
}

}  // namespace

void mmap_numa(void*& mem_array, int64_t mem_size, int32_t numa_id, bool no_mem_bind,
               mivo::PageSize page) {
  const int64_t length = mivo::MappingBytes(mem_size, page);
  struct bitmask* mask = numa_allocate_nodemask();
  mem_array = map_anonymous(length, page);
  if (mem_array == MAP_FAILED) {
    if (mivo::IsHugetlb(page)) fail(mapping_failure(length, numa_id, no_mem_bind, page));
    fail("Failed to allocate memory\n");
  }
  if (!advise_pages(mem_array, length, page))
    fail(std::string("Failed to ask for ") + mivo::PageSizeName(page) +
         " pages: " + strerror(errno) + "\n");
  // A node the mask cannot hold cannot be bound either; mbind gets an empty mask then.
  if (numa_id >= 0 && static_cast<uint64_t>(numa_id) < mask->size)
    numa_bitmask_setbit(mask, numa_id);
  if (!no_mem_bind &&
      mbind(mem_array, length, MPOL_BIND, mask->maskp, mask->size + 1, MPOL_MF_STRICT) < 0)
    fail("Failed to allocate memory on " + std::to_string(numa_id) + " node\n");
  numa_bitmask_free(mask);
}

void mmap_interleaved(void*& mem_array, int64_t mem_size,
                      const std::vector<mivo::InterleaveWeight>& weights, mivo::PageSize page) {
  const int64_t length = mivo::MappingBytes(mem_size, page);
  mem_array = map_anonymous(length, page);
  if (mem_array == MAP_FAILED) {
    if (mivo::IsHugetlb(page)) fail(mapping_failure(length, -1, true, page));
    fail("Failed to allocate memory\n");
  }
  if (!advise_pages(mem_array, length, page))
    fail(std::string("Failed to ask for ") + mivo::PageSizeName(page) +
         " pages: " + strerror(errno) + "\n");
  struct bitmask* mask = numa_allocate_nodemask();
  for (const mivo::PageRun& run : mivo::InterleaveLayout(length, mivo::PageBytes(page), weights)) {
    numa_bitmask_clearall(mask);
    if (run.node >= 0 && static_cast<uint64_t>(run.node) < mask->size)
      numa_bitmask_setbit(mask, run.node);
    if (mbind(static_cast<char*>(mem_array) + run.offset, run.bytes, MPOL_BIND, mask->maskp,
              mask->size + 1, MPOL_MF_STRICT) < 0)
      fail("Failed to allocate memory on " + std::to_string(run.node) + " node\n");
  }
  numa_bitmask_free(mask);
}

int64_t devdax_bytes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return st.st_size;
  if (S_ISCHR(st.st_mode)) {
    std::ifstream size(char_device_dir(st) + "/size");
    int64_t bytes = 0;
    return size >> bytes && bytes > 0 ? bytes : 0;
  }
  if (!S_ISBLK(st.st_mode)) return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t bytes = 0;
  const bool known = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
  close(fd);
  return known ? static_cast<int64_t>(bytes) : 0;
}

void mmap_devdax(void*& mem_array, int64_t mem_size, std::string path) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) fail("Failed to allocate memory. Check path or dax device.\n");
  if (!is_device_dax(fd))
    warn_once(path + " is not a device-DAX character device: the buffer is not the device's "
                     "memory, so the figures are not those of the device.\n");
  mem_array = mmap(nullptr, mem_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mem_array == MAP_FAILED) fail("Failed to allocate memory.\n");
}

void mmap_pmem(void*& mem_array, int64_t mem_size, std::string path) {
  // An empty path is a mistake rather than a wish for the working directory.
  if (path.empty()) fail("Failed to allocate memory. Check file path or pmem.\n");
  if (path.back() != '/') path += "/";
  const std::string dir = path;
  path += "mivo_XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) fail("Failed to allocate memory. Check file path or pmem.\n");
  // Without a name the storage lives only as long as the descriptor and the
  // mapping, so nothing is left in the directory however the run ends.
  unlink(name.data());
  if (known_not_dax(fd))
    warn_once(dir + " is not on a file system mounted with DAX: the buffer lives in the page "
                    "cache, so the figures are those of main memory, not of the persistent "
                    "memory.\n");
  if (mem_size <= 0 || posix_fallocate(fd, 0, mem_size) != 0) {
    close(fd);
    fail("Failed to allocate memory. There is not enough free memory\n");
  }
  mem_array = mmap(nullptr, mem_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mem_array == MAP_FAILED) fail("Failed to allocate memory.\n");
}

void mmap_devmem(void*& mem_array, int64_t base_addr, int64_t mem_size, bool is_uncache,
                 int64_t offset) {
  int fd = open("/dev/mem", is_uncache ? (O_RDWR | O_SYNC) : O_RDWR);
  if (fd < 0) fail("Failed to allocate memory. Check kernel config (CONFIG_STRICT_DEVMEM=n)\n");
  mem_array = mmap(nullptr, mem_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, base_addr + offset);
  close(fd);
  if (mem_array == MAP_FAILED)
    fail(
        "Failed to allocate memory. Check base address and kernel config "
        "(CONFIG_STRICT_DEVMEM=n)\n");
}

static void unmap_or_warn(void* mem_array, int64_t mem_size, const char* message) {
  if (munmap(mem_array, mem_size) == -1) warn(std::cerr, message);
}

void munmap_numa(void*& mem_array, int64_t mem_size) {
  munmap_numa(mem_array, mem_size, mivo::PageSize::kDefault);
}

void munmap_numa(void*& mem_array, int64_t mem_size, mivo::PageSize page) {
  if (mem_array == nullptr) return;
  unmap_or_warn(static_cast<char*>(mem_array) - guard_bytes(page),
                mapped_span(mivo::MappingBytes(mem_size, page), page),
                "Failed to free memory\n");
}

void munmap_devdax(void*& mem_array, int64_t mem_size) {
  unmap_or_warn(mem_array, mem_size, "Failed to free memory.\n");
}

void munmap_pmem(void*& mem_array, int64_t mem_size) {
  unmap_or_warn(mem_array, mem_size, "Failed to free memory.\n");
}

void munmap_devmem(void*& mem_array, int64_t mem_size) {
  unmap_or_warn(mem_array, mem_size, "Failed to free memory.\n");
}

namespace {

// Slot `s` of a chain begins `s * stride` bytes after the buffer start.
class Slots {
 public:
  Slots(void* start, int32_t stride) : base_(static_cast<char*>(start)), stride_(stride) {}
  uint64_t* operator[](uint64_t s) const {
    return reinterpret_cast<uint64_t*>(base_ + s * stride_);
  }
  uint64_t address(uint64_t s) const { return reinterpret_cast<uint64_t>((*this)[s]); }

 private:
  char* base_;
  uint64_t stride_;
};

constexpr uint64_t kWindowBytes = 262144;
constexpr uint64_t kHeadMarker = 0xdeadbeef;

// Shuffles every slot of [first, first + count) but the first, which stays the
// window's entry point.
std::vector<uint64_t> shuffled_window(uint64_t first, uint64_t count, std::mt19937& engine) {
  std::vector<uint64_t> order(count);
  for (uint64_t k = 0; k < count; ++k) order[k] = first + k;
  std::shuffle(order.begin() + 1, order.end(), engine);
  return order;
}

// Links the full window starting at `first` and returns its last slot, which
// points to `next_first` with its bookkeeping words, or to the start when there
// is no next full window.
uint64_t link_full_window(const Slots& slot, uint64_t first, uint64_t count, bool is_last,
                          std::mt19937& engine) {
  std::vector<uint64_t> order = shuffled_window(first, count, engine);
  for (uint64_t k = 0; k + 1 < count; ++k) {
    uint64_t a = order[k], b = order[k + 1];
    slot[a][0] = slot.address(b);
    slot[a][1] = a;
    slot[a][2] = b;
  }
  if (first == 0) slot[0][1] = kHeadMarker;
  uint64_t z = order[count - 1];
  slot[z][1] = z;
  if (is_last) {
    slot[z][0] = slot.address(0);
  } else {
    slot[z][0] = slot.address(first + count);
    slot[z][2] = first + count;
  }
  return z;
}

}  // namespace

bool make_seq_chain(void*& start_addr, int64_t mem_size, int32_t stride) {
  Slots slot(start_addr, stride);
  int64_t n = mem_size / stride;
  if (n < 2) {
    if (mem_size >= 8) slot[0][0] = slot.address(0);
    return true;
  }
  for (int64_t s = 0; s + 1 < n; ++s) slot[s][0] = slot.address(s + 1);
  slot[n - 1][0] = slot.address(0);
  return true;
}

bool make_rnd_chain(void*& start_addr, int64_t mem_size, int32_t stride) {
  Slots slot(start_addr, stride);
  if (mem_size < stride) {
    // No whole slot: the same self-loop the sequential order lays.
    if (mem_size >= 8) slot[0][0] = slot.address(0);
    return true;
  }
  uint64_t n = mem_size / stride;
  uint64_t group_size = static_cast<uint32_t>(kWindowBytes) / static_cast<uint32_t>(stride);
  uint64_t n_group = n / group_size;
  uint64_t rest = n % group_size;
  std::random_device source("default");
  std::mt19937 engine(source());
  // One window at a time keeps the scratch list at one window's indices.
  uint64_t last_full = 0;
  for (uint64_t w = 0; w < n_group; ++w)
    last_full = link_full_window(slot, w * group_size, group_size, w + 1 == n_group, engine);
  if (rest == 0) return true;
  uint64_t first = n_group * group_size;
  std::vector<uint64_t> order = shuffled_window(first, rest, engine);
  for (uint64_t k = 0; k + 1 < rest; ++k) slot[order[k]][0] = slot.address(order[k + 1]);
  if (n_group > 0) slot[last_full][0] = slot.address(first);
  slot[order[rest - 1]][0] = slot.address(0);
  return true;
}
