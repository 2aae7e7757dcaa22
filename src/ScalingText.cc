/*
 * Prints a scaling record as a table with a closing line on saturation; every row is shown, even
 * those the saturation choice rejected.
 */
#include "ScalingText.h"

#include <algorithm>
#include <iomanip>

#include "RecordText.h"
#include "Scaling.h"
#include "text_format.h"

namespace mivo {

void PrintScalingTable(std::ostream& os, const ScalingRecord& record) {
  double highest = 0;
  // Taken over every row, usable or not, so the shares can refer to a higher figure than the
  // saturation line does. If a disturbed row read 120000 and the best usable one 100000, the
  // latter shows about 83 %.
  for (const ScalingRow& row : record.rows) highest = std::max(highest, row.mbps);
  os << "\nBandwidth scaling (read " << record.mix.read << " : write " << record.mix.write
     << (record.mix.non_temporal ? ", non-temporal" : "") << ")\n";
  WriteMemoryTarget(os, record.target);
  os << std::right << std::setw(6) << "Cores" << std::setw(14) << "MB/s" << std::setw(14)
     << "MB/s/core" << std::setw(9) << "Share\n";
  for (const ScalingRow& row : record.rows)
    os << std::setw(6) << row.cores << std::setw(14) << Fixed2(row.mbps) << std::setw(14)
       << Fixed2(row.cores > 0 ? row.mbps / row.cores : 0) << std::setw(7)
       << Fixed2(highest > 0 ? 100 * row.mbps / highest : 0) << " %\n";
  if (!record.saturation_found) {
    os << "Saturation : none found, every count was disturbed or read above its cores' solo "
          "rates\n";
    return;
  }
  // The highest figure the saturation point was chosen against.
  const double trusted = Scaling::TrustedHighest(record.rows);
  // Fold gives an empty record saturation_cores 0, which matches no row, so the line is left out.
  for (const ScalingRow& row : record.rows)
    if (row.cores == record.saturation_cores)
      os << "Saturation : " << row.cores << (row.cores == 1 ? " core reaches" : " cores reach")
         << " 95 % of the highest figure (" << Fixed2(row.mbps) << " of "
         << Fixed2(trusted) << " MB/s)\n";
}

}  // namespace mivo
