// The capture modes of the 587/589 boards as kernel programs: the reference
// recipes of every mode as data (command blocks, program kinds, per-mode block
// lists and preparation), the per-build edits that turn them into a build's
// programs, and the one emitter that stores them in the driver's table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/kernelprog.h"

namespace zq::vp587 {


// Named commands and command sequences the programs are made of.
enum class TBlock : std::uint8_t {
  Flush,           // pending shadow entries applied, KernelFlushCount + 1
  FrameStamp,      // frame time stamp and status copy
  FrameStampBare,  // frame time stamp alone
  Statistics,      // FrameMinMax and the hardware histogram
  ClockStamp,      // capture start time from the board clock
  Advance2,        // two capture banks
  Advance2By4,     // two capture banks four apart
  Advance2Follow,  // two capture banks, the output bank follows
  Advance4,        // ring of four capture banks, the output bank follows
  InputBank,
  StrobeBank,
  StrobeAdvance,
  OutputAdvance,
  SyncPulse,     // port lines from the sync-pulse words
  SyncPulseOff,  // port lines back to their rest levels
  CaptureOn,
  StrobeOn,
  CaptureMark,
  StrobeMark,
  FrameCount,
  DspCapture,
  DspStrobe,
  DspFromStrobe,
  OutputFollow,
  CaptureGuard,
  StrobeGuard,
  StartLists,
  StrobeStamp,
  TransferStamp,   // capture transfer done (mode 1)
  StartStamp,      // time stamps of mode 17
  FrameTimeStamp,
  IdleStartStamp,
  DoneStamp,
  ClearCaptureDone,
  ClearStrobeDone,
  ClearOutRequest,
  End,  // in an edit: the end of the program (From) or nothing (To)
};

// The programs a mode stores; each kind has its own header and conditions.
enum class TProgram : std::uint8_t {
  Flush,
  CaptureFrame,
  CaptureIdle,
  CaptureStart,
  StrobeFrame,
  StrobeIdle,
  StrobeStart,
  IdleDmaStart,
  DmaStart,
  CaptureDone,
  StrobeDone,
  OutputDone,
  OutputNext,
  OutputFrame,     // mode 8
  OutputFlush,     // mode 8
  OutputDmaStart,  // mode 8
  SyncPulseEnd,
};

// Bit m: capture mode m.
constexpr std::uint32_t ModeBit(std::int32_t Mode) { return 1u << Mode; }
// Every mode with a capture channel.
constexpr std::uint32_t kCaptureModes = 0x1E1E1E1E;

// A build's change of the reference programs: in the programs of kind
// Program of the modes in Modes, every From becomes To (To End: dropped);
// From End appends To.
struct TBlockEdit {
  std::uint32_t Modes;
  TProgram Program;
  TBlock From;
  TBlock To;
};

// A build's change of an initial bank word.
struct TBankWordEdit {
  std::uint32_t Modes;
  std::uint32_t Offset;
  std::uint32_t Value;
};

// The VarArea words of the DMA channel that carries the strobe window.
struct TStrobeWords {
  std::uint32_t Command;
  std::uint32_t Mark;
  std::uint32_t Done;
};

// What a build changes in the reference programs and in SetCaptureMode.
struct TVp587Programs {
  std::span<const TBlockEdit> Edits;
  std::span<const TBankWordEdit> BankWords;
  TStrobeWords Strobe;
  std::uint32_t StrobeDoneFirst;   // modes whose strobe done program comes before the capture done one
  std::uint32_t SyncPulseModes;    // modes that also store the sync-pulse end program (slot 14)
  bool DmaToggleNeedsBuffers;      // the mode's buffer toggle only with more than two DMA buffers
};

extern const TVp587Programs kReferencePrograms;
extern const TVp587Programs kK30Programs;
extern const TVp587Programs kSyncPulsePrograms;   // zq589vp
extern const TVp587Programs kBankStep4Programs;   // zq589vp_Clock

// The window and depth steps a mode takes before its programs are stored.
enum TPrepareStep : std::uint8_t {
  psFollowInput = 1,   // the output takes the input signal and the capture window's size, synchronised
  psStrobeSize = 2,    // the strobe window takes the capture window's size
  psSyncIfSame = 4,    // in and out synchronised when their windows are the same signal
  psStrobeDepth = 8,   // strobe at 12 bits, required
};

// A VarArea word and its initial value.
struct TVarWord {
  std::uint32_t Offset;
  std::uint32_t Value;
};


// How a mode starts: its preparation and its programs for the build.
struct TModePlan {
  std::vector<TVarWord> BankWords;
  bool OutBank2;             // SetOutBank(2) after the bank words
  std::uint32_t ControlBits;  // ControlReg bits set
  bool StrobeBit4;           // StrobeControl bit 4 set (else cleared)
  std::uint8_t Prepare;      // TPrepareStep bits
  bool OutRequest;           // VarArea 112 := 1 once started
  std::vector<TProgramImage> Programs;  // in ascending slot order
};

// A build's program changes; a record without any gets the reference programs.
const TVp587Programs& ProgramsOf(const TVp587Programs* Build);

// True for the modes that have programs (1-4, 8-12, 17-20, 25-28).
bool HasCaptureMode(std::int32_t Mode);
// The plan of a mode that has programs, for a build's edits and clock.
TModePlan PlanCaptureMode(std::int32_t Mode, const TVp587Programs& Build, bool Clock);
// The auto search's two measuring programs, in place of a mode's: both run
// on a captured frame, flush the queued levels and point the bank registers
// as the capture programs do; program 1 arms the measurement when the state
// word is 0, program 0 then copies the statistics register of the next frame
// into FrameMinMax and raises the capture flag.
std::vector<TProgramImage> MeasuringPrograms();

}  // namespace zq::vp587
