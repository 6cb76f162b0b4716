/*
 * Small stateless helpers: a processor-frequency estimate that times the time-stamp counter
 * against the millisecond tick count, dword copies and fills done through memcpy so that unaligned
 * pointers work, conversions between accumulation modes and frame counts, board-digit parsing of
 * device names, and passing a build's board kind to the platform.
 */
#include "core/zq5xxunit.h"

#include <cctype>
#include <cstring>

#include "platform/platform.h"

namespace zq {

namespace {

constexpr std::uint32_t kMeasureSpanMs = 110;

// One step of a wait on the tick count: spin on a real clock (the edge is
// what is being measured), step the clock when a test drives it.
inline void TickWaitStep() {
  if (platform::testing::ManualClock()) platform::SleepMs(1);
}

}  // namespace

std::uint64_t ReadTsc() { return platform::ReadTsc(); }

double MeasureCpuFreq() {
  // Start on a tick edge so that the span covers whole milliseconds.
  const std::uint32_t start = platform::TickCount();
  std::uint32_t t0 = start;
  while ((t0 = platform::TickCount()) == start) TickWaitStep();
  const std::uint64_t c0 = platform::ReadTsc();
  // Differences, not tick values: the count may wrap inside the span.
  std::uint32_t t1 = t0;
  while ((t1 = platform::TickCount()) - t0 < kMeasureSpanMs) TickWaitStep();
  const std::uint64_t c1 = platform::ReadTsc();
  const std::uint32_t elapsed = t1 - t0;  // at least kMeasureSpanMs
  // The ticks counted over the span are scaled to one second, e.g. 330,000,000 ticks over an
  // elapsed 110 ms give 330e6 * 1000 / 110 = 3e9 per second.
  return static_cast<double>((c1 - c0) * 1000u) / static_cast<double>(elapsed);
}

void MoveDwordsAt(std::uint32_t Count, std::uint32_t Offset, void* Dst, const void* Src) {
  if (Src == nullptr) return;
  // The offset is rounded down to a dword, e.g. Offset 7 starts at byte 4; a null Dst is left for
  // MoveDwords to refuse.
  MoveDwords(Count, Dst, static_cast<const std::uint8_t*>(Src) + (Offset & ~3u));
}

void MoveDwords(std::uint32_t Count, void* Dst, const void* Src) {
  if (Dst == nullptr || Src == nullptr) return;
  auto* d = static_cast<std::uint8_t*>(Dst);
  const auto* s = static_cast<const std::uint8_t*>(Src);
  // Only whole dwords move, so trailing bytes are dropped: Count 10 copies 8 bytes, and Count
  // below 4 copies nothing.
  for (std::uint32_t i = 0, n = Count / 4; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, s + 4 * static_cast<std::size_t>(i), 4);
    std::memcpy(d + 4 * static_cast<std::size_t>(i), &v, 4);
  }
}

void FillDwords(std::uint32_t Value, std::uint32_t Count, std::uint32_t Offset, void* Dst) {
  if (Dst == nullptr) return;
  auto* d = static_cast<std::uint8_t*>(Dst) + (Offset & ~3u);
  for (std::uint32_t i = 0, n = Count / 4; i < n; ++i) std::memcpy(d + 4 * static_cast<std::size_t>(i), &Value, 4);
}

std::int32_t AccumFrames(std::uint8_t Mode) {
  if (Mode == 0) return 0;
  // Mode 3 gives 1 << 3 = 8 frames; the mod 32 keeps the shift within the word.
  return static_cast<std::int32_t>(1u << (Mode % 32u));
}

std::uint8_t AccumModeOf(std::int32_t Frames) {
  if (Frames == 0) return 0;
  if (Frames > 512) return 9;
  const auto bits = static_cast<std::uint32_t>(Frames);
  // The loop scans down from bit 9 and ignores bit 0, e.g. Frames 100 (binary 1100100) gives mode
  // 6, and Frames 1 gives 0.
  for (std::uint8_t bit = 9; bit >= 1; --bit) {
    if (bits & (1u << bit)) return bit;
  }
  return 0;
}

std::int32_t ParseDeviceIndex(const std::string& Base, const std::string& Name) {
  // The name must be exactly one character longer than Base, e.g. Base "ZQ" with Name "zq3" gives
  // 3, while "zq12" gives -1.
  if (Name.size() != Base.size() + 1) return -1;
  for (std::size_t i = 0; i < Base.size(); ++i) {
    const auto a = static_cast<unsigned char>(Base[i]);
    const auto b = static_cast<unsigned char>(Name[i]);
    if (std::toupper(a) != std::toupper(b)) return -1;
  }
  const char last = Name.back();
  if (last < '0' || last > '9') return -1;
  return last - '0';
}

char DigitChar(std::int32_t N) {
  if (N < 0) return '-';
  std::uint32_t v = static_cast<std::uint32_t>(N);
  while (v >= 10) v /= 10;
  return static_cast<char>('0' + v);
}

void NameBoardKind(const TBoardTraits& Traits) {
  if (Traits.BoardKind != nullptr && Traits.KernelName != nullptr)
    platform::NameBoardKind(Traits.KernelName, Traits.BoardKind);
}

}  // namespace zq
