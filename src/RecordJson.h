// The document's form of every record kind ("mivo-result/1"): one function
// per kind, and the parts records share.
#ifndef MIVO_RECORDJSON_H_
#define MIVO_RECORDJSON_H_

#include <nlohmann/json.hpp>
#include <optional>

#include "HmatInfo.h"
#include "Result.h"

namespace mivo {

// A finished record as the document's "measurements" (or "matrices") hold it.
nlohmann::json RecordJson(const Record& record);

nlohmann::json ToJson(const LatencyRecord& record);
nlohmann::json ToJson(const BandwidthRecord& record);
nlohmann::json ToJson(const LoadedLatencyRecord& record);
nlohmann::json ToJson(const MatrixRecord& record);
nlohmann::json ToJson(const SweepRecord& record);
nlohmann::json ToJson(const C2cRecord& record);
nlohmann::json ToJson(const ScalingRecord& record);
nlohmann::json ToJson(const InterleaveSweepRecord& record);
nlohmann::json ToJson(const ProtocolAnalyzerRecord& record);
nlohmann::json ToJson(const BandwidthSweepRecord& record);

nlohmann::json ToJson(const MemoryTarget& target);
nlohmann::json ToJson(const PlacementRecord& placement);
nlohmann::json ToJson(const DisturbanceRecord& disturbance);
nlohmann::json ToJson(const FirmwareFigures& figures);
// The figures with the deviation of `measured` from `stated` (when stated).
nlohmann::json ToJson(const FirmwareFigures& figures, double measured, int64_t stated);
// The measurement with its "placement" object, when it has one.
nlohmann::json WithPlacement(nlohmann::json measurement,
                             const std::optional<PlacementRecord>& placement);

}  // namespace mivo

#endif  // MIVO_RECORDJSON_H_
