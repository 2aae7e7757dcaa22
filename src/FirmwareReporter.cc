// Firmware figures attached to records, printed beside the measured ones.
#include "FirmwareReporter.h"

#include <iostream>

#include "common.h"

namespace mivo {

FirmwareReporter::FirmwareReporter(const HmatInfo& hmat, std::vector<int32_t> cpu_nodes,
                                   bool print, std::ostream& out)
    : hmat_(hmat), cpu_nodes_(std::move(cpu_nodes)), print_(print), out_(out) {}

int32_t FirmwareReporter::WorkerNode(const std::vector<int32_t>& cpus) const {
  int32_t node = -1;
  for (int32_t cpu : cpus) {
    if (cpu < 0 || static_cast<size_t>(cpu) >= cpu_nodes_.size()) return -1;
    if (node != -1 && cpu_nodes_[cpu] != node) return -1;
    node = cpu_nodes_[cpu];
  }
  return node;
}

void FirmwareReporter::Attach(Record& record) const {
  std::visit(Overloaded{
                 [this](LatencyRecord& r) {
                   const FirmwareFigures* figures = hmat_.For(r.cpu_node, r.target.node);
                   if (figures != nullptr) r.firmware = *figures;
                 },
                 [this](BandwidthRecord& r) {
                   const FirmwareFigures* figures =
                       hmat_.For(WorkerNode(r.worker_cpus), r.target.node);
                   if (figures != nullptr) r.firmware = *figures;
                 },
                 [](auto&) {},
             },
             record);
}

void FirmwareReporter::Done(const Record& record) {
  if (!print_) return;
  if (const auto* r = std::get_if<LatencyRecord>(&record); r != nullptr && r->firmware) {
    const std::string line = FirmwareLatencyLine(&*r->firmware, r->average_ns);
    if (!line.empty()) out_ << line << "\n";
    const std::string warning = FirmwareLatencyWarning(&*r->firmware, r->cpu_node, r->average_ns);
    if (!warning.empty()) warn(std::cerr, warning);
  }
  if (const auto* r = std::get_if<BandwidthRecord>(&record); r != nullptr && r->firmware) {
    const std::string line = FirmwareBandwidthLine(&*r->firmware, r->average_mbps);
    if (!line.empty()) out_ << line << "\n";
    const std::string warning =
        FirmwareBandwidthWarning(&*r->firmware, WorkerNode(r->worker_cpus), r->average_mbps);
    if (!warning.empty()) warn(std::cerr, warning);
  }
}

}  // namespace mivo
