#include "emulator/models/vp587board.h"

#include <algorithm>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"

namespace zq::emu {

namespace {

constexpr std::uint32_t kRegDmaControl = 0x04;
constexpr std::uint32_t kRegDmaAddress = 0x08;
constexpr std::uint32_t kRegStatus = 0x14;
constexpr std::uint32_t kRegPort = 0x18;
constexpr std::uint32_t kPortMask = 0xF;
constexpr std::uint32_t kPortDirShift = 9;   // 0x00 bits 9-12: line is an output
constexpr std::uint32_t kPortIrqShift = 5;   // 0x00 bits 5-8: line interrupt on
constexpr std::uint32_t kPulseSlot = 15;
constexpr std::uint32_t kBankBytes587 = 2097152;
constexpr std::uint32_t kBankBytes589 = 4194304;
constexpr std::uint32_t kRegClock = 0x1C;
constexpr std::uint32_t kRegPort1 = 0x2C;
constexpr std::uint32_t kRegPort2 = 0x30;
constexpr std::uint32_t kRegCapabilities = 0xFC;
constexpr std::uint32_t kRegStatistics = 0x50;
constexpr std::uint32_t kRegHistogram = 0xD0;

constexpr std::uint32_t kNoSignal = 1u << 4;
constexpr std::uint32_t kDmaBusy = 1u << 6;
constexpr std::uint32_t kFpgaWaiting = 1u << 7;
constexpr std::uint32_t kBit8 = 1u << 8;  // FPGA configured (587), flash busy (589)
constexpr std::uint32_t kDmaAbort = 2;

constexpr std::uint32_t kClockSubBits = 15;
constexpr std::uint64_t kClockSubNs = 51200;

// The emulator's clock in ns (it runs in whole milliseconds).
std::uint64_t NowNs() { return ClockMs() * 1000000u; }

// The boards of the emulator's defaults and of ZQ_EMULATOR_BOARDS: DMA
// buffers of the size the builds check, and a capability register that
// offers both accumulation methods up to 128 frames, the hardware histogram
// and DSP operations 1-7 on both channels.
constexpr std::uint32_t kDefaultCapabilities = 0xFE3FFE3F;

BoardKind Kind(const char* kernelName, Vp587Kind kind, std::uint32_t bufferSize) {
  BoardConfig config;
  config.bufferCount = 2;
  config.bufferSize = bufferSize;
  return {kernelName, config,
          [kind](const std::shared_ptr<Board>&) {
            return std::make_shared<Vp587BoardModel>(kind, kDefaultCapabilities);
          },
          25.0};
}

const bool kRegistered587 = RegisterBoardKind(Kind("ZQ587VP", Vp587Kind::Board587, 2097152));
const bool kRegistered589 = RegisterBoardKind(Kind("ZQ589VP", Vp587Kind::Board589, 4194304));

}  // namespace

Vp587BoardModel::Vp587BoardModel(Vp587Kind kind, std::uint32_t capabilities)
    : kind_(kind),
      caps_(capabilities),
      flash_(kFlashBytes, 0xFF),
      banks_(kind == Vp587Kind::Board589 ? kBankBytes589 : kBankBytes587),
      clockSetNs_(NowNs()) {
  levels_ = RawLevels();
  source_.SetPeriod(kDefaultPeriodMs);
  source_.SetFrame([this] { DeliverFrame(); });
}

Vp587BoardModel::Levels Vp587BoardModel::RawLevels() {
  Levels levels{};
  for (std::uint32_t v = 0; v < 256; ++v) levels[v] = static_cast<std::uint8_t>(v);
  return levels;
}

void Vp587BoardModel::OnAttached(Board& board) {
  std::lock_guard lk(mu_);
  board_ = board.weak_from_this();
}

DmaStart Vp587BoardModel::StartDmaList(Board& board, std::uint32_t channel) {
  {
    std::lock_guard lk(mu_);
    inList_ = true;
    listFinished_ = true;
  }
  BoardModel::StartDmaList(board, channel);
  std::lock_guard lk(mu_);
  inList_ = false;
  return listFinished_ && !dmaStuck_ ? DmaStart::Finished : DmaStart::Running;
}

// --- Register path -----------------------------------------------------------------

void Vp587BoardModel::OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) {
  board.StoreReg(offset, value);
  std::lock_guard lk(mu_);
  switch (offset) {
    case kRegDmaControl:
      if ((value & kDmaAbort) != 0 && !dmaStuck_) dmaBusy_ = false;
      break;
    case kRegDmaAddress:
      if (!banks_.Start(board, value)) {
        dmaBusy_ = true;
        if (inList_) listFinished_ = false;
      }
      break;
    case kRegHistogram:
      histIndex_ = 0;
      break;
    case kRegInLines:
    case kRegOutLinePeriod:
    case kRegInLinePeriod:
      if (followTiming_) FollowPeriod(board);
      break;
    case kRegPort:
      portLatch_ = value & kPortMask;
      break;
    case kRegClock:
      clockBase_ = value;
      clockSetNs_ = NowNs();
      break;
    case kRegPort1:
      if (kind_ == Vp587Kind::Board589) {
        flashLatch_ = value;
      } else {
        // A new attempt: the FPGA loses its configuration and waits for data.
        ++fpgaAttempts_;
        fpgaConfigured_ = false;
        fpgaData_.clear();
        fpgaTrailing_ = 0;
        fpga_ = fpgaNeverWaits_ ? FpgaState::Idle : FpgaState::Waiting;
      }
      break;
    case kRegPort2:
      if (kind_ == Vp587Kind::Board589) {
        FlashCommand(value);
      } else if (fpga_ == FpgaState::Waiting || fpga_ == FpgaState::Trailing) {
        // The zero words that clock the configuration out.
        fpga_ = FpgaState::Trailing;
        if (value == 0 && ++fpgaTrailing_ == kTrailingWords) {
          fpga_ = FpgaState::Done;
          fpgaConfigured_ = fpgaData_.size() == kBitstreamBytes && !fpgaNeverDone_ &&
                            fpgaAttempts_ > fpgaFailAttempts_;
        }
      }
      break;
    default:
      break;
  }
}

void Vp587BoardModel::OnRegWriteByte(Board& board, std::uint32_t offset, std::uint8_t value) {
  board.StoreRegByte(offset, value);
  std::lock_guard lk(mu_);
  if (kind_ == Vp587Kind::Board587 && offset == kRegPort2 && fpga_ == FpgaState::Waiting) fpgaData_.push_back(value);
}

std::uint32_t Vp587BoardModel::OnRegRead(Board& board, std::uint32_t offset) {
  std::lock_guard lk(mu_);
  switch (offset) {
    case kRegControl:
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
      return stats_[board.LoadReg(kRegStatistics) & 1].counts[histIndex_++ & 255];
    default:
      return board.LoadReg(offset);
  }
}

std::uint32_t Vp587BoardModel::PortLines(const Board& board) const {
  const std::uint32_t outputs = (board.LoadReg(kRegControl) >> kPortDirShift) & kPortMask;
  return ((portInputs_ & ~outputs) | (portLatch_ & outputs)) & kPortMask;
}

void Vp587BoardModel::SetPortInputs(Board& board, std::uint32_t lines) {
  std::uint32_t port = 0;
  bool interrupt = false;
  {
    std::lock_guard lk(mu_);
    const std::uint32_t before = PortLines(board);
    portInputs_ = lines & kPortMask;
    port = PortLines(board);
    const std::uint32_t enabled = (board.LoadReg(kRegControl) >> kPortIrqShift) & kPortMask;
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

std::uint32_t Vp587BoardModel::PortOutputs() const {
  std::lock_guard lk(mu_);
  return portLatch_;
}

std::uint32_t Vp587BoardModel::Status() {
  std::uint32_t status = frameStatus_;
  if (noSignal_) status |= kNoSignal;
  if (dmaBusy_) status |= kDmaBusy;
  if (kind_ == Vp587Kind::Board587) {
    if (fpga_ == FpgaState::Waiting) status |= kFpgaWaiting;
    if (fpgaConfigured_) status |= kBit8;
    return status;
  }
  bool busy = flashStuck_;
  if (flashBusyLeft_ > 0) {
    --flashBusyLeft_;
    busy = true;
  }
  if (busy) status |= kBit8;
  return status | (flashIdentityOut_ & 0xFF) << 16 | (flashData_ & 0xFF) << 24;
}

void Vp587BoardModel::FlashCommand(std::uint32_t command) {
  ++flashCommands_[command];
  const std::uint32_t address = (flashLatch_ >> 8) % kFlashBytes;
  switch (command) {
    case kCmdRead:
      flashData_ = flash_[address];
      break;
    case kCmdIdentify:
      flashIdentityOut_ = flashIdentity_;
      break;
    case kCmdErase: {
      const std::uint32_t sector = (flashLatch_ >> 24) % (kFlashBytes / kSectorBytes);
      std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(sector) * kSectorBytes, kSectorBytes, 0xFF);
      erased_.push_back(sector);
      break;
    }
    case kCmdProgram:
      // Programming only clears bits: an unerased byte keeps its zeros.
      flash_[address] &= static_cast<std::uint8_t>(flashLatch_);
      break;
    default:
      break;
  }
  flashBusyLeft_ = flashBusyReads_;
  if (stickCommand_ == command) {
    if (stickAfter_ == 0) {
      flashStuck_ = true;
      stickCommand_ = 0;
    } else {
      --stickAfter_;
    }
  }
}

std::uint32_t Vp587BoardModel::ClockValue() const {
  const std::uint64_t elapsed = NowNs() - clockSetNs_;
  const std::uint64_t seconds = clockBase_ + elapsed / 1000000000u;
  const std::uint64_t sub = (elapsed % 1000000000u) / kClockSubNs;
  return static_cast<std::uint32_t>(seconds << kClockSubBits | sub);
}

// --- Switches ------------------------------------------------------------------------

void Vp587BoardModel::SetCapabilities(std::uint32_t value) {
  std::lock_guard lk(mu_);
  caps_ = value;
}

void Vp587BoardModel::SetNoSignal(bool on) {
  std::lock_guard lk(mu_);
  noSignal_ = on;
}

void Vp587BoardModel::SetDmaBusy(bool on) {
  std::lock_guard lk(mu_);
  dmaBusy_ = on;
}

void Vp587BoardModel::SetDmaStuck(bool on) {
  std::lock_guard lk(mu_);
  dmaStuck_ = on;
  if (on) dmaBusy_ = true;
}

void Vp587BoardModel::SetCaptureStart(std::uint32_t seconds, std::uint32_t hundredNs) {
  std::lock_guard lk(mu_);
  startSeconds_ = seconds;
  startHundredNs_ = hundredNs;
}

void Vp587BoardModel::ClearFaults() {
  std::lock_guard lk(mu_);
  noSignal_ = dmaBusy_ = dmaStuck_ = withhold_ = false;
  fpgaNeverWaits_ = fpgaNeverDone_ = false;
  fpgaFailAttempts_ = 0;
  flashIdentity_ = kFlashIdentity;
  flashBusyReads_ = flashBusyLeft_ = 0;
  flashStuck_ = false;
  stickCommand_ = stickAfter_ = 0;
}

void Vp587BoardModel::SetFpgaNeverWaits(bool on) {
  std::lock_guard lk(mu_);
  fpgaNeverWaits_ = on;
}

void Vp587BoardModel::SetFpgaNeverDone(bool on) {
  std::lock_guard lk(mu_);
  fpgaNeverDone_ = on;
}

void Vp587BoardModel::SetFpgaFailAttempts(std::uint32_t n) {
  std::lock_guard lk(mu_);
  fpgaFailAttempts_ = fpgaAttempts_ + n;
}

bool Vp587BoardModel::FpgaConfigured() const {
  std::lock_guard lk(mu_);
  return fpgaConfigured_;
}

std::uint32_t Vp587BoardModel::FpgaAttempts() const {
  std::lock_guard lk(mu_);
  return fpgaAttempts_;
}

std::vector<std::uint8_t> Vp587BoardModel::FpgaData() const {
  std::lock_guard lk(mu_);
  return fpgaData_;
}

std::vector<std::uint8_t> Vp587BoardModel::Flash() const {
  std::lock_guard lk(mu_);
  return flash_;
}

void Vp587BoardModel::FillFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lk(mu_);
  for (std::size_t i = 0; i < bytes.size() && address + i < kFlashBytes; ++i) flash_[address + i] = bytes[i];
}

void Vp587BoardModel::SetFlashIdentity(std::uint32_t identity) {
  std::lock_guard lk(mu_);
  flashIdentity_ = identity;
}

void Vp587BoardModel::SetFlashBusyReads(std::uint32_t reads) {
  std::lock_guard lk(mu_);
  flashBusyReads_ = reads;
}

void Vp587BoardModel::SetFlashStuckBusy(bool on) {
  std::lock_guard lk(mu_);
  flashStuck_ = on;
}

void Vp587BoardModel::StickFlashBusyAfter(std::uint32_t command, std::uint32_t count) {
  std::lock_guard lk(mu_);
  stickCommand_ = command;
  stickAfter_ = count;
}

std::uint32_t Vp587BoardModel::FlashCommands(std::uint32_t command) const {
  std::lock_guard lk(mu_);
  const auto it = flashCommands_.find(command);
  return it == flashCommands_.end() ? 0 : it->second;
}

std::vector<std::uint32_t> Vp587BoardModel::ErasedSectors() const {
  std::lock_guard lk(mu_);
  return erased_;
}

}  // namespace zq::emu
