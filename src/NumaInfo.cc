#include "NumaInfo.h"

namespace mivo {

NumaInfo::NumaInfo() : cnt_numa(0), success_flag(false) {}
NumaInfo::Source NumaInfo::Source::Real() { return Source{}; }
void NumaInfo::Parse() {}
void NumaInfo::Parse(const Source&) {}
void NumaInfo::PrintInfo() {}

}  // namespace mivo
