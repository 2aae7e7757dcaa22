// Bandwidth and burst latency against the ratio of two nodes' shares
// (--interleave-sweep A,B): the ordinary bandwidth measurement of the chosen
// mix and burst latency, with the buffers interleaved at 100:0, 90:10, ...
// 0:100 of nodes A and B.
#ifndef MIVO_INTERLEAVESWEEP_H_
#define MIVO_INTERLEAVESWEEP_H_

#include <cstdint>
#include <vector>

#include "Configurator.h"
#include "Reporter.h"
#include "VariantRunner.h"

namespace mivo {

class InterleaveSweep {
 public:
  InterleaveSweep(Configurator config, Reporter* sink);
  void Run();

  // The eleven layouts in order: A's share 100, 90, ... 0 per cent, in
  // weights of tens, a node with no share left out.
  static std::vector<std::vector<InterleaveWeight>> Ratios(int32_t node_a, int32_t node_b);
  // The row with the highest bandwidth, the first of equals; -1 for none.
  static int32_t BestRow(const std::vector<InterleaveSweepRow>& rows);

  // One variant per layout of Ratios, in order, each measured from the
  // processors nearest to A: bandwidth of the chosen mix, then burst latency.
  static std::vector<Variant> Variants(const Configurator& config);
  // The sweep's record from the records of its variants, one per layout in order.
  static InterleaveSweepRecord Fold(const Configurator& config,
                                    const std::vector<Records>& layouts);
  // A variant's measurements in the ordinary order: bandwidth, then latency.
  static void MeasureLayout(const Variant& variant, Reporter* sink);

 private:
  Configurator config_;
  Reporter* sink_;
};

}  // namespace mivo

#endif  // MIVO_INTERLEAVESWEEP_H_
