// TZq6470Device, the 6470 camera board: one camera of 1024 x 1036 lines read
// out, 1024 x 1000 delivered, on the single-camera layer, with a marker and
// an automatic exposure that the interrupt thread runs after each frame.
// Two builds: zq6470dc and zq6470r2dc, which differ by their TZq6470Build.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera/singlecam.h"

namespace zq {

struct TZq6470Build : TSingleCamTraits {
  // A new capture ends a running hold of the automatic exposure.
  bool StartEndsAeHold;
};

extern const TZq6470Build kZq6470Build;
extern const TZq6470Build kZq6470r2Build;

class TZq6470Device : public TZqSingleCamBoard {
 public:
  // The automatic exposure: frames to wait after a change, frames averaged
  // before a decision, and the band the averaged maximum settles in.
  static constexpr std::int32_t kAeHoldFrames = 25;
  static constexpr std::int32_t kAeSampleFrames = 25;
  static constexpr double kAeTarget = 244.0;
  static constexpr std::int32_t kAeSaturated = 254;
  static constexpr std::int32_t kAeBandLow = 235;  // exclusive
  static constexpr double kAeMaxFactor = 4.0;
  static constexpr double kAeSmallestChange = 1e-5;  // seconds

  explicit TZq6470Device(const TZq6470Build& Build);
  ~TZq6470Device() override;

  const TZq6470Build& Build() const { return FBuild; }

  bool SetMirrorMode(std::uint8_t Mode) override;                      // 58
  bool StartCaptureFrame(TCaptureCallback Callback) override;          // 69
  bool ApplySettings() override;                                       // 207
  bool SetShutterMode(std::int32_t Value) override;                    // 225

  // One step of the automatic exposure on a frame's maximum (interrupt
  // thread, after each frame while the shutter mode is 1).
  void AutoExposureStep(std::int32_t Max);

  // --- State of the automatic exposure (interrupt thread; reset by SetShutterMode) ---
  std::atomic<std::int32_t> AeHoldCount{0};
  std::atomic<std::int32_t> AeSampleCount{0};
  std::atomic<std::int32_t> AeDecreaseCount{0};
  std::atomic<double> AeAverage{0.0};

 protected:
  void FrameDone() override;

 private:
  const TZq6470Build& FBuild;
  std::atomic<bool> FAutoExposure{false};  // ShutterMode 1, for the interrupt thread
};

}  // namespace zq
