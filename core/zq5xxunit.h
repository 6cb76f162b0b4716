// Plain routines shared by the base device class, the export layer and the
// boards: processor time stamps, register-image bits, dword block moves,
// accumulation counts and board-digit parsing. None keeps state.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// The processor's time-stamp counter.
std::uint64_t ReadTsc();

// Time-stamp ticks per second, measured against the millisecond tick count
// over about 110 ms (busy; under the manual test clock it steps the clock).
double MeasureCpuFreq();

// True once the tick count `now` has reached `deadline`; correct across the
// wrap of the 32-bit tick count as long as the two lie within 2^31 ms.
constexpr bool TickReached(std::uint32_t now, std::uint32_t deadline) {
  return static_cast<std::int32_t>(now - deadline) >= 0;
}

// Value := Value or / and not (1 shl (Bit mod 32)).
inline void SetBit(std::int32_t Bit, std::uint32_t& Value) { Value |= 1u << (static_cast<std::uint32_t>(Bit) & 31u); }
inline void ClearBit(std::int32_t Bit, std::uint32_t& Value) { Value &= ~(1u << (static_cast<std::uint32_t>(Bit) & 31u)); }

// Count div 4 dwords from Src + (Offset rounded down to a dword) to Dst,
// lowest address first (so an overlapping forward move repeats the pattern).
void MoveDwordsAt(std::uint32_t Count, std::uint32_t Offset, void* Dst, const void* Src);
// Count div 4 dwords from Src to Dst, lowest address first.
void MoveDwords(std::uint32_t Count, void* Dst, const void* Src);
// Count div 4 dwords of Value at Dst + (Offset rounded down to a dword).
void FillDwords(std::uint32_t Value, std::uint32_t Count, std::uint32_t Offset, void* Dst);

// Frames accumulated in mode Mode: 0 for 0, else 2^(Mode mod 32).
std::int32_t AccumFrames(std::uint8_t Mode);
// The accumulation mode for a frame count: the highest set bit among bits
// 1..9 (9 above 512 frames), 0 when none.
std::uint8_t AccumModeOf(std::int32_t Frames);

// Board digit of Name = Base (any case) followed by one decimal digit; -1
// for every other name.
std::int32_t ParseDeviceIndex(const std::string& Base, const std::string& Name);
// First character of the decimal text of N (the digit itself for 0..9).
char DigitChar(std::int32_t N);

// Configuration block checksum: high byte the carry-weighted sum, low byte
// the plain byte sum; 0 for an empty or missing block.
std::uint32_t CfgChecksum(std::uint32_t Count, const void* Data);

}  // namespace zq
