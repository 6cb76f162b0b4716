// The 587 and 589 video-processor boards: the common board
// (vpboard.h) with the 587's FPGA configuration port and the 589's 2 MB
// flash memory, each with the fault switches a test needs to reach the
// library's error paths.
//
// Registers of their own:
//   0x14 read         status: bit 7 FPGA waits for data (587), bit 8 FPGA
//                     configured (587) or flash busy (589), bits 16-23 flash
//                     identity, bits 24-31 flash data byte
//   0x2C, 0x30, 0x34  587: FPGA start, data (byte stores, then zero words),
//                     end; 589: flash address/data latch, flash command
// The line period the input timing follows is 0x94 on the 589 and the
// output's 0x90 on the 587 (whose input timing has none).
#pragma once

#include <cstdint>
#include <string>
#include <map>
#include <vector>

#include "emulator/models/vpboard.h"

namespace zq::emu {

enum class Vp587Kind { Board587, Board589 };

class Vp587BoardModel : public VideoProcessorModel {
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

  Vp587Kind Kind() const { return kind_; }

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

 protected:
  std::uint32_t FamilyStatus() override;
  void FamilyWrite(std::uint32_t offset, std::uint32_t value) override;
  void FamilyWriteByte(std::uint32_t offset, std::uint8_t value) override;
  void ClearFamilyFaults() override;
  // fpga=nowait|nodone|fail:N on the 587, flash=busy:N|stuck|id:N|stick:CMD:N
  // on the 589.
  std::string FamilySwitch(Board& board, const std::string& key, const std::string& value) override;

 private:
  enum class FpgaState { Idle, Waiting, Trailing, Done };
  void FlashCommand(std::uint32_t command);

  const Vp587Kind kind_;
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
};

}  // namespace zq::emu
