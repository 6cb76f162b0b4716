#include "vp587/vp587traits.h"

namespace zq::vp587 {

// Field order: library, type name, kernel name, model, firmware, clock, port
// lines, accumulation, sync pulse at open, hardware-histogram capabilities,
// strobe DMA channel, histogram bits; then the template words: ADC and DAC
// depth masks, ADCMax, DACMax, FreqMax, input LenLineMin, input width and
// height ranges, output WidthMax and HeightMax, MaxImageBytes, +180/+184,
// +216, +392.
const TVp587Traits kZq587vpClock = {
    "zq587vp_Clock", "ZQ587VP_CLOCK", "ZQ587VP", 587, TFirmware::Bitstream, true, false,
    TAccumulation::Hardware, false, true, 3, 12,
    5, 3, 12, 10, 64e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 2097152, 0, 1, 1};

const TVp587Traits kZq587k30 = {
    "zq587k30", "ZQ587VP_K30_", "ZQ587VP", 587, TFirmware::Bitstream, false, true,
    TAccumulation::HardwarePlusSoftware, false, true, 1, 8,
    1, 1, 8, 8, 64e6f, 192, 256, 1024, 256, 1024, 1024, 1024, 2097152, 15, 0, 0};

// The 16-bit capture needs a histogram of 2^16 counters, deeper than ADCMax.
const TVp587Traits kZq587vpClock16 = {
    "zq587vp_Clock16", "ZQ587VP_CLOCK16", "ZQ587VP", 587, TFirmware::Bitstream, true, false,
    TAccumulation::Software16, false, true, 3, 16,
    21, 3, 12, 10, 64e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 2097152, 0, 1, 1};

const TVp587Traits kZq589vp = {
    "zq589vp", "ZQ589VP", "ZQ589VP", 589, TFirmware::Flash, false, true,
    TAccumulation::Hardware, true, false, 3, 12,
    5, 3, 12, 10, 100e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 15, 0, 1};

const TVp587Traits kZq589vpClock16 = {
    "zq589vp_Clock16", "ZQ589VP_CLK16", "ZQ589VP", 589, TFirmware::None, true, false,
    TAccumulation::Software16, false, false, 3, 16,
    21, 3, 12, 10, 80e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 0, 1, 1};

const TVp587Traits kZq589vpClock = {
    "zq589vp_Clock", "ZQ589VP_CLOCK", "ZQ589VP", 589, TFirmware::None, true, false,
    TAccumulation::Hardware, false, false, 3, 12,
    5, 3, 12, 10, 80e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 0, 1, 1};

TDeviceInfo DeviceInfoTemplate(const TVp587Traits& T) {
  TDeviceInfo info{};
  info.VideoInputs = 4;
  info.Words44[0] = info.Words44[1] = 255;
  info.AdcDepthMask = T.AdcDepthMask;
  info.DacDepthMask = T.DacDepthMask;
  info.ADCMax = T.ADCMax;
  info.DACMax = T.DACMax;
  info.InSignalLimits = TSignalLimits{4e6f,          T.FreqMax,      4000, 84000, T.InLenLineMin, 2048,
                                      T.InWidthMin,  T.InWidthMax,   T.InHeightMin, T.InHeightMax, 4, 2};
  info.OutSignalLimits = TSignalLimits{4e6f, T.FreqMax, 4000, 84000, 128, 2048, 16, T.OutWidthMax, 2, T.OutHeightMax,
                                       4,    2};
  info.Word164 = 8;
  info.MaxImageBytes = T.MaxImageBytes;
  info.SetDword(172, 0x1E1E1E1Fu);  // the bytes 0x1F, 0x1E, 0x1E, 0x1E
  info.SetDword(180, T.Word180);
  info.SetDword(184, T.Word180);
  info.SetDword(192, 255);
  info.ContrastMulMax = 3;
  info.ContrastOfsMax = 4095;
  info.DspLevelMax = 255;
  info.SetDword(216, T.Word216);
  info.CaptureCaps.Word0 = 2;
  info.CaptureCaps.Word4 = 1;
  info.CaptureCaps.Word12 = 1;
  info.CaptureCaps.Capability16 = 1;
  info.CaptureCaps.Capability32 = 8;
  info.StrobeCaps.Word4 = 2;
  info.StrobeCaps.Word12 = 1;
  info.StrobeCaps.Capability16 = 1;
  info.SetDword(392, T.Word392);
  return info;
}

namespace {

struct TMethodCaps {
  std::uint8_t ModeLimit;  // highest accumulation mode
  std::uint32_t Mask;      // counts offered: bit i = 2^(i+1) frames
};

// A two-bit method field of the capability register.
constexpr TMethodCaps kMethodCaps[4] = {{0, 0}, {5, 31}, {6, 63}, {7, 127}};

constexpr std::uint32_t kDspShift = 9;  // register bit 9 + k: DSP operation k + 1
constexpr std::uint32_t kDspMask = 0x7F;

// One channel: the capture channel from the low half, the strobe channel
// from the high half of the register.
void DecodeChannel(const TVp587Traits& T, std::uint32_t Half, TChannelCaps& Caps, std::uint8_t& Method0Limit,
                   std::uint8_t& Method1Limit) {
  if (T.Accumulation != TAccumulation::Software16) {
    const TMethodCaps m0 = kMethodCaps[Half & 3];
    const TMethodCaps m1 = kMethodCaps[(Half >> 2) & 3];
    Method0Limit = m0.ModeLimit;
    // The software stage adds three bits of counts behind the board's.
    Caps.AccumCountMask =
        T.Accumulation == TAccumulation::HardwarePlusSoftware && m0.Mask != 0 ? m0.Mask * 8 + 7 : m0.Mask;
    Method1Limit = m1.ModeLimit;
    Caps.RecurseMask = static_cast<std::uint16_t>(m1.Mask);
  }
  if (Half & (1u << 4)) Caps.Capability32 += 1;
  if ((Half & (1u << 5)) && T.HardHistogramCaps) Caps.Capability16 += 2;
  Caps.DspOperationMask |= (Half >> kDspShift) & kDspMask;
}

}  // namespace

void DecodeCapabilities(const TVp587Traits& T, std::uint32_t Register, TDeviceInfo& Info,
                        std::array<std::uint8_t, 4>& AccumModeLimits) {
  AccumModeLimits = {0, 0, 0, 0};
  DecodeChannel(T, Register & 0xFFFF, Info.CaptureCaps, AccumModeLimits[0], AccumModeLimits[2]);
  DecodeChannel(T, Register >> 16, Info.StrobeCaps, AccumModeLimits[1], AccumModeLimits[3]);
  if (T.Accumulation == TAccumulation::Software16) {
    // Software accumulation of up to 16 frames on the capture channel only.
    AccumModeLimits = {4, 0, 0, 0};
    Info.CaptureCaps.AccumCountMask = 15;
    Info.CaptureCaps.RecurseMask = 0;
    Info.StrobeCaps.AccumCountMask = 0;
    Info.StrobeCaps.RecurseMask = 0;
  }
}

}  // namespace zq::vp587
