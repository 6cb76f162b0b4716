// Plain routines shared by the base device class, the export layer and the
// boards: processor time stamps, register-image bits, dword block moves,
// accumulation counts and board-digit parsing. None keeps state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/shared_word.h"
#include "core/zq5xxtypes.h"

namespace zq {

// --- Per-build constants -------------------------------------------------------
// Everything the builds of one board class differ in beyond their own
// overrides, as one constant record per build: the library's board unit
// hands it to the board constructor, so a family is compiled once and each
// build is data. A family that needs more constants derives its own record
// from this one.

// How Open takes the board digit from the host's name.
enum class TNameRule : std::uint8_t {
  ListedNameDigit,  // the listed name (any case) followed by one digit
  LastDigit,        // the last character, which must be a digit
};

// Buffer of each channel for one count of driver buffers; kKeepRole leaves
// the field as it was.
inline constexpr std::int8_t kKeepRole = -1;
struct TBufferRoles {
  std::int8_t Capture;
  std::int8_t Strobe;
  std::int8_t Out;
};
inline constexpr std::uint32_t kMaxBoardBuffers = 4;
// Roles by buffer count 0..4 (counts above 4 use the entry of 4).
using TBufferRoleTable = std::array<TBufferRoles, kMaxBoardBuffers + 1>;

// PCI identity a board must show at Open; Vendor 0 checks nothing.
struct TPciIdentity {
  std::uint16_t Vendor;
  std::uint16_t Device;
  std::uint8_t RevisionMin;
  std::uint8_t RevisionMax;
  TOpenResult Failure;  // the Open result of another identity
};

// One DMA-list channel whose register and VarArea word Open publishes.
struct TDmaListAddress {
  std::uint32_t Channel;
  std::uint32_t RegOffset;
  std::uint32_t VarOffset;
};
inline constexpr std::uint32_t kMaxDmaListAddresses = 4;

struct TBoardTraits {
  const char* ListedName;  // the device list's name, without the digit
  const char* KernelName;  // the kernel device, without the digit
  const char* TypeName;    // DeviceName of the device information
  bool TypeNameDigit;      // DeviceName carries the board digit too
  std::int32_t Model;
  std::int32_t Revision;
  const TDeviceInfo* Template;  // MaxImageBytes and ADCMax are read from it
  TNameRule NameRule;
  std::uint32_t MinBuffers;  // fewer driver buffers: result 2
  TBufferRoleTable BufferRoles;
  TPciIdentity Pci;
  bool LatencyTimer;  // the INI file's PCI section may set the latency timer
  std::uint32_t IrqTimeoutMs;
  std::uint32_t DmaListCount;
  std::array<TDmaListAddress, kMaxDmaListAddresses> DmaLists;
  // Where one kernel name serves several boards, which of them this build
  // drives (the emulator's sensor name); nullptr: the only or the first one.
  const char* BoardKind = nullptr;
};

// Tells the platform which board of its kernel name the build drives, before
// a device list or an Open reaches the kernel device.
void NameBoardKind(const TBoardTraits& Traits);

// The capture and output lists every board publishes, and the strobe lists
// of the boards that have one: each list writes its bank register and
// publishes the bank in its VarArea word.
inline constexpr TDmaListAddress kOutDmaList{0, kRegBank, kVarOutDmaBank};
inline constexpr TDmaListAddress kCaptureDmaList{2, kRegBank, kVarCaptureDmaBank};
inline constexpr TDmaListAddress kStrobeDmaList{3, kRegBank, kVarStrobeDmaBank};
inline constexpr TDmaListAddress kStrobeDmaList1{1, kRegBank, kVarStrobeDmaBank};

// Buffer roles of the camera and 5xx boards: one buffer shared, with two
// the output takes the second; with more the roles stay as they were.
inline constexpr TBufferRoleTable kSharedBufferRoles{{
    {kKeepRole, kKeepRole, kKeepRole},
    {0, kKeepRole, 0},
    {0, kKeepRole, 1},
    {kKeepRole, kKeepRole, kKeepRole},
    {kKeepRole, kKeepRole, kKeepRole},
}};

inline constexpr std::uint32_t kBoardIrqTimeoutMs = 110;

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
