/*
 * Splits the processors of a finished core-to-core record into groups by the largest jump in their
 * pair medians, and words the result next to the groups sysfs gives. FindMeasuredGroups() must run
 * first: it writes the record's measured groups and each pair's near flag, and the text functions
 * read them. Both partitions are kept in one sorted form, members ascending and groups by lowest
 * member, so that a plain comparison tells whether they differ.
 */
#include "C2cGroups.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "text_format.h"

namespace mivo {

namespace {

// Processor lists joined by " | ", each as ranges.
std::string GroupList(const std::vector<std::vector<int32_t>>& groups) {
  std::string out;
  for (const std::vector<int32_t>& group : groups)
    out += (out.empty() ? "" : " | ") + CpuRanges(group);
  return out;
}

// sysfs's last-level-cache groups of the record's processors, lowest first,
// and in `unnamed` those whose cache sysfs does not name.
std::vector<std::vector<int32_t>> SysfsGroups(const C2cRecord& record,
                                              std::vector<int32_t>* unnamed = nullptr) {
  // Keyed by the cache's number, with negative numbers meaning that sysfs names none. The keys
  // need not follow the processor numbers, hence the two sorts below.
  std::map<int32_t, std::vector<int32_t>> by_llc;
  for (const CpuPlace& place : record.processors) {
    if (place.llc >= 0)
      by_llc[place.llc].push_back(place.cpu);
    else if (unnamed != nullptr)
      unnamed->push_back(place.cpu);
  }
  std::vector<std::vector<int32_t>> groups;
  for (auto& entry : by_llc) groups.push_back(entry.second);
  for (std::vector<int32_t>& group : groups) std::sort(group.begin(), group.end());
  std::sort(groups.begin(), groups.end());
  return groups;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void FindMeasuredGroups(C2cRecord* record) {
  MeasuredGroups& measured = record->measured;
  // Starts from a blank result, so a second call on the same record leaves nothing of the first.
  measured = MeasuredGroups();
  std::vector<double> medians;
  for (const C2cPair& pair : record->pairs)
    if (pair.relation != PairRelation::kSibling && pair.samples > 0)
      medians.push_back(pair.median_ns);
  std::sort(medians.begin(), medians.end());
  double best = 0;
  // Medians of 50, 52, 120 and 125 ns give ratios of 1.04, 2.31 and 1.04, so the gap lies between
  // 52 and 120. Fewer than two medians leave `best` at 0 and no gap is found.
  for (size_t i = 0; i + 1 < medians.size(); ++i) {
    // OneWay() can return a median of 0; the lower bound keeps the division finite.
    const double ratio = medians[i + 1] / std::max(medians[i], 1e-3);
    if (ratio > best) {
      best = ratio;
      measured.gap_low_ns = medians[i];
      measured.gap_high_ns = medians[i + 1];
    }
  }
  // Clears the flags before the early return, so without a gap no pair counts as near or far.
  for (C2cPair& pair : record->pairs) pair.near.reset();
  if (best < kGapFactor) {
    measured.gap_low_ns = measured.gap_high_ns = 0;
    return;
  }
  measured.found = true;
  // A union-find forest: each processor starts as its own root, and near pairs merge their trees.
  std::map<int32_t, int32_t> parent;
  for (const CpuPlace& place : record->processors) parent[place.cpu] = place.cpu;
  // Follows parents up to the root and shortens the path on the way. The processor must already be
  // in `parent`, since operator[] would insert a missing one with parent 0.
  auto root = [&](int32_t cpu) {
    while (parent[cpu] != cpu) cpu = parent[cpu] = parent[parent[cpu]];
    return cpu;
  };
  for (C2cPair& pair : record->pairs) {
    if (pair.samples == 0) continue;
    // A sibling pair with samples is near whatever its median. Pairs without samples were skipped
    // and keep an unset flag.
    pair.near = pair.relation == PairRelation::kSibling || pair.median_ns <= measured.gap_low_ns;
    if (!*pair.near || !parent.count(pair.first_cpu) || !parent.count(pair.second_cpu)) continue;
    const int32_t a = root(pair.first_cpu), b = root(pair.second_cpu);
    // The lower number becomes the root, so a component is keyed by its lowest processor. Near
    // pairs 0-1 and 1-2 put 0, 1 and 2 in one group even if 0-2 is far.
    parent[std::max(a, b)] = std::min(a, b);
  }
  std::map<int32_t, std::vector<int32_t>> components;
  // `parent` is walked in ascending order, which leaves the members of each component sorted.
  for (const auto& entry : parent) components[root(entry.first)].push_back(entry.first);
  for (auto& entry : components) {
    if (entry.second.size() == 1)
      measured.alone.push_back(entry.second.front());
    else
      measured.groups.push_back(entry.second);
  }
  // Lone processors join as groups of one, because sysfs lists a cache with a single processor
  // that way too.
  std::vector<std::vector<int32_t>> partition = measured.groups;
  for (int32_t cpu : measured.alone) partition.push_back({cpu});
  std::sort(partition.begin(), partition.end());
  std::vector<int32_t> unnamed;
  const std::vector<std::vector<int32_t>> sysfs = SysfsGroups(*record, &unnamed);
  // With even one processor whose cache sysfs does not name, the two partitions cannot be compared
  // fairly, and no difference is reported.
  measured.differs_from_sysfs = unnamed.empty() && partition != sysfs;
}

MeasuredCaches MeasuredCachesOf(const C2cRecord& record) {
  MeasuredCaches caches;
  if (!record.measured.found) return caches;
  caches.groups = record.measured.groups;
  for (int32_t cpu : record.measured.alone) caches.groups.push_back({cpu});
  for (std::vector<int32_t>& group : caches.groups) std::sort(group.begin(), group.end());
  std::sort(caches.groups.begin(), caches.groups.end());
  caches.source = "this run's core-to-core";
  return caches;
}

std::string SysfsGroupsText(const C2cRecord& record) {
  std::vector<int32_t> unnamed;
  const std::vector<std::vector<int32_t>> groups = SysfsGroups(record, &unnamed);
  std::string out;
  if (groups.size() == 1)
    out = "one last-level cache for processors " + CpuRanges(groups[0]);
  else if (!groups.empty())
    out = Plural(groups.size(), "last-level cache", "last-level caches") + " (" +
          GroupList(groups) + ")";
  if (unnamed.empty()) return out;
  return out + (out.empty() ? "" : ", ") + "none named for processors " + CpuRanges(unnamed);
}

std::string MeasuredGroupsText(const C2cRecord& record) {
  const MeasuredGroups& m = record.measured;
  if (!m.found) {
    // The gap fields are zero without a gap, so the range is taken afresh from the pairs that the
    // search for the gap considered.
    double low = 0, high = 0;
    bool any = false;
    for (const C2cPair& pair : record.pairs) {
      if (pair.relation == PairRelation::kSibling || pair.samples == 0) continue;
      low = any ? std::min(low, pair.median_ns) : pair.median_ns;
      high = any ? std::max(high, pair.median_ns) : pair.median_ns;
      any = true;
    }
    if (!any) return "none told apart: no pairs measured but SMT siblings";
    return "none told apart: no clear gap in the pair medians (" + Fixed2(low) + " to " +
           Fixed2(high) + " ns)";
  }
  std::string out;
  // Reached when near pairs join all the processors, although some single pairs among them may
  // still be far.
  if (m.groups.size() == 1 && m.alone.empty()) {
    out = "one group (" + CpuRanges(m.groups[0]) + ")";
  } else if (!m.groups.empty()) {
    out = Plural(m.groups.size(), "group", "groups") + " (" + GroupList(m.groups) + ")";
    if (!m.alone.empty()) out += " and ";
  }
  if (!m.alone.empty())
    out +=
        Plural(m.alone.size(), "processor", "processors") + " alone (" + CpuRanges(m.alone) + ")";
  return out + ", near pairs up to " + Fixed2(m.gap_low_ns) + " ns, far ones from " +
         Fixed2(m.gap_high_ns) + " ns";
}

std::string GroupsWarning(const C2cRecord& record) {
  if (!record.measured.found || !record.measured.differs_from_sysfs) return "";
  return "Core-to-core: sysfs: " + SysfsGroupsText(record) +
         "; measured: " + MeasuredGroupsText(record) +
         ". The processors do not share the caches sysfs describes (a virtual machine's may "
         "sit on several of the host's), and sizes taken from the last-level cache may not fit.\n";
}

}  // namespace mivo
