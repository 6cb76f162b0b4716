/*
 * Keeps eight zero-filled banks of bankBytes_ bytes each and copies between one bank and a driver
 * buffer when Start reads the board's DMA registers. Every member takes mu_, so a transfer, the
 * unfinished switch and the bank accessors never overlap. Start first lists the pieces, then
 * checks each against the bank, and only then copies, so a rejected transfer moves nothing.
 */
#include "emulator/models/bankdma.h"

#include <cstring>

#include "emulator/models/capture.h"
#include "emulator/models/hostdma.h"

namespace zq::emu {

BankDma::BankDma(std::uint32_t bankBytes)
    : bankBytes_(bankBytes), banks_(kBanks, std::vector<std::uint8_t>(bankBytes, 0)) {}

bool BankDma::Start(Board& board, std::uint32_t bus) {
  const std::uint32_t transfer = board.LoadReg(kRegDmaControl);
  // Masking with kBanks - 1 keeps any register value within banks 0 to 7.
  const std::uint32_t bank = board.LoadReg(kRegBank) & (kBanks - 1);
  const std::uint64_t count = board.LoadReg(kRegDmaCount);
  const std::uint64_t first = board.LoadReg(kRegDmaOffset);
  const std::uint64_t second = board.LoadReg(kRegDmaOffset2);
  // Line bytes: a line of 100 samples is 200 bytes when two bytes per sample are set.
  const std::uint64_t line = std::uint64_t{board.LoadReg(kRegDmaLine)} * ((transfer & kTwoBytes) != 0 ? 2 : 1);
  const bool toMemory = (transfer & kToMemory) != 0;
  const bool fields = (transfer & kTwoFields) != 0;
  const bool backwards = (transfer & kLastLineFirst) != 0;
  std::lock_guard lk(mu_);
  // Counted before any check, so refused and unfinished transfers also count.
  ++transfers_;
  if (unfinished_) return false;
  const auto place = BufferOfBus(board, bus);
  // The byte count must fit in the part of the buffer from the bus place to its end.
  if (!place || count > board.BufferSize() - place->second) return false;
  std::uint8_t* buffer = board.Buffer(place->first) + place->second;

  // The bank offset of each piece: one run, or line by line.
  struct Piece {
    std::uint64_t memory, bank, bytes;
  };
  std::vector<Piece> pieces;
  if ((!fields && !backwards) || line == 0) {
    pieces.push_back({0, first, count});
  } else {
    // Only whole lines move; count % line trailing bytes are not copied.
    const std::uint64_t lines = count / line;
    pieces.reserve(lines);
    for (std::uint64_t i = 0; i < lines; ++i) {
      const bool odd = fields && (i & 1) != 0;
      const std::uint64_t k = fields ? i / 2 : i;
      const std::uint64_t base = odd ? second : first;
      // Backwards stepping would go below bank offset zero, so the transfer is refused.
      if (backwards && k * line > base) return false;
      pieces.push_back({i * line, backwards ? base - k * line : base + k * line, line});
    }
  }
  // Written as a subtraction so that a large offset cannot overflow the sum.
  for (const Piece& p : pieces)
    if (p.bank > bankBytes_ || p.bytes > bankBytes_ - p.bank) return false;
  std::uint8_t* memory = banks_[bank].data();
  [[maybe_unused]] const BoardDmaAccess dma;
  for (const Piece& p : pieces) {
    if (toMemory)
      std::memcpy(buffer + p.memory, memory + p.bank, p.bytes);
    else
      std::memcpy(memory + p.bank, buffer + p.memory, p.bytes);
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

void BankDma::Modify(std::uint32_t bank, const std::function<void(std::uint8_t*, std::uint32_t)>& write) {
  std::lock_guard lk(mu_);
  if (bank < kBanks) write(banks_[bank].data(), bankBytes_);
}

}  // namespace zq::emu
