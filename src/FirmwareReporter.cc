// Firmware figures attached to records, printed beside the measured ones.
#include "FirmwareReporter.h"

#include <iostream>

#include "common.h"

namespace mivo {

// The firmware table and the output stream are kept by reference and must outlive this object. The
// node list is taken over as its own copy.
FirmwareReporter::FirmwareReporter(const HmatInfo& hmat, std::vector<int32_t> cpu_nodes,
                                   Reporter* next, bool print, std::ostream& out)
    : ForwardingReporter(next),
      hmat_(hmat),
      cpu_nodes_(std::move(cpu_nodes)),
      print_(print),
      out_(out) {}

// An empty list, a processor id outside the table or a second node all give -1. With nodes 0, 0, 1
// for processors 0 to 2, {0, 1} gives 0 and {1, 2} gives -1.
int32_t FirmwareReporter::WorkerNode(const std::vector<int32_t>& cpus) const {
  int32_t node = -1;
  for (int32_t cpu : cpus) {
    if (cpu < 0 || static_cast<size_t>(cpu) >= cpu_nodes_.size()) return -1;
    if (node != -1 && cpu_nodes_[cpu] != node) return -1;
    node = cpu_nodes_[cpu];
  }
  return node;
}

void FirmwareReporter::LatencyDone(const LatencyRecord& record) {
  // The incoming record is const, so the figures go onto a copy.
  LatencyRecord annotated = record;
  const FirmwareFigures* figures = hmat_.For(record.cpu_node, record.target.node);
  if (figures != nullptr) annotated.firmware = *figures;
  // Without firmware figures for this pair nothing is printed, but the record is still passed on
  // unchanged.
  if (print_ && figures != nullptr) {
    const std::string line = FirmwareLatencyLine(figures, record.average_ns);
    if (!line.empty()) out_ << line << "\n";
    const std::string warning = FirmwareLatencyWarning(figures, record.cpu_node, record.average_ns);
    if (!warning.empty()) warn(std::cerr, warning);
  }
  ForwardingReporter::LatencyDone(annotated);
}

void FirmwareReporter::BandwidthDone(const BandwidthRecord& record) {
  BandwidthRecord annotated = record;
  // A bandwidth record names processors rather than a node, so the node is worked out first.
  const int32_t cpu_node = WorkerNode(record.worker_cpus);
  const FirmwareFigures* figures = hmat_.For(cpu_node, record.target.node);
  if (figures != nullptr) annotated.firmware = *figures;
  if (print_ && figures != nullptr) {
    const std::string line = FirmwareBandwidthLine(figures, record.average_mbps);
    if (!line.empty()) out_ << line << "\n";
    const std::string warning = FirmwareBandwidthWarning(figures, cpu_node, record.average_mbps);
    if (!warning.empty()) warn(std::cerr, warning);
  }
  // Forwarding comes last, so these lines appear before any output of the next reporter.
  ForwardingReporter::BandwidthDone(annotated);
}

}  // namespace mivo
