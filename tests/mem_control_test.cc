/*
 * Checks the pointer chains that a benchmark buffer is filled with and the mappings such buffers
 * live in. The chain tests build a chain in an anonymous mapping, follow word 0 from slot to slot
 * and compare the lap with the order wanted. The mapping tests map, touch and unmap real memory,
 * then ask the kernel or the file itself what came of it. Calls that end the process on failure
 * run under EXPECT_EXIT in a child process, so their exit code and message can be matched while
 * the test goes on. Some cases skip or relax a check where the machine's settings rule it out.
 */
#include "mem_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Placement.h"
#include "common.h"
#include "test_support.h"

namespace {

// A zeroed anonymous buffer, as the benchmark hands it over.
class Buffer {
 public:
  // Fresh anonymous memory reads as zero, and the chain tests lean on that: a word expected to be
  // 0 is one the chain builder left unwritten.
  explicit Buffer(int64_t size) : size_(size) {
    mem_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~Buffer() { munmap(mem_, size_); }
  void*& mem() { return mem_; }
  // The cast to char* makes the offset count bytes, so slot 3 at stride 192 starts at byte 576.
  uint64_t* slot(uint64_t s, int32_t stride) {
    return reinterpret_cast<uint64_t*>(static_cast<char*>(mem_) + s * stride);
  }
  // Slot index of an address stored in word 0, or -1 when it is none.
  int64_t index_of(uint64_t address, int32_t stride) {
    uint64_t base = reinterpret_cast<uint64_t>(mem_);
    // The limit is the size asked for, even where the mapping's last page reaches further. An
    // unwritten word is 0, which lies below the base, so it gives -1 like an address between two
    // slots.
    if (address < base || address >= base + size_ || (address - base) % stride != 0) return -1;
    return static_cast<int64_t>((address - base) / stride);
  }
  // Slots visited by following word 0 from the start until it comes back,
  // giving up after `limit` steps.
  std::vector<int64_t> Walk(int32_t stride, uint64_t limit) {
    std::vector<int64_t> visited;
    int64_t s = 0;
    // With limit n, a lap that never closes ends up with n + 1 entries, so a size check fails
    // instead of the test hanging: for n = 3, the chain 0, 1, 2, 1 is cut off at four.
    do {
      visited.push_back(s);
      s = index_of(slot(s, stride)[0], stride);
    } while (s > 0 && visited.size() <= limit);
    // Marks a chain that broke off. The mark counts towards the length, so a chain broken one slot
    // early still has n entries and shows only in its values.
    if (s < 0) visited.push_back(-1);
    return visited;
  }

 private:
  void* mem_;
  int64_t size_;
};

struct ChainCase {
  int64_t mem_size;
  int32_t stride;
};

// GoogleTest prints a parameter with this operator, so a failing case shows its size and stride
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ChainCase& c) {
  return out << c.mem_size << " Byte / stride " << c.stride;
}

// Bytes within which a random chain stays before it moves on; it has to match what make_rnd_chain
// uses. At stride 64 this is 4096 slots, at stride 192 it is 1365 slots with 64 bytes left over.
constexpr int64_t kWindow = 262144;

class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, SequentialLapVisitsEverySlotInAscendingOrder) {
  const ChainCase& c = GetParam();
  Buffer buffer(c.mem_size);
  make_seq_chain(buffer.mem(), c.mem_size, c.stride);
  uint64_t n = c.mem_size / c.stride;
  std::vector<int64_t> lap = buffer.Walk(c.stride, n);
  // An ASSERT, because the loop below indexes the lap up to n and would read past the end of a
  // shorter one.
  ASSERT_EQ(lap.size(), n);
  for (uint64_t s = 0; s < n; ++s) EXPECT_EQ(lap[s], static_cast<int64_t>(s));
}

TEST_P(ChainTest, RandomLapVisitsEverySlotOnceWindowByWindow) {
  const ChainCase& c = GetParam();
  Buffer buffer(c.mem_size);
  make_rnd_chain(buffer.mem(), c.mem_size, c.stride);
  uint64_t n = c.mem_size / c.stride;
  uint64_t group = kWindow / c.stride;
  std::vector<int64_t> lap = buffer.Walk(c.stride, n);
  ASSERT_EQ(lap.size(), n) << "the walk does not return to the start after n hops";
  // The right length alone is not enough: a slot visited twice would hide one left out, so visits
  // are ticked off by slot.
  std::vector<bool> seen(n, false);
  for (uint64_t k = 0; k < n; ++k) {
    ASSERT_GE(lap[k], 0);
    EXPECT_FALSE(seen[lap[k]]) << "slot " << lap[k] << " visited twice";
    seen[lap[k]] = true;
    // Windows follow each other in order, each entered at its lowest slot.
    if (k == 0 || lap[k] / group != lap[k - 1] / group) {
      EXPECT_EQ(lap[k] % group, 0) << "window entered at slot " << lap[k];
      // The first slot has no predecessor to compare with. Later on a new window must be the next
      // one up, so with 1365-slot windows the way out of window 0 leads to slot 1365.
      if (k > 0) {
        EXPECT_EQ(lap[k] / group, lap[k - 1] / group + 1);
      }
    }
  }
}

TEST_P(ChainTest, RandomBookkeepingWordsNameSlotAndSuccessor) {
  const ChainCase& c = GetParam();
  Buffer buffer(c.mem_size);
  make_rnd_chain(buffer.mem(), c.mem_size, c.stride);
  uint64_t n = c.mem_size / c.stride;
  uint64_t group = kWindow / c.stride;
  // Integer division drops the remainder: 4100 slots in windows of 1365 give 4095, which leaves
  // slots 4095 to 4099 in a partial window. For 1000 slots at stride 64 the result is 0, so every
  // slot takes the branch below and n / group - 1 is never worked out from zero.
  uint64_t full_slots = n / group * group;
  for (uint64_t s = 0; s < n; ++s) {
    uint64_t* words = buffer.slot(s, c.stride);
    int64_t next = buffer.index_of(words[0], c.stride);
    if (s >= full_slots) {
      EXPECT_EQ(words[1], 0u) << "partial-window slot " << s;
      EXPECT_EQ(words[2], 0u) << "partial-window slot " << s;
      continue;
    }
    // Word 1 holds the slot's own index, except in slot 0, which holds a fixed constant where its
    // index would be 0 and look unwritten.
    EXPECT_EQ(words[1], s == 0 ? 0xdeadbeefu : s) << "slot " << s;
    // Only the last slot of the last full window leaves word 2 unwritten.
    bool closes_full_windows = next == 0 || static_cast<uint64_t>(next) == full_slots;
    bool last_of_last_window = closes_full_windows && s / group == n / group - 1;
    // With 4100 slots at stride 192, the closing slot of window 2 points to slot 4095 in word 0
    // while its word 2 stays 0. Where no partial window follows, the successor is slot 0 and both
    // branches expect 0.
    EXPECT_EQ(words[2], last_of_last_window ? 0u : static_cast<uint64_t>(next)) << "slot " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndStrides, ChainTest,
    ::testing::Values(ChainCase{2 * 64, 64},                     // smallest chain
                      ChainCase{64 * 1000, 64},                  // only a partial window
                      ChainCase{kWindow, 64},                    // exactly one window
                      ChainCase{3 * kWindow, 64},                // whole windows only
                      ChainCase{2 * kWindow + 7 * 64, 64},       // windows and a remainder
                      ChainCase{3 * 1365 * 192 + 5 * 192, 192},  // 1365-slot windows
                      ChainCase{2 * 1365 * 192 + 100, 192},      // bytes after the last slot
                      ChainCase{5 * kWindow / 2, 8192},          // 32-slot windows
                      ChainCase{kWindow + 4096, 4096}),
    [](const ::testing::TestParamInfo<ChainCase>& info) {
      // GoogleTest wants names that are unique and made of letters, digits and underscores, so two
      // cases must not share both size and stride. The first one is named 128B_stride64.
      return std::to_string(info.param.mem_size) + "B_stride" + std::to_string(info.param.stride);
    });

TEST(ChainEdges, FewerThanTwoSlotsPointToThemselves) {
  // At stride 64, sizes 64 and 100 hold one slot and size 8 holds none. The buffers themselves are
  // 4096 bytes long, so slot 0 can be written in full even for size 8.
  for (int64_t mem_size : {64, 100, 8}) {
    Buffer seq(4096), rnd(4096);
    make_seq_chain(seq.mem(), mem_size, 64);
    make_rnd_chain(rnd.mem(), mem_size, 64);
    EXPECT_EQ(seq.slot(0, 64)[0], reinterpret_cast<uint64_t>(seq.mem())) << mem_size;
    EXPECT_EQ(rnd.slot(0, 64)[0], reinterpret_cast<uint64_t>(rnd.mem())) << mem_size;
  }
}

TEST(ChainEdges, RandomOrderDiffersBetweenCalls) {
  Buffer a(kWindow), b(kWindow);
  make_rnd_chain(a.mem(), kWindow, 64);
  make_rnd_chain(b.mem(), kWindow, 64);
  // The laps hold slot indexes, not addresses, so the different bases of the two buffers cannot
  // make them differ. A chance match between two random orders of 4096 slots is negligible.
  std::vector<int64_t> lap_a = a.Walk(64, 4096), lap_b = b.Walk(64, 4096);
  EXPECT_NE(lap_a, lap_b);
}

// A scratch directory on tmpfs that must end up as empty as it started.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/dev/shm/mivo_test_XXXXXX";
    path_ = mkdtemp(name);
  }
  // rmdir removes a directory only when it is empty, so a test that creates a file here has to
  // unlink it before this object goes.
  ~ScratchDir() { rmdir(path_.c_str()); }
  const std::string& path() const { return path_; }
  int entries() const {
    int count = 0;
    DIR* dir = opendir(path_.c_str());
    // readdir also lists the directory itself and its parent; without them an empty directory
    // counts 0.
    while (struct dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++count;
    closedir(dir);
    return count;
  }

 private:
  std::string path_;
};

TEST(MmapPmem, MapsAnUnnamedFileWithOrWithoutTrailingSlash) {
  ScratchDir dir;
  for (const std::string& path : {dir.path(), dir.path() + "/"}) {
    void* mem = nullptr;
    mmap_pmem(mem, 1 << 20, path);
    // Counted while the mapping is live, so a file that is deleted only on unmapping would show up
    // here.
    EXPECT_EQ(dir.entries(), 0) << "a named file is left in " << path;
    static_cast<char*>(mem)[(1 << 20) - 1] = 1;  // the whole length is backed
    munmap_pmem(mem, 1 << 20);
  }
  EXPECT_EQ(dir.entries(), 0);
}

// Warnings passed to the warning sink while it lives.
class WarningLog : public WarningSink {
 public:
  // One sink is set at a time and the destructor resets it to none, not to an earlier one, so two
  // logs must not overlap.
  WarningLog() { set_warning_sink(this); }
  ~WarningLog() override { set_warning_sink(nullptr); }
  void Warned(const std::string& text) override { texts_ += text; }
  const std::string& texts() const { return texts_; }

 private:
  std::string texts_;
};

// Neither a file in /dev/shm nor a regular file posing as a device is the
// memory the user asked for: each mapping says so, and still measures.
TEST(MmapDax, WarnsWhereTheBufferIsNotDirectlyMapped) {
  ScratchDir dir;
  const std::string file = dir.path() + "/dax";
  int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
  close(fd);
  const struct {
    void (*map)(void*&, int64_t, std::string);
    void (*unmap)(void*&, int64_t);
    std::string path, warning;
  } cases[] = {
      {mmap_pmem, munmap_pmem, dir.path(),
       dir.path() + "/ is not on a file system mounted with DAX: the buffer lives in the page "
                    "cache, so the figures are those of main memory, not of the persistent memory.\n"},
      {mmap_devdax, munmap_devdax, file,
       file + " is not a device-DAX character device: the buffer is not the device's memory, so "
              "the figures are not those of the device.\n"},
      {mmap_devdax, munmap_devdax, "/dev/zero",
       "/dev/zero is not a device-DAX character device: the buffer is not the device's memory, "
       "so the figures are not those of the device.\n"},
  };
  for (const auto& c : cases) {
    // A fresh log per case keeps the texts from adding up, and the exact comparison fails on an
    // extra warning as well as on a missing one. In the first case the warning shows the directory
    // with a slash that the path passed in does not have.
    WarningLog log;
    void* mem = nullptr;
    c.map(mem, 1 << 20, c.path);
    EXPECT_EQ(log.texts(), c.warning);
    c.unmap(mem, 1 << 20);
  }
  unlink(file.c_str());
}

// A buffer on a device must end where the device ends; what the device is
// decides how its size is known.
TEST(DevdaxBytes, IsTheSizeOfWhatThePathNames) {
  ScratchDir dir;
  const std::string file = dir.path() + "/dax";
  int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(ftruncate(fd, 3 << 20), 0);
  close(fd);
  // A regular file counts with its length, here 3145728 bytes. A missing path gives 0 and does not
  // end the process, unlike mapping one with mmap_devdax.
  EXPECT_EQ(devdax_bytes(file), 3 << 20);
  EXPECT_EQ(devdax_bytes("/dev/null"), 0) << "a character device without a size";
  EXPECT_EQ(devdax_bytes(dir.path() + "/missing"), 0);
  unlink(file.c_str());
}

TEST(MmapPmemDeath, FailsAtTheReservationWhenSpaceIsShort) {
  ScratchDir dir;
  void* mem = nullptr;
  // 1 << 50 bytes is 1 PiB. The call exits in the child process, so mem stays null here and there
  // is nothing to unmap.
  EXPECT_EXIT(mmap_pmem(mem, int64_t{1} << 50, dir.path()), ::testing::ExitedWithCode(1),
              "Failed to allocate memory. There is not enough free memory");
  EXPECT_EQ(dir.entries(), 0);
}

TEST(MmapPmemDeath, RejectsMissingOrEmptyDirectory) {
  void* mem = nullptr;
  EXPECT_EXIT(mmap_pmem(mem, 4096, "/nonexistent/mivo"), ::testing::ExitedWithCode(1),
              "Failed to allocate memory. Check file path or pmem.");
  EXPECT_EXIT(mmap_pmem(mem, 4096, ""), ::testing::ExitedWithCode(1),
              "Failed to allocate memory. Check file path or pmem.");
}

TEST(MmapDevdax, SharesTheMappedFile) {
  ScratchDir dir;
  std::string path = dir.path() + "/dax";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  // The file is made as long as the mapping, since touching a page beyond the end of a mapped file
  // raises SIGBUS.
  ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
  uint64_t marker = 0x1234;
  ASSERT_EQ(pwrite(fd, &marker, 8, 4096), 8);
  void* mem = nullptr;
  mmap_devdax(mem, 1 << 20, path);
  uint64_t* words = static_cast<uint64_t*>(mem);
  // Word 512 is byte 4096, where the marker was written through the descriptor.
  EXPECT_EQ(words[512], marker);
  // The other direction: this store has to reach the file. A private mapping would keep it to
  // itself, and the read below would find 0.
  words[0] = 0x5678;
  munmap_devdax(mem, 1 << 20);
  uint64_t back = 0;
  ASSERT_EQ(pread(fd, &back, 8, 0), 8);
  EXPECT_EQ(back, 0x5678u);
  close(fd);
  unlink(path.c_str());
}

TEST(MmapDevdaxDeath, RejectsMissingDevice) {
  void* mem = nullptr;
  EXPECT_EXIT(mmap_devdax(mem, 4096, "/nonexistent/dax0.0"), ::testing::ExitedWithCode(1),
              "Failed to allocate memory. Check path or dax device.");
}

TEST(MmapNuma, MapsWithAndWithoutBinding) {
  for (bool no_mem_bind : {true, false}) {
    void* mem = nullptr;
    mmap_numa(mem, 1 << 20, 0, no_mem_bind);
    ASSERT_NE(mem, MAP_FAILED);
    // Pages are allocated when first touched, so the memset puts a binding to use where the
    // mapping alone would merely accept it.
    memset(mem, 1, 1 << 20);
    munmap_numa(mem, 1 << 20);
  }
}

TEST(MmapNumaDeath, NamesTheNodeThatCannotBeBound) {
  void* mem = nullptr;
  EXPECT_EXIT(mmap_numa(mem, 1 << 20, 63, false), ::testing::ExitedWithCode(1),
              "Failed to allocate memory on 63 node");
  // Without binding the message names no node; the line break right after "memory" in the pattern
  // tells it from the one above.
  EXPECT_EXIT(mmap_numa(mem, -1, 0, true), ::testing::ExitedWithCode(1),
              "Failed to allocate memory\n");
}

// The kernel's own view of a mapping: bytes backed by huge pages, from smaps.
int64_t HugeBytesNow(void* mem, int64_t bytes) {
  // smaps shows what is backed at the moment of reading, so callers touch the memory first;
  // untouched pages would not count.
  return mivo::HugePageBytes(mivo_test::SlurpFile("/proc/self/smaps"), {{mem, bytes}});
}

// Whether the page holding `address` is mapped (mincore fails with ENOMEM where not).
bool Mapped(void* address) {
  // mincore takes a page-aligned address, so the address is rounded down: with 4096-byte pages
  // 0x7fff becomes 0x7000. This lets callers ask about the last byte of a buffer or the byte
  // before it.
  const uintptr_t page = reinterpret_cast<uintptr_t>(address) / getpagesize() * getpagesize();
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(page), 1, &resident) == 0 || errno != ENOMEM;
}

// A file that cannot be opened gives an empty string, which callers can tell from any real
// setting.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(MmapNumaPages, TransparentHugePagesGetAnAlignedMappingOfWholePiecesUnmappedWhole) {
  constexpr int64_t k2MiB = 2097152;
  // Three whole 2 MiB pieces and one page more, so the mapping has to be rounded up to four
  // pieces, 8388608 bytes.
  const int64_t bytes = 3 * k2MiB + 4096;
  void* mem = nullptr;
  mmap_numa(mem, bytes, 0, false, mivo::PageSize::kThp);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(mem) % k2MiB, 0u);
  memset(mem, 1, bytes);
  char* last = static_cast<char*>(mem) + 4 * k2MiB - 1;  // the rounded tail is mapped too
  *last = 1;
  // Where the administrator has chosen [never], madvise brings no huge pages, so the count is left
  // out there.
  if (FirstLine("/sys/kernel/mm/transparent_hugepage/enabled").find("[never]") ==
      std::string::npos) {
    EXPECT_GT(HugeBytesNow(mem, 4 * k2MiB), 0) << "no transparent huge page after madvise";
  }
  // munmap_numa takes the pointer by reference, so the address is copied for the checks after it.
  // It is also given the unrounded size and has to work out the rounded length from the page size.
  void* kept = mem;
  munmap_numa(mem, bytes, mivo::PageSize::kThp);
  EXPECT_FALSE(Mapped(kept));
  EXPECT_FALSE(Mapped(last));
}

// The area of /proc/self/maps that holds `address`: "start end perms".
std::string AreaOf(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    // A line starts with the range in hexadecimal, its end exclusive. For the range 1000-3000 with
    // rw-p, the address 0x1000 gives "4096 12288 rw-p" and 0x3000 is no longer inside.
    const uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (start <= at && at < end) return std::to_string(start) + " " + std::to_string(end) + " " + perms;
  }
  return "";
}

// Side by side, buffers would merge with each other or a thread's stack into
// one area where a transparent huge page straddles both; each must stay an
// area of its own between two guards. (Two guards that meet may merge into
// one inaccessible area; that changes nothing.)
TEST(MmapNumaPages, BuffersMappedSideBySideStayAreasOfTheirOwn) {
  constexpr int64_t bytes = 3 * 1048576 + 100;
  for (mivo::PageSize page : {mivo::PageSize::kDefault, mivo::PageSize::k4K, mivo::PageSize::kThp}) {
    SCOPED_TRACE(mivo::PageSizeName(page));
    // The length the mapping should really have. 3145828 bytes round up to 769 pages of 4096, or
    // 3149824 bytes; in 2 MiB pieces they take two, or 4194304 bytes.
    const int64_t whole = page == mivo::PageSize::kThp ? 2 * 2097152 : (bytes + 4095) / 4096 * 4096;
    void* mem[2] = {nullptr, nullptr};
    for (void*& buffer : mem) {
      mmap_numa(buffer, bytes, 0, true, page);
      memset(buffer, 1, bytes);
    }
    for (void* buffer : mem) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
      EXPECT_EQ(AreaOf(buffer), std::to_string(start) + " " + std::to_string(start + whole) + " rw-p");
      const std::string before = AreaOf(static_cast<char*>(buffer) - 1);
      // Just the edge that touches the buffer is compared, here and after it, because the far edge
      // of a guard moves when it merges with a neighbour.
      const std::string ends_here = " " + std::to_string(start) + " ---p";
      EXPECT_TRUE(before.size() > ends_here.size() &&
                  before.compare(before.size() - ends_here.size(), ends_here.size(), ends_here) == 0)
          << "before the buffer: " << before;
      const std::string after = AreaOf(static_cast<char*>(buffer) + whole);
      EXPECT_EQ(after.rfind(std::to_string(start + whole) + " ", 0), 0u) << "after: " << after;
      EXPECT_EQ(after.substr(after.size() - 4), "---p") << "after: " << after;
    }
    for (void*& buffer : mem) {
      // Worked out before the unmapping, which takes the pointer by reference. Both guards have to
      // go with the buffer, or each mapping would leave inaccessible pages behind.
      char* guards[2] = {static_cast<char*>(buffer) - 1, static_cast<char*>(buffer) + whole};
      munmap_numa(buffer, bytes, page);
      for (char* guard : guards) EXPECT_FALSE(Mapped(guard));
    }
  }
}

TEST(MmapNumaPages, FourKiBPagesStayBasePagesWhereTheKernelWouldGiveHugeOnes) {
  // Wherever 16 MiB start, at least seven whole aligned 2 MiB ranges lie inside, so there is room
  // for huge pages and a count of 0 means something.
  constexpr int64_t bytes = 16 * 1048576;
  void* mem = nullptr;
  mmap_numa(mem, bytes, 0, false, mivo::PageSize::k4K);
  memset(mem, 1, bytes);
  EXPECT_EQ(HugeBytesNow(mem, bytes), 0);
  munmap_numa(mem, bytes, mivo::PageSize::k4K);
}

TEST(MmapNumaPagesDeath, AnEmptyHugetlbPoolEndsTheRunNamingItsNodeAndFile) {
  const std::string pool = "/sys/devices/system/node/node0/hugepages/hugepages-2048kB/";
  // Overcommit counts too, since it lets the kernel make huge pages beyond an empty pool. An
  // unreadable file also differs from "0" and skips the test.
  if (FirstLine(pool + "free_hugepages") != "0" ||
      FirstLine("/sys/kernel/mm/hugepages/hugepages-2048kB/nr_overcommit_hugepages") != "0")
    GTEST_SKIP() << "node 0 has free or overcommitted 2 MiB pages (or no pool)";
  void* mem = nullptr;
  // 3 MiB need two 2 MiB pages, hence 4.00 MiB in the message. The text is a regular expression,
  // so its parentheses are escaped.
  EXPECT_EXIT(mmap_numa(mem, 3 * 1048576, 0, false, mivo::PageSize::k2M),
              ::testing::ExitedWithCode(1),
              "Failed to map 4.00 MiB of 2 MiB huge pages on node 0 \\(--page-size 2m\\): "
              "Cannot allocate memory. Check the free pages in " +
                  pool + "free_hugepages");
}

TEST(MmapDevmemDeath, ReportsTheKernelConfigWhenTheDeviceCannotOpen) {
  // Runs only where the device is absent, so the open is sure to fail and no physical memory gets
  // mapped.
  if (access("/dev/mem", F_OK) == 0) GTEST_SKIP() << "/dev/mem exists here";
  void* mem = nullptr;
  EXPECT_EXIT(mmap_devmem(mem, 0x100000000, 4096, true, 0), ::testing::ExitedWithCode(1),
              "Failed to allocate memory. Check kernel config \\(CONFIG_STRICT_DEVMEM=n\\)");
}

TEST(Munmap, WarnsAndGoesOnWhenTheKernelRefuses) {
  struct Case {
    void (*unmap)(void*&, int64_t);
    const char* message;
  };
  // A function pointer carries no default arguments, so munmap_numa has to exist in a form with
  // just these two parameters beside the one that takes a page size.
  for (const Case& c : {Case{munmap_numa, "Failed to free memory\n"},
                        Case{munmap_devdax, "Failed to free memory.\n"},
                        Case{munmap_pmem, "Failed to free memory.\n"},
                        Case{munmap_devmem, "Failed to free memory.\n"}}) {
    // munmap refuses an address that is not a multiple of the page size, so the call fails without
    // touching any mapping.
    void* misaligned = reinterpret_cast<void*>(0x1001);
    ::testing::internal::CaptureStderr();
    c.unmap(misaligned, 4096);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[MIVO Warning]"), std::string::npos);
    // Compares the end of the output, so the message has to be the last thing written, full stop
    // or none included.
    EXPECT_EQ(err.substr(err.size() - strlen(c.message)), c.message);
  }
}

}  // namespace
