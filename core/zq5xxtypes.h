// Records and codes that the device core, the boards and the hosts share.
// Records that cross the host interface or are stored by hosts keep their
// byte layout on every target (checked below); all are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/zqcall.h"

namespace zq {

// --- Video signal and window record ----------------------------------------
// A signal at the input or the output, or a window (capture, strobe, output)
// in raw coordinates. Interlace 0 is progressive, anything else interlaced.
struct TTvSignal {
  std::int32_t Interlace;
  std::uint32_t LinePeriod;  // ns
  std::int32_t LenLine;      // samples per line incl. blanking
  std::int32_t LinesPerFrame;
  std::int32_t Width;
  std::int32_t Height;
  std::int32_t Left;
  std::int32_t Top;
  std::int32_t ControlParam;  // the host's value for the board's control word
  std::int32_t Control;       // the board's control word
};

// The signal every device starts from (PAL-like, interlaced).
inline constexpr TTvSignal kDefaultSignal{-1, 64000, 944, 625, 768, 576, 158, 22, 0, 0};

// --- Device information record ---------------------------------------------
struct TSignalLimits {
  float FreqMin;  // sample clock, Hz
  float FreqMax;
  std::uint32_t LinePeriodMin;  // ns
  std::uint32_t LinePeriodMax;
  std::int32_t LenLineMin;
  std::int32_t LenLineMax;
  std::int32_t WidthMin;
  std::int32_t WidthMax;
  std::int32_t HeightMin;
  std::int32_t HeightMax;
  std::int32_t HMargin;  // blanking samples a window line needs on each side
  std::int32_t VMargin;  // blanking lines a frame needs above and below
};

// Capabilities of one channel (capture or strobe), 64 bytes. Words without a
// name carry template values that reach the host unchanged.
struct TChannelCaps {
  std::uint32_t Word0;
  std::uint32_t Word4;
  std::uint32_t Word8;
  std::uint32_t Word12;
  std::uint32_t Capability16;      // raised by 2 by the 587/589 Opens when the board says so
  std::uint32_t AccumCountMask;    // bit i: averaging over 2^(i+1) frames
  std::uint16_t RecurseMask;       // bit i: recursion coefficient 1/2^(i+1)
  std::uint16_t WeightSteps;       // weights n/WeightSteps
  std::uint32_t DspOperationMask;  // bit i-1: DSP operation i
  std::uint32_t Capability32;      // raised by 1 by the 587/589 Opens
  std::uint32_t Words36[7];
};

struct TDeviceInfo {
  char DeviceName[16];  // NUL-padded
  char KernelName[16];
  std::int32_t Model;
  std::int32_t Revision;
  std::int32_t VideoInputs;
  std::uint32_t Words44[2];
  std::uint32_t AdcDepthMask;  // bit 0: 8 bits, 1: 10, 2: 12, 3: 14, 4: 16
  std::uint32_t DacDepthMask;
  std::int32_t ADCMax;  // bits
  std::int32_t DACMax;
  TSignalLimits InSignalLimits;
  TSignalLimits OutSignalLimits;
  std::uint32_t Word164;
  std::uint32_t MaxImageBytes;
  std::uint32_t Words172[7];
  std::int32_t ContrastMulMax;
  std::int32_t ContrastOfsMax;
  std::int32_t DspLevelMax;
  std::uint32_t Words212[10];
  TChannelCaps CaptureCaps;
  TChannelCaps StrobeCaps;
  std::uint32_t Words380[33];

  // Template words are listed by byte offset; these read and write any
  // aligned dword of the record. Offsets outside the record are ignored.
  std::uint32_t Dword(std::size_t offset) const {
    std::uint32_t v = 0;
    if (offset <= sizeof(TDeviceInfo) - 4) std::memcpy(&v, reinterpret_cast<const char*>(this) + offset, 4);
    return v;
  }
  void SetDword(std::size_t offset, std::uint32_t v) {
    if (offset <= sizeof(TDeviceInfo) - 4) std::memcpy(reinterpret_cast<char*>(this) + offset, &v, 4);
  }
};

// --- Window limits and hook codes -------------------------------------------
// Limits of a window in raw coordinates.
struct TWindowLimits {
  std::int32_t LeftMin;
  std::int32_t TopMin;
  std::int32_t WidthMin;
  std::int32_t HeightMin;
  std::int32_t LeftMax;
  std::int32_t TopMax;
  std::int32_t WidthMax;
  std::int32_t HeightMax;
};

// What changed, as the window setters tell the boards' window hooks.
enum TWindowChange : std::uint8_t {
  wcAll = 0,  // a new signal
  wcLenLine = 1,
  wcWidth = 2,
  wcHeight = 3,
  wcLeft = 4,
  wcTop = 5,
};

// --- Host callbacks ----------------------------------------------------------
// Frame, strobe, output, pulse and auto brightness/contrast events. Continue
// is 1 on entry; a callback that sets it to 0 is called no more.
using TCaptureCallback = void(ZQ_STDCALL*)(std::int32_t Status, std::int32_t Value, std::uint8_t& Continue);
// Status codes passed to a TCaptureCallback.
constexpr std::int32_t kStatusDone = 0;
constexpr std::int32_t kStatusNoSignal = 1;
constexpr std::int32_t kStatusTimeout = 2;
constexpr std::int32_t kStatusNoFrameYet = 4;

// Called with 0 when the control panel hides.
using TPanelCallback = void(ZQ_STDCALL*)(std::int32_t Value);

// Flash ROM progress: Stage 0 reading, 1 erasing, 2 programming; Done bytes
// so far; setting Continue to 0 cancels.
using TProgressCallback = void(ZQ_STDCALL*)(std::int32_t Stage, std::int32_t Done, std::uint8_t& Continue);

// --- Board clock record ------------------------------------------------------
struct TBoardTime {
  std::uint8_t Zero[6];  // written as 0, ignored when setting
  std::uint16_t Hour;    // not wrapped at 24
  std::uint16_t Minute;
  std::uint16_t Second;
  std::uint32_t Fraction;  // ns; ignored when setting
};

// --- Open result -------------------------------------------------------------
enum TOpenResult : std::int32_t {
  orOpened = 0,
  orNoDevice = 1,        // bad name, or the kernel device did not open
  orBufferMismatch = 2,  // the driver's DMA buffers do not fit the board
  orFirmwareFailed = 3,  // FPGA configuration failed
  orWrongBoard = 4,      // PCI vendor, device or revision do not match
};

// --- Capture modes -------------------------------------------------------------
// Camera boards: stopped or continuous. 5xx boards: stopped, capture, output.
// 587/589 boards: a capture kind 1..4 (2 and 4 add the strobe channel), plus
// kCaptureOutput for the output channel (8 alone: output only), plus
// kCaptureOutFollows for an output that follows the capture (17..20, 25..28).
constexpr std::int32_t kCaptureStopped = 0;
constexpr std::int32_t kCaptureContinuous = 1;
constexpr std::int32_t kCaptureOutput = 8;
constexpr std::int32_t kCaptureOutFollows = 16;
constexpr std::int32_t kCaptureKindMask = 7;

// --- Configuration block -------------------------------------------------------
inline constexpr char kCfgMagic[8] = {'Z', 'Q', 'x', 'x', 'x', 'C', 'F', 'G'};
constexpr std::uint32_t kCfgHeaderSize = 40;
constexpr std::uint32_t kCfgBodySize = 800;
constexpr int kCfgInputs = 4;

struct TCfgHeader {
  char Magic[8];  // kCfgMagic, no terminator
  std::int32_t Model;
  std::int32_t Revision;
  std::uint32_t Checksum;  // CfgChecksum of the body
  std::uint32_t BodySize;
  std::uint32_t HeaderSize;
  std::uint8_t Reserved[12];
};

// The body of the base class: per-input arrays hold input n at index n - 1.
// Reserved bytes are never written; they keep what the last block carried.
struct TCfgBody {
  std::int32_t VideoIn;
  std::int32_t Brightness[kCfgInputs];
  std::int32_t Contrast[kCfgInputs];
  std::int32_t OffsetBlack[kCfgInputs];
  TTvSignal InSignal[kCfgInputs];
  std::int32_t LenLine[kCfgInputs];
  std::int32_t Width[kCfgInputs];
  std::int32_t Height[kCfgInputs];
  std::int32_t Left[kCfgInputs];  // host coordinates
  std::int32_t Top[kCfgInputs];
  std::int32_t WidthStb[kCfgInputs];
  std::int32_t HeightStb[kCfgInputs];
  std::int32_t LeftStb[kCfgInputs];
  std::int32_t TopStb[kCfgInputs];
  std::int32_t CaptureRange[kCfgInputs];
  std::int32_t ExternalSyncMode[kCfgInputs];
  std::uint8_t Reserved184[32];
  TTvSignal OutSignal;
  std::int32_t LenLineOut;
  std::int32_t WidthOut;
  std::int32_t HeightOut;
  std::int32_t LeftOut;
  std::int32_t TopOut;
  std::uint8_t Reserved1E0[4];
  std::int32_t AccumValue;
  std::int32_t AccumValueStb;
  std::int32_t AccumMethod;
  std::int32_t AccumMethodStb;
  std::uint8_t DspOperation;
  std::uint8_t DspOperationStb;
  std::uint8_t Reserved1F6[2];
  std::int32_t DspLevel;
  std::int32_t DspLevelStb;
  std::uint8_t Reserved200[16];
  std::int32_t ContrastMul;
  std::int32_t ContrastOfs;
  std::int32_t ContrastMulStb;
  std::int32_t ContrastOfsStb;
  std::int32_t FilterMode;
  std::int32_t StatisticsChanel;
  std::uint8_t HistogramMode;
  std::uint8_t ShowOut;
  std::uint8_t OneFieldMode;
  std::uint8_t SyncInOutSignals;
  std::uint8_t ShowStrobeRect;
  std::uint8_t Reserved22D[3];
  std::int32_t PanelLeft;
  std::int32_t PanelTop;
  std::uint8_t Reserved238[232];
};

// --- Layout checks -------------------------------------------------------------
#define ZQ_CHECK_RECORD(T)                                                  \
  static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, \
                #T " must be a plain record")
ZQ_CHECK_RECORD(TTvSignal);
ZQ_CHECK_RECORD(TSignalLimits);
ZQ_CHECK_RECORD(TChannelCaps);
ZQ_CHECK_RECORD(TDeviceInfo);
ZQ_CHECK_RECORD(TWindowLimits);
ZQ_CHECK_RECORD(TBoardTime);
ZQ_CHECK_RECORD(TCfgHeader);
ZQ_CHECK_RECORD(TCfgBody);
#undef ZQ_CHECK_RECORD

static_assert(sizeof(TTvSignal) == 40);
static_assert(offsetof(TTvSignal, LinePeriod) == 4 && offsetof(TTvSignal, LenLine) == 8 &&
              offsetof(TTvSignal, LinesPerFrame) == 12 && offsetof(TTvSignal, Width) == 16 &&
              offsetof(TTvSignal, Height) == 20 && offsetof(TTvSignal, Left) == 24 && offsetof(TTvSignal, Top) == 28 &&
              offsetof(TTvSignal, ControlParam) == 32 && offsetof(TTvSignal, Control) == 36);

static_assert(sizeof(float) == 4);
static_assert(sizeof(TSignalLimits) == 48);
static_assert(offsetof(TSignalLimits, LinePeriodMin) == 8 && offsetof(TSignalLimits, LenLineMin) == 16 &&
              offsetof(TSignalLimits, WidthMin) == 24 && offsetof(TSignalLimits, HeightMin) == 32 &&
              offsetof(TSignalLimits, HMargin) == 40 && offsetof(TSignalLimits, VMargin) == 44);

static_assert(sizeof(TChannelCaps) == 64);
static_assert(offsetof(TChannelCaps, Capability16) == 16 && offsetof(TChannelCaps, AccumCountMask) == 20 &&
              offsetof(TChannelCaps, RecurseMask) == 24 && offsetof(TChannelCaps, WeightSteps) == 26 &&
              offsetof(TChannelCaps, DspOperationMask) == 28 && offsetof(TChannelCaps, Capability32) == 32);

static_assert(sizeof(TDeviceInfo) == 512);
static_assert(offsetof(TDeviceInfo, KernelName) == 16 && offsetof(TDeviceInfo, Model) == 32 &&
              offsetof(TDeviceInfo, Revision) == 36 && offsetof(TDeviceInfo, VideoInputs) == 40 &&
              offsetof(TDeviceInfo, AdcDepthMask) == 52 && offsetof(TDeviceInfo, DacDepthMask) == 56 &&
              offsetof(TDeviceInfo, ADCMax) == 60 && offsetof(TDeviceInfo, DACMax) == 64 &&
              offsetof(TDeviceInfo, InSignalLimits) == 68 && offsetof(TDeviceInfo, OutSignalLimits) == 116 &&
              offsetof(TDeviceInfo, Word164) == 164 && offsetof(TDeviceInfo, MaxImageBytes) == 168 &&
              offsetof(TDeviceInfo, ContrastMulMax) == 200 && offsetof(TDeviceInfo, ContrastOfsMax) == 204 &&
              offsetof(TDeviceInfo, DspLevelMax) == 208 && offsetof(TDeviceInfo, CaptureCaps) == 252 &&
              offsetof(TDeviceInfo, StrobeCaps) == 316 && offsetof(TDeviceInfo, Words380) == 380);

static_assert(sizeof(TWindowLimits) == 32 && offsetof(TWindowLimits, LeftMax) == 16);
static_assert(sizeof(TWindowChange) == 1);

static_assert(sizeof(TBoardTime) == 16);
static_assert(offsetof(TBoardTime, Hour) == 6 && offsetof(TBoardTime, Minute) == 8 &&
              offsetof(TBoardTime, Second) == 10 && offsetof(TBoardTime, Fraction) == 12);

static_assert(sizeof(TOpenResult) == 4);

static_assert(sizeof(TCfgHeader) == kCfgHeaderSize);
static_assert(offsetof(TCfgHeader, Model) == 8 && offsetof(TCfgHeader, Revision) == 12 &&
              offsetof(TCfgHeader, Checksum) == 16 && offsetof(TCfgHeader, BodySize) == 20 &&
              offsetof(TCfgHeader, HeaderSize) == 24 && offsetof(TCfgHeader, Reserved) == 28);

static_assert(sizeof(TCfgBody) == kCfgBodySize);
static_assert(offsetof(TCfgBody, Brightness) == 0x004 && offsetof(TCfgBody, Contrast) == 0x014 &&
              offsetof(TCfgBody, OffsetBlack) == 0x024 && offsetof(TCfgBody, InSignal) == 0x034 &&
              offsetof(TCfgBody, LenLine) == 0x0D4 && offsetof(TCfgBody, Width) == 0x0E4 &&
              offsetof(TCfgBody, Height) == 0x0F4 && offsetof(TCfgBody, Left) == 0x104 &&
              offsetof(TCfgBody, Top) == 0x114 && offsetof(TCfgBody, WidthStb) == 0x124 &&
              offsetof(TCfgBody, HeightStb) == 0x134 && offsetof(TCfgBody, LeftStb) == 0x144 &&
              offsetof(TCfgBody, TopStb) == 0x154 && offsetof(TCfgBody, CaptureRange) == 0x164 &&
              offsetof(TCfgBody, ExternalSyncMode) == 0x174 && offsetof(TCfgBody, Reserved184) == 0x184);
static_assert(offsetof(TCfgBody, OutSignal) == 0x1A4 && offsetof(TCfgBody, LenLineOut) == 0x1CC &&
              offsetof(TCfgBody, WidthOut) == 0x1D0 && offsetof(TCfgBody, HeightOut) == 0x1D4 &&
              offsetof(TCfgBody, LeftOut) == 0x1D8 && offsetof(TCfgBody, TopOut) == 0x1DC &&
              offsetof(TCfgBody, AccumValue) == 0x1E4 && offsetof(TCfgBody, AccumValueStb) == 0x1E8 &&
              offsetof(TCfgBody, AccumMethod) == 0x1EC && offsetof(TCfgBody, AccumMethodStb) == 0x1F0 &&
              offsetof(TCfgBody, DspOperation) == 0x1F4 && offsetof(TCfgBody, DspOperationStb) == 0x1F5 &&
              offsetof(TCfgBody, DspLevel) == 0x1F8 && offsetof(TCfgBody, DspLevelStb) == 0x1FC);
static_assert(offsetof(TCfgBody, ContrastMul) == 0x210 && offsetof(TCfgBody, ContrastOfs) == 0x214 &&
              offsetof(TCfgBody, ContrastMulStb) == 0x218 && offsetof(TCfgBody, ContrastOfsStb) == 0x21C &&
              offsetof(TCfgBody, FilterMode) == 0x220 && offsetof(TCfgBody, StatisticsChanel) == 0x224 &&
              offsetof(TCfgBody, HistogramMode) == 0x228 && offsetof(TCfgBody, ShowOut) == 0x229 &&
              offsetof(TCfgBody, OneFieldMode) == 0x22A && offsetof(TCfgBody, SyncInOutSignals) == 0x22B &&
              offsetof(TCfgBody, ShowStrobeRect) == 0x22C && offsetof(TCfgBody, PanelLeft) == 0x230 &&
              offsetof(TCfgBody, PanelTop) == 0x234 && offsetof(TCfgBody, Reserved238) == 0x238);

}  // namespace zq
