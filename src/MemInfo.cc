#include "MemInfo.h"

namespace mivo {

MemInfo::MemInfo() : success_flag(false) {}
void MemInfo::Parse() {}
void MemInfo::Parse(const std::string&, const std::string&) {}
void MemInfo::PrintInfo() {}

}  // namespace mivo
