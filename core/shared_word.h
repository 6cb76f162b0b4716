// Words that the kernel side, the interrupt thread and host threads share.
// Relaxed atomic 32/64-bit accesses are the plain aligned loads and stores the
// hardware protocol expects, and they let ThreadSanitizer follow the threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace zq {

inline std::uint32_t LoadWord(const volatile void* p) {
  return std::atomic_ref<std::uint32_t>(*const_cast<std::uint32_t*>(static_cast<const volatile std::uint32_t*>(p)))
      .load(std::memory_order_relaxed);
}

inline void StoreWord(volatile void* p, std::uint32_t v) {
  std::atomic_ref<std::uint32_t>(*const_cast<std::uint32_t*>(static_cast<volatile std::uint32_t*>(p)))
      .store(v, std::memory_order_relaxed);
}

inline std::uint32_t LoadWordAt(const volatile void* base, std::uint32_t offset) {
  return LoadWord(static_cast<const volatile std::uint8_t*>(base) + offset);
}

inline void StoreWordAt(volatile void* base, std::uint32_t offset, std::uint32_t v) {
  StoreWord(static_cast<volatile std::uint8_t*>(base) + offset, v);
}

// 64-bit shared variables are two 32-bit words (low first); the kernel writes
// them as such, so they are read as two words too.
inline std::uint64_t LoadWord64At(const volatile void* base, std::uint32_t offset) {
  const std::uint64_t lo = LoadWordAt(base, offset);
  const std::uint64_t hi = LoadWordAt(base, offset + 4);
  return lo | (hi << 32);
}

}  // namespace zq
