// Kernel-program pieces both video-processor families store: the capture
// channel's list words and the command blocks their capture programs are
// made of. Each family's recipes combine them with blocks of their own.
#pragma once

#include <cstdint>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/zq5xxunit.h"
#include "vp/vpdevice.h"

namespace zq::vpprog {

// VarArea words of the capture channel's list.
constexpr std::uint32_t kVarCaptureCommand = VarDmaCommand(kCaptureDmaList.Channel);  // 8 while armed
constexpr std::uint32_t kVarCaptureMark = VarDmaMark(kCaptureDmaList.Channel);
constexpr std::uint32_t kVarCaptureDone = VarDmaDone(kCaptureDmaList.Channel);

// Pending shadow entries applied; KernelFlushCount + 1 tells the handler's
// watchdog that the kernel flushes.
inline constexpr TProgCommand kFlush[] = {{kOpFlush, 0, 0, 0}, {kOpAdd, kVarKernelFlushCount, 1, 0}};
// The input bank register pointed at the capture bank: the shadow's
// accumulation bit is dropped ahead of the bank write.
inline constexpr TProgCommand kInputBank[] = {
    {kOpShadowClear, vpreg::kInputControl, vpbit::kAccumEnable, 0},
    {kOpBankFromVar, vpreg::kInputControl, kVarCaptureBank, 0},
};
inline constexpr TProgCommand kCaptureOn[] = {{kOpSet, kVarCaptureState, 1, 0}};
inline constexpr TProgCommand kCaptureMark[] = {{kOpSet, kVarCaptureMark, ChannelMark, 0}};
inline constexpr TProgCommand kFrameCount[] = {{kOpAdd, kVarFrameCount, 1, 0}};
inline constexpr TProgCommand kStartLists[] = {{kOpStartLists, 0, 0, 0}};
// The port lines from the sync-pulse words: the port's shadow read into the
// scratch word, or-ed with the pulse's line, written to the port; the pulse
// word then takes the mode word.
inline constexpr TProgCommand kSyncPulse[] = {
    {kOpVarFromShadow, kVarScratch, kRegPort, 0},
    {kOpOrVar, kVarScratch, kVarSyncPulseLine, 0},
    {kOpRegFromVar, kRegPort, kVarScratch, 0},
    {kOpSetVar, kVarSyncPulseLine, kVarSyncPulseMode, 0},
};

// The sync-pulse end program (no conditions, at every interrupt): the port
// lines back to their rest levels.
constexpr std::uint32_t kSyncPulseEndSlot = 14;
inline constexpr TProgCommand kSyncPulseEnd[] = {
    {kOpVarFromShadow, kVarScratch, kRegPort, 0},
    {kOpAndVar, kVarScratch, kVarSyncPulseRest, 0},
    {kOpRegFromVar, kRegPort, kVarScratch, 0},
};

}  // namespace zq::vpprog
