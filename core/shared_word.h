// Words that the kernel side, the interrupt thread and host threads share.
// Relaxed atomic 32/64-bit accesses are the plain aligned loads and stores the
// hardware protocol expects, and they let ThreadSanitizer follow the threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace zq {

// Fields shared with the interrupt thread that need atomicity, not ordering.
inline constexpr auto kRelaxed = std::memory_order_relaxed;

// --- VarArea words the boards and their kernel programs share (byte offsets) --
// The DMA-list words (TimerEnable, DmaArm, DmaMark, DmaCommand) are in
// core/kernelprog.h.
constexpr std::uint32_t kVarSoftTrigger = 16;       // kernel side sets, handlers clear
constexpr std::uint32_t kVarOutRequest = 112;       // output request word
// Done word of DMA channel 1..3, set by the kernel when a transfer ended.
constexpr std::uint32_t VarDmaDone(std::uint32_t channel) { return 112 + 4 * channel; }
constexpr std::uint32_t kVarCaptureState = 144;     // 0 when a capture starts
constexpr std::uint32_t kVarStrobeState = 148;
constexpr std::uint32_t kVarStatisticsChannel = 152;
constexpr std::uint32_t kVarFrameMinMax = 156;      // byte 0 minimum, byte 1 maximum
constexpr std::uint32_t kVarPulsePort = 160;        // port value latched by the pulse program
// Bank words: capture bank (camera boards: the two-bank toggle) and the DMA
// bank words the lists of channels 2, 0 and 3 (or 1) publish.
constexpr std::uint32_t kVarCaptureBank = 176;
constexpr std::uint32_t kVarCaptureDmaBank = 180;
constexpr std::uint32_t kVarCaptureDspBank = 184;
constexpr std::uint32_t kVarOutBank = 188;
constexpr std::uint32_t kVarOutDmaBank = 192;
constexpr std::uint32_t kVarStrobeBank = 196;
constexpr std::uint32_t kVarStrobeDmaBank = 200;
constexpr std::uint32_t kVarStrobeDspBank = 204;
constexpr std::uint32_t kVarKernelFlushCount = 256;  // programs add 1 per register flush
constexpr std::uint32_t kVarFrameStamp = 272;        // 64-bit, last captured frame
constexpr std::uint32_t kVarStrobeStamp = 280;       // 64-bit, last strobe frame
constexpr std::uint32_t kVarStatusCopy = 292;        // status register at the frame
constexpr std::uint32_t kVarProgramFlag = 296;       // set and cleared by two camera programs
constexpr std::uint32_t kVarFrameCount = 304;
constexpr std::uint32_t kVarSyncPulseLine = 308;
constexpr std::uint32_t kVarSyncPulseMode = 312;
constexpr std::uint32_t kVarSyncPulseRest = 316;
constexpr std::uint32_t kVarScratch = 352;
constexpr std::uint32_t kVarRawPixelCount = 356;     // bits 12 and up: detector count
constexpr std::uint32_t kVarCaptureStartSeconds = 368;
constexpr std::uint32_t kVarCaptureStartFraction = 372;
constexpr std::uint32_t kVarDividerCount = 384;
constexpr std::uint32_t kVarDividerN = 388;
constexpr std::uint32_t kVarDividerN1 = 392;
constexpr std::uint32_t kVarTransferStamp = 400;     // 64-bit, capture transfer done

// --- Completion flags of FlagArea (32-bit word indexes) ----------------------
// The kernel raises word 4n + 1 when a stored program whose P3 is n has run;
// the handler that consumes a flag writes 0 to it.
constexpr std::uint32_t CompletionFlagWord(std::uint32_t p3) { return 4 * p3 + 1; }
constexpr std::uint32_t kCompletionFrame = 1;  // P3 of the programs
constexpr std::uint32_t kCompletionStrobe = 2;
constexpr std::uint32_t kCompletionOutFrame = 4;
constexpr std::uint32_t kCompletionPulse = 5;
constexpr std::uint32_t kFlagFrame = CompletionFlagWord(kCompletionFrame);        // 5
constexpr std::uint32_t kFlagStrobe = CompletionFlagWord(kCompletionStrobe);      // 9
constexpr std::uint32_t kFlagOutFrame = CompletionFlagWord(kCompletionOutFrame);  // 17
constexpr std::uint32_t kFlagPulse = CompletionFlagWord(kCompletionPulse);        // 21

// --- Registers every board has (byte offsets and bits) --------------------------
constexpr std::uint32_t kRegControl = 0x00;
constexpr std::uint32_t kRegDmaControl = 0x04;
constexpr std::uint32_t kDmaControlAbort = 0x02;   // or-ed into the DMA control image
// DMA engine of the board: bus address, byte count, samples per line, the two
// field offsets and the bank register the lists and bank transfers program.
constexpr std::uint32_t kRegDmaAddress = 0x08;
constexpr std::uint32_t kRegDmaCount = 0x0C;
constexpr std::uint32_t kRegDmaLine = 0x20;
constexpr std::uint32_t kRegDmaOffset = 0x24;
constexpr std::uint32_t kRegDmaOffset2 = 0x28;
constexpr std::uint32_t kRegBank = 0x38;
constexpr std::uint32_t kRegPort = 0x18;           // port lines (video processors), port bits (cameras)
constexpr std::uint32_t kRegAcknowledge = 0x10;    // read after the control register changed
constexpr std::uint32_t kRegStatus = 0x14;
constexpr std::uint32_t kStatusNoInput = 0x10;     // bit 4: no input signal
constexpr std::uint32_t kStatusBusy = 0x40;        // bit 6: DMA busy
// Statistics: reads give the last frame's minimum (byte 0) and maximum (byte
// 1); the video processors choose its channel in bit 0.
constexpr std::uint32_t kRegStatistics = 0x50;
constexpr std::uint32_t kIdleWaitMs = 120;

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

// Takes a word the kernel raised: returns its value and leaves 0 behind.
inline std::uint32_t TakeWord(volatile void* p) {
  return std::atomic_ref<std::uint32_t>(*const_cast<std::uint32_t*>(static_cast<volatile std::uint32_t*>(p)))
      .exchange(0, std::memory_order_acq_rel);
}

// 64-bit shared variables are two 32-bit words (low first); the kernel writes
// them as such, so they are read as two words too.
inline std::uint64_t LoadWord64At(const volatile void* base, std::uint32_t offset) {
  const std::uint64_t lo = LoadWordAt(base, offset);
  const std::uint64_t hi = LoadWordAt(base, offset + 4);
  return lo | (hi << 32);
}

}  // namespace zq
