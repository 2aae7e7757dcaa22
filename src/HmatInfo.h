// The memory performance the firmware states (ACPI HMAT), as the kernel
// publishes it under /sys/devices/system/node/nodeN/access{0,1}/initiators/.
#ifndef MIVO_HMATINFO_H_
#define MIVO_HMATINFO_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mivo {

// One access class of one memory node: the best figures from its initiators.
// Class 0 counts every initiator, class 1 only those with processors.
struct FirmwareFigures {
  int32_t mem_node = -1;
  int32_t access_class = 0;
  std::vector<int32_t> initiators;     ///< initiator nodes, ascending
  int64_t read_latency_ns = -1;        ///< -1: not stated or unreadable
  int64_t write_latency_ns = -1;
  int64_t read_bandwidth_mbps = -1;
  int64_t write_bandwidth_mbps = -1;

  bool HasInitiator(int32_t node) const;
  bool Empty() const;
};

class HmatInfo {
 public:
  // Reads the figures of `nodes` below `root` (prefixed to the sysfs path).
  // Missing files mean no figures; malformed contents are left out.
  void Parse(const std::string& root, const std::vector<int32_t>& nodes);

  // The figures for processors of `cpu_node` reading `mem_node`: class 1 when
  // it names the node, else class 0; nullptr when the firmware says nothing.
  const FirmwareFigures* For(int32_t cpu_node, int32_t mem_node) const;
  bool Empty() const { return figures_.empty(); }
  const std::vector<FirmwareFigures>& figures() const { return figures_; }

  void PrintInfo(std::ostream& os) const;

  // The sysfs value of one figure: a whole decimal number, nothing else but
  // surrounding white space, at most 10^12; -1 otherwise.
  static int64_t ParseFigure(const std::string& text);

 private:
  std::vector<FirmwareFigures> figures_;
};

// Measured against stated, in per cent: +10.00 means 10 % above.
double Deviation(double measured, int64_t stated);
// "Firmware   : read latency 240 ns, measured +4.31 %"; "" without a figure.
std::string FirmwareLatencyLine(const FirmwareFigures* figures, double measured_ns);
std::string FirmwareBandwidthLine(const FirmwareFigures* figures, double measured_mbps);
// The warning texts; "" while the measured figure is plausible: latency up to
// 50 % above the stated read latency, bandwidth at least half the stated one.
std::string FirmwareLatencyWarning(const FirmwareFigures* figures, int32_t cpu_node,
                                   double measured_ns);
std::string FirmwareBandwidthWarning(const FirmwareFigures* figures, int32_t cpu_node,
                                     double measured_mbps);

}  // namespace mivo

#endif  // MIVO_HMATINFO_H_
