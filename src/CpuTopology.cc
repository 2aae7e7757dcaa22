/*
 * Reads where each processor sits in the machine from sysfs, then orders, compares and thins out
 * processors by that. ReadCpuPlace makes one record per processor, and the other functions work on
 * those records alone. The picking functions keep the first processor they meet of each core or
 * cache, so the order of their input, normally that of OrderByTopology, decides which ones remain.
 */
#include "CpuTopology.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "CacheInfo.h"
#include "sysfs_file.h"

namespace mivo {

namespace {

// Processor numbers stay below this (the kernel's NR_CPUS limit).
constexpr int64_t kMaxCpus = 8192;

// -1 stands for an unreadable file and for a value outside 0 to 2147483647.
int32_t ReadId(const std::string& path) {
  std::string text;
  if (!ReadSmallFile(path, text)) return -1;
  const int64_t value = ParseFigure(text);
  return value >= 0 && value < (int64_t{1} << 31) ? static_cast<int32_t>(value) : -1;
}

// Two unknown ids are both -1 and must not count as a match.
bool Known(int32_t a, int32_t b) { return a >= 0 && a == b; }

}  // namespace

CpuPlace ReadCpuPlace(const std::string& root, int32_t cpu, int32_t node) {
  const std::string dir =
      root + "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
  CpuPlace place;
  place.cpu = cpu;
  place.node = node;
  place.package = ReadId(dir + "physical_package_id");
  place.die = ReadId(dir + "die_id");
  place.core = ReadId(dir + "core_id");
  std::string text;
  // A list that fails to parse is emptied, so RelationOf falls back to comparing core ids.
  if (!ReadSmallFile(dir + "thread_siblings_list", text) ||
      !ParseRangeList(text, kMaxCpus, place.siblings))
    place.siblings.clear();
  std::vector<int> sharing;
  const CacheLevel llc = LastLevelCache(root, cpu);
  // The cache is named by the first processor listed as sharing it, which gives all its sharers
  // the same id.
  if (llc.bytes > 0 && ParseRangeList(llc.shared_cpus, kMaxCpus, sharing) && !sharing.empty())
    place.llc = sharing.front();
  return place;
}

std::vector<CpuPlace> OrderByTopology(std::vector<CpuPlace> places) {
  std::stable_sort(places.begin(), places.end(), [](const CpuPlace& a, const CpuPlace& b) {
    return std::tie(a.node, a.package, a.die, a.llc, a.core, a.cpu) <
           std::tie(b.node, b.package, b.die, b.llc, b.core, b.cpu);
  });
  return places;
}

// Tests run from the closest relation to the farthest, and the first match wins.
PairRelation RelationOf(const CpuPlace& a, const CpuPlace& b) {
  const bool listed = std::find(a.siblings.begin(), a.siblings.end(), b.cpu) != a.siblings.end();
  // Core ids can repeat between packages and dies, so those must agree too. The die is compared
  // plainly: two unknown dies still match.
  const bool same_core = a.siblings.empty() && Known(a.package, b.package) &&
                         a.die == b.die && Known(a.core, b.core);
  if (a.cpu != b.cpu && (listed || same_core)) return PairRelation::kSibling;
  if (Known(a.llc, b.llc)) return PairRelation::kLlc;
  if (Known(a.package, b.package)) return PairRelation::kPackage;
  return PairRelation::kRemote;
}

const char* RelationName(PairRelation relation) {
  switch (relation) {
    case PairRelation::kSibling: return "sibling";
    case PairRelation::kLlc: return "llc";
    case PairRelation::kPackage: return "package";
    case PairRelation::kRemote: break;
  }
  return "remote";
}

// The step counts what is left after thinning: 8 processors on 4 cores with `every` 2 give 2
// picks. Values below 1 act as 1.
std::vector<CpuPlace> PickProcessors(const std::vector<CpuPlace>& ordered, int32_t every,
                                     bool one_per_core) {
  std::vector<CpuPlace> cores;
  for (const CpuPlace& place : ordered) {
    const bool seen = one_per_core && std::any_of(cores.begin(), cores.end(), [&](const CpuPlace& kept) {
                        return RelationOf(kept, place) == PairRelation::kSibling;
                      });
    if (!seen) cores.push_back(place);
  }
  std::vector<CpuPlace> picked;
  const size_t step = static_cast<size_t>(std::max(1, every));
  for (size_t i = 0; i < cores.size(); i += step) picked.push_back(cores[i]);
  return picked;
}

// Thins only as far as needed: with `most` 64, 256 processors on 128 cores and 16 caches end as
// 16. The last stage is returned even if it still exceeds `most`.
std::vector<CpuPlace> SampleProcessors(const std::vector<CpuPlace>& ordered, size_t most,
                                       std::string* how) {
  how->clear();
  if (ordered.size() <= most) return ordered;
  std::vector<CpuPlace> picked = PickProcessors(ordered, 1, true);
  *how = "one processor per core";
  if (picked.size() <= most) return picked;
  std::vector<CpuPlace> caches;
  for (const CpuPlace& place : picked) {
    // A processor whose cache is unknown is kept, since nothing shows that it shares one.
    const bool seen = place.llc >= 0 && std::any_of(caches.begin(), caches.end(), [&](const CpuPlace& kept) {
                        return kept.llc == place.llc && kept.package == place.package;
                      });
    if (!seen) caches.push_back(place);
  }
  *how = "one processor per last-level cache";
  return caches;
}

}  // namespace mivo
