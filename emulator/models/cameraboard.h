// The camera board of the 6400 line behind an emulated driver, on the
// emulator's capture building blocks (emulator/models/capture.h): it answers
// the status register (signal present, busy, detector count) and the front
// end's minimum/maximum read, and each frame whose capture list is armed it
// writes a test pattern into the addressed DMA buffer with the byte count
// the list asks for, in its line order (bit 5 of its control word: the
// sensor's lines bottom-up from its start offset), then raises the frame interrupt with status bit 0 set
// (the frame ended), so that the stored programs count and stamp the frame,
// copy the status and the minimum/maximum and raise the completion flag,
// and signals the event.
//
// The pattern is a gradient moving by 4 levels per frame: sample (x, y) of
// transfer f is Level[(x + y + 4 f) mod 256], where Level scales the 256
// steps by the exposure (register 0x5C: lines of the frame before the
// exposure, or above the frame length the exposure itself) and by the
// contrast the front end was last given (AFE X word with address 2), so a
// test can see a setting take effect:
//   Level[v] = round(v x E x (128 + C) / 383),
//   E = exposure lines / lines per frame (at most 1), C = contrast 0..255.
//// With a flags register whose bit 6 is set the exposure register holds the
// exposure whatever its length. With a scene (Geometry::sceneLines) the
// levels follow the exposure alone:
//   Level[v] = round(v x min(1, exposure lines / scene lines)).
//
// Registered as the board kind "ZQ6400DC" with sensor "x6" (two buffers of
// 2 MiB, 25 frames per second), so hosts find one at digit 0 without a test;
// and as "ZQ6470DC" with the 6470's geometry and scene (two buffers of 2 MiB,
// 25 frames per second), the board of zq6470dc and zq6470r2dc; and as
// "ZQ6400DC" with sensor "1k", the single-camera 6400 board.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/shared_word.h"
#include "emulator/models/capture.h"

namespace zq::emu {

class CameraBoardModel : public CaptureModel {
 public:
  // What tells one camera of the family from another: the line width, the
  // sensor's line count (what the exposure register counts against) and
  // the VarArea word that receives the status copy of each frame.
  struct Geometry {
    std::uint32_t width = 1280;  // bytes of one delivered line
    std::uint32_t linesPerFrame = 1062;
    std::uint32_t statusVar = kVarRawPixelCount;
    // A scene lit for the exposure (0: the frame's part the exposure takes,
    // times the contrast): the levels reach full scale once the exposure
    // holds this many lines, so an automatic exposure has a level to find.
    std::uint32_t sceneLines = 0;
    // The flags register (0: none); its bit 6 (external sync, single
    // frames) makes the exposure register hold the exposure itself.
    std::uint32_t flagsRegister = 0;
  };
  // The 6470's sensor: 1024 bytes a line at 8 bits, 1036 lines a frame, and
  // a scene that saturates from 400 lines of exposure on.
  static constexpr Geometry k6470Geometry{1024, 1036, kVarRawPixelCount, 400, 0x40};
  static constexpr const char* k6470KernelName = "ZQ6470DC";
  // The single-camera 6400 boards (zq6400r3c, r2c, r5c, zq6400dc): 1024
  // samples a line, 1062 lines a frame, under the six-channel board's kernel
  // name with sensor "1k".
  static constexpr Geometry k6400Geometry{1024, 1062, kVarRawPixelCount, 0, 0x40};
  static constexpr const char* k6400Sensor = "1k";

  static constexpr const char* kKernelName = "ZQ6400DC";
  static constexpr const char* kSensor = "x6";  // the six-channel board
  static constexpr std::uint32_t kBufferBytes = 0x200000;
  static constexpr double kFrameRate = 25.0;

  // Registers and shared words the model uses (byte offsets).
  static constexpr std::uint32_t kRegAfeX = 0x4C;
  static constexpr std::uint32_t kRegAfeY = 0x50;
  static constexpr std::uint32_t kRegExposure = 0x5C;

  explicit CameraBoardModel(const std::shared_ptr<Board>& board, const Geometry& geometry);
  explicit CameraBoardModel(const std::shared_ptr<Board>& board) : CameraBoardModel(board, Geometry{}) {}
  // Makes the model of Board and installs it there.
  static std::shared_ptr<CameraBoardModel> Attach(const std::shared_ptr<Board>& board);
  static std::shared_ptr<CameraBoardModel> Attach(const std::shared_ptr<Board>& board, const Geometry& geometry);

  // One board interrupt now: true when it brought a frame (an armed list).
  bool Tick();
  // A frame only: false (and no interrupt) when nothing is armed.
  bool DeliverFrame();
  // Free-running at PeriodMs (0 keeps the period) on the source's thread, or
  // back to frames on request.
  void RunFree(bool on, std::uint32_t periodMs = 0);

  // --- Faults ---
  void SetStuckBusy(bool on) { Faults().busy = on; }
  void SetWithholdFrames(bool on) { Faults().withhold = on; }
  void SetShortBy(std::uint32_t bytes) { Faults().shortBy = bytes; }  // each transfer ends this short
  // Detector count reported in the status bits 12 and up.
  void SetPixelCount(std::uint32_t count) { pixelCount_ = count; }
  // Exchange errors: status bit 12 stays set (the r5 board counts them).
  void SetExchangeErrors(bool on) { exchangeErrors_ = on; }

  const Geometry& SensorGeometry() const { return geometry_; }

  // --- What the model did ---
  std::uint32_t Ticks() const { return static_cast<std::uint32_t>(CaptureModel::FramesDelivered()); }
  std::uint32_t FramesDelivered() const { return static_cast<std::uint32_t>(Transfers()); }
  std::uint32_t LastByteCount() const { return lastBytes_.load(); }
  std::int32_t LastBufferIndex() const { return lastBuffer_.load(); }
  // Steady-clock time (ns) at which the last frame's event was signalled.
  std::int64_t LastSignalNs() const { return lastSignal_.load(); }
  // The sample the pattern has at (x, y) of transfer f (0-based) under the
  // current exposure and contrast.
  std::uint8_t PatternAt(std::uint32_t x, std::uint32_t y, std::uint32_t f) const;

  void OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) override;
  std::uint32_t OnRegRead(Board& board, std::uint32_t offset) override;
  // pixels=N, errors=on|off, and the switches of every capture board.
  std::string SetSwitch(Board& board, const std::string& key, const std::string& value) override;

 protected:
  void FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const FrameInfo& frame) override;
  void OnFrame(Board& board, const FrameInfo& frame) override;
  void BeforeSignal() override;
  // The capture state word is 0 until the start program ran.
  bool CaptureStartDue(Board& board) override { return (board.Var(kVarCaptureState) & 1) == 0; }

 private:
  std::array<std::uint8_t, 256> Levels() const;
  std::uint32_t Status();

  const Geometry geometry_;
  std::atomic<std::uint32_t> pixelCount_{0};
  std::atomic<bool> exchangeErrors_{false};
  std::atomic<std::uint32_t> exposureReg_{0};
  std::atomic<std::uint32_t> flags_{0};
  std::atomic<std::uint32_t> contrast_{24};
  std::atomic<std::uint32_t> minMax_{0};
  std::atomic<std::uint32_t> lastBytes_{0};
  std::atomic<std::int32_t> lastBuffer_{-1};
  std::atomic<std::int64_t> lastSignal_{0};
  // Levels (as a ring a line is copied from) and minimum/maximum of the
  // frame being written.
  std::vector<std::uint8_t> frameRing_;
  std::uint8_t frameMin_ = 255;
  std::uint8_t frameMax_ = 0;
  std::uint8_t levelMin_ = 0;  // of the 256 levels of the frame
  std::uint8_t levelMax_ = 0;
};

}  // namespace zq::emu
