// Bank transfers and the histogram report that camera boards and the 5xx
// boards share: the board's memory banks are read and written through one
// DMA buffer with the same six registers, and GetHistogram hands out the
// counters the last frame copy filled.
#pragma once

#include <cstdint>
#include <optional>

namespace zq {

class TZq5xxDevice;

// Offset and Size of a bank transfer after rounding both down to multiples
// of 16 bytes.
struct TBankSpan {
  std::uint32_t Offset;
  std::uint32_t Size;
};

// The span of a transfer, or nothing when Offset or Size is negative, the
// rounded Size is below 16 or the span reaches past MaxBytes. Checked in 64
// bits, so no sum wraps into range.
std::optional<TBankSpan> BankSpan(std::int32_t Offset, std::int32_t Size, std::uint32_t MaxBytes);

// The DMA buffer a board's bank transfers go through, and where the bytes
// sit: the camera boards read the bank's bytes at Offset of the buffer and
// take a write's bytes at Offset of the host's buffer (an image of the bank);
// the 5xx boards use the start of both.
struct TBankPath {
  std::uint32_t BufferIndex;  // DMA buffer the bytes pass through
  std::uint32_t MaxBytes;     // bank size the board declares
  bool ReadAtOffset;          // read: from buffer + Offset, else its start
  bool WriteFromOffset;       // write: from Src + Offset, else Src
};

// Board memory Bank, bytes Offset .. Offset + Size, into Dest. Refused
// (false, nothing touched) while a capture mode runs, for a nil Dest, a bad
// span, or a device without the buffer mapped; false with Dest untouched
// when the transfer does not finish.
bool ReadBankThrough(TZq5xxDevice& Dev, const TBankPath& Path, void* Dest, std::int32_t Bank, std::int32_t Offset,
                     std::int32_t Size);
// The other way; a nil Src writes zeros. False when the transfer does not
// finish.
bool WriteBankThrough(TZq5xxDevice& Dev, const TBankPath& Path, const void* Src, std::int32_t Bank,
                      std::int32_t Offset, std::int32_t Size);

// GetHistogram of boards that count in software: Bits := ADCBits, Buffer :=
// the device's histogram buffer, Entries := 1 shl Bits. With histogram mode
// off the counters are cleared first (never past the buffer). Result: the
// histogram mode.
bool ReportHistogram(TZq5xxDevice& Dev, void** Buffer, std::int32_t* Entries, std::int32_t* Bits);
// The same for a histogram of Depth-bit samples.
bool ReportHistogramOf(TZq5xxDevice& Dev, std::int32_t Depth, void** Buffer, std::int32_t* Entries,
                       std::int32_t* Bits);

}  // namespace zq
