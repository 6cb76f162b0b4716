// The 587 and 589 video-processor boards behind the register window: the
// capability register, the status bits, the 587's FPGA configuration port,
// the 589's 2 MB flash memory and the board clock, each with the fault
// switches a test needs to reach the library's error paths.
//
// Registers modelled (everything else is plain register memory):
//   0x00, 0x04 read   start of the last captured frame: seconds, 100 ns units
//   0x04 write        bit 1 aborts the DMA engine
//   0x14 read         status: bit 4 no signal, bit 6 DMA busy, bit 7 FPGA
//                     waits for data (587), bit 8 FPGA configured (587) or
//                     flash busy (589), bits 16-23 flash identity, bits 24-31
//                     flash data byte
//   0x08 write        starts a bank transfer (BankDma) to or from board memory
//   0x18              port lines 1-4: inputs the test sets, outputs latched
//                     from writes; lines are outputs by bits 9-12 of 0x00
//   0x1C              board clock: write seconds; read seconds shl 15 or the
//                     sub-second count in units of 51200 ns
//   0x2C, 0x30, 0x34  587: FPGA start, data (byte stores, then zero words),
//                     end; 589: flash address/data latch, flash command
//   0xFC read         capability register
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/models/bankdma.h"

namespace zq::emu {

enum class Vp587Kind { Board587, Board589 };

class Vp587BoardModel : public BoardModel {
 public:
  static constexpr std::uint32_t kFlashBytes = 2097152;
  static constexpr std::uint32_t kSectorBytes = 65536;
  static constexpr std::uint32_t kFlashIdentity = 20;
  static constexpr std::uint32_t kBitstreamBytes = 124170;
  static constexpr std::uint32_t kTrailingWords = 5;
  static constexpr std::uint32_t kCmdRead = 1;
  static constexpr std::uint32_t kCmdIdentify = 2;
  static constexpr std::uint32_t kCmdErase = 8;
  static constexpr std::uint32_t kCmdProgram = 16;

  explicit Vp587BoardModel(Vp587Kind kind, std::uint32_t capabilities = 0);

  void OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) override;
  std::uint32_t OnRegRead(Board& board, std::uint32_t offset) override;
  void OnRegWriteByte(Board& board, std::uint32_t offset, std::uint8_t value) override;

  Vp587Kind Kind() const { return kind_; }

  // --- Board state and switches ---
  void SetCapabilities(std::uint32_t value);
  void SetNoSignal(bool on);
  // The DMA engine reports busy until an abort; stuck: also after one.
  void SetDmaBusy(bool on);
  void SetDmaStuck(bool on);
  void SetCaptureStart(std::uint32_t seconds, std::uint32_t hundredNs);
  void ClearFaults();

  // --- Board memory and port lines ---
  BankDma& Banks() { return banks_; }
  // Levels on the input lines. A line that changes while its interrupt (bit
  // line + 4 of 0x00) is on raises the port interrupt: the pulse program in
  // slot 15 runs when its condition holds, with the port latched at
  // VarArea+160.
  void SetPortInputs(Board& board, std::uint32_t lines);
  std::uint32_t PortOutputs() const;  // the output latch

  // --- FPGA (587) ---
  void SetFpgaNeverWaits(bool on);  // status bit 7 never comes
  void SetFpgaNeverDone(bool on);   // status bit 8 never comes
  void SetFpgaFailAttempts(std::uint32_t n);  // the first n attempts end unconfigured
  bool FpgaConfigured() const;
  std::uint32_t FpgaAttempts() const;
  // The bytes of the last attempt, in the order they came.
  std::vector<std::uint8_t> FpgaData() const;

  // --- Flash (589) ---
  std::vector<std::uint8_t> Flash() const;
  void FillFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  void SetFlashIdentity(std::uint32_t identity);
  // Every command keeps the flash busy for this many status reads.
  void SetFlashBusyReads(std::uint32_t reads);
  void SetFlashStuckBusy(bool on);
  // After `count` more commands `command`, the next one leaves the flash
  // busy for good.
  void StickFlashBusyAfter(std::uint32_t command, std::uint32_t count);
  // Commands received, by command code.
  std::uint32_t FlashCommands(std::uint32_t command) const;
  // Sectors erased, in order.
  std::vector<std::uint32_t> ErasedSectors() const;

 private:
  enum class FpgaState { Idle, Waiting, Trailing, Done };

  std::uint32_t Status();
  std::uint32_t PortLines(const Board& board) const;
  void FlashCommand(std::uint32_t command);
  std::uint32_t ClockValue() const;

  const Vp587Kind kind_;
  mutable std::mutex mu_;
  std::uint32_t caps_;
  bool noSignal_ = false;
  bool dmaBusy_ = false;
  bool dmaStuck_ = false;
  std::uint32_t startSeconds_ = 0;
  std::uint32_t startHundredNs_ = 0;

  FpgaState fpga_ = FpgaState::Idle;
  bool fpgaConfigured_ = false;
  bool fpgaNeverWaits_ = false;
  bool fpgaNeverDone_ = false;
  std::uint32_t fpgaFailAttempts_ = 0;
  std::uint32_t fpgaAttempts_ = 0;
  std::uint32_t fpgaTrailing_ = 0;
  std::vector<std::uint8_t> fpgaData_;

  std::vector<std::uint8_t> flash_;
  std::uint32_t flashLatch_ = 0;
  std::uint32_t flashIdentity_ = kFlashIdentity;
  std::uint32_t flashIdentityOut_ = 0;
  std::uint32_t flashData_ = 0;
  std::uint32_t flashBusyReads_ = 0;
  std::uint32_t flashBusyLeft_ = 0;
  bool flashStuck_ = false;
  std::uint32_t stickCommand_ = 0;
  std::uint32_t stickAfter_ = 0;
  std::map<std::uint32_t, std::uint32_t> flashCommands_;
  std::vector<std::uint32_t> erased_;

  BankDma banks_;
  std::uint32_t portInputs_ = 0;
  std::uint32_t portLatch_ = 0;

  std::uint32_t clockBase_ = 0;     // seconds at clockSetNs_
  std::uint64_t clockSetNs_ = 0;
};

}  // namespace zq::emu
