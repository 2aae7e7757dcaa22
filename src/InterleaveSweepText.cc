/*
 * Writes one finished sweep record to the stream in a single pass and computes nothing itself but
 * the kernel's percentage split, so the record must be complete, best row included, before the
 * call.
 */
#include "InterleaveSweepText.h"

#include <iomanip>
#include <string>

#include "text_format.h"

namespace mivo {

void PrintInterleaveSweepTable(std::ostream& os, const InterleaveSweepRecord& record) {
  const std::string a = "Node " + std::to_string(record.node_a);
  const std::string b = "Node " + std::to_string(record.node_b);
  os << "\nInterleave sweep of nodes " << record.node_a << " and " << record.node_b << " (read "
     << record.mix.read << " : write " << record.mix.write << (record.mix.non_temporal ? ", non-temporal" : "")
     << ")\n";
  // The widths match the rows below: 6 digits plus " %" fill 8 columns, and the 16 of the last
  // title include its newline, leaving 15.
  os << std::right << std::setw(8) << a << std::setw(8) << b << std::setw(14) << "MB/s"
     << std::setw(16) << "Latency[ns]\n";
  for (const InterleaveSweepRow& row : record.rows)
    os << std::setw(6) << row.percent_a << " %" << std::setw(6) << row.percent_b << " %"
       << std::setw(14) << Fixed2(row.bandwidth_mbps) << std::setw(15) << Fixed2(row.latency_ns)
       << "\n";
  // Without a valid best row the table ends here; the sign is tested first because the cast would
  // turn -1 into a huge index.
  if (record.best_row < 0 || static_cast<size_t>(record.best_row) >= record.rows.size()) return;
  const InterleaveSweepRow& best = record.rows[record.best_row];
  os << "Best ratio : " << best.percent_a << ":" << best.percent_b << " ("
     << Fixed2(best.bandwidth_mbps) << " MB/s)";
  // Both weights must be positive; 3 and 1 then give 75 and 25 percent.
  if (record.kernel_weight_a > 0 && record.kernel_weight_b > 0) {
    const double total = record.kernel_weight_a + record.kernel_weight_b;
    os << "; the kernel's weights " << record.kernel_weight_a << ":" << record.kernel_weight_b
       << " give " << Fixed2(100.0 * record.kernel_weight_a / total) << ":"
       << Fixed2(100.0 * record.kernel_weight_b / total);
  }
  os << "\n";
}

}  // namespace mivo
