// Reading a fuzzer's input a piece at a time; what runs out reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zq::fuzz {

// A broken promise: says where, then ends the run as a crash.
inline void RequireAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "requirement of line %d failed\n", line);
  __builtin_trap();
}
#define Require(ok) ::zq::fuzz::RequireAt((ok), __LINE__)

class TInput {
 public:
  TInput(const std::uint8_t* Data, std::size_t Size) : data_(Data), size_(Size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t Int() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{Byte()} << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  float Float() {
    const std::int32_t bits = Int();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // N bytes into Dest (zeros past the end).
  void Bytes(void* Dest, std::size_t N) {
    auto* d = static_cast<std::uint8_t*>(Dest);
    for (std::size_t i = 0; i < N; ++i) d[i] = Byte();
  }
  bool Empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace zq::fuzz
