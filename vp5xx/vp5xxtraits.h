// The nine builds of the 5xx boards (ten records: zq563vp holds two board
// classes) differ by the data below: one constant record per build, the
// life-cycle record every board has plus this family's own rules, handed by
// each library's unit to its board class.
#pragma once

#include <cstdint>

#include "core/zq5xxtypes.h"
#include "core/zq5xxunit.h"

namespace zq::vp5xx {

// How a window's Control word is made from its timing.
enum class TControlRule : std::uint8_t {
  Rate,    // range by the pixel clock; + ControlParam + 110
  Rate32,  // as Rate; + 20 instead of 110 outside 60-68 us lines
  Band,    // range by the line-period band of the 5xx input; + ControlParam
  BandOut, // range by the 587 bands; + ControlParam
  Calc587, // the 587 rule: range and filter byte, ControlParam unused
};

// How the input timing puts the capture range into the control word.
enum class TRangeBits : std::uint8_t {
  Both,   // bits 12 and 13 from CaptureRange bits 0 and 1
  Astro,  // bit 12 from CaptureRange 0/1, bit 13 as Control has it
  None,   // Control alone
};

// Which registers the input amplifier's levels go to.
enum class TLevelRegs : std::uint8_t {
  Standard,   // brightness 0x48, contrast 0x4C
  Rev1,       // brightness 0x98, contrast 0x4C (the revision-1 563)
  Swapped,    // contrast 0x48, brightness 0x4C, rewritten after each contrast (astro)
};

// SetOffsetBlack of a build.
enum class TBlackOffset : std::uint8_t {
  Base,     // the base operation
  Refused,  // false, nothing stored or written (the 563 builds)
  Register, // stored, register 0x98 (zq517vp)
};

// The board's hardware accumulation (the capture issue builds on it).
enum class TAccumForm : std::uint8_t {
  Plain,    // frame counts in register 0x94
  Divider,  // also recursion and weights through register 0xD8
  None,     // the line build
};

// How the device list probes the boards.
enum class TListRule : std::uint8_t {
  Identity,     // PCI vendor, device and the list's revision window
  IdentityIni,  // as Identity; a revision other than 1 passes with the INI file present and its check not disabled
  Present,      // the driver reports the board present
};

// Sample depths of a build.
struct TDepthRule {
  std::int32_t AdcDeep;       // the deep capture depth (12 or 10); 0: 8 bits only, fixed
  bool AdcRegister;           // the deep depth is checked against the window and set in InputControl bit 7
  bool AdcStbFollowsDeep;     // ADCBitsStb follows a deep depth too (else only 8 sets it)
  std::int32_t DacDeep;       // the deep output depth (10); 0: 8 only
  bool DacRegister;           // 8 clears OutputControl bit 7 (and a deep depth sets it)
  bool FixedDepths;           // zq514vp: always 8 bits, true when asked for what was held
  std::uint32_t ImageDepths;  // depths SetImageBits takes besides 0 (DepthBit)
};

// Window fits and timing registers of a build.
struct TTimingRule {
  TControlRule InRule;
  TControlRule OutRule;
  std::int32_t WidthCap;         // WidthMax is LenLine - 8 up to this
  bool Strobe;                   // a strobe window inside the capture window
  std::int32_t StrobeHeightCap;  // strobe HeightMax: the capture height up to this
  TRangeBits RangeBits;
  std::uint32_t ControlWrites;   // the input control word is queued once or twice
  std::uint32_t InClock;         // input line ticks' reference, 100 Hz units; 0: 0x84 not written
  std::uint32_t OutClock;        // output line ticks' reference
  bool StrobeAfterIn;            // the input timing loads the strobe timing too
  std::int32_t CaptureRangeMax;  // 0: the base operation
  bool ExternalSync;             // sync modes 0-2 with port line 4 (revision-2 boards)
  bool FreqDivider;              // the capture takes every n-th frame
};

// How a build captures: the form of its mode-1 programs and the few places
// where builds of one form differ.
struct TCaptureRule {
  bool Divider;             // mode 1 takes every FreqDivider-th frame
  std::uint32_t BankStep;   // K: the xor that moves the bank words on
  bool TransferStamp;       // the capture done program stamps the transfer (400)
  bool StatusFirst;         // the status copy follows the stamp at once
  bool SharedFields;        // field averaging puts both fields in one place
  bool DmaToggle;           // captures alternate between two buffers when there are
  bool ThroughAfterStop;    // a stop sets ThroughMode (else it keeps it)
  bool DeepMinMax;          // 12-bit minimum and maximum: low bits in bytes 2 and 3
  bool LineScan;            // the line build's programs: the input stays on one bank, the
                            // filled bank is read from the status register
};

// The auto brightness/contrast search of a build (vp5xxauto.cpp).
enum class TAutoSearch : std::uint8_t {
  A,   // brightness bisection on the minimum, then the contrast from the recorded maximum
  A2,  // as A on the 8-bit view of the statistics word, also at 12 bits
  B,   // the gain from the frame's range, then brightness centring the range
  C,   // one shot from one frame's range
  D,   // brightness bisection on the minimum, then contrast bisection on the maximum
  E,   // one shot from one frame, the depth choosing the form
};

// The board class a record makes (the 32, astro and line builds take the
// class names of zq563vp).
enum class TBoardClass : std::uint8_t { Zq563, Zq5632, Zq519, Zq512, Zq517, Zq514 };

struct TVp5xxTraits : TBoardTraits {
  const char* LibraryName;  // the deliverable
  TBoardClass Class;
  const TTimingRule* Timing;
  const TDepthRule* Depths;
  TLevelRegs Levels;
  TBlackOffset Black;
  TAccumForm Accumulation;
  std::uint8_t AccumLimit2;      // AccumModeLimits[2] at Open
  std::int32_t StatisticsChanel; // fixed at Open
  bool SavesCaptureRange;        // the per-input memory keeps the capture range
  bool SyncPulse;                // Open drives OutSyncPulse(1, 0)
  bool SyncPulseLate;            // ... after the device record and limits (zq514vp)
  bool RawInfo;                  // GetDeviceInfo gives the template as stored (revision-1 563)
  bool SyncInfoPatch;            // GetDeviceInfo reports 2 in +180/+184 under external sync
  bool LineBuild;                // the line-scan build (its windows are its own)
  std::int32_t LenLineTolerance;
  TListRule ListRule;
  std::uint8_t ListRevisionMin;  // the list's revision window (Identity rules)
  std::uint8_t ListRevisionMax;
  const TCaptureRule* Capture;
  TAutoSearch AutoSearch;
};

extern const TVp5xxTraits kZq563vpRev1;  // TZq563Device of zq563vp
extern const TVp5xxTraits kZq563vp;      // TZq5632Device of zq563vp
extern const TVp5xxTraits kZq519vp;
extern const TVp5xxTraits kZq563vp32;
extern const TVp5xxTraits kZq563vpAstro;
extern const TVp5xxTraits kZq512r2vp;
extern const TVp5xxTraits kZq512vp;
extern const TVp5xxTraits kZq517vp;
extern const TVp5xxTraits kZq514vp;
extern const TVp5xxTraits kZq563vpLine;

// All ten records, for tests and tools that walk the builds.
inline const TVp5xxTraits* const kAllBuilds[] = {&kZq563vpRev1, &kZq563vp,  &kZq519vp,  &kZq563vp32, &kZq563vpAstro,
                                                 &kZq512r2vp,   &kZq512vp,  &kZq517vp,  &kZq514vp,   &kZq563vpLine};

// The words of a device-information template that differ between builds.
struct TVp5xxTemplateWords {
  std::int32_t VideoInputs;
  std::uint32_t AdcDepthMask;
  std::uint32_t DacDepthMask;
  std::int32_t ADCMax;
  std::int32_t DACMax;
  TSignalLimits In;
  TSignalLimits Out;
  std::uint32_t Word164;
  std::uint32_t MaxImageBytes;
  std::uint32_t Word172;
  std::uint32_t Word180;
  std::uint32_t Word184;
  std::uint32_t Word192;
  std::uint32_t Words252[3];  // +252, +256, +264
  std::uint32_t Word268;
  std::uint32_t AccumCountMask;
  std::uint16_t RecurseMask;
  std::uint16_t WeightSteps;
  std::uint32_t DspOperationMask;
  std::uint32_t Word284;
  std::uint32_t Words320[2];  // +320, +332
  std::uint32_t Word392;
};

TDeviceInfo MakeDeviceInfoTemplate(const TVp5xxTemplateWords& Words);

}  // namespace zq::vp5xx
