#include "FirstTouch.h"

#include <cstring>
#include <thread>

#include "common.h"

namespace mivo {

void FirstTouch(const std::vector<TouchedBuffer>& buffers) {
  std::vector<std::thread> threads;
  threads.reserve(buffers.size());
  for (const TouchedBuffer& buffer : buffers) {
    threads.emplace_back([buffer] {
      set_cpu_affinity(buffer.cpu);
      memset(buffer.start, 0, buffer.bytes);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace mivo
