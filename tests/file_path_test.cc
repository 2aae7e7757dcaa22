// The atomic writer: the new text is on disk before it takes the name, the
// name change is synced after, and a failure leaves no scratch file behind.
#include "file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace mivo {
namespace {

struct ScratchDir {
  ScratchDir() {
    char name[] = "/tmp/mivo_file_path_XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// What one call of the sync step found.
struct SyncSeen {
  bool directory;       // the descriptor is the directory's
  std::string synced;   // the text of the file synced; "" for the directory
  std::string at_path;  // the text the result's name shows at that moment
  bool operator==(const SyncSeen& o) const {
    return directory == o.directory && synced == o.synced && at_path == o.at_path;
  }
};

// A sync step that records what it sees and fails with EIO at call `fail_at`.
SyncFile RecordingSync(const std::string& path, std::vector<SyncSeen>* seen, size_t fail_at) {
  return [=](int fd) {
    struct stat st {};
    fstat(fd, &st);
    const bool directory = S_ISDIR(st.st_mode);
    const std::string synced =
        directory ? "" : mivo_test::SlurpFile("/proc/self/fd/" + std::to_string(fd));
    seen->push_back({directory, synced, mivo_test::SlurpFile(path)});
    if (seen->size() - 1 != fail_at) return 0;
    errno = EIO;
    return -1;
  };
}

TEST(WriteAtomically, WritesSyncsThenRenamesThenSyncsTheDirectory) {
  ScratchDir dir;
  const std::string path = dir.path + "/result.json";
  std::ofstream(path) << "old\n";
  std::vector<SyncSeen> seen;
  ASSERT_TRUE(WriteAtomically(path, "new text\n", -1, RecordingSync(path, &seen, 99)));
  // The file is synced whole while the name still shows the old text; the
  // directory once the name shows the new one.
  const std::vector<SyncSeen> order = {{false, "new text\n", "old\n"}, {true, "", "new text\n"}};
  EXPECT_EQ(seen, order);
  EXPECT_EQ(mivo_test::SlurpFile(path), "new text\n");
  EXPECT_EQ(mivo_test::ListFiles(dir.path), std::vector<std::string>{"result.json"});
}

TEST(WriteAtomically, AFailedSyncIsAFailureAndLeavesNoScratchFile) {
  const struct {
    const char* what;
    size_t fail_at;
    std::string left;  // what the result's name shows afterwards
  } cases[] = {
      {"the file's sync: the old file stays", 0, "old\n"},
      {"the directory's sync: renamed, but not known to be on disk", 1, "new text\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.path + "/result.json";
    std::ofstream(path) << "old\n";
    std::vector<SyncSeen> seen;
    errno = 0;
    EXPECT_FALSE(WriteAtomically(path, "new text\n", -1, RecordingSync(path, &seen, c.fail_at)))
        << c.what;
    EXPECT_EQ(errno, EIO) << c.what;
    EXPECT_EQ(seen.size(), c.fail_at + 1) << c.what;
    EXPECT_EQ(mivo_test::SlurpFile(path), c.left) << c.what;
    EXPECT_EQ(mivo_test::ListFiles(dir.path), std::vector<std::string>{"result.json"}) << c.what;
  }
}

}  // namespace
}  // namespace mivo
