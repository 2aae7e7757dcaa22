// Lists of read/write mixes in the notation of -r/-w/-n ("2:1", "0:1n").
#ifndef MIVO_MIXLIST_H_
#define MIVO_MIXLIST_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

struct MixEntry {
  int32_t read = 0;
  int32_t write = 0;
  bool non_temporal = false;
  bool operator==(const MixEntry& other) const {
    return read == other.read && write == other.write && non_temporal == other.non_temporal;
  }
};

// Fills `mixes` from a comma-separated list of R:W or R:Wn entries and
// returns ""; else returns the message naming the first bad entry.
std::string ParseMixList(const std::string& text, std::vector<MixEntry>* mixes);

}  // namespace mivo

#endif  // MIVO_MIXLIST_H_
