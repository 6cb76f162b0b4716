// A video source in front of a board's input amplifier, for the boards whose
// brightness and contrast registers a test expects to act on the sampled
// levels. The scene spans a range of levels, given in sample levels at unity
// gain above the black clamp. The amplifier multiplies them by the contrast's
// gain (contrast / 255 of 19.7 dB), the brightness lifts the result by one
// sample level per step above the clamp, and the 8-bit sampler rounds and
// clips to 0..255, as a real input would.
#pragma once

#include <cstdint>
#include <mutex>

namespace zq::emu {

class VideoInput {
 public:
  static constexpr double kGainSpanDb = 19.7;  // contrast 255
  static constexpr std::uint32_t kLevelMax = 255;

  // The scene's darkest and brightest levels (the defaults: a dim scene whose
  // black sits just above the clamp).
  void SetScene(double darkest, double brightest);

  // The sample of a scene level at the register values (each taken as its
  // low byte).
  static std::uint8_t Sample(double level, std::uint32_t brightness, std::uint32_t contrast);
  static double Gain(std::uint32_t contrast);

  // The frame minimum and maximum as the board's statistics register gives
  // them: the minimum in byte 0, the maximum in byte 1.
  std::uint32_t Statistics(std::uint32_t brightness, std::uint32_t contrast) const;
  std::uint8_t Min(std::uint32_t brightness, std::uint32_t contrast) const;
  std::uint8_t Max(std::uint32_t brightness, std::uint32_t contrast) const;

 private:
  mutable std::mutex mu_;
  double darkest_ = 1.0;
  double brightest_ = 80.0;
};

}  // namespace zq::emu
