// Test support: a record back from the document's form of it, with every
// field a figure reads, so that figure tests can start from recorded
// documents (tests/testdata) and change one field of them at a time.
#ifndef MIVO_TESTS_RECORD_FROM_JSON_H_
#define MIVO_TESTS_RECORD_FROM_JSON_H_

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "Figure.h"
#include "Result.h"

namespace mivo_test {

// A measurement of the document's "measurements", or one of its "matrices".
mivo::Record RecordFromJson(const nlohmann::json& record);
// The node of each processor id of the document's topology.
std::map<int32_t, int32_t> NodesOf(const nlohmann::json& topology);
// The figure list of a document as the run made it: every measurement's
// figures under its round, then the matrices', then the round summaries.
std::vector<mivo::Figure> DocumentFigures(const nlohmann::json& document);
// The figures of one measurement (or matrix) of a document with `topology`.
std::vector<mivo::Figure> FiguresOf(const nlohmann::json& record,
                                    const nlohmann::json& topology = nlohmann::json());

}  // namespace mivo_test

#endif  // MIVO_TESTS_RECORD_FROM_JSON_H_
