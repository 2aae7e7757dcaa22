/*
 * Splits the text at commas, parses each piece into a mix and stops at the first one that is
 * malformed, carries no traffic, breaks the read/write rule or repeats an earlier mix. Entries
 * accepted before the failure stay in the output list.
 */
#include "MixList.h"

#include <algorithm>
#include <cctype>

namespace mivo {

namespace {

// A ratio of one to nine digits, as -r and -w take them.
bool ParseRatio(const std::string& text, int32_t* value) {
  // Nine digits reach at most 999999999, which fits an int32_t, so std::stoi below cannot overflow
  // and throw.
  if (text.empty() || text.size() > 9) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); }))
    return false;
  *value = std::stoi(text);
  return true;
}

// "" and the entry, or the reason it is no mix.
std::string ParseEntry(const std::string& entry, MixEntry* mix) {
  const std::string usage = "Invalid mix '" + entry + "' in --mixes. (R:W or R:Wn, e.g. 2:1 or 0:1n)";
  const size_t colon = entry.find(':');
  if (colon == std::string::npos) return usage;
  std::string write = entry.substr(colon + 1);
  mix->non_temporal = !write.empty() && write.back() == 'n';
  // The suffix must go before the digit check, which would refuse "1n".
  if (mix->non_temporal) write.pop_back();
  if (!ParseRatio(entry.substr(0, colon), &mix->read) || !ParseRatio(write, &mix->write))
    return usage;
  if (mix->read == 0 && mix->write == 0)
    return "Invalid mix '" + entry + "' in --mixes: no traffic to generate.";
  // So 1:2 is refused while 1:2n passes.
  if (!mix->non_temporal && mix->read < mix->write)
    return "Invalid mix '" + entry + "' in --mixes: without non-temporal writes read must be >= write.";
  return "";
}

}  // namespace

std::string ParseMixList(const std::string& text, std::vector<MixEntry>* mixes) {
  mixes->clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    MixEntry mix;
    const std::string problem = ParseEntry(entry, &mix);
    if (!problem.empty()) return problem;
    // Compares parsed numbers, not text, so "2:1,02:1" counts as a repeat.
    if (std::find(mixes->begin(), mixes->end(), mix) != mixes->end())
      return "Invalid mix '" + entry + "' in --mixes: listed twice.";
    mixes->push_back(mix);
    if (comma == std::string::npos) return "";
    // After a trailing comma the next entry is empty and is refused for its missing colon.
    start = comma + 1;
  }
}

}  // namespace mivo
