/*
 * Reads short text files into strings and turns such strings into numbers, reporting trouble as
 * false or -1 instead of ending the process. The readers do not interpret the content and the
 * parsers open no file, so a caller joins one of each. Both parsers bound a number while or before
 * adding up its digits, so corrupt text cannot overflow the sum.
 */
#include "sysfs_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>

namespace mivo {

namespace {

constexpr int64_t kMaxFigure = 1000000000000LL;

bool ReadNumber(const std::string& text, size_t& pos, int64_t& value) {
  size_t start = pos;
  value = 0;
  while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    // Checked after each digit, so value is at most INT32_MAX before the next multiplication by
    // 10, which int64_t holds easily.
    if (value > INT32_MAX) return false;
    ++pos;
  }
  return pos > start;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string& text, size_t max_bytes) {
  std::ifstream file(path);
  text.clear();
  if (!file) return false;
  // One byte more than allowed tells a long file from one that fits exactly.
  text.assign(max_bytes + 1, '\0');
  file.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return text.size() <= max_bytes;
}

bool ReadFirstLine(const std::string& path, std::string& line) {
  std::ifstream file(path);
  if (!file.is_open()) return false;
  line.clear();
  // An empty file sets only failbit and eofbit here, not badbit, so it still counts as read.
  std::getline(file, line);
  return !file.bad();
}

int64_t ParseFigure(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // 10^12 has 13 digits. Longer text is refused before summing, leading zeros included;
  // 2000000000000 passes here and fails the final comparison.
  if (begin == end || end - begin > 13) return -1;
  int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value <= kMaxFigure ? value : -1;
}

bool ParseRangeList(const std::string& text, int64_t limit, std::vector<int>& out, bool* dropped) {
  out.clear();
  if (dropped) *dropped = false;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ',' || isspace(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    int64_t first = 0, last = 0;
    if (!ReadNumber(text, pos, first)) return false;
    last = first;
    if (pos < text.size() && text[pos] == '-') {
      ++pos;
      if (!ReadNumber(text, pos, last) || last < first) return false;
    }
    if (pos < text.size() && text[pos] != ',' && !isspace(static_cast<unsigned char>(text[pos])))
      return false;
    if (last >= limit && dropped) *dropped = true;
    // With limit 4, "2-9" yields 2 and 3 and sets dropped. If a later item is malformed, out keeps
    // such numbers unsorted although the result is false.
    for (int64_t n = first; n <= std::min(last, limit - 1); ++n) out.push_back(static_cast<int>(n));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

}  // namespace mivo
