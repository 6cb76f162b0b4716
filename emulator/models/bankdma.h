// Board memory of the video-processor boards behind their DMA engine: eight
// banks, moved to or from a driver buffer when the DMA address register is
// written (by the library for a bank transfer, a DSP operand or the output
// start, by the driver for each repeat of a DMA list entry). The transfer
// takes the engine's registers as the board holds them:
//   0x04 transfer word: bit 2 two bytes per sample, bit 3 board to memory
//        (else memory to board), bit 4 two-field layout, bit 5 last line
//        first;
//   0x38 bank (bits 0-2); 0x0C bytes; 0x08 bus address in a driver buffer;
//   0x24 bank offset of the first field (or of the run), 0x28 of the second;
//   0x20 samples per line (line bytes L = samples x bytes per sample).
// Without bits 4 and 5 (or with no line length) the bytes move as one run
// between the buffer and the bank from 0x24 on. Otherwise line by line: the
// buffer's lines are consecutive; with bit 4 its even lines belong to the
// field at 0x24 and its odd lines to the field at 0x28 (an interlaced frame
// woven in the buffer, its fields one after the other in the bank), without
// it every line to the run at 0x24; bit 5 steps each field backwards by one
// line per line. A switch leaves the next transfers unfinished: nothing is
// copied and the engine stays busy.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/shared_word.h"
#include "emulator/emulator.h"

namespace zq::emu {

class BankDma {
 public:
  static constexpr std::uint32_t kBanks = 8;
  static constexpr std::uint32_t kTwoBytes = 1u << 2;
  static constexpr std::uint32_t kToMemory = 1u << 3;
  static constexpr std::uint32_t kTwoFields = 1u << 4;
  static constexpr std::uint32_t kLastLineFirst = 1u << 5;

  explicit BankDma(std::uint32_t bankBytes);

  // Runs the transfer the registers describe to or from the buffer place at
  // Bus. False when it did not finish (the switch, a bus address in no
  // buffer, or a span outside the bank or the buffer: then nothing moved).
  bool Start(Board& board, std::uint32_t bus);

  void SetUnfinished(bool on);
  std::uint32_t Transfers() const;  // transfers started
  std::uint32_t BankBytes() const { return bankBytes_; }
  std::vector<std::uint8_t> Bank(std::uint32_t bank) const;
  void FillBank(std::uint32_t bank, std::uint32_t offset, const std::vector<std::uint8_t>& bytes);
  // Lets Write change a bank's bytes in place (the video input writing a frame).
  void Modify(std::uint32_t bank, const std::function<void(std::uint8_t* bytes, std::uint32_t size)>& write);

 private:
  mutable std::mutex mu_;
  const std::uint32_t bankBytes_;
  std::vector<std::vector<std::uint8_t>> banks_;
  bool unfinished_ = false;
  std::uint32_t transfers_ = 0;
};

}  // namespace zq::emu
