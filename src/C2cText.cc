/*
 * Prints a core-to-core record as two square matrices, a summary per kind of pair and the cache
 * groups. Cells() turns the list of pairs into text by row and column, and PrintMatrix() aligns it
 * under the processor numbers; both follow the order of record.processors, which ties a row to its
 * label. The closing group lines need FindMeasuredGroups() to have run on the record.
 */
#include "C2cText.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "C2cGroups.h"
#include "text_format.h"

namespace mivo {

namespace {

// Cell texts [row][column] of one figure; "-" on the diagonal and for pairs
// not measured, "*" after a sibling pair's figure.
std::vector<std::vector<std::string>> Cells(const C2cRecord& record, bool p99) {
  const size_t n = record.processors.size();
  // Processor numbers can have gaps or come in topology order, so they are mapped to row positions
  // first.
  std::map<int32_t, size_t> index;
  for (size_t i = 0; i < n; ++i) index[record.processors[i].cpu] = i;
  std::vector<std::vector<std::string>> cells(n, std::vector<std::string>(n, "-"));
  for (const C2cPair& pair : record.pairs) {
    auto a = index.find(pair.first_cpu), b = index.find(pair.second_cpu);
    // A pair with a processor outside the record has no cell and is left out.
    if (a == index.end() || b == index.end()) continue;
    std::ostringstream text;
    text << std::fixed << std::setprecision(0) << (p99 ? pair.p99_ns : pair.median_ns)
         << (pair.relation == PairRelation::kSibling ? "*" : "");
    // A pair is measured in one direction and shown in both halves of the matrix.
    cells[a->second][b->second] = cells[b->second][a->second] = text.str();
  }
  return cells;
}

void PrintMatrix(std::ostream& os, const C2cRecord& record, bool p99) {
  const std::vector<std::vector<std::string>> cells = Cells(record, p99);
  // One more than the longest cell keeps a space between columns: "12345*" has six characters and
  // widens them all to seven. The header's processor numbers are counted as well.
  size_t width = 5;
  for (const auto& row : cells)
    for (const std::string& cell : row) width = std::max(width, cell.size() + 1);
  for (const CpuPlace& place : record.processors)
    width = std::max(width, std::to_string(place.cpu).size() + 1);
  // A width set with setw holds for the next item alone, so it is repeated for each one.
  os << std::setw(5) << "node" << std::setw(5) << "cpu";
  for (const CpuPlace& place : record.processors) os << std::setw(static_cast<int>(width)) << place.cpu;
  os << "\n";
  for (size_t row = 0; row < cells.size(); ++row) {
    os << std::setw(5) << record.processors[row].node << std::setw(5) << record.processors[row].cpu;
    for (const std::string& cell : cells[row]) os << std::setw(static_cast<int>(width)) << cell;
    os << "\n";
  }
}

const char* RelationLabel(PairRelation relation) {
  // The labels are padded to 21 characters to line up the colons that follow them.
  switch (relation) {
    case PairRelation::kSibling: return "SMT siblings         ";
    case PairRelation::kLlc: return "same last-level cache";
    case PairRelation::kPackage: return "same package         ";
    case PairRelation::kRemote: break;
  }
  return "other package        ";
}

}  // namespace

void PrintC2cTables(std::ostream& os, const C2cRecord& record) {
  os << (record.message ? "\nCore-to-core message latency [ns]: median one-way time, half a "
                         "request and its answer in lines of their own, "
                       : "\nCore-to-core handoff latency [ns]: median one-way time of a cache line, ")
     << record.rounds << " round trips per pair\n"
     << "Processors by node, package, last-level cache and core; * marks SMT siblings.\n\n";
  PrintMatrix(os, record, false);
  os << "\n99th percentile [ns]\n";
  PrintMatrix(os, record, true);
  os << "\n";
  for (PairRelation relation : {PairRelation::kSibling, PairRelation::kLlc, PairRelation::kPackage,
                                PairRelation::kRemote}) {
    std::vector<double> medians;
    for (const C2cPair& pair : record.pairs)
      if (pair.relation == relation) medians.push_back(pair.median_ns);
    // Kinds without pairs get no line; this also protects front() and back() below, which need an
    // element.
    if (medians.empty()) continue;
    std::sort(medians.begin(), medians.end());
    os << RelationLabel(relation) << ": " << medians.size()
       << (medians.size() == 1 ? " pair, " : " pairs, ") << "medians " << Fixed2(medians.front())
       << " to " << Fixed2(medians.back()) << " ns\n";
  }
  os << "\nCache groups, sysfs   : " << SysfsGroupsText(record) << "\n"
     << "Cache groups, measured: " << MeasuredGroupsText(record) << "\n";
}

}  // namespace mivo
