/*
 * Silences the console, turns a failing exit into an exception that a harness can catch, and cuts
 * fuzz input into strings that can be staged as files in a temporary directory.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "common.h"

namespace mivo_fuzz {

namespace {

// Swallows everything; the harnesses run millions of rejected inputs.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  static NullBuffer null;
  std::cout.rdbuf(&null);
  std::cerr.rdbuf(&null);
  struct Reject : FailureCleanup {
    void BeforeFailingExit() override { throw Rejected{}; }
  };
  // The hook and the buffer are static because the registered pointers are used long after Setup()
  // returns.
  static Reject reject;
  set_failure_cleanup(&reject);
}

std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The last piece keeps the NUL bytes left in it: with count 2, "a", NUL, "b", NUL, "c" gives "a"
// and the three bytes from "b" to "c". Too few separators leave the remaining pieces empty.
std::vector<std::string> Pieces(const std::string& text, size_t count) {
  std::vector<std::string> pieces(count);
  size_t at = 0;
  for (size_t i = 0; i < count && at <= text.size(); ++i) {
    const size_t end = i + 1 == count ? text.size() : text.find('\0', at);
    pieces[i] = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    at = end == std::string::npos ? text.size() + 1 : end + 1;
  }
  return pieces;
}

Tree::Tree() {
  char name[] = "/tmp/mivo_fuzz_XXXXXX";
  // mkdtemp fills in the X characters of name itself, so name holds the real path afterwards.
  root_ = mkdtemp(name) ? name : "/nonexistent";
}

Tree::~Tree() {
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

void Tree::Write(const std::string& relative, const std::string& text) const {
  const std::filesystem::path path = Path(relative);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void Tree::Clear() const {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root_, error))
    std::filesystem::remove_all(entry.path(), error);
}

}  // namespace mivo_fuzz
