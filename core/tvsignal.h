// Signal record comparison and the rounding that the signal and window
// arithmetic uses everywhere: to the nearest integer, halves to even.
//
// The rounding here never depends on the floating-point environment: hosts
// change the rounding mode and the x87 precision, and a window position must
// not move because of that. Integer ratios are rounded exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/zq5xxtypes.h"

namespace zq {

// Nearest integer, halves to even. NaN gives 0; values beyond 64 bits
// saturate. Only exact operations (floor, one exact addition, comparisons)
// are used, so the result is the same under any rounding mode.
inline std::int64_t RoundHalfEven(double X) {
  constexpr double kTwo52 = 4503599627370496.0;             // from here on every double is integral
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::isnan(X)) return 0;
  if (X >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (X < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  if (std::fabs(X) >= kTwo52) return static_cast<std::int64_t>(X);
  const double below = std::floor(X);
  const double half = below + 0.5;  // exact below 2^52
  auto n = static_cast<std::int64_t>(below);
  if (X > half || (X == half && (n & 1) != 0)) ++n;
  return n;
}

// Round(Num / Den), halves to even, exactly; 0 when Den is 0.
inline std::int64_t RoundDivHalfEven(std::int64_t Num, std::int64_t Den) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (Den == 0) return 0;
  if (Num == kMin || Den == kMin) {  // cannot be negated; no 32-bit record gets here
    return RoundHalfEven(static_cast<double>(Num) / static_cast<double>(Den));
  }
  if (Den < 0) {
    Num = -Num;
    Den = -Den;
  }
  std::int64_t q = Num / Den;  // truncates toward zero
  const std::int64_t r = Num % Den;
  const std::int64_t ar = r < 0 ? -r : r;
  const std::int64_t rest = Den - ar;  // compare 2|r| with Den without overflow
  if (ar > rest || (ar == rest && (q & 1) != 0)) q += r < 0 ? -1 : 1;
  return q;
}

// A 64-bit intermediate brought back into a 32-bit field, saturating.
constexpr std::int32_t SaturateInt32(std::int64_t V) {
  if (V > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (V < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(V);
}

// Two signals describe the same timing: both interlaced or both progressive,
// and equal in every field but the board's control word.
constexpr bool SameSignal(const TTvSignal& A, const TTvSignal& B) {
  return (A.Interlace != 0) == (B.Interlace != 0) && A.LinePeriod == B.LinePeriod && A.LenLine == B.LenLine &&
         A.LinesPerFrame == B.LinesPerFrame && A.Width == B.Width && A.Height == B.Height && A.Left == B.Left &&
         A.Top == B.Top && A.ControlParam == B.ControlParam;
}

}  // namespace zq
