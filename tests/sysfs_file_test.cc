/*
 * Checks two file readers against real files in a scratch directory that each test makes and its
 * destructor removes. One test compares results by file content, the other probes the size limit
 * from both sides.
 */
#include "sysfs_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mivo {
namespace {

struct Scratch {
  Scratch() {
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/mivo_sysfsXXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string Put(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // reader opens the path.
    std::ofstream(path + "/" + name) << text;
    return path + "/" + name;
  }
  std::string path;
};

TEST(SysfsFile, ReadersTellMissingEmptyAndNewlineApart) {
  Scratch dir;
  dir.Put("empty", "");
  dir.Put("value", "240\n");
  dir.Put("bare", "240");
  dir.Put("lines", "0-3\n8\n");
  dir.Put("blank", "\n");
  const struct {
    const char* name;
    bool line_ok;
    const char* line;
    bool whole_ok;
    const char* whole;
  } rows[] = {
      {"missing", false, "", false, ""},   {"empty", true, "", true, ""},
      {"value", true, "240", true, "240\n"}, {"bare", true, "240", true, "240"},
      {"lines", true, "0-3", true, "0-3\n8\n"}, {"blank", true, "", true, "\n"},
  };
  for (const auto& row : rows) {
    std::string line = "stale", whole = "stale";
    EXPECT_EQ(ReadFirstLine(dir.path + "/" + row.name, line), row.line_ok) << row.name;
    // After a failed read the line's content is left open.
    if (row.line_ok) {
      EXPECT_EQ(line, row.line) << row.name;
    }
    EXPECT_EQ(ReadSmallFile(dir.path + "/" + row.name, whole), row.whole_ok) << row.name;
    // Checked on failure too: for "missing", "stale" must have become empty.
    EXPECT_EQ(whole, row.whole) << row.name;
  }
}

TEST(SysfsFile, MoreThanAPageIsNoSysfsValue) {
  Scratch dir;
  std::string text;
  EXPECT_TRUE(ReadSmallFile(dir.Put("page", std::string(kSysfsFileBytes, '7')), text));
  EXPECT_EQ(text.size(), kSysfsFileBytes);
  EXPECT_FALSE(ReadSmallFile(dir.Put("over", std::string(kSysfsFileBytes + 1, '7')), text));
  // The file just refused passes once the limit is one byte higher, so size alone decided.
  EXPECT_TRUE(ReadSmallFile(dir.path + "/over", text, kSysfsFileBytes + 1));
}

}  // namespace
}  // namespace mivo
