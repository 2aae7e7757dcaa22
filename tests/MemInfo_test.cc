/*
 * Feeds MemInfo hand-made SRAT images and kernel boot logs and checks the memory ranges, the
 * domain-to-node map, the warnings and the printed report. Srat assembles the table bytes,
 * ParseStaged writes them with a log to a temporary directory and parses both, and ExpectRanges
 * compares the result. The table supplies ranges and proximity domains, while the log alone
 * supplies node numbers, so a domain the log doesn't mention has node -1. The parameterized suites
 * vary one input at a time: broken tables against a fixed log, then single log lines against a
 * fixed table.
 */
#include "MemInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "fake_platform.h"

namespace mivo {
namespace {

using ::mivo::testing::TempTree;

// An SRAT image built subtable by subtable after a 48-byte header.
class Srat {
 public:
  // Fills in just the signature. The other 44 header bytes stay zero, including the table length
  // that ACPI keeps at offset 4.
  Srat() : bytes_(48, 0) { bytes_[0] = 'S', bytes_[1] = 'R', bytes_[2] = 'A', bytes_[3] = 'T'; }
  Srat& Processor() { return Subtable(0, 16); }
  // Writes a memory affinity subtable field by field. The sizes must add up to the declared 40
  // bytes (1+1+4+2+8+8+4+4+8), and their order fixes the offsets: the domain at 2, the base at 8,
  // the length at 16 and the flags at 28.
  Srat& Memory(uint32_t pxm, uint64_t base, uint64_t length) {
    Append(1, 1);
    Append(40, 1);
    Append(pxm, 4);
    Append(0, 2);
    Append(base, 8);
    Append(length, 8);
    Append(0, 4);
    Append(1, 4);  // enabled
    Append(0, 8);
    return *this;
  }
  // A subtable of TYPE whose length byte is LENGTH, followed by BODY zero bytes.
  Srat& Subtable(uint8_t type, uint8_t length, int body = -1) {
    Append(type, 1);
    Append(length, 1);
    // An explicit body lets the declared length disagree with the bytes present. Lengths 0 and 1
    // need one: length - 2 would be negative there and the resize would remove header bytes just
    // appended.
    bytes_.resize(bytes_.size() + (body < 0 ? length - 2 : body), 0);
    return *this;
  }
  // Drops bytes from the end to imitate a truncated file. The count must not exceed the current
  // size, or the subtraction wraps around.
  Srat& Cut(size_t bytes) {
    bytes_.resize(bytes_.size() - bytes);
    return *this;
  }
  std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  // Stores the low byte first, as ACPI tables do: 0x100000 in 8 bytes becomes 00 00 10 followed by
  // five zeros. The size may be at most 8, because a shift by 64 bits is undefined.
  void Append(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<char>(value >> (8 * i)));
  }
  std::vector<char> bytes_;
};

// The expected form of one listed range. A node of -1 means unknown, and the signed fields make
// very large table values show up as negative numbers.
struct Range {
  int32_t pxm;
  int32_t node;
  int64_t base;
  int64_t length;
};

// The last two lines, with the node before the domain, map domain 0 to node 0 and 1 to 1. The
// first has the processor form. Domain 2 is left out on purpose, as a test relies on it being
// unknown.
const char kBootLog[] =
    "[    0.004949] SRAT: PXM 0 -> APIC 0x00 -> Node 0\n"
    "[    0.004953] ACPI: SRAT: Node 0 PXM 0 [mem 0x00000000-0x0009ffff]\n"
    "[    0.004955] ACPI: SRAT: Node 1 PXM 1 [mem 0x100000000-0x17fffffff]\n";

// Parses SRAT and LOG staged in a temp dir; an empty LOG means no boot log.
MemInfo ParseStaged(const std::string& srat, const std::string& log = kBootLog,
                    std::string* warnings = nullptr) {
  // Has to live until Parse has read the files; the returned MemInfo is used after the directory
  // object is gone.
  TempTree tree;
  tree.Write("SRAT", srat);
  if (!log.empty()) tree.Write("dmesg", log);
  MemInfo info;
  ::testing::internal::CaptureStderr();
  // If the log was empty, no dmesg file was written and this path doesn't exist. Standard error is
  // captured around this call alone, so a caller must not have its own capture of it open.
  info.Parse(tree.Path("SRAT"), tree.Path("dmesg"));
  std::string err = ::testing::internal::GetCapturedStderr();
  if (warnings) *warnings = err;
  return info;
}

void ExpectRanges(const MemInfo& info, const std::vector<Range>& expected) {
  // Prevents indexing past the end below. A failure leaves this helper only, and the calling test
  // carries on.
  ASSERT_EQ(info.mem_list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("range " + std::to_string(i));
    EXPECT_EQ(info.mem_list[i].pxm, expected[i].pxm);
    EXPECT_EQ(info.mem_list[i].node, expected[i].node);
    EXPECT_EQ(info.mem_list[i].base_addr, expected[i].base);
    EXPECT_EQ(info.mem_list[i].addr_len, expected[i].length);
    EXPECT_TRUE(info.mem_list[i].distance.empty());
  }
}

TEST(MemInfoTest, ListsMemoryRangesWithTheirNodes) {
  std::string warnings;
  MemInfo info = ParseStaged(Srat()
                                 .Processor()
                                 .Memory(0, 0, 0xa0000)  // base 0: not listed
                                 .Memory(0, 0x100000, 0x7ff00000)
                                 .Subtable(6, 12)
                                 .Memory(1, 0x100000000, 0x80000000)
                                 .Memory(2, 0x180000000, 0x40000000)  // not in the log
                                 .str(),
                             kBootLog, &warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_TRUE(info.success_flag);
  ExpectRanges(info, {{0, 0, 0x100000, 0x7ff00000},
                      {1, 1, 0x100000000, 0x80000000},
                      {2, -1, 0x180000000, 0x40000000}});
  // Indexed by proximity domain, with -1 for domain 2, which has a range but no log line.
  EXPECT_EQ(info.pxm_to_node, (std::vector<int32_t>{0, 1, -1}));
}

TEST(MemInfoTest, WithoutBootLogEveryNodeIsUnknown) {
  MemInfo info =
      ParseStaged(Srat().Memory(0, 0x100000, 0x1000).Memory(2, 0x200000, 0x1000).str(), "");
  EXPECT_TRUE(info.success_flag);
  ExpectRanges(info, {{0, -1, 0x100000, 0x1000}, {2, -1, 0x200000, 0x1000}});
  // Sized by the highest domain plus one, not by the number of ranges: domains 0 and 2 give three
  // entries, with domain 1 as a gap.
  EXPECT_EQ(info.pxm_to_node.size(), 3u);
}

TEST(MemInfoTest, WarnsWithoutTableOrRanges) {
  MemInfo missing;
  ::testing::internal::CaptureStderr();
  missing.Parse("/nonexistent/SRAT", "/nonexistent/dmesg");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(MIVO_WARNING) + "Failed to open SRAT. BIOS should publish SRAT to OS\n");
  EXPECT_FALSE(missing.success_flag);

  std::string warnings;
  // The table opens, but a processor entry and a range at base 0 leave nothing to list. This gives
  // a different warning from an unreadable file, and the skipped range adds no map entry either.
  MemInfo empty = ParseStaged(Srat().Processor().Memory(0, 0, 0x1000).str(), kBootLog, &warnings);
  EXPECT_EQ(warnings, std::string(MIVO_WARNING) + "Failed to get memory information from SRAT\n");
  EXPECT_FALSE(empty.success_flag);
  EXPECT_TRUE(empty.mem_list.empty());
  EXPECT_TRUE(empty.pxm_to_node.empty());
}

// One table image and the ranges that must survive it. The name becomes part of the test name, so
// it is limited to letters, digits and underscores.
struct TableCase {
  std::string name;
  std::string srat;
  std::vector<Range> ranges;
};

class MalformedTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(MalformedTable, KeepsWhatPrecedesTheFault) {
  MemInfo info = ParseStaged(GetParam().srat);
  ExpectRanges(info, GetParam().ranges);
  EXPECT_EQ(info.success_flag, !GetParam().ranges.empty());
  // Keeps a huge domain number in the table from dictating the size of the map.
  EXPECT_LE(info.pxm_to_node.size(), 65536u);
}

// These mirror First() and the second range used in the cases below, with the nodes kBootLog
// assigns to domains 0 and 1. Changing any of them means changing the others.
const Range kFirst{0, 0, 0x100000, 0x1000};
const Range kSecond{1, 1, 0x200000, 0x1000};

Srat First() { return Srat().Memory(0, 0x100000, 0x1000); }

// A subtable that runs past the end, or a length below 2, which couldn't even cover its own type
// and length bytes, ends the parse: "LengthZero" keeps the first range and loses the intact
// second. Unknown types with a valid length are stepped over, including 0x80 and 0xff, which would
// be negative as signed bytes. Domain 0xffffffff reads as -1 in 32 bits, and address
// 0xffffffffffff0000 as -65536 in 64.
INSTANTIATE_TEST_SUITE_P(
    Tables, MalformedTable,
    ::testing::Values(
        TableCase{"ShorterThanHeader", std::string("SRAT\x10", 5), {}},
        TableCase{"HeaderOnly", Srat().str(), {}},
        TableCase{"TruncatedMemory", First().Memory(1, 0x200000, 0x1000).Cut(10).str(), {kFirst}},
        TableCase{"TruncatedHeader", First().Subtable(1, 40, 0).Cut(1).str(), {kFirst}},
        TableCase{"TruncatedUnknown", First().Subtable(9, 30, 10).str(), {kFirst}},
        TableCase{"Type0x80",
                  First().Subtable(0x80, 8).Memory(1, 0x200000, 0x1000).str(),
                  {kFirst, kSecond}},
        TableCase{"Type0xFF",
                  First().Subtable(0xff, 2).Memory(1, 0x200000, 0x1000).str(),
                  {kFirst, kSecond}},
        TableCase{
            "LengthZero", First().Subtable(7, 0, 0).Memory(1, 0x200000, 0x1000).str(), {kFirst}},
        TableCase{
            "LengthOne", First().Subtable(7, 1, 0).Memory(1, 0x200000, 0x1000).str(), {kFirst}},
        // Absurd domains keep their range but get no node and no map entry.
        TableCase{
            "HugePxm",
            First().Memory(0x7fffffff, 0x300000, 0x1000).Memory(0xffffffff, 0x400000, 0x1000).str(),
            {kFirst, {0x7fffffff, -1, 0x300000, 0x1000}, {-1, -1, 0x400000, 0x1000}}},
        TableCase{"HugeAddress",
                  Srat().Memory(1, 0xffffffffffff0000, 0x10000).str(),
                  {{1, 1, INT64_C(-65536), 0x10000}}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// One log line and the map it must produce. The map has two entries because the test's table holds
// domains 0 and 1.
struct LogCase {
  std::string name;
  std::string line;
  std::vector<int32_t> pxm_to_node;
};

class BootLogLine : public ::testing::TestWithParam<LogCase> {};

TEST_P(BootLogLine, MapsOnlyWellFormedDomainsInRange) {
  MemInfo info = ParseStaged(Srat().Memory(0, 0x100000, 0x1000).Memory(1, 0x200000, 0x1000).str(),
                             GetParam().line + "\n");
  EXPECT_EQ(info.pxm_to_node, GetParam().pxm_to_node);
  // The second range is domain 1, so its node must equal the second map entry; both views of the
  // mapping have to agree.
  EXPECT_EQ(info.mem_list[1].node, GetParam().pxm_to_node[1]);
}

// Most lines try to assign node 3 and must leave the map untouched. Domain 2 lies just past the
// two-entry map, and 4294967296 is 2^32, which would turn into the valid domain 0 if cut to 32
// bits. The timestamp is optional, but the "ACPI: SRAT:" marker and the node-before-domain order
// are not.
INSTANTIATE_TEST_SUITE_P(
    Lines, BootLogLine,
    ::testing::Values(
        LogCase{"Kernel", "[    0.0] ACPI: SRAT: Node 3 PXM 1 [mem 0x200000-0x200fff]", {-1, 3}},
        LogCase{"NoTimestamp", "ACPI: SRAT: Node 3 PXM 1", {-1, 3}},
        LogCase{"PxmOutOfRange", "ACPI: SRAT: Node 3 PXM 2 [mem 0x0-0x1]", {-1, -1}},
        LogCase{"PxmHuge", "ACPI: SRAT: Node 3 PXM 4294967296", {-1, -1}},
        LogCase{"PxmNegative", "ACPI: SRAT: Node 3 PXM -1", {-1, -1}},
        LogCase{"ProcessorLine", "ACPI: SRAT: PXM 1 -> APIC 0x02 -> Node 3", {-1, -1}},
        LogCase{"NotANumber", "ACPI: SRAT: Node x PXM 1", {-1, -1}},
        LogCase{"MarkerAtEnd", "ACPI: SRAT:", {-1, -1}},
        LogCase{"TooShort", "ACPI: SRAT: Node 3", {-1, -1}},
        LogCase{"OtherLine", "NUMA: Node 3 PXM 1", {-1, -1}}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return info.param.name; });

TEST(MemInfoTest, PrintInfoInHex) {
  MemInfo info = ParseStaged(First().Memory(1, 0x100000000, 0x80000000).str());
  ::testing::internal::CaptureStdout();
  info.PrintInfo();
  // Written inside the same capture as the report: if the hexadecimal setting leaked out of
  // PrintInfo, this would appear as 2a.
  std::cout << 42 << "\n";  // the stream is decimal again
  // Printed once after the heading and once after each range, so two ranges give three separators
  // and an empty list gives one.
  const std::string separator = "\n----------------------------------------\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "SRAT Table Information\n" + separator +
                "Index           : 0\nProximity Domain: 0\nLogical Node    : 0\n"
                "Base Address    : 100000\nAddress Length  : 1000" +
                separator +
                "Index           : 1\nProximity Domain: 1\nLogical Node    : 1\n"
                "Base Address    : 100000000\nAddress Length  : 80000000" +
                separator + "42\n");

  MemInfo empty;
  ::testing::internal::CaptureStdout();
  empty.PrintInfo();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SRAT Table Information\n" + separator);
}

}  // namespace
}  // namespace mivo
