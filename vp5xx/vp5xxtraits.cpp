/*
 * Defines the constant records of each 5xx build: signal limits, device-information templates,
 * timing, depth and capture rules, and one TVp5xxTraits per build. Each TVp5xxTraits bundles a
 * life-cycle record from BoardTraits with pointers to those rules and a row of switches. Several
 * builds share rules, so changing a shared record such as kDepths5632 or kCapture512 changes every
 * build that points at it. The device-information templates are built at start-up by
 * MakeDeviceInfoTemplate, which copies a TVp5xxTemplateWords row into a zeroed TDeviceInfo.
 */
#include "vp5xx/vp5xxtraits.h"

#include "core/sharedrules.h"
#include "vp/vpdevice.h"

namespace zq::vp5xx {

namespace {

constexpr std::uint16_t kVendor = 0x5A51;
// 2 MiB and 4 MiB in bytes (2^21 and 2^22).
constexpr std::uint32_t kBoard2MB = 2097152;
constexpr std::uint32_t kBoard4MB = 4194304;

// The life-cycle record of one build. Revisions: the window Open accepts;
// Vendor 0 checks nothing.
constexpr TBoardTraits BoardTraits(const char* TypeName, const char* KernelName, std::int32_t Model,
                                   std::int32_t Revision, const TDeviceInfo* Template, TPciIdentity Pci,
                                   bool LatencyTimer) {
  // Every build lists under its type name, uses the last-digit name rule, needs at least one
  // buffer, and has two DMA lists, the output's first.
  return TBoardTraits{
      .ListedName = TypeName,
      .KernelName = KernelName,
      .TypeName = TypeName,
      .TypeNameDigit = false,
      .Model = Model,
      .Revision = Revision,
      .Template = Template,
      .NameRule = TNameRule::LastDigit,
      .MinBuffers = 1,
      .BufferRoles = kSharedBufferRoles,
      .Pci = Pci,
      .LatencyTimer = LatencyTimer,
      .IrqTimeoutMs = kBoardIrqTimeoutMs,
      .DmaListCount = 2,
      .DmaLists = {kOutDmaList, kCaptureDmaList},
  };
}

// A 563 build accepts only its own revision, as both bounds, and maps a mismatch to orWrongBoard;
// the 519 and 512 builds use orNoDevice.
constexpr TPciIdentity Pci563(std::uint8_t Revision) { return {kVendor, 0x0563, Revision, Revision, orWrongBoard}; }
// Used by the 517 and 514, which are listed by the Present rule and not by PCI identity.
constexpr TPciIdentity kNoPci{};

// --- Templates ------------------------------------------------------------------
// Signal limits: FreqMin, FreqMax, LinePeriodMin, LinePeriodMax, LenLineMin,
// LenLineMax, WidthMin, WidthMax, HeightMin, HeightMax, HMargin, VMargin.
constexpr TSignalLimits kLimits563{4e6f, 40e6f, 60000, 70000, 256, 2048, 16, 2048, 2, 1024, 4, 2};
constexpr TSignalLimits kLimits563_32{4e6f, 40e6f, 30000, 70000, 256, 2048, 16, 2048, 2, 1024, 4, 2};
constexpr TSignalLimits kLimits519{6e6f, 80e6f, 4000, 84000, 128, 2047, 16, 2048, 2, 2048, 4, 2};
constexpr TSignalLimits kLimits512r2{6e6f, 80e6f, 4000, 84000, 128, 2047, 16, 2048, 2, 1024, 4, 2};
constexpr TSignalLimits kLimits512{6e6f, 65e6f, 4000, 84000, 128, 2047, 16, 2048, 2, 1024, 4, 2};
constexpr TSignalLimits kLimits517{4e6f, 40e6f, 4000, 84000, 128, 2048, 16, 2048, 2, 1024, 4, 2};
constexpr TSignalLimits kLimits514{6e6f, 32e6f, 62000, 66000, 128, 1023, 16, 1024, 2, 1024, 4, 2};
// The 514's output is fixed at 14.75 MHz and 944 samples per line.
constexpr TSignalLimits kLimits514Out{14.75e6f, 14.75e6f, 63000, 65000, 944, 944, 16, 1024, 2, 1024, 4, 2};
// Line periods up to 1 ms, lines of 2048 to 8192 samples, blocks of 32 to 128 lines and no margins
// on input; the output keeps a horizontal margin of 4.
constexpr TSignalLimits kLimitsLine{4e6f, 40e6f, 60000, 1000000, 2048, 8192, 512, 8192, 32, 128, 0, 0};
constexpr TSignalLimits kLimitsLineOut{4e6f, 40e6f, 60000, 1000000, 2048, 8192, 512, 8192, 32, 128, 4, 0};

// In the order of TVp5xxTemplateWords: inputs, ADC and DAC depth masks,
// ADCMax, DACMax, input and output limits, +164, MaxImageBytes, +172,
// +180, +184, +192, +252/+256/+264, +268, AccumCountMask, RecurseMask,
// WeightSteps, DspOperationMask, +284, +320/+332, +392.
const TDeviceInfo kZq563Rev1Info = MakeDeviceInfoTemplate(
    {4, 5, 1, 12, 8, kLimits563, kLimits563, 4, kBoard2MB, 259, 15, 15, 255, {2, 1, 1}, 0, 15, 0, 0, 0, 8, {3, 1}, 1});
const TDeviceInfo kZq5632Info = MakeDeviceInfoTemplate(
    {4, 5, 1, 12, 8, kLimits563, kLimits563, 4, kBoard2MB, 259, 15, 15, 4095, {2, 1, 1}, 0, 15, 0x1F, 32, 0, 8, {3, 1}, 1});
const TDeviceInfo kZq519Info = MakeDeviceInfoTemplate(
    {4, 5, 3, 12, 10, kLimits519, kLimits519, 2, kBoard4MB, 259, 15, 15, 255, {2, 1, 1}, 0, 15, 0x1F, 32, 1, 8, {3, 1}, 0});
const TDeviceInfo kZq563_32Info = MakeDeviceInfoTemplate({4, 5, 1, 12, 8, kLimits563_32, kLimits563_32, 4, kBoard2MB, 259,
                                                          15, 15, 4095, {2, 1, 1}, 0, 15, 0x1F, 32, 0, 8, {3, 1}, 1});
const TDeviceInfo kZq563AstroInfo = MakeDeviceInfoTemplate(
    {4, 5, 1, 12, 8, kLimits563, kLimits563, 4, kBoard2MB, 259, 15, 15, 4095, {2, 1, 1}, 0, 15, 0x1F, 32, 0, 8, {3, 1}, 1});
const TDeviceInfo kZq512r2Info = MakeDeviceInfoTemplate({4, 3, 3, 10, 10, kLimits512r2, kLimits512r2, 2, kBoard2MB, 259,
                                                         15, 15, 255, {2, 1, 1}, 0, 15, 0, 0, 1, 8, {3, 1}, 0});
const TDeviceInfo kZq512Info = MakeDeviceInfoTemplate(
    {4, 3, 3, 10, 10, kLimits512, kLimits512, 2, kBoard2MB, 259, 3, 12, 255, {1, 1, 1}, 1, 15, 0, 0, 1, 0, {0, 0}, 0});
const TDeviceInfo kZq517Info = MakeDeviceInfoTemplate(
    {4, 3, 1, 10, 8, kLimits517, kLimits517, 2, kBoard2MB, 259, 15, 15, 255, {2, 1, 1}, 0, 15, 0, 0, 0, 8, {3, 1}, 1});
const TDeviceInfo kZq514Info = MakeDeviceInfoTemplate(
    {4, 1, 1, 8, 8, kLimits514, kLimits514Out, 2, kBoard2MB, 259, 15, 15, 255, {1, 1, 1}, 1, 255, 0, 0, 1, 0, {0, 0}, 0});
// A single video input, which matches SetVideoIn skipping the switch register on the line build.
const TDeviceInfo kZq563LineInfo = MakeDeviceInfoTemplate(
    {1, 5, 1, 12, 8, kLimitsLine, kLimitsLineOut, 4, kBoard2MB, 3, 0, 0, 4095, {1, 1, 1}, 1, 0, 0, 0, 0, 0, {0, 0}, 0});

// --- Rules ----------------------------------------------------------------------
// Control words in and out, width cap, strobe window, strobe height cap,
// capture-range bits, control-word writes, input and output line-tick clocks,
// strobe timing with the input's, capture ranges, external sync, divider.
constexpr TTimingRule kTiming563{TControlRule::Rate, TControlRule::Rate, 2048, true, 1024, TRangeBits::Both, 2,
                                 kClock14745kHz, kClock14745kHz, true, 3, false, false};
// Same as kTiming563 except that external sync and the frequency divider are on.
constexpr TTimingRule kTiming5632{TControlRule::Rate, TControlRule::Rate, 2048, true, 1024, TRangeBits::Both, 2,
                                  kClock14745kHz, kClock14745kHz, true, 3, true, true};
// Rate32 on both sides, so the added constant depends on how close the line period is to 64 us.
constexpr TTimingRule kTiming563_32{TControlRule::Rate32, TControlRule::Rate32, 2048, true, 1024, TRangeBits::Both, 2,
                                    kClock14745kHz, kClock14745kHz, true, 3, true, true};
// Astro range bits with a capture range of at most 1, divider on and external sync off.
constexpr TTimingRule kTimingAstro{TControlRule::Rate, TControlRule::Rate, 2048, true, 1024, TRangeBits::Astro, 2,
                                   kClock14745kHz, kClock14745kHz, true, 1, false, true};
// Band words in, BandOut words out, a strobe height cap of 2048, one control write, a 59 MHz
// clock, and strobe timing not reloaded with the input.
constexpr TTimingRule kTiming519{TControlRule::Band, TControlRule::BandOut, 2048, true, 2048, TRangeBits::Both, 1,
                                 kClock59MHz, kClock59MHz, false, 3, false, true};
constexpr TTimingRule kTiming512r2{TControlRule::Band, TControlRule::BandOut, 2048, true, 1024, TRangeBits::Both, 1,
                                   kClock59MHz, kClock59MHz, false, 3, false, false};
// No strobe window, no input clock (so LoadInTiming skips the line-ticks register) and capture
// range 0, which sends SetCaptureRange to the base.
constexpr TTimingRule kTiming512{TControlRule::Calc587, TControlRule::Calc587, 2048, false, 0, TRangeBits::None, 1,
                                 0, kClock59MHz, false, 0, false, false};
constexpr TTimingRule kTiming517{TControlRule::Rate, TControlRule::Rate, 2048, true, 1024, TRangeBits::None, 1,
                                 kClock14745kHz, kClock14745kHz, true, 0, false, false};
// Like the 512's rule but with a width cap of 1024.
constexpr TTimingRule kTiming514{TControlRule::Calc587, TControlRule::Calc587, 1024, false, 0, TRangeBits::None, 1,
                                 0, kClock59MHz, false, 0, false, false};
// The line build: its own windows and timing registers (no control word,
// no line period, no strobe window); range, sync and divider the base's.
constexpr TTimingRule kTimingLine{TControlRule::Rate, TControlRule::Rate, 8192, false, 0, TRangeBits::None, 0,
                                  0, 0, false, 0, false, false};

// One bit per accepted image depth.
constexpr std::uint32_t kDepths8_12 = DepthBit(8) | DepthBit(12);
constexpr std::uint32_t kDepths8_10 = DepthBit(8) | DepthBit(10);

// Deep capture depth, its window check and register bit, strobe depth
// following it, deep output depth, output register bit, fixed depths,
// image depths.
constexpr TDepthRule kDepths563{12, true, true, 0, true, false, kDepths8_12};
// A 12-bit capture depth is accepted without a register bit or a memory check, the strobe depth
// follows it, and there is no deep output.
constexpr TDepthRule kDepths5632{12, false, true, 0, false, false, kDepths8_12};
constexpr TDepthRule kDepths519{12, true, false, 10, true, false, kDepths8_12};
constexpr TDepthRule kDepths512{10, true, false, 10, true, false, kDepths8_10};
constexpr TDepthRule kDepths517{10, true, true, 0, true, false, kDepths8_10};
// Fixed depths: SetADCBits and SetDACBits always settle on 8 bits.
constexpr TDepthRule kDepths514{0, false, false, 0, false, true, DepthBit(8)};

// Capture rules:                    divider K  stamp  status1 fields toggle through deep  line
constexpr TCaptureRule kCapture563{false, 2, true, false, false, true, true, false, false};
// The divider form with a bank step of 2.
constexpr TCaptureRule kCapture5632{true, 2, true, false, false, true, true, true, false};
constexpr TCaptureRule kCaptureAstro{true, 2, false, false, false, true, true, true, false};
constexpr TCaptureRule kCapture519{true, 1, true, false, true, true, false, false, false};
// The 512 builds set status1, so the status copy comes before the bank move.
constexpr TCaptureRule kCapture512r2{false, 1, false, true, true, true, false, false, false};
constexpr TCaptureRule kCapture512{false, 1, false, true, true, false, false, false, false};  // also zq514vp
constexpr TCaptureRule kCapture517{false, 2, false, false, true, true, true, false, false};
// Only the line flag selects LineCaptureFrame and LineCaptureStart, and drops the idle and
// sync-pulse-end programs.
constexpr TCaptureRule kCaptureLine{false, 0, false, false, false, true, true, true, true};

}  // namespace

// After the life-cycle record: library, class, timing, depths, level
// registers, black offset, accumulation, AccumModeLimits[2], statistics
// channel, capture range kept per input, sync pulse at Open (late), raw
// device information, external-sync patch, line build, line-length
// tolerance, list rule and the list's revision window, capture rule and the
// auto brightness/contrast search.
const TVp5xxTraits kZq563vpRev1 = {
    BoardTraits("ZQ563VP", "ZQ563VP", 563, 1, &kZq563Rev1Info, Pci563(1), true),
    "zq563vp", TBoardClass::Zq563, &kTiming563, &kDepths563, TLevelRegs::Rev1, TBlackOffset::Refused,
    TAccumForm::Plain, 0, 1, true, true, false, true, false, false, 20, TListRule::Identity, 0, 255, &kCapture563,
    TAutoSearch::A};

// The revision-2 563: standard levels and divider accumulation, opened and listed only at revision
// 2.
const TVp5xxTraits kZq563vp = {
    BoardTraits("ZQ563VP", "ZQ563VP", 563, 2, &kZq5632Info, Pci563(2), true),
    "zq563vp", TBoardClass::Zq5632, &kTiming5632, &kDepths5632, TLevelRegs::Standard, TBlackOffset::Refused,
    TAccumForm::Divider, 5, 1, true, true, false, false, true, false, 20, TListRule::Identity, 0, 255, &kCapture5632,
    TAutoSearch::A2};

// Listed under IdentityIni with the revision window 1 to 1.
const TVp5xxTraits kZq519vp = {
    BoardTraits("ZQ519VP", "ZQ519VP", 519, 0, &kZq519Info, {kVendor, 0x0519, 1, 1, orNoDevice}, true),
    "zq519vp", TBoardClass::Zq519, &kTiming519, &kDepths519, TLevelRegs::Standard, TBlackOffset::Base,
    TAccumForm::Divider, 0, 0, false, true, false, false, false, false, 20, TListRule::IdentityIni, 1, 1, &kCapture519,
    TAutoSearch::B};

// Differs from kZq563vp in its listed name, library name, class, template and timing rule.
const TVp5xxTraits kZq563vp32 = {
    BoardTraits("ZQ563VP_32mcs", "ZQ563VP", 563, 2, &kZq563_32Info, Pci563(2), true),
    "zq563vp32", TBoardClass::Zq563, &kTiming563_32, &kDepths5632, TLevelRegs::Standard, TBlackOffset::Refused,
    TAccumForm::Divider, 5, 1, true, true, false, false, true, false, 20, TListRule::Identity, 0, 255, &kCapture5632,
    TAutoSearch::A2};

// Swapped level registers and no latency timer.
const TVp5xxTraits kZq563vpAstro = {
    BoardTraits("ZQ563VP_ASTRO", "ZQ563VP", 563, 2, &kZq563AstroInfo, Pci563(2), false),
    "zq563vp_astro", TBoardClass::Zq5632, &kTimingAstro, &kDepths5632, TLevelRegs::Swapped, TBlackOffset::Refused,
    TAccumForm::Divider, 5, 1, true, true, false, false, false, false, 20, TListRule::Identity, 0, 255, &kCaptureAstro,
    TAutoSearch::C};

const TVp5xxTraits kZq512r2vp = {
    BoardTraits("ZQ512r2VP", "ZQ512VP", 512, 0, &kZq512r2Info, {kVendor, 0x0512, 2, 2, orNoDevice}, false),
    "zq512r2vp", TBoardClass::Zq512, &kTiming512r2, &kDepths512, TLevelRegs::Standard, TBlackOffset::Base,
    TAccumForm::Plain, 0, 0, false, true, false, false, false, false, 20, TListRule::Identity, 2, 2, &kCapture512r2,
    TAutoSearch::D};

// Opens and lists revisions 0 to 2.
const TVp5xxTraits kZq512vp = {
    BoardTraits("ZQ512VP", "ZQ512VP", 512, 0, &kZq512Info, {kVendor, 0x0512, 0, 2, orNoDevice}, false),
    "zq512vp", TBoardClass::Zq512, &kTiming512, &kDepths512, TLevelRegs::Standard, TBlackOffset::Base,
    TAccumForm::Plain, 0, 0, false, true, false, false, false, false, 20, TListRule::Identity, 0, 2, &kCapture512,
    TAutoSearch::D};

// No PCI identity, listed by the Present rule, and the black offset is written to its register.
const TVp5xxTraits kZq517vp = {
    BoardTraits("ZQ517VP", "ZQ517VP", 517, 0, &kZq517Info, kNoPci, false),
    "zq517vp", TBoardClass::Zq517, &kTiming517, &kDepths517, TLevelRegs::Standard, TBlackOffset::Register,
    TAccumForm::Plain, 0, 1, false, true, false, false, false, false, 20, TListRule::Present, 0, 255, &kCapture517,
    TAutoSearch::E};

const TVp5xxTraits kZq514vp = {
    BoardTraits("ZQ514VP", "ZQ514VP", 514, 0, &kZq514Info, kNoPci, false),
    "zq514vp", TBoardClass::Zq514, &kTiming514, &kDepths514, TLevelRegs::Standard, TBlackOffset::Base,
    TAccumForm::Plain, 0, 0, false, true, true, false, false, false, 20, TListRule::Present, 0, 255, &kCapture512,
    TAutoSearch::D};

// No accumulation, the line-build switch set and a line-length tolerance of 0; every other build
// uses 20.
const TVp5xxTraits kZq563vpLine = {
    BoardTraits("ZQ563VP_LINE", "ZQ563VP", 563, 2, &kZq563LineInfo, Pci563(2), false),
    "zq563vp_line", TBoardClass::Zq563, &kTimingLine, &kDepths5632, TLevelRegs::Standard, TBlackOffset::Refused,
    TAccumForm::None, 5, 1, true, false, false, false, false, true, 0, TListRule::Identity, 0, 255, &kCaptureLine,
    TAutoSearch::A2};

// Starts zeroed, so any field not set here stays 0. Words44 is always 255 in both entries whatever
// the row holds.
TDeviceInfo MakeDeviceInfoTemplate(const TVp5xxTemplateWords& T) {
  TDeviceInfo info{};
  info.VideoInputs = T.VideoInputs;
  info.Words44[0] = info.Words44[1] = 255;
  info.AdcDepthMask = T.AdcDepthMask;
  info.DacDepthMask = T.DacDepthMask;
  info.ADCMax = T.ADCMax;
  info.DACMax = T.DACMax;
  info.InSignalLimits = T.In;
  info.OutSignalLimits = T.Out;
  info.Word164 = T.Word164;
  info.MaxImageBytes = T.MaxImageBytes;
  info.SetDword(172, T.Word172);
  info.SetDword(180, T.Word180);
  info.SetDword(184, T.Word184);
  info.SetDword(192, T.Word192);
  info.CaptureCaps.Word0 = T.Words252[0];
  info.CaptureCaps.Word4 = T.Words252[1];
  info.CaptureCaps.Word12 = T.Words252[2];
  info.CaptureCaps.Capability16 = T.Word268;
  info.CaptureCaps.AccumCountMask = T.AccumCountMask;
  info.CaptureCaps.RecurseMask = T.RecurseMask;
  info.CaptureCaps.WeightSteps = T.WeightSteps;
  info.CaptureCaps.DspOperationMask = T.DspOperationMask;
  info.CaptureCaps.Capability32 = T.Word284;
  info.StrobeCaps.Word4 = T.Words320[0];
  info.StrobeCaps.Capability16 = T.Words320[1];
  info.SetDword(392, T.Word392);
  return info;
}

}  // namespace zq::vp5xx
