/*
 * Builds the kernel program images for the capture mode and the output mode. Each image is a slot
 * number, a word size, a completion code, a set of tests and a command list, put together from the
 * video-processor layer's shared blocks and a few local ones. CapturePrograms picks variations
 * from a build's TCaptureRule: whether a frame divider gates the frame and idle programs, whether
 * the status copy comes before or after the bank move, how far the bank word steps, and whether
 * the line build's own pair replaces the frame, idle and start programs. The frame and idle
 * programs share their tests except the DMA command one: armed selects frame, unarmed selects
 * idle.
 */
#include "vp5xx/vp5xxprograms.h"

#include "core/shared_word.h"
#include "vp/vpprograms.h"

namespace zq::vp5xx {

namespace {

constexpr std::uint32_t kStatusFrame = 0x41;  // status bit 0 (frame ended) and busy, tested for bit 0 alone
constexpr std::uint32_t kStatusEnded = 1;

// The divider form's frame commands and idle commands governed by the
// divider counter, and the sync pulse's port part governed by n - 1.
constexpr std::uint32_t kGovernedFrame = 8;
// These counts are the number of commands after the guard that it governs, so adding or removing a
// block in a governed stretch means changing them too.
constexpr std::uint32_t kGovernedIdle = 2;
constexpr std::uint32_t kGovernedPulse = 3;

// Single-command blocks are kept as arrays so AddCommands takes them the same way as the vpprog
// blocks.
constexpr TProgCommand kStamp[] = {{kOpStamp, kVarFrameStamp, 0, 0}};
constexpr TProgCommand kStatusCopy[] = {{kOpVarFromReg, kVarStatusCopy, kRegStatus, 0}};
constexpr TProgCommand kMinMax[] = {{kOpVarFromReg, kVarFrameMinMax, kRegStatistics, 0}};
constexpr TProgCommand kDividerCount[] = {{kOpAdd, kVarDividerCount, 1, 0}};
constexpr TProgCommand kDividerReset[] = {{kOpSet, kVarDividerCount, 0, 0}};
// The counter is preset from kVarDividerN1, the n - 1 written by SetFreqDivider. The frame and
// idle programs add 1 to it before their guard compares it with kVarDividerN.
constexpr TProgCommand kDividerPreset[] = {{kOpSetVar, kVarDividerCount, kVarDividerN1, 0}};
constexpr TProgCommand kPulseGate[] = {{kOpGuardVar, kVarDividerCount, kVarDividerN1, kGovernedPulse}};

// A guard on the divider count against kVarDividerN; Governed says how many of the following
// commands it controls.
TProgCommand DividerGate(std::uint32_t Governed) { return {kOpGuardVar, kVarDividerCount, kVarDividerN, Governed}; }

// The bank words moved on: the DMA reads the bank just filled, the input
// writes the next.
void Advance(TProgramImage& P, std::uint32_t K) {
  // The order matters: the DMA bank copies the capture bank before the XOR moves it. With K = 2
  // and bank 0, DMA reads bank 0 while input moves to 2, and the next call moves it back to 0.
  P.Commands.push_back({kOpSetVar, kVarCaptureDmaBank, kVarCaptureBank, 0});
  P.Commands.push_back({kOpXor, kVarCaptureBank, K, 0});
}

TProgramImage CaptureFrame(const TCaptureRule& R) {
  // Fires on frame end while the capture state is 1 and the DMA command is armed.
  const TProgramOperand frame = RegTest(kRegStatus, kStatusFrame, kStatusEnded);
  TProgramImage p = ProgramHead(1, kProgramWordsCommon, 0,
                                {frame, VarTest(kVarCaptureState, 1, 1),
                                 VarTest(vpprog::kVarCaptureCommand, kDmaCommandArmed, kDmaCommandArmed)});
  // In divider form the count is raised and gated first, and it is reset before the input bank is
  // written. The frame count and the min/max read happen only on governed frames.
  if (R.Divider) {
    AddCommands(p, kDividerCount);
    p.Commands.push_back(DividerGate(kGovernedFrame));
    AddCommands(p, kStamp);
    AddCommands(p, kStatusCopy);
    Advance(p, R.BankStep);
    AddCommands(p, kMinMax);
    AddCommands(p, vpprog::kCaptureMark);
    AddCommands(p, vpprog::kFrameCount);
    AddCommands(p, kDividerReset);
    AddCommands(p, vpprog::kInputBank);
    AddCommands(p, kPulseGate);
  } else {
    AddCommands(p, kStamp);
    // StatusFirst only moves the status copy, either ahead of the bank move or after the capture
    // mark; the rest of the order is fixed.
    if (R.StatusFirst) AddCommands(p, kStatusCopy);
    Advance(p, R.BankStep);
    AddCommands(p, vpprog::kInputBank);
    AddCommands(p, kMinMax);
    AddCommands(p, vpprog::kCaptureMark);
    if (!R.StatusFirst) AddCommands(p, kStatusCopy);
    AddCommands(p, vpprog::kFrameCount);
  }
  // Every non-line form ends with the sync pulse block.
  AddCommands(p, vpprog::kSyncPulse);
  return p;
}

TProgramImage CaptureIdle(const TCaptureRule& R) {
  const TProgramOperand frame = RegTest(kRegStatus, kStatusFrame, kStatusEnded);
  // Same tests as the frame program except that the DMA command must be unarmed, so a frame end
  // with no DMA request advances only the input bank.
  TProgramImage p = ProgramHead(
      2, kProgramWordsCommon, 0,
      {frame, VarTest(kVarCaptureState, 1, 1), VarTest(vpprog::kVarCaptureCommand, kDmaCommandArmed, 0)});
  if (R.Divider) {
    AddCommands(p, kDividerCount);
    p.Commands.push_back(DividerGate(kGovernedIdle));
    AddCommands(p, vpprog::kFrameCount);
    AddCommands(p, kDividerReset);
    AddCommands(p, vpprog::kInputBank);
    AddCommands(p, kPulseGate);
  } else {
    AddCommands(p, vpprog::kInputBank);
    AddCommands(p, vpprog::kFrameCount);
  }
  AddCommands(p, vpprog::kSyncPulse);
  return p;
}

TProgramImage CaptureStart(const TCaptureRule& R) {
  // Runs only while the capture state is 0.
  TProgramImage p = ProgramHead(3, kProgramWordsCommon, 0, {VarTest(kVarCaptureState, 1, 0)});
  AddCommands(p, vpprog::kCaptureOn);
  Advance(p, R.BankStep);
  AddCommands(p, vpprog::kInputBank);
  AddCommands(p, vpprog::kSyncPulse);
  // The first frame after the start is the n-th.
  if (R.Divider) AddCommands(p, kDividerPreset);
  return p;
}

}  // namespace

std::vector<TProgramImage> CapturePrograms(const TCaptureRule& R) {
  // The flush (slot 0) and start-lists (slot 7) programs wait for the busy bit to clear.
  const TProgramOperand idle = RegTest(kRegStatus, kStatusBusy, 0);
  std::vector<TProgramImage> programs;
  programs.push_back(ProgramOf(0, kProgramWordsCommon, 0, {idle}, vpprog::kFlush));
  // Programs are pushed in slot order: 0, then 1 to 3 (or 1 to 2 for the line build), 7, 8, 9, and
  // for other builds the sync-pulse end slot last.
  if (R.LineScan) {
    // No idle program, no sync pulse: the line build's own pair.
    programs.push_back(LineCaptureFrame());
    programs.push_back(LineCaptureStart());
  } else {
    programs.push_back(CaptureFrame(R));
    programs.push_back(CaptureIdle(R));
    programs.push_back(CaptureStart(R));
  }
  programs.push_back(ProgramOf(7, kProgramWordsCommon, 0, {idle}, vpprog::kStartLists));
  programs.push_back(ProgramOf(8, kProgramWordsDma, 0, {}, vpprog::kStartLists, false));
  // Slot 9 fires when capture-done is 1 and clears it right away. It stamps the transfer time only
  // when the rule asks.
  TProgramImage done = ProgramHead(9, kProgramWordsDma, kCompletionFrame, {VarTest(vpprog::kVarCaptureDone, 1, 1)});
  done.Commands.push_back({kOpSet, vpprog::kVarCaptureDone, 0, 0});
  if (R.TransferStamp) done.Commands.push_back({kOpStamp, kVarTransferStamp, 0, 0});
  programs.push_back(std::move(done));
  if (!R.LineScan)
    programs.push_back(ProgramOf(vpprog::kSyncPulseEndSlot, kProgramWordsCommon, 0, {}, vpprog::kSyncPulseEnd, false));
  return programs;
}

std::vector<TProgramImage> OutputPrograms(std::uint32_t K) {
  // The output flush counts two for the watchdog.
  constexpr std::uint32_t kOutputFlushCount = 2;
  const TProgramOperand idle = RegTest(kRegStatus, kStatusBusy, 0);
  std::vector<TProgramImage> programs;
  TProgramImage frame = ProgramHead(0, kProgramWordsOutput, kCompletionOutFrame, {VarTest(kVarOutRequest, 1, 1)});
  // Mirrors Advance: clear the request, give the DMA the old output bank, flip the output bank by
  // K, then load the output control register's bank from the new value.
  frame.Commands = {{kOpSet, kVarOutRequest, 0, 0},
                    {kOpSetVar, kVarOutDmaBank, kVarOutBank, 0},
                    {kOpXor, kVarOutBank, K, 0},
                    {kOpBankFromVar, vpreg::kOutputControl, kVarOutBank, 0}};
  programs.push_back(std::move(frame));
  TProgramImage flush = ProgramHead(1, kProgramWordsOutput, 0, {idle});
  // Only the first command of the shared flush block is used here, followed by the watchdog count.
  flush.Commands = {vpprog::kFlush[0], {kOpAdd, kVarKernelFlushCount, kOutputFlushCount, 0}};
  AddCommands(flush, vpprog::kStartLists);
  programs.push_back(std::move(flush));
  programs.push_back(ProgramOf(2, kProgramWordsDma, 0, {}, vpprog::kStartLists));
  return programs;
}

}  // namespace zq::vp5xx
