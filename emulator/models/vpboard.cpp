/*
 * Implements the common video-processor board's register window, fault switches and DMA list
 * bookkeeping. Register writes and reads arrive through OnRegWrite, OnRegWriteByte and OnRegRead,
 * which take mu_, keep the value in board register memory and update side state: DMA busy, port
 * latch, clock base and histogram index. A family adds its own registers and status bits through
 * the Family hooks, which run under the same lock. StartDmaList wraps the base list run so that a
 * bank transfer left unfinished during the list reports the whole list as running. Frames come
 * from source_, which calls DeliverFrame each period.
 */
#include "emulator/models/vpboard.h"

#include <algorithm>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"

namespace zq::emu {

namespace {

constexpr std::uint32_t kPortMask = 0xF;
constexpr std::uint32_t kPortDirShift = 9;   // 0x00 bits 9-12: line is an output
constexpr std::uint32_t kPortIrqShift = 5;   // 0x00 bits 5-8: line interrupt on
// Program slot the port interrupt runs: the pulse program.
constexpr std::uint32_t kPulseSlot = 15;
constexpr std::uint32_t kRegClock = 0x1C;
constexpr std::uint32_t kRegCapabilities = 0xFC;
constexpr std::uint32_t kRegStatistics = 0x50;
constexpr std::uint32_t kRegHistogram = 0xD0;

constexpr std::uint32_t kClockSubBits = 15;
// 1e9 / 51200 = 19531.25, so the sub-second count stays at or below 19531 and fits in the 15 bits
// below the seconds.
constexpr std::uint64_t kClockSubNs = 51200;

// The emulator's clock in ns (it runs in whole milliseconds).
std::uint64_t NowNs() { return ClockMs() * 1000000u; }

}  // namespace

VideoProcessorModel::VideoProcessorModel(const VideoProcessorParams& params, std::uint32_t capabilities)
    : params_(params), caps_(capabilities), banks_(params.bankBytes), clockSetNs_(NowNs()) {
  levels_ = RawLevels();
  source_.SetPeriod(kDefaultPeriodMs);
  // source_ is declared last so that it is destroyed before the members DeliverFrame uses.
  source_.SetFrame([this] { DeliverFrame(); });
}

VideoProcessorModel::Levels VideoProcessorModel::RawLevels() {
  Levels levels{};
  for (std::uint32_t v = 0; v < 256; ++v) levels[v] = static_cast<std::uint8_t>(v);
  return levels;
}

void VideoProcessorModel::OnAttached(Board& board) {
  std::lock_guard lk(mu_);
  // A weak pointer, so the model does not keep its board alive.
  board_ = board.weak_from_this();
}

std::shared_ptr<Board> VideoProcessorModel::Attached() const {
  std::lock_guard lk(mu_);
  return board_.lock();
}

DmaStart VideoProcessorModel::StartDmaList(Board& board, std::uint32_t channel) {
  {
    std::lock_guard lk(mu_);
    inList_ = true;
    // Any 0x08 write during the list whose transfer does not finish clears this; mu_ is released
    // around the base run because those writes lock it in OnRegWrite.
    listFinished_ = true;
  }
  BoardModel::StartDmaList(board, channel);
  std::lock_guard lk(mu_);
  inList_ = false;
  // A stuck engine reports Running even if every transfer finished.
  return listFinished_ && !dmaStuck_ ? DmaStart::Finished : DmaStart::Running;
}

// --- Register path -----------------------------------------------------------------

bool VideoProcessorModel::InRegisterMap(std::uint32_t offset) const {
  constexpr std::uint32_t kLastWritable = 0xDC;
  return offset <= kLastWritable && offset != kRegAcknowledge && offset != kRegStatus;
}

void VideoProcessorModel::OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) {
  // Stored before the hooks run, so FollowPeriod and the family code read the new value with
  // LoadReg.
  board.StoreReg(offset, value);
  std::lock_guard lk(mu_);
  switch (offset) {
    case kRegDmaControl:
      // Abort clears busy only when the engine is not stuck.
      if ((value & kDmaControlAbort) != 0 && !dmaStuck_) dmaBusy_ = false;
      break;
    case kRegDmaAddress:
      if (!banks_.Start(board, value)) {
        dmaBusy_ = true;
        // Outside a list an unfinished transfer only sets busy.
        if (inList_) listFinished_ = false;
      }
      break;
    case kRegHistogram:
      histIndex_ = 0;
      break;
    case kRegPort:
      portLatch_ = value & kPortMask;
      break;
    case kRegClock:
      clockBase_ = value;
      // Writing seconds restarts the sub-second count at 0.
      clockSetNs_ = NowNs();
      break;
    default:
      // A write of the line count or line period re-derives the frame period unless it is fixed;
      // all other offsets go to the family.
      if (offset == kRegInLines || offset == params_.linePeriodReg) {
        if (followTiming_) FollowPeriod(board);
      } else {
        FamilyWrite(offset, value);
      }
      break;
  }
}

void VideoProcessorModel::OnRegWriteByte(Board& board, std::uint32_t offset, std::uint8_t value) {
  board.StoreRegByte(offset, value);
  std::lock_guard lk(mu_);
  FamilyWriteByte(offset, value);
}

std::uint32_t VideoProcessorModel::OnRegRead(Board& board, std::uint32_t offset) {
  std::lock_guard lk(mu_);
  switch (offset) {
    case kRegControl:
      // Reads of 0x00 and 0x04 give the capture start; the written control value stays in register
      // memory for LoadReg.
      return startSeconds_;
    case kRegDmaControl:
      return startHundredNs_;
    case kRegStatus:
      return Status();
    case kRegClock:
      return ClockValue();
    case kRegCapabilities:
      return caps_;
    case kRegPort:
      return PortLines(board);
    case kRegStatistics:
      return stats_[board.LoadReg(kRegStatistics) & 1].minMax;
    case kRegHistogram:
      // The index wraps at 256, so the 257th read after a write of 0xD0 gives count 0 again.
      return stats_[board.LoadReg(kRegStatistics) & 1].counts[histIndex_++ & 255];
    default:
      return board.LoadReg(offset);
  }
}

std::uint32_t VideoProcessorModel::PortLines(const Board& board) const {
  const std::uint32_t outputs = (board.LoadReg(kRegControl) >> kPortDirShift) & kPortMask;
  // E.g. outputs 0b0011, inputs 0b1111, latch 0b0001 give (0b1100) | (0b0001) = 0b1101.
  return ((portInputs_ & ~outputs) | (portLatch_ & outputs)) & kPortMask;
}

void VideoProcessorModel::SetPortInputs(Board& board, std::uint32_t lines) {
  std::uint32_t port = 0;
  bool interrupt = false;
  {
    std::lock_guard lk(mu_);
    const std::uint32_t before = PortLines(board);
    portInputs_ = lines & kPortMask;
    port = PortLines(board);
    const std::uint32_t enabled = (board.LoadReg(kRegControl) >> kPortIrqShift) & kPortMask;
    // Only a change on a line whose interrupt bit is set raises the interrupt; output lines read
    // the latch, so test inputs do not change them.
    interrupt = ((before ^ port) & enabled) != 0;
  }
  // Outside the lock: the program's condition reads the port through us.
  if (!interrupt) return;
  Interrupt irq;
  irq.programs = 1u << kPulseSlot;
  irq.causes = kCausePort;
  irq.vars = {{kVarPulsePort, port}};
  irq.conditions = true;
  board.RaiseInterrupt(irq);
}

std::uint32_t VideoProcessorModel::PortOutputs() const {
  std::lock_guard lk(mu_);
  return portLatch_;
}

std::uint32_t VideoProcessorModel::Status() {
  std::uint32_t status = frameStatus_;
  if (noSignal_) status |= kStatusNoInput;
  if (dmaBusy_) status |= kStatusBusy;
  return status | FamilyStatus();
}

std::uint32_t VideoProcessorModel::ClockValue() const {
  const std::uint64_t elapsed = NowNs() - clockSetNs_;
  const std::uint64_t seconds = clockBase_ + elapsed / 1000000000u;
  const std::uint64_t sub = (elapsed % 1000000000u) / kClockSubNs;
  // E.g. base 10 and 2.5 s elapsed: seconds 12, sub 9765, read as (12 << 15) | 9765 = 402981.
  return static_cast<std::uint32_t>(seconds << kClockSubBits | sub);
}

// --- Switches ------------------------------------------------------------------------

void VideoProcessorModel::SetCapabilities(std::uint32_t value) {
  std::lock_guard lk(mu_);
  caps_ = value;
}

void VideoProcessorModel::SetNoSignal(bool on) {
  std::lock_guard lk(mu_);
  noSignal_ = on;
}

void VideoProcessorModel::SetDmaBusy(bool on) {
  std::lock_guard lk(mu_);
  dmaBusy_ = on;
}

void VideoProcessorModel::SetDmaStuck(bool on) {
  std::lock_guard lk(mu_);
  dmaStuck_ = on;
  // Stuck implies busy; only ClearFaults ends it.
  if (on) dmaBusy_ = true;
}

void VideoProcessorModel::SetCaptureStart(std::uint32_t seconds, std::uint32_t hundredNs) {
  std::lock_guard lk(mu_);
  startSeconds_ = seconds;
  startHundredNs_ = hundredNs;
}

std::string VideoProcessorModel::SetSwitch(Board& board, const std::string& key, const std::string& value) {
  std::uint64_t n = 0;
  if (key == "withhold") {
    SetWithholdFrames(true);
  } else if (key == "dmabusy") {
    SetDmaBusy(true);
  } else if (key == "dmastuck") {
    SetDmaStuck(true);
  } else if (key == "unfinished") {
    banks_.SetUnfinished(true);
  } else if (key == "caps") {
    // caps accepts any 32-bit value; the boolean switches ignore their value.
    if (!ParseOptionNumber(value, 0xFFFFFFFFu, &n)) return "caps must be a number";
    SetCapabilities(static_cast<std::uint32_t>(n));
  } else {
    return FamilySwitch(board, key, value);
  }
  return {};
}

void VideoProcessorModel::ClearFaults() {
  std::lock_guard lk(mu_);
  // Leaves caps_ and the banks' unfinished switch as they are; the family's faults clear under the
  // same lock.
  noSignal_ = dmaBusy_ = dmaStuck_ = withhold_ = false;
  ClearFamilyFaults();
}

}  // namespace zq::emu
