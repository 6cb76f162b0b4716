// The 5xx video-processor boards: the common board (vpboard.h) with one
// timing generator that the input and the output share, its line period in
// register 0x84 counted in ticks of the board's reference clock (14.7455 MHz
// on the 563 and 517 boards, 59 MHz on the 519, 512 and 514), and register
// 0x94 (the accumulation code) read back as written.
//
// The 563 also takes a line-scan camera: while its line-period register
// holds 0 (a library that leaves the line period to the camera), lines come
// at the camera's period (759 us unless SetLinePeriodNs or the lineperiod=
// switch says otherwise), a frame is a block of (0x70 + 1) such lines, and
// status bits 0-1 name the bank the block went to while its programs run.
//
// Default boards (kinds "ZQ563VP", "ZQ519VP", "ZQ512VP", "ZQ517VP",
// "ZQ514VP") answer with each build's PCI identity: device 0x0563 revision 2,
// 0x0519 revision 1 with 4 MB buffers, 0x0512 revision 2; the 517 and 514
// are not checked (0x0517 and 0x0514, revision 0). The pci= option of
// ZQ_EMULATOR_BOARDS chooses another identity or revision.
//
// The driver takes the capture list (channel 2) only after a frame program
// marked the channel, and clears the mark as it takes the list: a list armed
// again between two frames waits for the next frame the programs serve (in
// the divider form, the n-th), instead of bringing the last bank again.
//
// The input is a video source (videoinput.h) whose levels follow the
// amplifier's registers at each frame: brightness 0x48 (0x98 on a 563 of
// revision 0 or 1, read from the PCI identity) and contrast 0x4C, so an
// auto brightness/contrast search converges on a default board.
// SetLevelSource(nullptr) gives the raw test pattern instead.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/models/videoinput.h"
#include "emulator/models/vpboard.h"

namespace zq::emu {

class Vp5xxBoardModel : public VideoProcessorModel {
 public:
  static constexpr std::uint32_t kRegLineTicks = 0x84;
  static constexpr double kTicksPerMs14745 = 14745.5;
  static constexpr double kTicksPerMs59 = 59000.0;
  static constexpr std::uint32_t kCameraLineNs = 759000;  // the line-scan camera's default line period

  static constexpr std::uint32_t kCaptureDmaChannel = 2;
  static constexpr std::uint32_t kRegBrightness = 0x48;
  static constexpr std::uint32_t kRegBrightnessRev1 = 0x98;
  static constexpr std::uint32_t kRegContrast = 0x4C;

  // LineScan: the board takes a line-scan camera (the 563).
  Vp5xxBoardModel(std::uint32_t bankBytes, double referenceTicksPerMs, bool lineScan = false);
  DmaStart StartDmaList(Board& board, std::uint32_t channel) override;

  // The line-scan camera's line period; the frame period follows it while
  // the line-period register holds 0.
  void SetLinePeriodNs(std::uint32_t ns);

  // The scene in front of the input (SetScene to change it).
  VideoInput& Input() { return *input_; }
  // The brightness register of the board's amplifier.
  static std::uint32_t BrightnessReg(const Board& board);

 protected:
  std::uint32_t EndedStatus(const Board& board) const override;
  double FreeLinePeriodNs(const Board& board) const override;
  std::string FamilySwitch(Board& board, const std::string& key, const std::string& value) override;

 private:
  bool LineScanning(const Board& board) const;

  const bool lineScan_;
  std::uint32_t cameraLineNs_ = kCameraLineNs;  // under mu_
  std::shared_ptr<VideoInput> input_ = std::make_shared<VideoInput>();
};

}  // namespace zq::emu
