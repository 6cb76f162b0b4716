/*
 * Emulates the family registers of two related boards on top of VideoProcessorModel. On the 587, a
 * port 1 write starts an FPGA configuration attempt, bytes written to port 2 while it waits are
 * collected as the bitstream, and zero words then clock it out. On the 589, port 1 latches an
 * address/data word and port 2 runs flash commands against an in-memory flash image. FamilyStatus
 * reports either state in the status bits. Fault switches and setters can make the FPGA never
 * wait, never finish or fail a number of attempts, and can make the flash stay busy for some reads
 * or stick busy.
 */
#include "emulator/models/vp587board.h"

#include <algorithm>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"

namespace zq::emu {

namespace {

constexpr std::uint32_t kBankBytes587 = 2097152;
constexpr std::uint32_t kBankBytes589 = 4194304;
constexpr std::uint32_t kRegOutLinePeriod = 0x90;
constexpr std::uint32_t kRegInLinePeriod = 0x94;
constexpr std::uint32_t kRegPort1 = 0x2C;
constexpr std::uint32_t kRegPort2 = 0x30;

constexpr std::uint32_t kFpgaWaiting = 1u << 7;
constexpr std::uint32_t kBit8 = 1u << 8;  // FPGA configured (587), flash busy (589)

// The boards of the emulator's defaults and of ZQ_EMULATOR_BOARDS: DMA
// buffers of the size the builds check, and a capability register that
// offers both accumulation methods up to 128 frames, the hardware histogram
// and DSP operations 1-7 on both channels.
constexpr std::uint32_t kDefaultCapabilities = 0xFE3FFE3F;

// Each kind gets two DMA buffers of the given size. The factory ignores the board pointer and
// builds a new model with the default capability word.
BoardKind Kind(const char* kernelName, Vp587Kind kind, std::uint32_t bufferSize) {
  BoardConfig config;
  config.bufferCount = 2;
  config.bufferSize = bufferSize;
  return {kernelName, config,
          [kind](const std::shared_ptr<Board>&) {
            return std::make_shared<Vp587BoardModel>(kind, kDefaultCapabilities);
          },
          25.0,
          {}};
}

// Registration happens during static initialisation; the stored bool only forces the call to run.
const bool kRegistered587 = RegisterBoardKind(Kind("ZQ587VP", Vp587Kind::Board587, 2097152));
const bool kRegistered589 = RegisterBoardKind(Kind("ZQ589VP", Vp587Kind::Board589, 4194304));

}  // namespace

// The 589 takes its line period from the input register and the 587 from the output register. The
// flash image starts with every byte 0xFF, as if erased.
Vp587BoardModel::Vp587BoardModel(Vp587Kind kind, std::uint32_t capabilities)
    : VideoProcessorModel(kind == Vp587Kind::Board589 ? VideoProcessorParams{kBankBytes589, kRegInLinePeriod}
                                                      : VideoProcessorParams{kBankBytes587, kRegOutLinePeriod},
                          capabilities),
      kind_(kind),
      flash_(kFlashBytes, 0xFF) {}

void Vp587BoardModel::FamilyWrite(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kRegPort1:
      if (kind_ == Vp587Kind::Board589) {
        flashLatch_ = value;
      } else {
        // A new attempt: the FPGA loses its configuration and waits for data.
        ++fpgaAttempts_;
        fpgaConfigured_ = false;
        fpgaData_.clear();
        fpgaTrailing_ = 0;
        // With nowait the state goes to Idle, so neither port 2 path acts on it and the attempt
        // never completes or collects data.
        fpga_ = fpgaNeverWaits_ ? FpgaState::Idle : FpgaState::Waiting;
      }
      break;
    case kRegPort2:
      if (kind_ == Vp587Kind::Board589) {
        FlashCommand(value);
      } else if (fpga_ == FpgaState::Waiting || fpga_ == FpgaState::Trailing) {
        // The zero words that clock the configuration out.
        fpga_ = FpgaState::Trailing;
        // The first port 2 word moves the state to Trailing, after which FamilyWriteByte collects
        // nothing more. Only zero words count towards kTrailingWords, and a nonzero word does not
        // reset the count.
        if (value == 0 && ++fpgaTrailing_ == kTrailingWords) {
          fpga_ = FpgaState::Done;
          // Success needs exactly kBitstreamBytes collected bytes, no nodone, and an attempt
          // number above fpgaFailAttempts_.
          fpgaConfigured_ = fpgaData_.size() == kBitstreamBytes && !fpgaNeverDone_ &&
                            fpgaAttempts_ > fpgaFailAttempts_;
        }
      }
      break;
    default:
      break;
  }
}

void Vp587BoardModel::FamilyWriteByte(std::uint32_t offset, std::uint8_t value) {
  // Only single-byte writes to port 2 while waiting form the bitstream.
  if (kind_ == Vp587Kind::Board587 && offset == kRegPort2 && fpga_ == FpgaState::Waiting) fpgaData_.push_back(value);
}

std::uint32_t Vp587BoardModel::FamilyStatus() {
  std::uint32_t status = 0;
  if (kind_ == Vp587Kind::Board587) {
    if (fpga_ == FpgaState::Waiting) status |= kFpgaWaiting;
    if (fpgaConfigured_) status |= kBit8;
    return status;
  }
  // A stuck flash is busy on every read. Otherwise each status read after a command uses up one of
  // the busy reads: with busy:3, the next three reads show bit 8 and the fourth does not.
  bool busy = flashStuck_;
  if (flashBusyLeft_ > 0) {
    --flashBusyLeft_;
    busy = true;
  }
  if (busy) status |= kBit8;
  // Bits 16-23 hold the identity from the last identify command and bits 24-31 hold the byte from
  // the last read command. Both keep their values until the next such command.
  return status | (flashIdentityOut_ & 0xFF) << 16 | (flashData_ & 0xFF) << 24;
}

void Vp587BoardModel::FlashCommand(std::uint32_t command) {
  ++flashCommands_[command];
  // The byte address comes from the latch's bits 8 and up, wrapped to the flash size.
  const std::uint32_t address = (flashLatch_ >> 8) % kFlashBytes;
  switch (command) {
    case kCmdRead:
      flashData_ = flash_[address];
      break;
    case kCmdIdentify:
      flashIdentityOut_ = flashIdentity_;
      break;
    case kCmdErase: {
      // The sector comes from the latch's top byte, wrapped to the sector count.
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
  // Every command reloads the busy countdown, unknown ones included.
  flashBusyLeft_ = flashBusyReads_;
  // With stick:CMD:N, the first N CMD commands pass and the next one leaves the flash stuck busy;
  // the trigger is then disarmed.
  if (stickCommand_ == command) {
    if (stickAfter_ == 0) {
      flashStuck_ = true;
      stickCommand_ = 0;
    } else {
      --stickAfter_;
    }
  }
}

std::string Vp587BoardModel::FamilySwitch(Board& board, const std::string& key, const std::string& value) {
  // The value splits at its first colon into a name and the rest; stick splits the rest again into
  // command and count.
  const std::size_t colon = value.find(':');
  const std::string what = value.substr(0, colon);
  const std::string rest = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  std::uint64_t n = 0, m = 0;
  if (key == "fpga" && kind_ == Vp587Kind::Board587) {
    if (value == "nowait") {
      SetFpgaNeverWaits(true);
    } else if (value == "nodone") {
      SetFpgaNeverDone(true);
    } else if (what == "fail" && ParseOptionNumber(rest, 0xFFFFFFFFu, &n)) {
      SetFpgaFailAttempts(static_cast<std::uint32_t>(n));
    } else {
      return "fpga must be nowait, nodone or fail:N";
    }
    return {};
  }
  if (key == "flash" && kind_ == Vp587Kind::Board589) {
    const std::size_t colon2 = rest.find(':');
    if (value == "stuck") {
      SetFlashStuckBusy(true);
    } else if (what == "busy" && ParseOptionNumber(rest, 0xFFFFFFFFu, &n)) {
      SetFlashBusyReads(static_cast<std::uint32_t>(n));
    } else if (what == "id" && ParseOptionNumber(rest, 0xFF, &n)) {
      SetFlashIdentity(static_cast<std::uint32_t>(n));
    } else if (what == "stick" && colon2 != std::string::npos &&
               ParseOptionNumber(rest.substr(0, colon2), 0xFFFFFFFFu, &n) &&
               ParseOptionNumber(rest.substr(colon2 + 1), 0xFFFFFFFFu, &m)) {
      StickFlashBusyAfter(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(m));
    } else {
      return "flash must be busy:N, stuck, id:N or stick:CMD:N";
    }
    return {};
  }
  // Keys meant for the other kind, or unknown keys, go to the base class.
  return VideoProcessorModel::FamilySwitch(board, key, value);
}

void Vp587BoardModel::ClearFamilyFaults() {
  // Resets only the injected faults. The attempt count, collected data, flash contents, command
  // counts and erased list are kept.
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
  // The limit counts from the attempts made so far. With one attempt made, fail:2 sets 3, so the
  // next two attempts fail and the fourth succeeds.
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
  // Bytes that would fall past the end of the flash are dropped.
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
  // Looks the command up without inserting it, so a command never issued reads 0.
  return it == flashCommands_.end() ? 0 : it->second;
}

std::vector<std::uint32_t> Vp587BoardModel::ErasedSectors() const {
  std::lock_guard lk(mu_);
  return erased_;
}

}  // namespace zq::emu
