// The camera board of the 6400 line behind an emulated driver: it answers
// the status register (signal present, busy, detector count) and the
// front end's minimum/maximum read, and when the library has armed the
// capture DMA list it delivers a frame: a test pattern written into the
// addressed DMA buffer with the byte count the list asks for, the shared
// variables and the completion flag set, the stored programs run (as the
// emulated driver runs them) and the event signalled.
//
// The pattern is a gradient moving by 4 levels per frame: sample (x, y) of
// frame f is Level[(x + y + 4 f) mod 256], where Level scales the 256 steps
// by the exposure (register 0x5C: lines of the frame before the exposure,
// or above the frame length the exposure itself) and by the contrast the
// front end was last given (AFE X word with address 2), so a test can see
// a setting take effect:
//   Level[v] = round(v x E x (128 + C) / 383),
//   E = exposure lines / lines per frame (at most 1), C = contrast 0..255.
//
// Frames come one at a time (Tick, DeliverFrame) under a test's control, or
// free-running on a thread of the model's own at the board's frame period.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator/emulator.h"

namespace zq::emu {

class CameraBoardModel : public BoardModel, public std::enable_shared_from_this<CameraBoardModel> {
 public:
  struct Geometry {
    std::uint32_t width = 1280;  // bytes of one delivered line
    std::uint32_t height = 1024;
    std::uint32_t linesPerFrame = 1062;
    std::uint32_t framePeriodMs = 40;  // free-running period
  };

  // Registers and shared words the model uses (byte offsets).
  static constexpr std::uint32_t kRegDmaAddress = 0x08;
  static constexpr std::uint32_t kRegDmaCount = 0x0C;
  static constexpr std::uint32_t kRegStatus = 0x14;
  static constexpr std::uint32_t kRegAfeX = 0x4C;
  static constexpr std::uint32_t kRegAfeY = 0x50;
  static constexpr std::uint32_t kRegExposure = 0x5C;
  static constexpr std::uint32_t kCaptureChannel = 2;
  static constexpr std::uint32_t kVarFrameStamp = 272;
  static constexpr std::uint32_t kVarFrameCount = 304;
  static constexpr std::uint32_t kVarFrameMinMax = 156;
  static constexpr std::uint32_t kVarStatusCopy = 356;
  static constexpr std::uint32_t kVarDoneStamp = 400;
  static constexpr std::uint32_t kVarDmaDone = 120;

  // Makes the model of Board and installs it there.
  static std::shared_ptr<CameraBoardModel> Attach(const std::shared_ptr<Board>& board, const Geometry& geometry);
  static std::shared_ptr<CameraBoardModel> Attach(const std::shared_ptr<Board>& board) {
    return Attach(board, Geometry{});
  }
  ~CameraBoardModel() override;

  // One board interrupt: a frame when the capture list is armed (and no
  // fault holds it back), else an interrupt without a frame. Returns true
  // when a frame was delivered.
  bool Tick();
  // A frame only: false (and no interrupt) when nothing is armed.
  bool DeliverFrame();
  // Free-running at the frame period on the model's thread; 0 keeps the period.
  void RunFree(bool on, std::uint32_t periodMs = 0);

  // --- Faults ---
  void SetNoSignal(bool on) { noSignal_ = on; }
  void SetStuckBusy(bool on) { stuckBusy_ = on; }
  void SetWithholdFrames(bool on) { withhold_ = on; }
  void SetShortDma(bool on) { shortDma_ = on; }  // a transfer ends after half its bytes
  // Detector count reported in the status bits 12 and up.
  void SetPixelCount(std::uint32_t count) { pixelCount_ = count; }

  // --- What the model did ---
  std::uint32_t FramesDelivered() const { return frames_.load(); }
  std::uint32_t Ticks() const { return ticks_.load(); }
  // Steady-clock time (ns) at which the last frame's interrupt was raised.
  std::int64_t LastSignalNs() const { return lastSignal_.load(); }  // board interrupts, with or without a frame
  std::uint32_t LastByteCount() const { return lastBytes_.load(); }
  std::int32_t LastBufferIndex() const { return lastBuffer_.load(); }
  // The sample the pattern has at (x, y) of delivered frame f (0-based)
  // under the current exposure and contrast.
  std::uint8_t PatternAt(std::uint32_t x, std::uint32_t y, std::uint32_t f) const;

  void OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) override;
  std::uint32_t OnRegRead(Board& board, std::uint32_t offset) override;

 private:
  explicit CameraBoardModel(const Geometry& geometry) : geometry_(geometry) {}
  std::array<std::uint8_t, 256> Levels() const;
  bool Deliver(Board& board);
  void Run();

  const Geometry geometry_;
  std::weak_ptr<Board> board_;
  std::mutex deliverMu_;  // one frame at a time

  std::atomic<bool> noSignal_{false};
  std::atomic<bool> stuckBusy_{false};
  std::atomic<bool> withhold_{false};
  std::atomic<bool> shortDma_{false};
  std::atomic<std::uint32_t> pixelCount_{0};
  std::atomic<std::uint32_t> exposureReg_{0};
  std::atomic<std::uint32_t> contrast_{24};
  std::atomic<std::uint32_t> minMax_{0};
  std::atomic<std::uint32_t> frames_{0};
  std::atomic<std::uint32_t> ticks_{0};
  std::atomic<std::int64_t> lastSignal_{0};
  std::atomic<std::uint32_t> lastBytes_{0};
  std::atomic<std::int32_t> lastBuffer_{-1};

  std::mutex runMu_;
  std::condition_variable runCv_;
  bool running_ = false;
  std::uint32_t periodMs_ = 0;
  std::thread thread_;
};

}  // namespace zq::emu
