// The firmware's SRAT image and the kernel's boot log: the input is the table,
// then, after a NUL byte, the log (either may be empty or cut anywhere).
#include "MemInfo.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo_fuzz::Setup();
  static const mivo_fuzz::Tree tree;
  const std::vector<std::string> pieces = mivo_fuzz::Pieces(mivo_fuzz::Text(data, size), 2);
  tree.Write("SRAT", pieces[0]);
  tree.Write("dmesg", pieces[1]);
  try {
    mivo::MemInfo info;
    info.Parse(tree.Path("SRAT"), tree.Path("dmesg"));
  } catch (const mivo_fuzz::Rejected&) {
  }
  return 0;
}
