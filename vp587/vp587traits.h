// The six builds of the 587/589 boards differ by the data below: one constant
// record per build, handed by each library's unit to its board class.
#pragma once

#include <array>
#include <cstdint>

#include "core/zq5xxtypes.h"

namespace zq::vp587 {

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

struct TVp587Traits {
  const char* LibraryName;  // the deliverable
  const char* TypeName;     // device information and device list entries
  const char* KernelName;   // kernel device name without the board digit
  std::int32_t Model;       // 587 or 589
  TFirmware Firmware;
  bool Clock;      // board time-of-day clock
  bool PortLines;  // port lines and the pulse wait
  TAccumulation Accumulation;
  bool SyncPulseAtOpen;            // Open ends its register set-up with OutSyncPulse(1, 0)
  bool HardHistogramCaps;          // register 0xFC bits 5 and 21 reach the device information
  std::uint32_t StrobeDmaChannel;  // DMA list channel of the strobe transfer
  std::int32_t HistogramBits;      // the software histogram holds 2^HistogramBits counters

  // Device-information template: the words that differ between the builds.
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

extern const TVp587Traits kZq587vpClock;
extern const TVp587Traits kZq587k30;
extern const TVp587Traits kZq587vpClock16;
extern const TVp587Traits kZq589vp;
extern const TVp587Traits kZq589vpClock16;
extern const TVp587Traits kZq589vpClock;

// All six, for tests and tools that walk the builds.
inline const TVp587Traits* const kAllBuilds[] = {&kZq587vpClock, &kZq587k30,       &kZq587vpClock16,
                                                 &kZq589vp,      &kZq589vpClock16, &kZq589vpClock};

// The build's 512-byte template: what Open copies into the device record
// before it writes the names, the model and the capabilities.
TDeviceInfo DeviceInfoTemplate(const TVp587Traits& Traits);

// Decodes the capability register 0xFC into the device information (masks and
// counts of both channels) and the accumulation mode limits, as the build
// reads it.
void DecodeCapabilities(const TVp587Traits& Traits, std::uint32_t Register, TDeviceInfo& Info,
                        std::array<std::uint8_t, 4>& AccumModeLimits);

}  // namespace zq::vp587
