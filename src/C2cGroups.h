// The cache groups a core-to-core measurement finds: processors that hand a
// line over at the speed of a cache they share, told from the others by a
// clear gap in the pair medians, set beside the groups sysfs describes.
//
// The rule: sort the medians of the pairs that are not SMT siblings; the
// largest ratio between two neighbours in that order is the gap, if it
// reaches kGapFactor (a cache's handoff and the next level's differ by
// twice or more, a level's own pairs by some per cent). Pairs below it are
// near, and so are SMT siblings; a group is a set of processors joined by
// near pairs (connected components), a processor near to none is alone.
// Medians of thousands of handoffs each are steady, so one level's spread
// never makes such a gap; where no ratio reaches the factor, every pair
// hands off alike and no group is told apart.
#ifndef MIVO_C2CGROUPS_H_
#define MIVO_C2CGROUPS_H_

#include <string>

#include "CacheReach.h"
#include "Result.h"

namespace mivo {

constexpr double kGapFactor = 1.5;

// Fills `record->measured` and every pair's `near` from the pair medians.
void FindMeasuredGroups(C2cRecord* record);

// The record's groups as caches to size by: each group and each processor
// alone is one; empty where the record told none apart.
MeasuredCaches MeasuredCachesOf(const C2cRecord& record);

// "one last-level cache for processors 0-14", "2 last-level caches (0-7 | 8-15)".
std::string SysfsGroupsText(const C2cRecord& record);
// "5 groups (1,9 | 2-3,14 | ...) and 6 processors alone (0,4,10), near pairs
// up to 58.20 ns, far ones from 212.10 ns"; without a gap, why none.
std::string MeasuredGroupsText(const C2cRecord& record);
// The warning (with its newline) where the measured groups differ from
// sysfs's; "" where they agree or none were found.
std::string GroupsWarning(const C2cRecord& record);

}  // namespace mivo

#endif  // MIVO_C2CGROUPS_H_
