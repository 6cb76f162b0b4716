// Board memory of the video-processor boards behind their DMA engine: eight
// banks, filled from or copied into a driver buffer when the library writes
// the DMA address register. The transfer takes the engine's registers as the
// board holds them: direction from the transfer word (bit 3 board to memory),
// the bank from bits 0-2 of 0x38, the bank offset from 0x24 and the byte
// count from 0x0C. A switch leaves the next transfers unfinished: nothing is
// copied and the engine stays busy.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "emulator/emulator.h"

namespace zq::emu {

class BankDma {
 public:
  static constexpr std::uint32_t kBanks = 8;
  static constexpr std::uint32_t kRegTransfer = 0x04;
  static constexpr std::uint32_t kRegAddress = 0x08;
  static constexpr std::uint32_t kRegCount = 0x0C;
  static constexpr std::uint32_t kRegOffset = 0x24;
  static constexpr std::uint32_t kRegBank = 0x38;
  static constexpr std::uint32_t kToMemory = 1u << 3;

  explicit BankDma(std::uint32_t bankBytes);

  // Runs the transfer the registers describe to or from the buffer at Bus.
  // False when it did not finish (the switch, a bus address of no buffer, or
  // a span outside the bank or the buffer).
  bool Start(Board& board, std::uint32_t bus);

  void SetUnfinished(bool on);
  std::uint32_t Transfers() const;  // transfers started
  std::vector<std::uint8_t> Bank(std::uint32_t bank) const;
  void FillBank(std::uint32_t bank, std::uint32_t offset, const std::vector<std::uint8_t>& bytes);

 private:
  mutable std::mutex mu_;
  const std::uint32_t bankBytes_;
  std::vector<std::vector<std::uint8_t>> banks_;
  bool unfinished_ = false;
  std::uint32_t transfers_ = 0;
};

}  // namespace zq::emu
