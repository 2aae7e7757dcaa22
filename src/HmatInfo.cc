// Firmware memory-performance figures from sysfs, and how measured figures
// compare with them.
#include "HmatInfo.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "sysfs_file.h"
#include "text_format.h"

namespace mivo {

namespace {

// Exclusive bound on node ids taken from directory names: 1048575 is accepted and 1048576 is
// dropped, so the narrowing cast in ReadInitiators cannot lose bits.
constexpr int32_t kMaxNode = 1 << 20;
constexpr double kLatencyLimit = 1.5;   // measured over stated read latency
constexpr double kBandwidthLimit = 0.5;  // measured over stated read bandwidth
const char kNodePath[] = "/sys/devices/system/node/node";
const char kSeparator[] = "----------------------------------------\n";

// An unreadable file and a malformed value both come back as -1, so Parse needs no separate error
// path for either.
int64_t ReadFigure(const std::string& path) {
  std::string text;
  return ReadSmallFile(path, text) ? ParseFigure(text) : -1;
}

// The node ids linked in an initiators directory ("node0", "node2", ...).
std::vector<int32_t> ReadInitiators(const std::string& dir) {
  std::vector<int32_t> nodes;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return nodes;
  while (const struct dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    // A name shorter than four characters simply compares unequal here, so substr(4) below is
    // reached only when it cannot throw.
    if (name.compare(0, 4, "node") != 0) continue;
    const int64_t id = ParseFigure(name.substr(4));
    if (id >= 0 && id < kMaxNode && name.size() > 4) nodes.push_back(static_cast<int32_t>(id));
  }
  closedir(handle);
  // readdir gives no useful order, while HasInitiator does a binary search; without this sort it
  // would miss nodes that are present.
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

// Only a negative value prints as a dash; a stated 0 is still shown as "0" with its unit.
std::string FigureText(int64_t value, const char* unit) {
  return value < 0 ? std::string("-") : std::to_string(value) + " " + unit;
}

std::string NodeList(const std::vector<int32_t>& nodes) {
  std::string text;
  for (int32_t node : nodes) text += (text.empty() ? "" : ",") + std::to_string(node);
  return text.empty() ? "-" : text;
}

// The plus sign is added by hand for zero and above; a negative number brings its own minus.
std::string Signed2(double value) { return (value >= 0 ? "+" : "") + Fixed2(value); }

}  // namespace

// The binary search needs initiators in ascending order, which ReadInitiators guarantees; code
// that fills the vector in another way has to sort it first.
bool FirmwareFigures::HasInitiator(int32_t node) const {
  return std::binary_search(initiators.begin(), initiators.end(), node);
}

// A figure of 0 counts as stated here, although the report lines and warnings below ignore it.
bool FirmwareFigures::Empty() const {
  return read_latency_ns < 0 && write_latency_ns < 0 && read_bandwidth_mbps < 0 &&
         write_bandwidth_mbps < 0;
}

// The mivo:: qualifier picks the free function; without it the name would find this member and the
// call would recurse without end.
int64_t HmatInfo::ParseFigure(const std::string& text) { return mivo::ParseFigure(text); }

// Each call starts from an empty list, so pointers handed out earlier by For are invalid
// afterwards.
void HmatInfo::Parse(const std::string& root, const std::vector<int32_t>& nodes) {
  figures_.clear();
  for (int32_t node : nodes) {
    for (int32_t access_class : {0, 1}) {
      const std::string dir = root + kNodePath + std::to_string(node) + "/access" +
                              std::to_string(access_class) + "/initiators/";
      FirmwareFigures figures;
      figures.mem_node = node;
      figures.access_class = access_class;
      figures.read_latency_ns = ReadFigure(dir + "read_latency");
      figures.write_latency_ns = ReadFigure(dir + "write_latency");
      figures.read_bandwidth_mbps = ReadFigure(dir + "read_bandwidth");
      figures.write_bandwidth_mbps = ReadFigure(dir + "write_bandwidth");
      // A node and class without a single readable figure gets no entry, so For and PrintInfo see
      // only entries that have something to show.
      if (figures.Empty()) continue;
      figures.initiators = ReadInitiators(dir);
      figures_.push_back(figures);
    }
  }
}

// The result points into figures_ and lives until the next Parse or the end of this object.
// Suppose memory node 2 has class 0 with initiators 0 and 1, and class 1 with initiator 0:
// processors of node 0 get class 1, those of node 1 fall back to class 0.
const FirmwareFigures* HmatInfo::For(int32_t cpu_node, int32_t mem_node) const {
  const FirmwareFigures* found = nullptr;
  for (const FirmwareFigures& figures : figures_) {
    if (figures.mem_node != mem_node || !figures.HasInitiator(cpu_node)) continue;
    if (found == nullptr || figures.access_class > found->access_class) found = &figures;
  }
  return found;
}

void HmatInfo::PrintInfo(std::ostream& os) const {
  os << "Firmware Memory Performance (HMAT)\n\n";
  if (figures_.empty()) {
    os << "No figures published by the firmware\n\n";
    return;
  }
  os << kSeparator;
  for (const FirmwareFigures& figures : figures_) {
    os << "numa_id        : " << figures.mem_node << "\n"
       << "access class   : " << figures.access_class
       << (figures.access_class == 0 ? " (any initiator)" : " (processors)") << "\n"
       << "initiators     : " << NodeList(figures.initiators) << "\n"
       << "read latency   : " << FigureText(figures.read_latency_ns, "ns") << "\n"
       << "write latency  : " << FigureText(figures.write_latency_ns, "ns") << "\n"
       << "read bandwidth : " << FigureText(figures.read_bandwidth_mbps, "MB/s") << "\n"
       << "write bandwidth: " << FigureText(figures.write_bandwidth_mbps, "MB/s") << "\n"
       << kSeparator;
  }
  os << "\n";
}

// The stated figure must not be 0, as it is the divisor; the callers in this file check for that
// first. Measured 300 against stated 240 gives 60 / 240 * 100 = 25.
double Deviation(double measured, int64_t stated) {
  return (measured - static_cast<double>(stated)) / static_cast<double>(stated) * 100.0;
}

std::string FirmwareLatencyLine(const FirmwareFigures* figures, double measured_ns) {
  // The nullptr that For returns for an unknown pair may be passed straight in, and a stated 0 is
  // turned away before it reaches the division.
  if (figures == nullptr || figures->read_latency_ns <= 0) return "";
  return "Firmware   : read latency " + std::to_string(figures->read_latency_ns) +
         " ns, measured " + Signed2(Deviation(measured_ns, figures->read_latency_ns)) + " %";
}

std::string FirmwareBandwidthLine(const FirmwareFigures* figures, double measured_mbps) {
  if (figures == nullptr || figures->read_bandwidth_mbps <= 0) return "";
  return "Firmware   : read bandwidth " + std::to_string(figures->read_bandwidth_mbps) +
         " MB/s, measured " + Signed2(Deviation(measured_mbps, figures->read_bandwidth_mbps)) +
         " %";
}

std::string FirmwareLatencyWarning(const FirmwareFigures* figures, int32_t cpu_node,
                                   double measured_ns) {
  if (figures == nullptr || figures->read_latency_ns <= 0) return "";
  // With 240 ns stated the limit is 360 ns, and exactly 360 still passes. Because the comparison
  // is negated, a NaN measurement gives no warning either.
  if (!(measured_ns > kLatencyLimit * static_cast<double>(figures->read_latency_ns))) return "";
  return "Node " + std::to_string(figures->mem_node) + ": measured latency " +
         Fixed2(measured_ns) + " ns from node " + std::to_string(cpu_node) + " is " +
         Fixed2(Deviation(measured_ns, figures->read_latency_ns)) +
         " % above the firmware's read latency of " + std::to_string(figures->read_latency_ns) +
         " ns.\n";
}

std::string FirmwareBandwidthWarning(const FirmwareFigures* figures, int32_t cpu_node,
                                     double measured_mbps) {
  if (figures == nullptr || figures->read_bandwidth_mbps <= 0) return "";
  // With 100000 MB/s stated, 50000 is accepted and 49999 warns. The negated form keeps a NaN
  // measurement silent, as in the latency warning.
  if (!(measured_mbps < kBandwidthLimit * static_cast<double>(figures->read_bandwidth_mbps)))
    return "";
  return "Node " + std::to_string(figures->mem_node) + ": measured bandwidth " +
         Fixed2(measured_mbps) + " MB/s from node " + std::to_string(cpu_node) +
         " is below half of the firmware's read bandwidth of " +
         std::to_string(figures->read_bandwidth_mbps) + " MB/s.\n";
}

}  // namespace mivo
