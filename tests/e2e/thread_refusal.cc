// Preloaded into mivo by an end-to-end test: once the process has written a
// register device (/dev/cpu/N/msr), every later thread start is refused with
// EAGAIN, as a cgroup's task limit would refuse it. This puts a failure in the
// middle of a measurement, after the prefetchers were switched off.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> register_written{false};

bool IsRegisterDevice(int fd) {
  char link[256];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(proc.c_str(), link, sizeof(link) - 1);
  if (n <= 0) return false;
  link[n] = '\0';
  return std::strncmp(link, "/dev/cpu/", 9) == 0 && std::strstr(link, "/msr") != nullptr;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
  static const Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
  const ssize_t written = real(fd, buf, count, offset);
  if (written > 0 && IsRegisterDevice(fd)) register_written.store(true);
  return written;
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  return pwrite(fd, buf, count, offset);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!register_written.load()) return real(thread, attr, start, arg);
  std::fputs("thread_refusal: a thread start refused after a register write\n", stderr);
  return EAGAIN;
}
