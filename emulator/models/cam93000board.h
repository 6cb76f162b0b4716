// The 93000 camera board behind an emulated driver: a 4096 x 4096 sensor
// whose frame (16 MB of bytes, or 32 MB of 14-bit samples in words, flags
// register 0x40 bit 7) comes in portions of the driver's 4 MB buffer. Each
// period of the source whose capture list (channel 2) is armed writes the
// next portion into the buffer the list names, then raises the interrupt
// with status bit 0 set and the portion's number 1..8 in bits 1-3 (mod 8,
// so the eighth shows 0), so that the stored programs record its index and
// raise the completion flag. While the capture gate (0x40 bit 8) is closed
// the board transfers nothing; a rising gate starts a frame again at its
// first portion.
//
// The samples are pseudo-random, so that a median filter changes them:
// sample (x, y) of frame f is Ring[x + (3 y + 5 f) mod 4093] of a fixed
// ring of levels (bytes, or words below 2^14). Register 0x50 reads the
// ring's minimum and maximum (8-bit scale) in bytes 0 and 1, and again in
// bytes 2 and 3 (the second sample channel).
//
// Registered as the board kind "ZQ93000DC" (one buffer of 4 MB, a portion
// every 100 ms), so hosts find one at digit 0 without a test.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/models/capture.h"

namespace zq::emu {

class Cam93000BoardModel : public CaptureModel {
 public:
  static constexpr const char* kKernelName = "ZQ93000DC";
  static constexpr std::uint32_t kBufferBytes = 0x400000;
  static constexpr std::uint32_t kSide = 4096;
  static constexpr double kPortionRate = 10.0;  // portions a second
  static constexpr std::uint32_t kRegFlags = 0x40;
  static constexpr std::uint32_t kFlagWords = 0x80;
  static constexpr std::uint32_t kFlagGate = 0x100;

  explicit Cam93000BoardModel(const std::shared_ptr<Board>& board);
  // Makes the model of Board and installs it there.
  static std::shared_ptr<Cam93000BoardModel> Attach(const std::shared_ptr<Board>& board);

  // Sample (x, y) of frame f (0-based, counted from the board's start) at
  // 8 bits (Words false) or 14 bits.
  std::uint16_t SampleAt(std::uint32_t x, std::uint32_t y, std::uint64_t f, bool words) const;
  // Minimum and maximum as register 0x50 reads them.
  std::uint32_t MinMaxWord(bool words) const;
  // Frames whose last portion was delivered, and the portion the next
  // transfer brings (0-based).
  std::uint64_t FramesDone() const { return framesDone_.load(); }
  std::uint32_t NextPortion() const { return portion_.load(); }
  std::uint64_t PortionsDelivered() const { return Transfers(); }

  void OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) override;
  std::uint32_t OnRegRead(Board& board, std::uint32_t offset) override;

 protected:
  void FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const FrameInfo& frame) override;
  void OnFrame(Board& board, const FrameInfo& frame) override;
  bool TransfersHeld() const override { return (flags_.load() & kFlagGate) == 0; }

 private:
  bool Words() const { return (flags_.load() & kFlagWords) != 0; }
  std::uint32_t Portions() const { return Words() ? 8 : 4; }

  std::vector<std::uint8_t> ring8_;
  std::vector<std::uint16_t> ring16_;
  std::atomic<std::uint32_t> flags_{0};
  std::atomic<std::uint32_t> portion_{0};
  std::atomic<std::uint64_t> framesDone_{0};
  std::atomic<std::uint32_t> statusPortion_{0};  // bits 1-3 while a portion's programs run
};

}  // namespace zq::emu
