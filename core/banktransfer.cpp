/*
 * Moves a span of a board memory bank between host memory and the board through one mapped DMA
 * buffer, and reports the software histogram buffer. A read or write first rounds the span with
 * BankSpan, finds the buffer with TransferBuffer, waits for the board to go idle and programs the
 * registers with StartTransfer. A read copies out of the buffer only after a second idle wait
 * succeeds, while a write fills the buffer before the start. Both refuse unless the capture mode
 * is kCaptureStopped.
 */
#include "core/banktransfer.h"

#include <algorithm>
#include <cstring>

#include "core/shared_word.h"
#include "core/zq5xxclass.h"
#include "core/zqdrvclass.h"

namespace zq {

namespace {

// Spans are rounded down to a multiple of this; masking with kBankAlign - 1 relies on it being a
// power of two.
constexpr std::uint32_t kBankAlign = 16;
constexpr std::uint32_t kDmaToMemory = 8;  // board to memory, 8-bit, one field
constexpr std::uint32_t kDmaToBoard = 0;

// The buffer's user address, or nullptr when it is not mapped or smaller
// than the span (a driver that maps less than the board declares).
std::uint8_t* TransferBuffer(TZq5xxDevice& Dev, const TBankPath& Path, const TBankSpan& Span) {
  // The index and the driver are both checked here, before either is used below.
  if (Path.BufferIndex >= Dev.DmaBuffer.size() || !Dev.Driver) return nullptr;
  // Widened to 64 bits so the sum cannot wrap below BufferSize: Offset 0xFFFFFFF0 with Size 0x20
  // gives 0x100000010 and is refused.
  if (std::uint64_t{Span.Offset} + Span.Size > Dev.Driver->DriverInfo.BufferSize) return nullptr;
  return static_cast<std::uint8_t*>(Dev.DmaBuffer[Path.BufferIndex].load(std::memory_order_relaxed));
}

void StartTransfer(TZq5xxDevice& Dev, const TBankPath& Path, std::uint32_t Control, std::int32_t Bank,
                   const TBankSpan& Span) {
  Dev.OutReg(Control, kRegDmaControl);
  // Only the low three bits of Bank reach the register, so Bank 9 selects bank 1 and Bank -1
  // selects bank 7.
  Dev.OutReg(static_cast<std::uint32_t>(Bank) & 7u, kRegBank);
  // The board latches the offset on the second write.
  Dev.OutReg(Span.Offset, kRegDmaOffset);
  Dev.OutReg(Span.Offset, kRegDmaOffset);
  Dev.OutReg(0, kRegDmaLine);
  Dev.OutReg(Span.Size, kRegDmaCount);
  // The board gets the bus address of the same buffer whose user address TransferBuffer returned.
  Dev.OutReg(Dev.DmaBufferBus[Path.BufferIndex], kRegDmaAddress);
}

// Dwords between the DMA buffer (which the board writes) and host memory.
void CopyFromBuffer(void* Dest, const std::uint8_t* Buffer, std::uint32_t Size) {
  auto* d = static_cast<std::uint8_t*>(Dest);
  // Only whole dwords are copied; spans from BankSpan are multiples of 16, so nothing is left
  // over.
  for (std::uint32_t i = 0; i + 4 <= Size; i += 4) {
    const std::uint32_t v = LoadWordAt(Buffer, i);
    std::memcpy(d + i, &v, 4);
  }
}

void CopyToBuffer(std::uint8_t* Buffer, const void* Src, std::uint32_t Size) {
  const auto* s = static_cast<const std::uint8_t*>(Src);
  for (std::uint32_t i = 0; i + 4 <= Size; i += 4) {
    std::uint32_t v = 0;
    // With a null Src, v stays 0 and the whole span of the buffer is filled with zero words.
    if (s != nullptr) std::memcpy(&v, s + i, 4);
    StoreWordAt(Buffer, i, v);
  }
}

}  // namespace

std::optional<TBankSpan> BankSpan(std::int32_t Offset, std::int32_t Size, std::uint32_t MaxBytes) {
  if (Offset < 0 || Size < 0) return std::nullopt;
  // Offset 37 and Size 100 become 32 and 96.
  const std::uint32_t offset = static_cast<std::uint32_t>(Offset) & ~(kBankAlign - 1);
  const std::uint32_t size = static_cast<std::uint32_t>(Size) & ~(kBankAlign - 1);
  // Sizes 0 to 15 all round to 0 and are refused here.
  if (size < kBankAlign) return std::nullopt;
  if (std::uint64_t{offset} + size > MaxBytes) return std::nullopt;
  return TBankSpan{offset, size};
}

bool ReadBankThrough(TZq5xxDevice& Dev, const TBankPath& Path, void* Dest, std::int32_t Bank, std::int32_t Offset,
                     std::int32_t Size) {
  if (Dev.CaptureMode() != kCaptureStopped || Dest == nullptr) return false;
  const auto span = BankSpan(Offset, Size, Path.MaxBytes);
  // TransferBuffer is asked only for a valid span; either failure leaves buffer null and the read
  // refused.
  std::uint8_t* buffer = span ? TransferBuffer(Dev, Path, *span) : nullptr;
  if (buffer == nullptr) return false;
  // Waits for an earlier transfer to end; unlike the wait after the start, its result is not
  // checked.
  Dev.WaitIdle();
  StartTransfer(Dev, Path, kDmaToMemory, Bank, *span);
  // A transfer that did not finish left the buffer half written: nothing of
  // it reaches the host.
  if (!Dev.WaitIdle()) return false;
  // ReadAtOffset picks where the bank bytes sit: for Offset 32 and Size 64 they are read from
  // buffer + 32 on one path and from buffer + 0 on the other, and Dest receives them at its start
  // either way.
  CopyFromBuffer(Dest, Path.ReadAtOffset ? buffer + span->Offset : buffer, span->Size);
  return true;
}

bool WriteBankThrough(TZq5xxDevice& Dev, const TBankPath& Path, const void* Src, std::int32_t Bank,
                      std::int32_t Offset, std::int32_t Size) {
  if (Dev.CaptureMode() != kCaptureStopped) return false;
  const auto span = BankSpan(Offset, Size, Path.MaxBytes);
  std::uint8_t* buffer = span ? TransferBuffer(Dev, Path, *span) : nullptr;
  if (buffer == nullptr) return false;
  const auto* src = static_cast<const std::uint8_t*>(Src);
  // A null Src stays null, so CopyToBuffer writes zeros instead of reading at an offset from
  // nothing.
  if (src != nullptr && Path.WriteFromOffset) src += span->Offset;
  Dev.WaitIdle();
  // The buffer is filled after the idle wait and before the start, so the board reads the new
  // bytes.
  CopyToBuffer(buffer, src, span->Size);
  StartTransfer(Dev, Path, kDmaToBoard, Bank, *span);
  return Dev.WaitIdle();
}

bool ReportHistogram(TZq5xxDevice& Dev, void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  return ReportHistogramOf(Dev, Dev.ADCBits(), Buffer, Entries, Bits);
}

bool ReportHistogramOf(TZq5xxDevice& Dev, std::int32_t Depth, void** Buffer, std::int32_t* Entries,
                       std::int32_t* Bits) {
  const std::int32_t bits = Depth;
  // 2 to the power Depth for Depths 0 to 30, else 0: Depth 12 gives 4096, while 31 and -1 give 0,
  // so the count always fits the int32 Entries.
  const std::int64_t entries = bits >= 0 && bits < 31 ? (std::int64_t{1} << bits) : 0;
  const bool on = Dev.HistogramMode();
  if (!on) {
    // With 4096 entries 16384 bytes are wanted, but a 1000-byte buffer gets only 1000 cleared.
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(entries) * 4, Dev.HistBuffer.size());
    if (bytes > 0) std::memset(Dev.HistBuffer.data(), 0, bytes);
  }
  // An empty buffer is reported as null rather than as the data pointer of an empty buffer.
  if (Buffer != nullptr) *Buffer = Dev.HistBuffer.empty() ? nullptr : Dev.HistBuffer.data();
  if (Entries != nullptr) *Entries = static_cast<std::int32_t>(entries);
  if (Bits != nullptr) *Bits = bits;
  return on;
}

}  // namespace zq
