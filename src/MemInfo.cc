#include "MemInfo.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "common.h"

namespace mivo {

namespace {

// ACPI proximity domains are 32-bit, but no real machine comes near this;
// a larger value in a corrupt table must not size pxm_to_node to gigabytes.
// Such a range is still listed, with node -1.
constexpr int64_t kMaxPxm = 65535;

uint64_t LittleEndian(const uint8_t* bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace

MemInfo::MemInfo() : success_flag(false) {}

void MemInfo::Parse() { Parse(SRAT_PATH, DMESG_PATH); }

void MemInfo::Parse(const std::string& srat_path, const std::string& dmesg_path) {
  std::ifstream srat(srat_path, std::ios::binary);
  if (!srat.is_open()) {
    warn(std::cerr, "Failed to open SRAT. BIOS should publish SRAT to OS\n");
    return;
  }
  int64_t max_pxm = ReadSubtables(srat);
  if (mem_list.empty()) {
    warn(std::cerr, "Failed to get memory information from SRAT\n");
    return;
  }
  success_flag = true;
  pxm_to_node.assign(max_pxm + 1, -1);
  ReadBootLog(dmesg_path);
  for (mem_list_elem& elem : mem_list) {
    bool mapped = elem.pxm >= 0 && static_cast<size_t>(elem.pxm) < pxm_to_node.size();
    elem.node = mapped ? pxm_to_node[elem.pxm] : -1;
  }
}

// Walks the subtables after the fixed header and returns the largest
// proximity domain seen. A subtable cut short by the end of the file ends
// the walk, and so does a length byte too small to move past its header.
int64_t MemInfo::ReadSubtables(std::istream& srat) {
  int64_t max_pxm = 0;
  srat.seekg(SRAT_HEADER_SIZE);
  uint8_t header[2];
  uint8_t body[256];
  while (srat.read(reinterpret_cast<char*>(header), sizeof(header))) {
    uint8_t type = header[0];
    uint8_t length = header[1];
    if (type > GENERIC_AFFINITY) {
      if (length < sizeof(header) || !srat.ignore(length - sizeof(header))) break;
      if (srat.gcount() != static_cast<std::streamsize>(length - sizeof(header))) break;
      continue;
    }
    size_t size = SRAT_SUBTABLE_SIZE[type];
    if (!srat.read(reinterpret_cast<char*>(body), size)) break;
    if (type != MEM_AFFINITY) continue;
    uint64_t pxm = LittleEndian(body, 4);
    mem_list_elem elem{static_cast<int32_t>(pxm),
                       -1,
                       static_cast<int64_t>(LittleEndian(body + 6, 8)),
                       static_cast<int64_t>(LittleEndian(body + 14, 8)),
                       {}};
    if (pxm <= kMaxPxm && static_cast<int64_t>(pxm) > max_pxm) max_pxm = pxm;
    if (elem.base_addr != 0) mem_list.push_back(elem);
  }
  return max_pxm;
}

// Kernel lines look like "ACPI: SRAT: Node 0 PXM 0 [mem 0x00000000-0x0009ffff]".
void MemInfo::ReadBootLog(const std::string& dmesg_path) {
  std::ifstream dmesg(dmesg_path);
  std::string line;
  while (std::getline(dmesg, line)) {
    size_t found = line.find(DMESG_FIND_STR);
    if (found == std::string::npos) continue;
    size_t start = found + DMESG_FIND_STR.size() + 1;
    if (start > line.size()) continue;
    std::istringstream fields(line.substr(start));
    std::string node_word, pxm_word;
    int32_t node = -1;
    int32_t pxm = -1;
    if (!(fields >> node_word >> node >> pxm_word >> pxm)) continue;
    if (pxm < 0 || static_cast<size_t>(pxm) >= pxm_to_node.size()) continue;
    pxm_to_node[pxm] = node;
  }
}

void MemInfo::PrintInfo() {
  const char* separator = "\n----------------------------------------\n";
  std::cout << "SRAT Table Information\n" << separator;
  for (size_t i = 0; i < mem_list.size(); ++i) {
    const mem_list_elem& elem = mem_list[i];
    std::cout << "Index           : " << i << "\n";
    std::cout << "Proximity Domain: " << elem.pxm << "\n";
    std::cout << "Logical Node    : " << elem.node << "\n";
    std::cout << "Base Address    : " << std::hex << elem.base_addr << "\n";
    std::cout << "Address Length  : " << elem.addr_len << std::dec;
    std::cout << separator;
  }
  std::cout.flush();
}

}  // namespace mivo
