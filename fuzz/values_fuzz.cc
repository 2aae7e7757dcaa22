// Values a user types: range lists, sizes, numbers and page sizes, and the
// figures read from sysfs; the first byte picks the parser.
#include "CacheInfo.h"
#include "PageSize.h"
#include "common.h"
#include "fuzz_support.h"
#include "sysfs_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo_fuzz::Setup();
  if (size == 0) return 0;
  const std::string text = mivo_fuzz::Text(data + 1, size - 1);
  try {
    switch (data[0] % 7) {
      case 0: str_range_to_vector(text); break;
      case 1: get_bytes(text); break;
      case 2: to_int32(text, "value"); break;
      case 3: to_uint64(text, "value"); break;
      case 4: { mivo::PageSize page; mivo::ParsePageSize(text, &page); break; }
      case 5: mivo::ParseCacheSize(text); break;
      case 6: mivo::ParseFigure(text); break;
    }
  } catch (const mivo_fuzz::Rejected&) {
  }
  return 0;
}
