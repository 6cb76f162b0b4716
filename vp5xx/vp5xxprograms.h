// The capture (1) and output (8) modes of the 5xx boards as kernel programs,
// made of the video-processor layer's command blocks and a few of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kernelprog.h"
#include "vp5xx/vp5xxtraits.h"

namespace zq::vp5xx {

// Mode 1's programs for a build's capture rule, in ascending slot order.
std::vector<TProgramImage> CapturePrograms(const TCaptureRule& Rule);
// The line build's capture frame (slot 1) and capture start (slot 2)
// programs (vp5xxline.cpp).
TProgramImage LineCaptureFrame();
TProgramImage LineCaptureStart();
// Mode 8's programs; K is the build's bank step.
std::vector<TProgramImage> OutputPrograms(std::uint32_t BankStep);

}  // namespace zq::vp5xx
