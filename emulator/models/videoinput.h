// A video source in front of a board's input amplifier, for the boards whose
// brightness and contrast registers a test expects to act on the sampled
// levels. The scene spans a range of levels, given in sample levels at unity
// gain above the black clamp. The amplifier multiplies them by the contrast's
// gain (contrast / 255 of 19.7 dB), the brightness lifts the result by one
// sample level per step above the clamp, and the 8-bit sampler rounds and
// clips to 0..255, as a real input would.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "emulator/emulator.h"

namespace zq::emu {

class VideoInput {
 public:
  static constexpr double kGainSpanDb = 19.7;  // contrast 255
  static constexpr std::uint32_t kLevelMax = 255;
  using Levels = std::array<std::uint8_t, 256>;

  // The scene's darkest and brightest levels (the defaults: a dim scene whose
  // black sits just above the clamp).
  void SetScene(double darkest, double brightest);

  // The sample of a scene level at the register values (each taken as its
  // low byte).
  static std::uint8_t Sample(double level, std::uint32_t brightness, std::uint32_t contrast);
  static double Gain(std::uint32_t contrast);

  // The samples of the scene at the register values: entry v of 256 is the
  // scene's point v / 255 of the way from the darkest to the brightest.
  Levels Samples(std::uint32_t brightness, std::uint32_t contrast) const;
  // The samples of the scene's darkest and brightest points: minimum in byte
  // 0, maximum in byte 1, as a frame's statistics register gives them.
  std::uint32_t Statistics(std::uint32_t brightness, std::uint32_t contrast) const;
  std::uint8_t Min(std::uint32_t brightness, std::uint32_t contrast) const;
  std::uint8_t Max(std::uint32_t brightness, std::uint32_t contrast) const;

 private:
  mutable std::mutex mu_;
  double darkest_ = 1.0;
  double brightest_ = 80.0;
};

// A board's level source fed by Input, with the brightness and contrast read
// from the board's registers at each frame (0x48 and 0x4C on the 587/589).
std::function<VideoInput::Levels(Board&)> VideoLevels(std::shared_ptr<const VideoInput> input,
                                                      std::uint32_t brightnessReg = 0x48,
                                                      std::uint32_t contrastReg = 0x4C);

}  // namespace zq::emu
