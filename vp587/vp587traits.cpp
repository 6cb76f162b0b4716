#include "vp587/vp587traits.h"

#include "vp587/vp587programs.h"

namespace zq::vp587 {

namespace {

// Buffer roles by the driver's buffer count: with two the strobe and the
// output share the second buffer, with three the third.
constexpr TBufferRoleTable kVp587BufferRoles{{
    {kKeepRole, kKeepRole, kKeepRole},
    {kKeepRole, kKeepRole, kKeepRole},
    {0, 1, 1},
    {0, 2, 2},
    {0, 2, 3},
}};

// The life-cycle record of one build.
constexpr TBoardTraits BoardTraits(const char* TypeName, const char* KernelName, std::int32_t Model,
                                   const TDeviceInfo* Template, std::uint32_t StrobeChannel) {
  return TBoardTraits{
      .ListedName = TypeName,
      .KernelName = KernelName,
      .TypeName = TypeName,
      .TypeNameDigit = false,
      .Model = Model,
      .Revision = 0,
      .Template = Template,
      .NameRule = TNameRule::LastDigit,
      .MinBuffers = 2,
      .BufferRoles = kVp587BufferRoles,
      .Pci = {},
      .LatencyTimer = false,
      .IrqTimeoutMs = kBoardIrqTimeoutMs,
      .DmaListCount = 3,
      .DmaLists = {kOutDmaList, kCaptureDmaList, StrobeChannel == 1 ? kStrobeDmaList1 : kStrobeDmaList},
  };
}

// Template words in the order of TVp587TemplateWords: ADC and DAC depth
// masks, ADCMax, DACMax, FreqMax, input LenLineMin, input width and height
// ranges, output WidthMax and HeightMax, MaxImageBytes, +180/+184, +216, +392.
const TDeviceInfo kZq587vpClockInfo =
    MakeDeviceInfoTemplate({5, 3, 12, 10, 64e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 2097152, 0, 1, 1});
const TDeviceInfo kZq587k30Info =
    MakeDeviceInfoTemplate({1, 1, 8, 8, 64e6f, 192, 256, 1024, 256, 1024, 1024, 1024, 2097152, 15, 0, 0});
const TDeviceInfo kZq587vpClock16Info =
    MakeDeviceInfoTemplate({21, 3, 12, 10, 64e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 2097152, 0, 1, 1});
const TDeviceInfo kZq589vpInfo =
    MakeDeviceInfoTemplate({5, 3, 12, 10, 100e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 15, 0, 1});
const TDeviceInfo kZq589vpClock16Info =
    MakeDeviceInfoTemplate({21, 3, 12, 10, 80e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 0, 1, 1});
const TDeviceInfo kZq589vpClockInfo =
    MakeDeviceInfoTemplate({5, 3, 12, 10, 80e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 0, 1, 1});

// Control word copied, external sync, strobe sub-window, capture range, range
// reloads, input line ticks, output control word, output 0xDC, capture width
// minimum and cap, output width cap.
constexpr TVp587Timing kTiming587Clock{false, true, false, false, false, false, true, 0, 16, 2048, 2048};
constexpr TVp587Timing kTiming587k30{false, false, true, false, false, false, true, 0, 256, 1024, 1024};
constexpr TVp587Timing kTiming589vp{true, false, false, true, true, true, false, 120, 16, 2048, 2048};
constexpr TVp587Timing kTiming589Clock{true, true, false, true, false, true, false, 0, 16, 2048, 2048};

}  // namespace

// After the life-cycle record: library, firmware, clock, port lines,
// accumulation, sync pulse at open, hardware-histogram capabilities,
// histogram bits, timing, capture-mode programs, auto brightness/contrast
// search, strobe rectangle hidden during the search.
const TVp587Traits kZq587vpClock = {BoardTraits("ZQ587VP_CLOCK", "ZQ587VP", 587, &kZq587vpClockInfo, 3),
                                    "zq587vp_Clock", TFirmware::Bitstream, true, false, TAccumulation::Hardware,
                                    false, true, 12, &kTiming587Clock, &kReferencePrograms,
                                    TAutoSearch::Reference, false};

// Its template names 8-bit samples only, but it takes 12-bit captures as every
// build does: the histogram holds their 2^12 levels.
const TVp587Traits kZq587k30 = {BoardTraits("ZQ587VP_K30_", "ZQ587VP", 587, &kZq587k30Info, 1),
                                "zq587k30", TFirmware::Bitstream, false, true, TAccumulation::HardwarePlusSoftware,
                                false, true, 12, &kTiming587k30, &kK30Programs,
                                TAutoSearch::BrightnessFirst, false};

// The 16-bit capture needs a histogram of 2^16 counters, deeper than ADCMax.
const TVp587Traits kZq587vpClock16 = {BoardTraits("ZQ587VP_CLOCK16", "ZQ587VP", 587, &kZq587vpClock16Info, 3),
                                      "zq587vp_Clock16", TFirmware::Bitstream, true, false,
                                      TAccumulation::Software16, false, true, 16, &kTiming587Clock,
                                      &kReferencePrograms, TAutoSearch::Reference, false};

const TVp587Traits kZq589vp = {BoardTraits("ZQ589VP", "ZQ589VP", 589, &kZq589vpInfo, 3),
                               "zq589vp", TFirmware::Flash, false, true, TAccumulation::Hardware,
                               true, false, 12, &kTiming589vp, &kSyncPulsePrograms,
                               TAutoSearch::GainFromRange, true};

const TVp587Traits kZq589vpClock16 = {BoardTraits("ZQ589VP_CLK16", "ZQ589VP", 589, &kZq589vpClock16Info, 3),
                                      "zq589vp_Clock16", TFirmware::None, true, false, TAccumulation::Software16,
                                      false, false, 16, &kTiming589Clock, &kReferencePrograms,
                                      TAutoSearch::GainFromRange, false};

const TVp587Traits kZq589vpClock = {BoardTraits("ZQ589VP_CLOCK", "ZQ589VP", 589, &kZq589vpClockInfo, 3),
                                    "zq589vp_Clock", TFirmware::None, true, false, TAccumulation::Hardware,
                                    false, false, 12, &kTiming589Clock, &kBankStep4Programs,
                                    TAutoSearch::GainFromRange, false};

TDeviceInfo MakeDeviceInfoTemplate(const TVp587TemplateWords& T) {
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
