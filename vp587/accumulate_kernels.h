// Inner loops of the accumulation routines (internal to accumulate*.cpp).
// accumulate.cpp keeps the runs and counters and calls one table of loops;
// the scalar table is the reference, the processor-specific files fill the
// others. Every loop handles any count, its tail by the same rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::vp587::detail {

// Scalar forms of the rules, for the reference loops and the vector loops'
// tails. Internal to each file that includes them: the processor-specific
// files are compiled for their instruction sets.
namespace {

inline unsigned Shr16(unsigned v, unsigned s) { return s >= 16 ? 0 : v >> s; }
inline std::uint16_t Shl16(unsigned v, unsigned s) { return s >= 16 ? 0 : static_cast<std::uint16_t>(v << s); }
inline std::uint16_t Add16(unsigned a, unsigned b) { return static_cast<std::uint16_t>(a + b); }

inline void Start8From(std::uint16_t* s, const std::uint8_t* f, std::size_t i, std::size_t n) {
  for (; i < n; ++i) s[i] = f[i];
}
inline void Add8From(std::uint16_t* s, const std::uint8_t* f, std::size_t i, std::size_t n) {
  for (; i < n; ++i) s[i] = Add16(s[i], f[i]);
}
inline void Add16From(std::uint16_t* s, const std::uint16_t* f, std::size_t i, std::size_t n) {
  for (; i < n; ++i) s[i] = Add16(s[i], f[i]);
}
inline void Finish8From(std::uint8_t* f, const std::uint16_t* s, std::size_t i, std::size_t n, unsigned shr) {
  for (; i < n; ++i) {
    const unsigned v = Shr16(Add16(f[i], s[i]), shr);
    f[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
}
inline void Finish16From(std::uint16_t* f, const std::uint16_t* s, std::size_t i, std::size_t n, unsigned shr,
                         unsigned shl) {
  for (; i < n; ++i) f[i] = Shl16(Shr16(Add16(f[i], s[i]), shr), shl);
}
inline void Scale16From(std::uint16_t* f, std::size_t i, std::size_t n, unsigned shl) {
  for (; i < n; ++i) f[i] = Shl16(f[i], shl);
}

// The word loops are the same on every instruction set: V gives its vector
// operations (kWords words a vector; Load, Store, Add, Shr and Shl by a count
// from Count). Two vectors a pass, the tail by the scalar rule.
template <class V>
void Add16Words(std::uint16_t* s, const std::uint16_t* f, std::size_t n) {
  constexpr std::size_t w = V::kWords;
  std::size_t i = 0;
  for (; i + 2 * w <= n; i += 2 * w) {
    V::Store(s + i, V::Add(V::Load(s + i), V::Load(f + i)));
    V::Store(s + i + w, V::Add(V::Load(s + i + w), V::Load(f + i + w)));
  }
  Add16From(s, f, i, n);
}

template <class V>
void Finish16Words(std::uint16_t* f, const std::uint16_t* s, std::size_t n, unsigned shr, unsigned shl) {
  constexpr std::size_t w = V::kWords;
  const auto right = V::Count(shr), left = V::Count(shl);
  std::size_t i = 0;
  for (; i + 2 * w <= n; i += 2 * w) {
    V::Store(f + i, V::Shl(V::Shr(V::Add(V::Load(f + i), V::Load(s + i)), right), left));
    V::Store(f + i + w, V::Shl(V::Shr(V::Add(V::Load(f + i + w), V::Load(s + i + w)), right), left));
  }
  Finish16From(f, s, i, n, shr, shl);
}

template <class V>
void Scale16Words(std::uint16_t* f, std::size_t n, unsigned shl) {
  constexpr std::size_t w = V::kWords;
  const auto left = V::Count(shl);
  std::size_t i = 0;
  for (; i + 2 * w <= n; i += 2 * w) {
    V::Store(f + i, V::Shl(V::Load(f + i), left));
    V::Store(f + i + w, V::Shl(V::Load(f + i + w), left));
  }
  Scale16From(f, i, n, shl);
}

}  // namespace

// n samples each; shift counts may be anything (16 or more gives 0).
struct AccumKernels {
  // s[i] = f[i]
  void (*start8)(std::uint16_t* s, const std::uint8_t* f, std::size_t n);
  // s[i] = (s[i] + f[i]) mod 2^16
  void (*add8)(std::uint16_t* s, const std::uint8_t* f, std::size_t n);
  void (*add16)(std::uint16_t* s, const std::uint16_t* f, std::size_t n);
  // f[i] = min(((f[i] + s[i]) mod 2^16) shr shr, 255)
  void (*finish8)(std::uint8_t* f, const std::uint16_t* s, std::size_t n, unsigned shr);
  // f[i] = ((((f[i] + s[i]) mod 2^16) shr shr) shl shl) mod 2^16
  void (*finish16)(std::uint16_t* f, const std::uint16_t* s, std::size_t n, unsigned shr, unsigned shl);
  // f[i] = (f[i] shl shl) mod 2^16
  void (*scale16)(std::uint16_t* f, std::size_t n, unsigned shl);
};

const AccumKernels& ScalarAccumKernels();
// nullptr on builds without the instruction set.
const AccumKernels* Sse2AccumKernels();
const AccumKernels* Avx2AccumKernels();

}  // namespace zq::vp587::detail
