// The JSON form of a bandwidth sweep's record ("kind": "bandwidth_sweep").
#ifndef MIVO_BANDWIDTHSWEEPJSON_H_
#define MIVO_BANDWIDTHSWEEPJSON_H_

#include <nlohmann/json.hpp>

#include "Result.h"

namespace mivo {

nlohmann::json BandwidthSweepJson(const BandwidthSweepRecord& record);

}  // namespace mivo

#endif  // MIVO_BANDWIDTHSWEEPJSON_H_
