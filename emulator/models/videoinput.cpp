/*
 * Turns a scene's level range into the 8-bit samples an input amplifier would give. Gain maps the
 * contrast's low byte linearly onto 0..19.7 dB and converts that to a linear factor, and
 * SampleAtGain scales a level by it, adds the brightness's low byte, then rounds and clamps to
 * 0..255. Samples spreads this over 256 points of the scene, and Min, Max and Statistics sample
 * its ends. VideoLevels binds an input to two register offsets, so each call reads the registers'
 * current values.
 */
#include "emulator/models/videoinput.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zq::emu {

namespace {
constexpr std::uint32_t kByte = 0xFF;
constexpr double kDbPerDecade = 20.0;

// Example: contrast 255 gives 10^(19.7/20) ≈ 9.66, so level 80 becomes about 773 and clamps to
// 255; contrast 0 gives gain 1, so level 80 with brightness 10 gives 90. Negative results clamp to
// 0.
std::uint8_t SampleAtGain(double level, std::uint32_t brightness, double gain) {
  const double v = level * gain + static_cast<double>(brightness & kByte);
  return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, static_cast<double>(VideoInput::kLevelMax)));
}
}  // namespace

void VideoInput::SetScene(double darkest, double brightest) {
  std::lock_guard lk(mu_);
  darkest_ = std::min(darkest, brightest);
  brightest_ = std::max(darkest, brightest);
}

double VideoInput::Gain(std::uint32_t contrast) {
  const double db = static_cast<double>(contrast & kByte) / kLevelMax * kGainSpanDb;
  return std::pow(10.0, db / kDbPerDecade);
}

std::uint8_t VideoInput::Sample(double level, std::uint32_t brightness, std::uint32_t contrast) {
  return SampleAtGain(level, brightness, Gain(contrast));
}

VideoInput::Levels VideoInput::Samples(std::uint32_t brightness, std::uint32_t contrast) const {
  std::lock_guard lk(mu_);
  Levels levels{};
  const double gain = Gain(contrast);
  // Entry v sits v/255 of the way across the scene: with the default 1..80, entry 0 is level 1,
  // entry 255 is level 80 and entry 128 is about 40.65.
  for (std::uint32_t v = 0; v <= kLevelMax; ++v) {
    const double level = darkest_ + (brightest_ - darkest_) * v / kLevelMax;
    levels[v] = SampleAtGain(level, brightness, gain);
  }
  return levels;
}

std::uint8_t VideoInput::Min(std::uint32_t brightness, std::uint32_t contrast) const {
  std::lock_guard lk(mu_);
  return Sample(darkest_, brightness, contrast);
}

std::uint8_t VideoInput::Max(std::uint32_t brightness, std::uint32_t contrast) const {
  std::lock_guard lk(mu_);
  return Sample(brightest_, brightness, contrast);
}

std::uint32_t VideoInput::Statistics(std::uint32_t brightness, std::uint32_t contrast) const {
  return Min(brightness, contrast) | static_cast<std::uint32_t>(Max(brightness, contrast)) << 8;
}

std::function<VideoInput::Levels(Board&)> VideoLevels(std::shared_ptr<const VideoInput> input,
                                                      std::uint32_t brightnessReg, std::uint32_t contrastReg) {
  return [input = std::move(input), brightnessReg, contrastReg](Board& board) {
    return input->Samples(board.LoadReg(brightnessReg), board.LoadReg(contrastReg));
  };
}

}  // namespace zq::emu
