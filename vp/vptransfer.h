// The DMA transfers both video-processor families program the same way: one
// list entry of the engine's registers, the capture transfer of a window,
// and the windows a buffer can hold.
#pragma once

#include <cstdint>

#include "core/tvsignal.h"

namespace zq {

class TZqDriverClass;

namespace vpdma {

// Bits of the transfer word (register 0x04).
constexpr std::uint32_t kTwoBytes = 1u << 2;
constexpr std::uint32_t kToMemory = 1u << 3;
constexpr std::uint32_t kTwoFields = 1u << 4;
constexpr std::uint32_t kLastLineFirst = 1u << 5;

constexpr std::uint32_t kOutChannel = 0;
constexpr std::uint32_t kCaptureChannel = 2;
constexpr std::uint32_t kWholeFrame = 1;  // repeat count of a whole-frame entry

inline bool Interlaced(const TTvSignal& W) { return W.Interlace != 0; }
inline std::uint32_t SampleBytes(std::int32_t PixelBytes) { return PixelBytes == 2 ? 2u : 1u; }
// Bytes a sample of a captured image takes at Bits.
inline std::uint32_t BitsBytes(std::int32_t Bits) { return Bits > 8 ? 2u : 1u; }
// Bytes of window W at S bytes a sample (0 for an empty window).
std::uint32_t FrameBytes(const TTvSignal& W, std::uint32_t S);

// Window W as a buffer of Size bytes holds it at S bytes a sample. A window
// fitted at the channel's depth always fits and comes back as it is; the
// depth is set apart from the fit, so one fitted at another depth keeps the
// even number of lines that fit, and no transfer or copy runs past the buffer.
TTvSignal HeldWindow(const TTvSignal& W, std::uint32_t S, std::uint64_t Size);

// One list entry: the transfer word, 0x20, 0x0C, 0x24, 0x28 and the bus
// address, each with its advance per repeat; the seventh slot stays empty.
struct TTransfer {
  std::uint32_t Word = 0;
  std::uint32_t LineSamples = 0;
  std::uint32_t Bytes = 0, BytesStep = 0;
  std::uint32_t First = 0, FirstStep = 0;
  std::uint32_t Second = 0, SecondStep = 0;
  std::uint32_t Bus = 0, BusStep = 0;
};
bool AddTransfer(TZqDriverClass& Driver, std::uint32_t Channel, std::uint32_t Repeats, const TTransfer& T);

// How a captured window lands in its buffer.
struct TCaptureLayout {
  bool InverseLines;   // last line first
  bool SharedFields;   // both fields in one place (field averaging)
  bool SerialFrames;   // the fields one after the other
};
// The capture transfer of window W at S bytes a sample into the buffer at Bus.
TTransfer CaptureTransfer(const TTvSignal& W, std::uint32_t S, std::uint32_t Bus, const TCaptureLayout& Layout);

// The output transfer's word.
inline std::uint32_t OutTransferWord(std::int32_t DacBits, bool Interlaced) {
  return (DacBits > 8 ? kTwoBytes : 0) | (Interlaced ? kTwoFields : 0);
}

}  // namespace vpdma
}  // namespace zq
