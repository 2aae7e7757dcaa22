#include "FirstTouch.h"

#include <sched.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common.h"

namespace mivo {

namespace {

// Pins the calling thread without ending the process: a toucher that cannot
// be pinned leaves its buffer alone and the main thread ends the run.
bool PinCallingThread(uint32_t cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace

void FirstTouch(const std::vector<TouchedBuffer>& buffers) {
  std::vector<std::atomic<bool>> pinned(buffers.size());
  std::vector<std::thread> threads;
  threads.reserve(buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    threads.push_back(StartThread([&buffer = buffers[i], &pinned = pinned[i]] {
      if (!PinCallingThread(static_cast<uint32_t>(buffer.cpu))) return;
      pinned.store(true);
      memset(buffer.start, 0, buffer.bytes);
    }));
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < buffers.size(); ++i) {
    if (!pinned[i].load())
      fail("Failed to pin process to CPU " + std::to_string(static_cast<uint32_t>(buffers[i].cpu)));
  }
}

}  // namespace mivo
