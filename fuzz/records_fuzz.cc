// What a run finds under the state directory: crash records of prefetcher
// changes, and the free pages of the hugetlb pools.
#include "PageSize.h"
#include "fuzz_support.h"
#include "msr_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo_fuzz::Setup();
  static const mivo_fuzz::Tree tree;
  const std::vector<std::string> pieces = mivo_fuzz::Pieces(mivo_fuzz::Text(data, size), 2);
  mivo::MsrRecord record;
  mivo::ParseRecord(pieces[0], &record);
  tree.Clear();
  tree.Write("state/prefetch-1", pieces[0]);
  tree.Write("sys/kernel/mm/hugepages/hugepages-2048kB/free_hugepages", pieces[1]);
  try {
    mivo::ReadRecords(tree.Path("state"));
    mivo::HugePoolProblem(tree.root(), -1, mivo::PageSize::k2M, 3);
  } catch (const mivo_fuzz::Rejected&) {
  }
  return 0;
}
