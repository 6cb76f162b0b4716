#include "emulator/models/bankdma.h"

#include <cstring>

namespace zq::emu {

BankDma::BankDma(std::uint32_t bankBytes)
    : bankBytes_(bankBytes), banks_(kBanks, std::vector<std::uint8_t>(bankBytes, 0)) {}

bool BankDma::Start(Board& board, std::uint32_t bus) {
  const std::uint32_t transfer = board.LoadReg(kRegTransfer);
  const std::uint32_t bank = board.LoadReg(kRegBank) & (kBanks - 1);
  const std::uint64_t offset = board.LoadReg(kRegOffset);
  const std::uint64_t count = board.LoadReg(kRegCount);
  std::lock_guard lk(mu_);
  ++transfers_;
  if (unfinished_) return false;
  std::uint8_t* buffer = nullptr;
  for (std::uint32_t i = 0; i < board.BufferCount(); ++i) {
    if (static_cast<std::uint32_t>(board.BufferBus(i)) == bus) buffer = board.Buffer(i);
  }
  if (buffer == nullptr || offset + count > bankBytes_ || count > board.BufferSize()) return false;
  std::uint8_t* memory = banks_[bank].data() + offset;
  if ((transfer & kToMemory) != 0) {
    std::memcpy(buffer, memory, count);
  } else {
    std::memcpy(memory, buffer, count);
  }
  return true;
}

void BankDma::SetUnfinished(bool on) {
  std::lock_guard lk(mu_);
  unfinished_ = on;
}

std::uint32_t BankDma::Transfers() const {
  std::lock_guard lk(mu_);
  return transfers_;
}

std::vector<std::uint8_t> BankDma::Bank(std::uint32_t bank) const {
  std::lock_guard lk(mu_);
  return bank < kBanks ? banks_[bank] : std::vector<std::uint8_t>{};
}

void BankDma::FillBank(std::uint32_t bank, std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lk(mu_);
  if (bank >= kBanks || offset > bankBytes_ || bytes.size() > bankBytes_ - offset) return;
  std::memcpy(banks_[bank].data() + offset, bytes.data(), bytes.size());
}

}  // namespace zq::emu
