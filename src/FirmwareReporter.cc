// Firmware figures attached to records, printed beside the measured ones.
#include "FirmwareReporter.h"

#include <iostream>
#include <type_traits>

#include "common.h"

namespace mivo {

// `hmat` and `out` are kept by reference and must outlive the reporter. `print` governs Done
// alone; Attach works either way.
FirmwareReporter::FirmwareReporter(const HmatInfo& hmat, std::vector<int32_t> cpu_nodes,
                                   bool print, std::ostream& out)
    : hmat_(hmat), cpu_nodes_(std::move(cpu_nodes)), print_(print), out_(out) {}

// Also gives -1 for an empty list or a processor id outside the table. With nodes {0, 0, 1},
// processors {0, 1} give 0 and {1, 2} give -1.
int32_t FirmwareReporter::WorkerNode(const std::vector<int32_t>& cpus) const {
  int32_t node = -1;
  for (int32_t cpu : cpus) {
    if (cpu < 0 || static_cast<size_t>(cpu) >= cpu_nodes_.size()) return -1;
    if (node != -1 && cpu_nodes_[cpu] != node) return -1;
    node = cpu_nodes_[cpu];
  }
  return node;
}

int32_t FirmwareReporter::NodeOf(const StatedPath& path) const {
  return path.cpus.empty() ? path.cpu_node : WorkerNode(path.cpus);
}

void FirmwareReporter::Attach(Record& record) const {
  std::visit(
      [this](auto& r) {
        using Kind = std::decay_t<decltype(r)>;
        // Chosen at compile time by the return type of FirmwarePath, so each record kind needs an
        // overload; kinds returning another type are passed over.
        if constexpr (std::is_same_v<decltype(FirmwarePath(r)), StatedPath>) {
          const StatedPath path = FirmwarePath(r);
          static_assert(HoldsStatedFigures<Kind>::value,
                        "a kind with a stated path holds the stated figures");
          const FirmwareFigures* figures = hmat_.For(NodeOf(path), path.mem_node);
          if (figures != nullptr) r.firmware = *figures;
        }
      },
      record);
}

void FirmwareReporter::Done(const Record& record) {
  if (!print_) return;
  std::visit(
      [this](const auto& r) {
        if constexpr (std::is_same_v<decltype(FirmwarePath(r)), StatedPath>) {
          // Works from the figures stored in the record and does no lookup of its own, so Attach
          // has to run first or nothing is printed.
          if (!r.firmware) return;
          const StatedPath path = FirmwarePath(r);
          const FirmwareFigures* figures = &*r.firmware;
          const int32_t node = NodeOf(path);
          const std::string line = path.latency ? FirmwareLatencyLine(figures, path.measured)
                                                : FirmwareBandwidthLine(figures, path.measured);
          // An empty text means there is nothing to say, and the check keeps blank lines out of
          // the output.
          if (!line.empty()) out_ << line << "\n";
          const std::string warning =
              path.latency ? FirmwareLatencyWarning(figures, node, path.measured)
                           : FirmwareBandwidthWarning(figures, node, path.measured);
          if (!warning.empty()) warn(std::cerr, warning);
        }
      },
      record);
}

}  // namespace mivo
