// Shared pieces of the fuzz harnesses: an input rejected through fail()
// unwinds back to the harness instead of ending the process, console output
// is dropped, and staged files live in one private directory per process.
#ifndef MIVO_FUZZ_SUPPORT_H_
#define MIVO_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mivo_fuzz {

// Thrown by the fail hook: the parser refused the input, which is fine.
struct Rejected {};

// Call once per process, from LLVMFuzzerInitialize or the first input.
void Setup();

std::string Text(const uint8_t* data, size_t size);
// Pieces of `text` between NUL bytes, so one input can fill several files.
std::vector<std::string> Pieces(const std::string& text, size_t count);

// A private directory, created once, emptied per input with Clear().
class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& text) const;
  void Clear() const;

 private:
  std::string root_;
};

}  // namespace mivo_fuzz

#endif  // MIVO_FUZZ_SUPPORT_H_
