/*
 * Builds one JSON object from one sweep record. The levels and points are collected into arrays
 * first and moved into the object beside the mix, page size and processors; the keys for dropped
 * or repeated windows and for the disturbance are appended afterwards, since they appear only when
 * the record has something to say there.
 */
#include "BandwidthSweepJson.h"

#include "JsonReporter.h"

namespace mivo {

using nlohmann::json;

json BandwidthSweepJson(const BandwidthSweepRecord& r) {
  json levels = json::array(), points = json::array();
  // A negative size marks a level without an upper bound; it is written as null so that no reader
  // takes it for a byte count.
  for (const HierarchyLevel& level : r.levels)
    levels.push_back({{"name", level.name},
                      {"bytes", level.bytes < 0 ? json(nullptr) : json(level.bytes)}});
  for (const BandwidthSweepPoint& p : r.points)
    points.push_back({{"bytes", p.bytes},
                      {"mbps", p.mbps},
                      {"mbps_per_core", p.mbps_per_core},
                      {"level", p.level}});
  json out = {{"kind", "bandwidth_sweep"},
              {"target", JsonReporter::ToJson(r.target)},
              {"mix", {{"read", r.mix.read}, {"write", r.mix.write},
                       {"non_temporal", r.mix.non_temporal}}},
              {"partial", r.mix.partial},
              {"width_bits", r.mix.width},
              {"page_size", r.page_size},
              {"cores", r.cores},
              {"main_cpu", r.main_cpu},
              {"worker_cpus", r.worker_cpus},
              {"point_seconds", r.point_seconds},
              {"levels_from", r.levels_from_sysfs ? "sysfs" : "curve"},
              {"levels", std::move(levels)},
              {"points", std::move(points)},
              {"curve_steps", r.curve_steps}};
  // Either count being above zero writes both keys, so a reader finds the pair or neither: 0
  // dropped and 2 repeated still gives "windows_dropped": 0.
  if (r.windows_dropped > 0 || r.windows_repeated > 0) {
    out["windows_dropped"] = r.windows_dropped;
    out["windows_repeated"] = r.windows_repeated;
  }
  // An unset disturbance leaves the key out instead of writing null.
  if (r.disturbance) out["disturbance"] = JsonReporter::ToJson(*r.disturbance);
  return out;
}

}  // namespace mivo
