/*
 * Turns the groups of core-to-core records into cache lists and sizes a set of processors by them.
 * GroupsOf reads one record, MeasuredCachesFromJson keeps the widest split of a document, and
 * ReadMeasuredCaches does the same for a file. ReachOf starts from the sysfs figure and replaces
 * it only where the groups add up to more. ReachText and ReachWarning put that result into words,
 * and both ask Larger() which of the two cases they have.
 */
#include "CacheReach.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "text_format.h"

namespace mivo {

namespace {

using nlohmann::json;

// The record's groups, each processor alone as a group of one; empty where
// the record told none apart or is not a core-to-core record.
std::vector<std::vector<int32_t>> GroupsOf(const json& record) {
  std::vector<std::vector<int32_t>> groups;
  // value() throws on anything but an object, so the type test has to come first; the same holds
  // for measured below.
  if (!record.is_object() || record.value("kind", "") != "c2c") return groups;
  const json& measured = record.value("measured_groups", json::object());
  if (!measured.is_object() || !measured.value("found", false)) return groups;
  for (const json& group : measured.value("groups", json::array())) {
    std::vector<int32_t> cpus;
    for (const json& cpu : group)
      if (cpu.is_number_integer()) cpus.push_back(cpu.get<int32_t>());
    if (!cpus.empty()) groups.push_back(cpus);
  }
  for (const json& cpu : measured.value("alone", json::array()))
    if (cpu.is_number_integer()) groups.push_back({cpu.get<int32_t>()});
  // Sorting inside each group puts its lowest processor in front, and the outer sort then orders
  // the groups by it: {3,2},{1,0} becomes {0,1},{2,3}.
  for (std::vector<int32_t>& group : groups) std::sort(group.begin(), group.end());
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace

MeasuredCaches MeasuredCachesFromJson(const json& document, std::string* problem) {
  problem->clear();
  MeasuredCaches caches;
  std::vector<const json*> records;
  if (document.is_object() && document.contains("measurements") &&
      document["measurements"].is_array()) {
    // Only addresses are kept, which stay valid because the document belongs to the caller and is
    // not changed here.
    for (const json& record : document["measurements"]) records.push_back(&record);
  } else {
    records.push_back(&document);
  }
  bool any_c2c = false;
  for (const json* record : records) {
    any_c2c = any_c2c || (record->is_object() && record->value("kind", "") == "c2c");
    std::vector<std::vector<int32_t>> groups = GroupsOf(*record);
    // The strict comparison keeps the earliest record when two split into equally many groups.
    if (groups.size() > caches.groups.size()) caches.groups = std::move(groups);
  }
  if (caches.empty())
    *problem = any_c2c ? "its core-to-core records tell no cache groups apart"
                       : "it holds no core-to-core record";
  return caches;
}

MeasuredCaches ReadMeasuredCaches(const std::string& path, std::string* problem) {
  std::ifstream in(path);
  if (!in) {
    *problem = "cannot read it";
    return {};
  }
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // test catches.
  const json document = json::parse(in, nullptr, false);
  if (document.is_discarded()) {
    *problem = "it is not a JSON document";
    return {};
  }
  MeasuredCaches caches = MeasuredCachesFromJson(document, problem);
  caches.source = path;
  return caches;
}

CacheReach ReachOf(const std::vector<int32_t>& cpus, const MeasuredCaches& measured,
                   const LastLevelOf& last_level_of) {
  CacheReach reach;
  reach.sysfs_bytes = LastLevelCacheBytes(cpus, last_level_of);
  reach.bytes = reach.sysfs_bytes;
  // reach already holds the sysfs figure with caches at 0, so each early return from here on
  // leaves Larger() false.
  if (measured.empty() || reach.sysfs_bytes <= 0) return reach;
  const std::set<int32_t> used(cpus.begin(), cpus.end());
  std::set<int32_t> named;
  int64_t total = 0;
  int32_t caches = 0;
  for (const std::vector<int32_t>& group : measured.groups) {
    // Stays -1 when the group has no processor in use, and such a group counts neither as a cache
    // nor toward the total. With groups {0,1} and {2,3} of 32 MiB each, cpus 0 and 2 give 64 MiB
    // in 2 caches, cpus 0 and 1 just 32 MiB in 1.
    int64_t largest = -1;
    for (int32_t cpu : group) {
      if (used.count(cpu) == 0) continue;
      named.insert(cpu);
      largest = std::max(largest, last_level_of(cpu).bytes);
    }
    if (largest < 0) continue;
    total += largest;
    ++caches;
  }
  // Processors the document did not measure keep the caches sysfs gives them.
  std::vector<int32_t> others;
  for (int32_t cpu : used)
    if (named.count(cpu) == 0) others.push_back(cpu);
  if (!others.empty()) {
    const int64_t rest = LastLevelCacheBytes(others, last_level_of);
    // A negative sum means a size is unknown; the partial total is then dropped rather than used.
    if (rest < 0) return reach;
    total += rest;
  }
  if (caches == 0 || total <= reach.sysfs_bytes) return reach;
  reach.bytes = total;
  reach.caches = caches;
  reach.unmeasured = static_cast<int32_t>(others.size());
  reach.source = measured.source;
  return reach;
}

CacheReach ReachOf(const std::string& root, const std::vector<int32_t>& cpus,
                   const MeasuredCaches& measured) {
  return ReachOf(cpus, measured, [&root](int32_t cpu) { return LastLevelCache(root, cpu); });
}

std::vector<CacheLevel> MeasuredSharing(std::vector<CacheLevel> caches, int32_t cpu,
                                        const MeasuredCaches& measured) {
  // The last level is reached through back(), which is undefined on an empty vector.
  if (caches.empty()) return caches;
  for (const std::vector<int32_t>& group : measured.groups) {
    if (std::find(group.begin(), group.end(), cpu) == group.end()) continue;
    std::string list;
    for (int32_t member : group) list += (list.empty() ? "" : ",") + std::to_string(member);
    caches.back().shared_cpus = "measured " + list;
    break;
  }
  return caches;
}

std::string ReachText(const CacheReach& reach) {
  if (!reach.Larger()) return "";
  // The total holds sysfs's cache of the processors no group names, so the
  // count of caches alone would not add up to it.
  const std::string others =
      reach.unmeasured == 0 ? ""
                            : " and sysfs's for " + std::to_string(reach.unmeasured) +
                                  (reach.unmeasured == 1 ? " processor" : " processors") +
                                  " not measured";
  return std::to_string(reach.caches) + (reach.caches == 1 ? " cache" : " caches") +
         " by the measured groups" + (reach.source.empty() ? "" : " of " + reach.source) +
         others + ", " + SizeText(reach.bytes) + ", where sysfs describes " +
         SizeText(reach.sysfs_bytes);
}

std::string ReachWarning(const std::string& what, int64_t buffer_bytes, const CacheReach& reach) {
  if (!reach.Larger()) return CacheSizeWarning(what, buffer_bytes, reach.bytes);
  // A reach of 160 MiB asks for a buffer of at least 640 MiB; exactly four times is enough.
  if (buffer_bytes >= 4 * reach.bytes) return "";
  return what + ": the buffer of " + SizeText(buffer_bytes) +
         " is smaller than four times the cache its processors reach (" + ReachText(reach) +
         "), so the figure is partly a cache figure.\n";
}

}  // namespace mivo
