/*
 * Turns each capture mode's recipe into the kernel programs and bank words the board runs.
 * kRecipes gives a mode its bank words, control bits, preparation steps and block lists. SlotsOf
 * places the mode's programs in slots, and Edited applies the build's edits to their block lists.
 * HeadOf writes each program's header conditions and completion flag, and Expand turns each block
 * into commands. PlanCaptureMode gathers all of this into a TModePlan. BuildCaptureMode then
 * writes the bank words and register images and runs PrepareCaptureMode; only when that succeeds
 * does it store the programs, then send the images and the output request.
 */
#include "vp587/vp587programs.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zqdrvclass.h"
#include "vp/vpprograms.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

namespace {

using B = TBlock;

// Registers the programs name.
constexpr std::uint32_t kClockSeconds = 0x00;
// kClockStamp copies these two registers into the capture-start words, which GetTimeBeginCapture
// reads as seconds and a fraction in units of 100 ns.
constexpr std::uint32_t kClockFraction = 0x04;
// The statistics block first sets this register to 0, then reads kHistogramEntries values through
// it.
constexpr std::uint32_t kHardHistogram = 0xD0;
constexpr std::uint32_t kHistogramEntries = 256;

// Flush, IdleDmaStart, OutputNext and OutputFlush run only while this bit reads 0.
constexpr std::uint32_t kStatusIdle = kStatusBusy;  // tested clear
// HeadOf tests this mask against 3, so both frame bits must be set and the busy bit clear.
constexpr std::uint32_t kStatusCapture = 0x43;    // bits 0, 1 and busy, without a strobe channel
// Tested against 1 when the mode has a strobe channel, since bit 1 then belongs to the strobe
// (kStatusStrobe, tested against 2).
constexpr std::uint32_t kStatusCaptureStb = 0x41; // bit 0 and busy, beside a strobe channel
constexpr std::uint32_t kStatusStrobe = 0x42;     // bit 1 and busy

// VarArea words only the programs name.
constexpr std::uint32_t kVarStampCaptureStart = 224;  // mode 17's time stamps
// Written by FrameTimeStamp in kCf17, so each captured frame of mode 17 is stamped.
constexpr std::uint32_t kVarStampCaptureFrame = 232;
// Written by kStart17 before the lists start.
constexpr std::uint32_t kVarStampIdleStart = 240;
// Written by kCaptureDone17 after the done flag is cleared.
constexpr std::uint32_t kVarStampDone = 248;

// Must match the length of kStatisticsBlock, which each guard precedes; if a command is added to
// that block, this count has to grow with it.
constexpr std::uint32_t kStatisticsCommands = 3;  // what a guard covers

// --- Command blocks -------------------------------------------------------------------

constexpr TProgCommand kFrameStamp[] = {{kOpStamp, kVarFrameStamp, 0, 0},
                                        {kOpVarFromReg, kVarStatusCopy, kRegStatus, 0}};
// Copies the min/max statistics into a VarArea word, resets the histogram register, then reads 256
// entries; MeasuringPrograms reuses only the first command.
constexpr TProgCommand kStatisticsBlock[] = {{kOpVarFromReg, kVarFrameMinMax, kRegStatistics, 0},
                                             {kOpRegSet, kHardHistogram, 0, 0},
                                             {kOpHistogram, 0, kHardHistogram, kHistogramEntries}};
// Seconds first, then the sub-second word, both read by GetTimeBeginCapture.
constexpr TProgCommand kClockStamp[] = {{kOpVarFromReg, kVarCaptureStartSeconds, kClockSeconds, 0},
                                        {kOpVarFromReg, kVarCaptureStartFraction, kClockFraction, 0}};
// The DMA takes the bank just filled, then the capture bank flips: from 0 the DMA reads 0 and the
// capture moves to 1, and on the next frame the DMA reads 1 and the capture moves to 0.
constexpr TProgCommand kAdvance2[] = {{kOpSetVar, kVarCaptureDmaBank, kVarCaptureBank, 0},
                                      {kOpXor, kVarCaptureBank, 1, 0}};
// Same as kAdvance2, but the bank alternates between 0 and 4 (0 xor 4 = 4, 4 xor 4 = 0).
constexpr TProgCommand kAdvance2By4[] = {{kOpSetVar, kVarCaptureDmaBank, kVarCaptureBank, 0},
                                         {kOpXor, kVarCaptureBank, 4, 0}};
// The output bank also takes the bank just captured before the flip, so the output shows the
// newest complete frame.
constexpr TProgCommand kAdvance2Follow[] = {{kOpSetVar, kVarCaptureDmaBank, kVarCaptureBank, 0},
                                            {kOpSetVar, kVarOutBank, kVarCaptureBank, 0},
                                            {kOpXor, kVarCaptureBank, 1, 0}};
// The ring of four: the capture bank counts on; the DMA reads the bank one
// behind it, the output shows the one two behind, the output bank register
// takes the one three behind (each and 3).
constexpr TProgCommand kAdvance4[] = {
    {kOpAdd, kVarCaptureBank, 1, 0},
    {kOpSetVar, kVarCaptureDmaBank, kVarCaptureBank, 0},
    {kOpSub, kVarCaptureDmaBank, 1, 0},
    {kOpAnd, kVarCaptureDmaBank, 3, 0},
    {kOpSetVar, kVarOutDmaBank, kVarCaptureBank, 0},
    {kOpSub, kVarOutDmaBank, 2, 0},
    {kOpAnd, kVarOutDmaBank, 3, 0},
    {kOpSetVar, kVarOutBank, kVarCaptureBank, 0},
    {kOpSub, kVarOutBank, 3, 0},
    {kOpAnd, kVarOutBank, 3, 0},
    {kOpAnd, kVarCaptureBank, 3, 0},
};
// Clears the accumulation enable bit in the StrobeControl shadow before putting kVarStrobeBank
// into the register's bank field.
constexpr TProgCommand kStrobeBank[] = {{kOpShadowClear, reg::kStrobeControl, vpbit::kAccumEnable, 0},
                                        {kOpBankFromVar, reg::kStrobeControl, kVarStrobeBank, 0}};
// The strobe counterpart of kAdvance2: the strobe DMA reads the bank just filled, then the strobe
// bank flips by xor 1.
constexpr TProgCommand kStrobeAdvance[] = {{kOpSetVar, kVarStrobeDmaBank, kVarStrobeBank, 0},
                                           {kOpXor, kVarStrobeBank, 1, 0}};
// The output DMA takes the current output bank, the bank flips, and the output register is then
// loaded with the new value.
constexpr TProgCommand kOutputAdvance[] = {{kOpSetVar, kVarOutDmaBank, kVarOutBank, 0},
                                           {kOpXor, kVarOutBank, 1, 0},
                                           {kOpBankFromVar, vpreg::kOutputControl, kVarOutBank, 0}};

// The commands of a block; the strobe channel's words name the two blocks
// that depend on it.
void Expand(TBlock Block, const TStrobeWords& Strobe, std::vector<TProgCommand>& Out) {
  // Appends a whole constant block; the blocks are copied, so one block can appear in several
  // programs.
  const auto add = [&Out](std::span<const TProgCommand> Commands) {
    Out.insert(Out.end(), Commands.begin(), Commands.end());
  };
  // Appends a single command built from an opcode and three operands.
  const auto one = [&Out](TKernelOp Op, std::uint32_t A, std::uint32_t P, std::uint32_t Q) {
    Out.push_back({Op, A, P, Q});
  };
  // Each block adds its fixed commands; B::End adds nothing, because in edits it only marks an
  // append or a removal.
  switch (Block) {
    case B::Flush: add(vpprog::kFlush); break;
    case B::FrameStamp: add(kFrameStamp); break;
    // The stamp without the status copy; kK30Edits substitutes it in every capture frame program.
    case B::FrameStampBare: add(std::span(kFrameStamp).first(1)); break;
    case B::Statistics: add(kStatisticsBlock); break;
    case B::ClockStamp: add(kClockStamp); break;
    case B::Advance2: add(kAdvance2); break;
    case B::Advance2By4: add(kAdvance2By4); break;
    case B::Advance2Follow: add(kAdvance2Follow); break;
    case B::Advance4: add(kAdvance4); break;
    case B::InputBank: add(vpprog::kInputBank); break;
    case B::StrobeBank: add(kStrobeBank); break;
    case B::StrobeAdvance: add(kStrobeAdvance); break;
    case B::OutputAdvance: add(kOutputAdvance); break;
    case B::SyncPulse: add(vpprog::kSyncPulse); break;
    case B::SyncPulseOff: add(vpprog::kSyncPulseEnd); break;
    case B::CaptureOn: add(vpprog::kCaptureOn); break;
    // The strobe start header tests this state for 0, and the frame and idle headers test it for
    // 1, so the start program runs once and hands over to them.
    case B::StrobeOn: one(kOpSet, kVarStrobeState, 1, 0); break;
    case B::CaptureMark: add(vpprog::kCaptureMark); break;
    // The mark and done words depend on the build's strobe DMA channel (1 on zq587k30, otherwise
    // kStrobeDmaList's), which is why Expand takes Strobe.
    case B::StrobeMark: one(kOpSet, Strobe.Mark, ChannelMark, 0); break;
    case B::FrameCount: add(vpprog::kFrameCount); break;
    case B::DspCapture: one(kOpBankFromVar, reg::kDspControl, kVarCaptureDspBank, 0); break;
    case B::DspStrobe: one(kOpBankFromVar, reg::kDspControlStb, kVarStrobeDspBank, 0); break;
    case B::DspFromStrobe: one(kOpBankFromVar, reg::kDspControl, kVarStrobeBank, 0); break;
    case B::OutputFollow: one(kOpBankFromVar, vpreg::kOutputControl, kVarOutBank, 0); break;
    // Guards kStatisticsCommands commands, keyed on kVarStatisticsChannel: operand 0 is the
    // capture channel, and StrobeGuard uses 1 for the strobe channel.
    case B::CaptureGuard: one(kOpGuard, kVarStatisticsChannel, 0, kStatisticsCommands); break;
    case B::StrobeGuard: one(kOpGuard, kVarStatisticsChannel, 1, kStatisticsCommands); break;
    case B::StartLists: add(vpprog::kStartLists); break;
    case B::StrobeStamp: one(kOpStamp, kVarStrobeStamp, 0, 0); break;
    case B::TransferStamp: one(kOpStamp, kVarTransferStamp, 0, 0); break;
    case B::StartStamp: one(kOpStamp, kVarStampCaptureStart, 0, 0); break;
    case B::FrameTimeStamp: one(kOpStamp, kVarStampCaptureFrame, 0, 0); break;
    case B::IdleStartStamp: one(kOpStamp, kVarStampIdleStart, 0, 0); break;
    case B::DoneStamp: one(kOpStamp, kVarStampDone, 0, 0); break;
    case B::ClearCaptureDone: one(kOpSet, vpprog::kVarCaptureDone, 0, 0); break;
    case B::ClearStrobeDone: one(kOpSet, Strobe.Done, 0, 0); break;
    case B::ClearOutRequest: one(kOpSet, kVarOutRequest, 0, 0); break;
    case B::End: break;
  }
}

// --- Per-mode recipes (reference build) ------------------------------------------------

using TBlocks = std::span<const TBlock>;

// Capture programs (frame, idle, start).
constexpr TBlock kCf1[] = {B::FrameStamp, B::Advance2,    B::InputBank,  B::StrobeBank,
                           B::Statistics, B::CaptureMark, B::FrameCount, B::ClockStamp};
// The idle program keeps the bank registers (and mode 1's frame count) current without stamps,
// bank advance or statistics.
constexpr TBlock kCi1[] = {B::InputBank, B::StrobeBank, B::FrameCount};
// The start program switches the capture on, loads the DSP bank and performs the first advance, so
// the first frame program finds the banks already set.
constexpr TBlock kCs1[] = {B::CaptureOn, B::DspCapture, B::Advance2, B::InputBank, B::StrobeBank};
constexpr TBlock kCf2[] = {B::FrameStamp, B::Advance2,    B::InputBank, B::CaptureGuard,
                           B::Statistics, B::CaptureMark, B::ClockStamp};
constexpr TBlock kCi2[] = {B::InputBank};
constexpr TBlock kCs2[] = {B::CaptureOn, B::DspCapture, B::Advance2, B::InputBank};
// Used by modes 4 and 12: no DspCapture, because their strobe programs load the capture DSP bank
// from the strobe bank.
constexpr TBlock kCs4[] = {B::CaptureOn, B::Advance2, B::InputBank};
constexpr TBlock kCf3[] = {B::FrameStamp,    B::Advance2,   B::InputBank,   B::StrobeBank,
                           B::DspFromStrobe, B::Statistics, B::CaptureMark, B::ClockStamp};
constexpr TBlock kCi3[] = {B::InputBank, B::StrobeBank, B::DspFromStrobe};
constexpr TBlock kCs3[] = {B::CaptureOn, B::Advance2, B::InputBank, B::StrobeBank, B::DspFromStrobe};
constexpr TBlock kCf9[] = {B::FrameStamp,   B::Advance2,   B::InputBank,   B::StrobeBank,
                           B::CaptureGuard, B::Statistics, B::CaptureMark, B::ClockStamp};
constexpr TBlock kCi9[] = {B::InputBank, B::StrobeBank};
// DspCapture comes before CaptureOn here and in kCs18, the reverse of kCs2's order.
constexpr TBlock kCs10[] = {B::DspCapture, B::CaptureOn, B::Advance2, B::InputBank};
// Advance2Follow plus OutputFollow: each frame moves the output register onto the bank just
// captured.
constexpr TBlock kCf17[] = {B::FrameStamp, B::Advance2Follow, B::InputBank,      B::StrobeBank, B::OutputFollow,
                            B::Statistics, B::CaptureMark,    B::FrameTimeStamp, B::ClockStamp};
constexpr TBlock kCi17[] = {B::InputBank, B::StrobeBank, B::OutputFollow};
constexpr TBlock kCs17[] = {B::CaptureOn,  B::DspCapture,   B::Advance2Follow, B::InputBank,
                            B::StrobeBank, B::OutputFollow, B::StartStamp};
constexpr TBlock kCf18[] = {B::FrameStamp, B::Advance2Follow, B::InputBank,  B::OutputFollow,
                            B::CaptureGuard, B::Statistics,   B::CaptureMark, B::ClockStamp};
constexpr TBlock kCi18[] = {B::InputBank, B::OutputFollow};
constexpr TBlock kCs18[] = {B::DspCapture, B::CaptureOn, B::Advance2Follow, B::InputBank, B::OutputFollow};
constexpr TBlock kCs20[] = {B::CaptureOn, B::Advance2Follow, B::InputBank, B::OutputFollow};
constexpr TBlock kCf19[] = {B::FrameStamp,   B::Advance2Follow, B::InputBank,   B::StrobeBank, B::DspFromStrobe,
                            B::OutputFollow, B::Statistics,     B::CaptureMark, B::ClockStamp};
constexpr TBlock kCi19[] = {B::InputBank, B::StrobeBank, B::DspFromStrobe, B::OutputFollow};
constexpr TBlock kCs19[] = {B::CaptureOn,     B::Advance2Follow, B::InputBank,
                            B::StrobeBank,    B::DspFromStrobe,  B::OutputFollow};
// The ring of four banks for modes 25 to 28; HeadOf also raises the output completion flag with
// each of their captured frames.
constexpr TBlock kCf25[] = {B::FrameStamp, B::Advance4,    B::InputBank, B::StrobeBank, B::OutputFollow,
                            B::Statistics, B::CaptureMark, B::ClockStamp};
constexpr TBlock kCs25[] = {B::CaptureOn,  B::DspCapture, B::Advance4,
                            B::InputBank,  B::StrobeBank, B::OutputFollow};
constexpr TBlock kCf26[] = {B::FrameStamp,   B::Advance4,   B::InputBank,   B::OutputFollow,
                            B::CaptureGuard, B::Statistics, B::CaptureMark, B::ClockStamp};
constexpr TBlock kCs26[] = {B::CaptureOn, B::DspCapture, B::Advance4, B::InputBank, B::OutputFollow};
constexpr TBlock kCs28[] = {B::CaptureOn, B::Advance4, B::InputBank, B::OutputFollow};
constexpr TBlock kCf27[] = {B::FrameStamp,   B::Advance4,   B::InputBank,   B::StrobeBank, B::DspFromStrobe,
                            B::OutputFollow, B::Statistics, B::CaptureMark, B::ClockStamp};
constexpr TBlock kCs27[] = {B::CaptureOn,    B::Advance4,      B::InputBank,
                            B::StrobeBank,   B::DspFromStrobe, B::OutputFollow};

// Strobe programs (frame, idle, start).
constexpr TBlock kSf2[] = {B::StrobeStamp,  B::StrobeAdvance, B::StrobeBank,
                           B::StrobeGuard,  B::Statistics,    B::StrobeMark};
constexpr TBlock kSi2[] = {B::StrobeBank, B::StrobeGuard};
constexpr TBlock kSs2[] = {B::StrobeOn, B::DspStrobe, B::StrobeAdvance, B::StrobeBank};
// Strobe idle program of modes 18 and 26: the bank register only.
constexpr TBlock kSi18[] = {B::StrobeBank};
constexpr TBlock kSf4[] = {B::StrobeStamp, B::StrobeAdvance, B::StrobeBank, B::DspFromStrobe,
                           B::StrobeGuard, B::Statistics,    B::StrobeMark};
constexpr TBlock kSi4[] = {B::StrobeBank, B::DspFromStrobe};
constexpr TBlock kSs4[] = {B::StrobeOn, B::StrobeAdvance, B::StrobeBank, B::DspFromStrobe};
constexpr TBlock kSs10[] = {B::StrobeOn, B::DspStrobe, B::StrobeAdvance, B::StrobeBank, B::DspFromStrobe};

// Programs every mode shares, and mode 17's and mode 1's extra stamps.
constexpr TBlock kFlushProgram[] = {B::Flush};
// Also the DmaStart and OutputDmaStart programs, and the default IdleStart of a recipe.
constexpr TBlock kStart[] = {B::StartLists};
constexpr TBlock kStart17[] = {B::IdleStartStamp, B::StartLists};
constexpr TBlock kCaptureDone[] = {B::ClearCaptureDone};
// Mode 1's done program also stamps the transfer; zq587k30 removes that stamp.
constexpr TBlock kCaptureDone1[] = {B::ClearCaptureDone, B::TransferStamp};
constexpr TBlock kCaptureDone17[] = {B::ClearCaptureDone, B::DoneStamp};
constexpr TBlock kStrobeDone[] = {B::ClearStrobeDone};
// OutputNext advances the bank before clearing the request, while kOutputFrame clears the request
// first.
constexpr TBlock kOutputNext[] = {B::OutputAdvance, B::ClearOutRequest};
constexpr TBlock kOutputFrame[] = {B::ClearOutRequest, B::OutputAdvance};
// The output-only mode's flush slot: flush, then restart the lists.
constexpr TBlock kOutputFlush[] = {B::Flush, B::StartLists};
constexpr TBlock kSyncPulseEnd[] = {B::SyncPulseOff};

// Initial bank words.
constexpr TVarWord kBanksCapture[] = {{kVarCaptureBank, 0}, {kVarCaptureDspBank, 6}, {kVarStrobeBank, 4}};
constexpr TVarWord kBanksStrobe[] = {
    {kVarCaptureBank, 0}, {kVarCaptureDspBank, 6}, {kVarStrobeBank, 4}, {kVarStrobeDspBank, 6}};
constexpr TVarWord kBanksOutput[] = {{kVarOutBank, 0}, {kVarOutDmaBank, 1}};
// With output present, the output starts on bank 2 and its DMA on bank 3.
constexpr TVarWord kBanksStrobeOutput[] = {{kVarCaptureBank, 0},    {kVarCaptureDspBank, 6}, {kVarStrobeBank, 4},
                                           {kVarStrobeDspBank, 6}, {kVarOutBank, 2},        {kVarOutDmaBank, 3}};

// A recipe's ControlBits, set into the ControlReg image by BuildCaptureMode.
constexpr std::uint32_t kEngines = 0x7;         // ControlReg bits 0-2
constexpr std::uint32_t kEnginesOut = 0xB;      // bits 0, 1, 3
constexpr std::uint32_t kEnginesBoth = 0xF;     // bits 0-3

// One capture mode: everything PlanCaptureMode needs besides the build's edits.
struct TModeRecipe {
  std::int32_t Mode;
  std::span<const TVarWord> Banks;
  // ControlReg engine bits (kEngines, kEnginesOut or kEnginesBoth).
  std::uint32_t ControlBits;
  // Whether BuildCaptureMode sets kStrobeModeBit in StrobeControl.
  bool StrobeBit4;
  // TPrepareStep bits passed to PrepareCaptureMode.
  std::uint8_t Prepare;
  // When true, BuildCaptureMode sets kVarOutRequest to 1 once the registers are flushed.
  bool OutRequest;
  TBlocks CaptureFrame, CaptureIdle, CaptureStart;
  TBlocks StrobeFrame, StrobeIdle, StrobeStart;  // empty: no strobe channel
  // Only modes 1 and 17 replace these two defaults.
  TBlocks IdleStart = kStart;
  TBlocks CaptureDone = kCaptureDone;
};

// Strobe window made the input's size, then strobe depth set to 12 bits.
constexpr std::uint8_t kStrobe12 = psStrobeSize | psStrobeDepth;
// kStrobe12 plus the output following the input.
constexpr std::uint8_t kFollow12 = psFollowInput | psStrobeSize | psStrobeDepth;

// One row per supported mode; HasCaptureMode accepts only the modes listed here, and a mode
// without strobe lists gets no strobe programs.
const TModeRecipe kRecipes[] = {
    {1, kBanksCapture, kEngines, true, 0, false, kCf1, kCi1, kCs1, {}, {}, {}, kStart, kCaptureDone1},
    {2, kBanksStrobe, kEngines, false, 0, false, kCf2, kCi2, kCs2, kSf2, kSi2, kSs2},
    {3, kBanksStrobe, kEngines, false, kStrobe12, false, kCf3, kCi3, kCs3, {}, {}, {}},
    {4, kBanksStrobe, kEngines, false, kStrobe12, false, kCf2, kCi2, kCs4, kSf4, kSi4, kSs4},
    {8, kBanksOutput, kEnginesOut, true, 0, false, {}, {}, {}, {}, {}, {}},
    {9, kBanksStrobeOutput, kEnginesBoth, true, psSyncIfSame, true, kCf9, kCi9, kCs1, {}, {}, {}},
    {10, kBanksStrobeOutput, kEnginesBoth, false, psStrobeSize | psSyncIfSame, false, kCf2, kCi2, kCs10, kSf4, kSi4,
     kSs10},
    {11, kBanksStrobeOutput, kEnginesBoth, false, kStrobe12 | psSyncIfSame, false, kCf3, kCi3, kCs3, {}, {}, {}},
    {12, kBanksStrobeOutput, kEnginesBoth, false, kStrobe12 | psSyncIfSame, false, kCf2, kCi2, kCs4, kSf4, kSi4,
     kSs4},
    {17, kBanksStrobe, kEngines, true, psFollowInput, true, kCf17, kCi17, kCs17, {}, {}, {}, kStart17,
     kCaptureDone17},
    {18, kBanksStrobe, kEngines, false, psFollowInput, true, kCf18, kCi18, kCs18, kSf2, kSi18, kSs2},
    {19, kBanksStrobe, kEngines, false, kFollow12, true, kCf19, kCi19, kCs19, {}, {}, {}},
    {20, kBanksStrobe, kEngines, false, kFollow12, true, kCf18, kCi18, kCs20, kSf4, kSi4, kSs4},
    {25, kBanksStrobe, kEngines, true, psFollowInput, true, kCf25, kCi17, kCs25, {}, {}, {}},
    {26, kBanksStrobe, kEngines, false, psFollowInput, true, kCf26, kCi18, kCs26, kSf2, kSi18, kSs2},
    {27, kBanksStrobe, kEngines, false, kFollow12, true, kCf27, kCi19, kCs27, {}, {}, {}},
    {28, kBanksStrobe, kEngines, false, kFollow12, true, kCf26, kCi18, kCs28, kSf4, kSi4, kSs4},
};

// Linear search; nullptr for a mode with no row, which makes PlanCaptureMode return an empty plan.
const TModeRecipe* FindRecipe(std::int32_t Mode) {
  const auto it = std::find_if(std::begin(kRecipes), std::end(kRecipes),
                               [Mode](const TModeRecipe& r) { return r.Mode == Mode; });
  return it == std::end(kRecipes) ? nullptr : &*it;
}

// The builds without the board clock take no capture start time.
constexpr TBlockEdit kNoClockEdits[] = {{kCaptureModes, TProgram::CaptureFrame, B::ClockStamp, B::End}};

// --- Headers and conditions -------------------------------------------------------------

TProgramImage HeadOf(TProgram Kind, std::uint32_t Slot, const TModeRecipe& R, const TStrobeWords& Strobe) {
  // A recipe has a strobe channel exactly when its strobe frame list is non-empty; this decides
  // which status test the capture programs use.
  const bool strobe = !R.StrobeFrame.empty();
  const TProgramOperand status =
      strobe ? RegTest(kRegStatus, kStatusCaptureStb, 1) : RegTest(kRegStatus, kStatusCapture, 3);
  const TProgramOperand idle = RegTest(kRegStatus, kStatusIdle, 0);
  const TProgramOperand strobeStatus = RegTest(kRegStatus, kStatusStrobe, 2);
  const TProgramOperand request = VarTest(kVarOutRequest, 1, 1);
  // The ring of four banks raises the output flag with each captured frame.
  const std::uint32_t ringFlag = R.Mode >= 25 ? kCompletionOutFrame : 0;
  switch (Kind) {
    case TProgram::Flush: return ProgramHead(Slot, kProgramWordsCommon, 0, {idle});
    // Frame and idle programs differ only in bit 3 of the command word (8 against 0), so the
    // host's command decides which one runs on a frame.
    case TProgram::CaptureFrame:
      return ProgramHead(Slot, kProgramWordsCommon, ringFlag,
                         {status, VarTest(kVarCaptureState, 1, 1), VarTest(vpprog::kVarCaptureCommand, 8, 8)});
    case TProgram::CaptureIdle:
      return ProgramHead(Slot, kProgramWordsCommon, 0,
                         {status, VarTest(kVarCaptureState, 1, 1), VarTest(vpprog::kVarCaptureCommand, 8, 0)});
    // Runs while the capture state is 0; CaptureOn's block is expected to leave it at 1, so the
    // start runs once.
    case TProgram::CaptureStart: return ProgramHead(Slot, kProgramWordsCommon, 0, {VarTest(kVarCaptureState, 1, 0)});
    case TProgram::StrobeFrame:
      return ProgramHead(Slot, kProgramWordsCommon, 0,
                         {strobeStatus, VarTest(kVarStrobeState, 1, 1), VarTest(Strobe.Command, 8, 8)});
    case TProgram::StrobeIdle:
      return ProgramHead(Slot, kProgramWordsCommon, 0,
                         {strobeStatus, VarTest(kVarStrobeState, 1, 1), VarTest(Strobe.Command, 8, 0)});
    case TProgram::StrobeStart: return ProgramHead(Slot, kProgramWordsCommon, 0, {VarTest(kVarStrobeState, 1, 0)});
    case TProgram::IdleDmaStart: return ProgramHead(Slot, kProgramWordsCommon, 0, {idle});
    // No conditions and a final false, as with SyncPulseEnd and the fallback below.
    case TProgram::DmaStart: return ProgramHead(Slot, kProgramWordsDma, 0, {}, false);
    case TProgram::CaptureDone:
      // Raises the frame completion once the done word is 1; its ClearCaptureDone block resets the
      // word to 0, so each completion is signalled once.
      return ProgramHead(Slot, kProgramWordsDma, kCompletionFrame, {VarTest(vpprog::kVarCaptureDone, 1, 1)});
    case TProgram::StrobeDone:
      return ProgramHead(Slot, kProgramWordsDma, kCompletionStrobe, {VarTest(Strobe.Done, 1, 1)});
    // OutputDone and OutputFrame share this header; OutputNext also waits for the idle status.
    case TProgram::OutputDone: return ProgramHead(Slot, kProgramWordsOutput, kCompletionOutFrame, {request});
    case TProgram::OutputNext: return ProgramHead(Slot, kProgramWordsOutput, 0, {request, idle});
    case TProgram::OutputFrame: return ProgramHead(Slot, kProgramWordsOutput, kCompletionOutFrame, {request});
    case TProgram::OutputFlush: return ProgramHead(Slot, kProgramWordsOutput, 0, {idle});
    case TProgram::OutputDmaStart: return ProgramHead(Slot, kProgramWordsDma, 0, {});
    case TProgram::SyncPulseEnd: return ProgramHead(Slot, kProgramWordsCommon, 0, {}, false);
  }
  // Reached only by a kind the switch does not list.
  return ProgramHead(Slot, kProgramWordsCommon, 0, {}, false);
}

// The block list of a program after the build's edits.
std::vector<TBlock> Edited(TBlocks Blocks, TProgram Kind, std::int32_t Mode, std::span<const TBlockEdit> Edits) {
  // Edits are applied in order, each to the result of the one before it.
  std::vector<TBlock> out(Blocks.begin(), Blocks.end());
  for (const TBlockEdit& e : Edits) {
    // An edit applies only when its mode mask has this mode and it names this program kind.
    if ((e.Modes & ModeBit(Mode)) == 0 || e.Program != Kind) continue;
    // From End appends To; To End removes every occurrence of From; otherwise every From becomes
    // To. For example, mode 1 of kSyncPulseEdits turns Advance2 into Advance2By4 and then appends
    // SyncPulse.
    if (e.From == B::End) {
      out.push_back(e.To);
    } else if (e.To == B::End) {
      std::erase(out, e.From);
    } else {
      std::replace(out.begin(), out.end(), e.From, e.To);
    }
  }
  return out;
}

// A program of the mode: where it goes, its kind and its blocks.
struct TSlot {
  std::uint32_t Slot;
  TProgram Kind;
  TBlocks Blocks;
};

// Slot numbers may be assigned out of order (the swap below, the sync pulse slot), so the list is
// sorted before it is returned.
std::vector<TSlot> SlotsOf(const TModeRecipe& R, const TVp587Programs& Build) {
  // The output-only mode gets just three output programs, in slots 0 to 2.
  if (R.Mode == kCaptureOutput) {
    return {{0, TProgram::OutputFrame, kOutputFrame},
            {1, TProgram::OutputFlush, kOutputFlush},
            {2, TProgram::OutputDmaStart, kStart}};
  }
  // Slots 0 to 3 are used by every other mode.
  std::vector<TSlot> slots = {{0, TProgram::Flush, kFlushProgram},
                              {1, TProgram::CaptureFrame, R.CaptureFrame},
                              {2, TProgram::CaptureIdle, R.CaptureIdle},
                              {3, TProgram::CaptureStart, R.CaptureStart}};
  const bool strobe = !R.StrobeFrame.empty();
  if (strobe) {
    slots.push_back({4, TProgram::StrobeFrame, R.StrobeFrame});
    slots.push_back({5, TProgram::StrobeIdle, R.StrobeIdle});
    slots.push_back({6, TProgram::StrobeStart, R.StrobeStart});
  }
  // With both the strobe and a following output, slot 7 stays free.
  std::uint32_t next = strobe && (R.Mode & kCaptureOutFollows) != 0 ? 8 : 7;
  slots.push_back({next++, TProgram::IdleDmaStart, R.IdleStart});
  slots.push_back({next++, TProgram::DmaStart, kStart});
  TSlot capture{next++, TProgram::CaptureDone, R.CaptureDone};
  if (strobe) {
    TSlot strobeDone{next++, TProgram::StrobeDone, kStrobeDone};
    // For modes in StrobeDoneFirst, the strobe's done program takes the lower slot, so it comes
    // before the capture's.
    if ((Build.StrobeDoneFirst & ModeBit(R.Mode)) != 0) std::swap(capture.Slot, strobeDone.Slot);
    slots.push_back(capture);
    slots.push_back(strobeDone);
  } else {
    slots.push_back(capture);
  }
  // An output that does not follow the input gets OutputDone in slot 12 (header only, no blocks)
  // and OutputNext in slot 13.
  if ((R.Mode & kCaptureOutFollows) == 0 && (R.Mode & kCaptureOutput) != 0) {
    slots.push_back({12, TProgram::OutputDone, {}});
    slots.push_back({13, TProgram::OutputNext, kOutputNext});
  }
  // Only for modes in the build's SyncPulseModes; kSyncPulsePrograms lists mode 1.
  if ((Build.SyncPulseModes & ModeBit(R.Mode)) != 0)
    slots.push_back({vpprog::kSyncPulseEndSlot, TProgram::SyncPulseEnd, kSyncPulseEnd});
  // PlanCaptureMode emits the programs in this slot order.
  std::sort(slots.begin(), slots.end(), [](const TSlot& a, const TSlot& b) { return a.Slot < b.Slot; });
  return slots;
}

// --- Per-build edits ------------------------------------------------------------------

constexpr TStrobeWords StrobeWordsOf(const TDmaListAddress& List) {
  // The command, mark and done VarArea words of the list's DMA channel, used by the strobe headers
  // and blocks.
  return {VarDmaCommand(List.Channel), VarDmaMark(List.Channel), VarDmaDone(List.Channel)};
}
constexpr TStrobeWords kStrobeChannel3 = StrobeWordsOf(kStrobeDmaList);
// zq587k30 carries the strobe window on DMA channel 1.
constexpr TStrobeWords kStrobeChannel1 = StrobeWordsOf(kStrobeDmaList1);

// zq587k30: no status copy, and mode 1 counts no frames and stamps no transfer.
constexpr TBlockEdit kK30Edits[] = {
    {kCaptureModes, TProgram::CaptureFrame, B::FrameStamp, B::FrameStampBare},
    {ModeBit(1), TProgram::CaptureFrame, B::FrameCount, B::End},
    {ModeBit(1), TProgram::CaptureIdle, B::FrameCount, B::End},
    {ModeBit(1), TProgram::CaptureDone, B::TransferStamp, B::End},
};

// Mode 1 of zq589vp and zq589vp_Clock moves the capture bank four on; zq589vp
// also drives the sync pulse from its mode-1 capture programs.
constexpr TBlockEdit kSyncPulseEdits[] = {
    {ModeBit(1), TProgram::CaptureFrame, B::Advance2, B::Advance2By4},
    {ModeBit(1), TProgram::CaptureStart, B::Advance2, B::Advance2By4},
    {ModeBit(1), TProgram::CaptureFrame, B::End, B::SyncPulse},
    {ModeBit(1), TProgram::CaptureIdle, B::End, B::SyncPulse},
    {ModeBit(1), TProgram::CaptureStart, B::End, B::SyncPulse},
};
// These must remain the first two entries of kSyncPulseEdits: kBankStep4Programs takes the bank
// step without the sync pulse.
constexpr std::size_t kBankStep4Edits = 2;  // the first two of the above

// Mode 1 starts the strobe bank at 5 instead of 4.
constexpr TBankWordEdit kSyncPulseBankWords[] = {{ModeBit(1), kVarStrobeBank, 5}};

}  // namespace

// No edits and no bank-word changes: the recipes as they are, with the strobe on kStrobeDmaList's
// channel.
const TVp587Programs kReferencePrograms{{}, {}, kStrobeChannel3, 0, 0, false};
const TVp587Programs kK30Programs{kK30Edits, {}, kStrobeChannel1, ModeBit(2), 0, true};
const TVp587Programs kSyncPulsePrograms{kSyncPulseEdits, kSyncPulseBankWords, kStrobeChannel3, 0, ModeBit(1), false};
const TVp587Programs kBankStep4Programs{std::span(kSyncPulseEdits).first(kBankStep4Edits), {}, kStrobeChannel3, 0,
                                        0, false};

// A build that names no program record uses the reference one.
const TVp587Programs& ProgramsOf(const TVp587Programs* Build) { return Build != nullptr ? *Build : kReferencePrograms; }

bool HasCaptureMode(std::int32_t Mode) { return FindRecipe(Mode) != nullptr; }

TModePlan PlanCaptureMode(std::int32_t Mode, const TVp587Programs& Build, bool Clock) {
  TModePlan plan{};
  const TModeRecipe* r = FindRecipe(Mode);
  // An unknown mode gives an empty plan: no bank words and no programs.
  if (r == nullptr) return plan;
  plan.BankWords.assign(r->Banks.begin(), r->Banks.end());
  // A bank-word edit only replaces the value at a matching offset: mode 1 of kSyncPulsePrograms
  // turns kBanksCapture's strobe bank 4 into 5.
  for (const TBankWordEdit& e : Build.BankWords) {
    if ((e.Modes & ModeBit(Mode)) == 0) continue;
    for (TVarWord& w : plan.BankWords) {
      if (w.Offset == e.Offset) w.Value = e.Value;
    }
  }
  // Only mode 11 starts with the output bank set to 2.
  plan.OutBank2 = Mode == 11;
  plan.ControlBits = r->ControlBits;
  plan.StrobeBit4 = r->StrobeBit4;
  plan.Prepare = r->Prepare;
  plan.OutRequest = r->OutRequest;
  for (const TSlot& s : SlotsOf(*r, Build)) {
    // The build's edits come first, then the no-clock edit, which drops ClockStamp from the
    // capture frame programs on builds without the clock.
    std::vector<TBlock> blocks = Edited(s.Blocks, s.Kind, Mode, Build.Edits);
    if (!Clock) blocks = Edited(blocks, s.Kind, Mode, kNoClockEdits);
    // The header comes first, then the expanded block commands are appended to its Commands.
    TProgramImage p = HeadOf(s.Kind, s.Slot, *r, Build.Strobe);
    for (TBlock b : blocks) Expand(b, Build.Strobe, p.Commands);
    plan.Programs.push_back(std::move(p));
  }
  return plan;
}

// --- The mode builder -----------------------------------------------------------------------

bool TZqVp587Device::BuildCaptureMode(std::int32_t Mode) {
  const TModePlan plan = PlanCaptureMode(Mode, ProgramsOf(Build.Programs), Build.Clock);
  // Bank words are written before the images and programs that read them.
  for (const TVarWord& w : plan.BankWords) OutVar(w.Value, w.Offset);
  if (plan.OutBank2) SetOutBank(2);
  // The images change now; the registers get them at the end (or with the
  // next write of the image by a setter below).
  ChangeImage(ControlReg, 0, plan.ControlBits, kRegControl, TImageWrite::Kept);
  ChangeImage(StrobeControl, kStrobeModeBit, plan.StrobeBit4 ? kStrobeModeBit : 0, reg::kStrobeControl,
              TImageWrite::Kept);
  // Modes below kCaptureOutput are capture modes: the output goes through and ThroughMode is set.
  const bool capture = Mode < kCaptureOutput;
  ChangeImage(OutputControl, vpbit::kOutputThrough, capture ? vpbit::kOutputThrough : 0, vpreg::kOutputControl,
              TImageWrite::Kept);
  ThroughMode = capture;
  // On refusal nothing is stored; SetCaptureMode, which emptied the program table, then falls back
  // to the stopped mode.
  if (!PrepareCaptureMode(plan.Prepare)) return false;
  StorePrograms(*Driver, plan.Programs);
  // Called with no mask and no bits, so the images stay as changed above and are written at once,
  // after the programs are stored.
  ChangeImage(ControlReg, 0, 0, kRegControl, TImageWrite::AtOnce);
  ChangeImage(StrobeControl, 0, 0, reg::kStrobeControl, TImageWrite::AtOnce);
  ChangeImage(OutputControl, 0, 0, vpreg::kOutputControl, TImageWrite::AtOnce);
  FlushRegs();
  // Set only after the registers are flushed; the output programs' headers wait for this word to
  // be 1.
  if (plan.OutRequest) OutVar(1, kVarOutRequest);
  return true;
}

bool TZqVp587Device::PrepareCaptureMode(std::uint8_t Steps) {
  // Read before any step, so the strobe and output sizes take the input window as it was on entry.
  const std::int32_t width = Width();
  const std::int32_t height = Height();
  if (Steps & psFollowInput) {
    TTvSignal input{};
    // The output signal is copied from the input before the output size and sync are set, since
    // SetOutSignal may change both.
    GetInSignal(&input);
    SetOutSignal(input);
  }
  if (Steps & psStrobeSize) {
    SetWidthStb(width);
    SetHeightStb(height);
  }
  if (Steps & psFollowInput) {
    SetWidthOut(width);
    SetHeightOut(height);
    SetSyncInOutSignals(1);
  }
  if ((Steps & psSyncIfSame) && SameSignal(InWindow, OutWindow)) SetSyncInOutSignals(1);
  // The only step whose refusal fails the preparation, apart from the DAC setting below.
  if ((Steps & psStrobeDepth) && !SetADCBitsStb(12)) return false;
  // For example, a 12-bit ADC gives a 10-bit DAC, and an 8-bit ADC gives an 8-bit DAC; the result
  // of SetDACBits becomes the result.
  if (Steps & psFollowInput) return SetDACBits(ADCBits() > 8 ? 10 : 8);
  return true;
}

// Two capture programs without strobe, DMA or output slots; slot 1 arms and slot 0 measures.
std::vector<TProgramImage> MeasuringPrograms() {
  constexpr std::uint32_t kFrameStatus = 3;  // status bits 0 and 1
  const auto program = [](std::uint32_t Slot, std::uint32_t Flag, std::uint32_t Armed, TProgCommand Last) {
    const TProgramOperand frame = RegTest(kRegStatus, kFrameStatus, kFrameStatus);
    // Runs on a frame with both status bits set, only while the capture state equals Armed.
    TProgramImage p = ProgramHead(Slot, kProgramWordsCommon, Flag, {frame, VarTest(kVarCaptureState, 1, Armed)});
    // Only the first command of vpprog::kFlush.
    p.Commands.push_back(vpprog::kFlush[0]);  // without the flush count
    AddCommands(p, vpprog::kInputBank);
    AddCommands(p, kStrobeBank);
    p.Commands.push_back(Last);
    return p;
  };
  // Slot 0 (state 1) copies the min/max statistics and raises the frame completion; slot 1 (state
  // 0) sets the state to 1, so from the next frame on slot 0 runs.
  return {program(0, kCompletionFrame, 1, kStatisticsBlock[0]), program(1, 0, 0, {kOpSet, kVarCaptureState, 1, 0})};
}

}  // namespace zq::vp587
