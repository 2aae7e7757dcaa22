// The weights of the kernel's own weighted interleave, where the kernel
// publishes them (/sys/kernel/mm/mempolicy/weighted_interleave/nodeN). mivo
// reads them only: they are global and other processes' policies use them.
#ifndef MIVO_KERNELINTERLEAVE_H_
#define MIVO_KERNELINTERLEAVE_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace mivo {

// Node -> weight; empty where the kernel publishes none. `root` is prefixed
// to the sysfs path (a staged tree in tests).
std::map<int32_t, int32_t> ReadKernelInterleaveWeights(const std::string& root);

// The lines -I --firmware prints for them; nothing when there are none.
void PrintKernelInterleaveWeights(std::ostream& os, const std::map<int32_t, int32_t>& weights);

}  // namespace mivo

#endif  // MIVO_KERNELINTERLEAVE_H_
