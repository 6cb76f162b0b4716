// The six builds of the 587/589 boards differ by the data below: one constant
// record per build (the life-cycle record of every board plus this family's
// own constants), handed by each library's unit to its board class.
#pragma once

#include <array>
#include <cstdint>

#include "core/zq5xxtypes.h"
#include "core/zq5xxunit.h"

namespace zq::vp587 {

struct TVp587Programs;  // vp587programs.h

enum class TFirmware : std::uint8_t {
  Bitstream,  // FPGA bitstream file loaded at every Open
  Flash,      // firmware in the on-board flash, readable and updatable
  None,       // firmware in flash, not reachable from the library
};

enum class TAccumulation : std::uint8_t {
  Hardware,              // the board accumulates (register 0xFC tells how far)
  HardwarePlusSoftware,  // the board, widened by a software stage
  Software16,            // software only, 8/12/16-bit capture
};

// How a build's auto brightness and contrast search goes.
enum class TAutoSearch : std::uint8_t {
  Reference,        // contrast on the frame maximum, then brightness on the minimum
  BrightnessFirst,  // brightness on the minimum, then contrast on the maximum
  GainFromRange,    // brightness on the minimum, then the contrast computed from the range
};

// How a build fits its windows and loads its timing registers.
struct TVp587Timing {
  bool CopyControl;      // Control is the caller's ControlParam (else computed)
  bool ExternalSync;     // sync modes 0-2, bit 10 of the control word register
  bool StrobeSubWindow;  // the strobe window is a small window inside the capture window
  bool CaptureRange;     // capture ranges 0 and 1 (bit 6 of InputControl)
  bool RangeReloads;     // a new capture range loads the input timing
  bool InLineTicks;      // the input timing also sets the line period and 0xDC := 160
  bool OutControl;       // the output timing sets 0x94 := the output's Control
  std::uint32_t OutDc;   // the output timing sets 0xDC to this (0: not at all)
  std::int32_t InWidthMin;
  std::int32_t InWidthCap;
  std::int32_t OutWidthCap;
};

struct TVp587Traits : TBoardTraits {
  const char* LibraryName;  // the deliverable
  TFirmware Firmware;
  bool Clock;      // board time-of-day clock
  bool PortLines;  // port lines and the pulse wait
  TAccumulation Accumulation;
  bool SyncPulseAtOpen;        // Open ends its register set-up with OutSyncPulse(1, 0)
  bool HardHistogramCaps;      // register 0xFC bits 5 and 21 reach the device information
  std::int32_t HistogramBits;  // the software histogram holds 2^HistogramBits counters
  const TVp587Timing* Timing = nullptr;
  const TVp587Programs* Programs = nullptr;  // the build's changes of the capture-mode programs
  TAutoSearch AutoSearch = TAutoSearch::Reference;
  bool AutoHidesStrobeRect = false;  // the search hides the strobe rectangle while it runs
};

// The words of the device-information template that differ between builds.
struct TVp587TemplateWords {
  std::uint32_t AdcDepthMask;
  std::uint32_t DacDepthMask;
  std::int32_t ADCMax;
  std::int32_t DACMax;
  float FreqMax;  // input and output sample clock limit, Hz
  std::int32_t InLenLineMin;
  std::int32_t InWidthMin, InWidthMax;
  std::int32_t InHeightMin, InHeightMax;
  std::int32_t OutWidthMax;
  std::int32_t OutHeightMax;
  std::uint32_t MaxImageBytes;
  std::uint32_t Word180;  // also +184
  std::uint32_t Word216;
  std::uint32_t Word392;
};

// A build's 512-byte template: what Open copies into the device record
// before it writes the names, the model and the capabilities.
TDeviceInfo MakeDeviceInfoTemplate(const TVp587TemplateWords& Words);

extern const TVp587Traits kZq587vpClock;
extern const TVp587Traits kZq587k30;
extern const TVp587Traits kZq587vpClock16;
extern const TVp587Traits kZq589vp;
extern const TVp587Traits kZq589vpClock16;
extern const TVp587Traits kZq589vpClock;

// All six, for tests and tools that walk the builds.
inline const TVp587Traits* const kAllBuilds[] = {&kZq587vpClock, &kZq587k30,       &kZq587vpClock16,
                                                 &kZq589vp,      &kZq589vpClock16, &kZq589vpClock};

// Decodes the capability register 0xFC into the device information (masks and
// counts of both channels) and the accumulation mode limits, as the build
// reads it.
void DecodeCapabilities(const TVp587Traits& Traits, std::uint32_t Register, TDeviceInfo& Info,
                        std::array<std::uint8_t, 4>& AccumModeLimits);

}  // namespace zq::vp587
