// Compile-time check of the host header (zqxxx_api.h) against the libraries'
// own C++ declarations: the build fails when they drift apart.
//  - every record has the size, field offsets and field types of the
//    library's record;
//  - the callback types and constants are the library's;
//  - every export's prototype is the catalogue's entry read with the header's
//    types, and with the libraries' calling convention.
// The header's names live in the global namespace, the library's in zq.
#include "zqxxx_api.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "api/boardunit.h"
#include "api/zqexport.h"
#include "core/zq5xxtypes.h"
#include "core/zqdrvclass.h"

namespace {

// A nested record is compared field by field on its own; here its size.
template <class Host, class Lib>
constexpr bool SameFieldType() {
  if constexpr (std::is_class_v<Host> || std::is_class_v<Lib>) {
    return std::is_class_v<Host> && std::is_class_v<Lib> && sizeof(Host) == sizeof(Lib);
  } else {
    return std::is_same_v<Host, Lib>;
  }
}

#define ZQ_SAME_RECORD(T) static_assert(sizeof(::T) == sizeof(zq::T), #T ": size differs from the library's")
#define ZQ_SAME_FIELD(T, F)                                                                        \
  static_assert(offsetof(::T, F) == offsetof(zq::T, F), #T "::" #F ": offset differs from the library's"); \
  static_assert(SameFieldType<decltype(::T::F), decltype(zq::T::F)>(), #T "::" #F ": type differs from the library's")

ZQ_SAME_RECORD(TTvSignal);
ZQ_SAME_FIELD(TTvSignal, Interlace);
ZQ_SAME_FIELD(TTvSignal, LinePeriod);
ZQ_SAME_FIELD(TTvSignal, LenLine);
ZQ_SAME_FIELD(TTvSignal, LinesPerFrame);
ZQ_SAME_FIELD(TTvSignal, Width);
ZQ_SAME_FIELD(TTvSignal, Height);
ZQ_SAME_FIELD(TTvSignal, Left);
ZQ_SAME_FIELD(TTvSignal, Top);
ZQ_SAME_FIELD(TTvSignal, ControlParam);
ZQ_SAME_FIELD(TTvSignal, Control);

ZQ_SAME_RECORD(TSignalLimits);
ZQ_SAME_FIELD(TSignalLimits, FreqMin);
ZQ_SAME_FIELD(TSignalLimits, FreqMax);
ZQ_SAME_FIELD(TSignalLimits, LinePeriodMin);
ZQ_SAME_FIELD(TSignalLimits, LinePeriodMax);
ZQ_SAME_FIELD(TSignalLimits, LenLineMin);
ZQ_SAME_FIELD(TSignalLimits, LenLineMax);
ZQ_SAME_FIELD(TSignalLimits, WidthMin);
ZQ_SAME_FIELD(TSignalLimits, WidthMax);
ZQ_SAME_FIELD(TSignalLimits, HeightMin);
ZQ_SAME_FIELD(TSignalLimits, HeightMax);
ZQ_SAME_FIELD(TSignalLimits, HMargin);
ZQ_SAME_FIELD(TSignalLimits, VMargin);

ZQ_SAME_RECORD(TChannelCaps);
ZQ_SAME_FIELD(TChannelCaps, Word0);
ZQ_SAME_FIELD(TChannelCaps, Word4);
ZQ_SAME_FIELD(TChannelCaps, Word8);
ZQ_SAME_FIELD(TChannelCaps, Word12);
ZQ_SAME_FIELD(TChannelCaps, Capability16);
ZQ_SAME_FIELD(TChannelCaps, AccumCountMask);
ZQ_SAME_FIELD(TChannelCaps, RecurseMask);
ZQ_SAME_FIELD(TChannelCaps, WeightSteps);
ZQ_SAME_FIELD(TChannelCaps, DspOperationMask);
ZQ_SAME_FIELD(TChannelCaps, Capability32);
ZQ_SAME_FIELD(TChannelCaps, Words36);

ZQ_SAME_RECORD(TDeviceInfo);
ZQ_SAME_FIELD(TDeviceInfo, DeviceName);
ZQ_SAME_FIELD(TDeviceInfo, KernelName);
ZQ_SAME_FIELD(TDeviceInfo, Model);
ZQ_SAME_FIELD(TDeviceInfo, Revision);
ZQ_SAME_FIELD(TDeviceInfo, VideoInputs);
ZQ_SAME_FIELD(TDeviceInfo, Words44);
ZQ_SAME_FIELD(TDeviceInfo, AdcDepthMask);
ZQ_SAME_FIELD(TDeviceInfo, DacDepthMask);
ZQ_SAME_FIELD(TDeviceInfo, ADCMax);
ZQ_SAME_FIELD(TDeviceInfo, DACMax);
ZQ_SAME_FIELD(TDeviceInfo, InSignalLimits);
ZQ_SAME_FIELD(TDeviceInfo, OutSignalLimits);
ZQ_SAME_FIELD(TDeviceInfo, Word164);
ZQ_SAME_FIELD(TDeviceInfo, MaxImageBytes);
ZQ_SAME_FIELD(TDeviceInfo, Words172);
ZQ_SAME_FIELD(TDeviceInfo, ContrastMulMax);
ZQ_SAME_FIELD(TDeviceInfo, ContrastOfsMax);
ZQ_SAME_FIELD(TDeviceInfo, DspLevelMax);
ZQ_SAME_FIELD(TDeviceInfo, Words212);
ZQ_SAME_FIELD(TDeviceInfo, CaptureCaps);
ZQ_SAME_FIELD(TDeviceInfo, StrobeCaps);
ZQ_SAME_FIELD(TDeviceInfo, Words380);

ZQ_SAME_RECORD(TDriverInfo);
ZQ_SAME_FIELD(TDriverInfo, DriverVersion);
ZQ_SAME_FIELD(TDriverInfo, DriverWords1);
ZQ_SAME_FIELD(TDriverInfo, BoardPresent);
ZQ_SAME_FIELD(TDriverInfo, Mapped);
ZQ_SAME_FIELD(TDriverInfo, DriverFlags);
ZQ_SAME_FIELD(TDriverInfo, DriverWords8);
ZQ_SAME_FIELD(TDriverInfo, RegWindowAddress);
ZQ_SAME_FIELD(TDriverInfo, RegWindowBus);
ZQ_SAME_FIELD(TDriverInfo, SharedBus);
ZQ_SAME_FIELD(TDriverInfo, DriverWord13);
ZQ_SAME_FIELD(TDriverInfo, SharedAddress);
ZQ_SAME_FIELD(TDriverInfo, RegShadowAddress);
ZQ_SAME_FIELD(TDriverInfo, VarAreaAddress);
ZQ_SAME_FIELD(TDriverInfo, ProgramTableAddress);
ZQ_SAME_FIELD(TDriverInfo, DmaListAreaAddress);
ZQ_SAME_FIELD(TDriverInfo, FlagAreaAddress);
ZQ_SAME_FIELD(TDriverInfo, HistAreaAddress);
ZQ_SAME_FIELD(TDriverInfo, DriverWord21);
ZQ_SAME_FIELD(TDriverInfo, BufferCount);
ZQ_SAME_FIELD(TDriverInfo, BufferSize);
ZQ_SAME_FIELD(TDriverInfo, BufferBus);
ZQ_SAME_FIELD(TDriverInfo, BufferAddress);

ZQ_SAME_RECORD(TBoardTime);
ZQ_SAME_FIELD(TBoardTime, Zero);
ZQ_SAME_FIELD(TBoardTime, Hour);
ZQ_SAME_FIELD(TBoardTime, Minute);
ZQ_SAME_FIELD(TBoardTime, Second);
ZQ_SAME_FIELD(TBoardTime, Fraction);

#undef ZQ_SAME_FIELD
#undef ZQ_SAME_RECORD

// Callbacks: the library's convention and parameters, a C pointer where the
// library takes a reference (the same at the machine level).
static_assert(std::is_same_v<zq::TCaptureCallback, void(ZQ_STDCALL*)(std::int32_t, std::int32_t, std::uint8_t&)> &&
              std::is_same_v<::TCaptureCallback, void(ZQ_STDCALL*)(std::int32_t, std::int32_t, std::uint8_t*)>);
static_assert(std::is_same_v<zq::TProgressCallback, void(ZQ_STDCALL*)(std::int32_t, std::int32_t, std::uint8_t&)> &&
              std::is_same_v<::TProgressCallback, void(ZQ_STDCALL*)(std::int32_t, std::int32_t, std::uint8_t*)>);
static_assert(std::is_same_v<::TPanelCallback, zq::TPanelCallback>);

// Constants.
constexpr int Code(int v) { return v; }
static_assert(Code(orOpened) == zq::orOpened && Code(orNoDevice) == zq::orNoDevice &&
              Code(orBufferMismatch) == zq::orBufferMismatch && Code(orFirmwareFailed) == zq::orFirmwareFailed &&
              Code(orWrongBoard) == zq::orWrongBoard);
static_assert(sizeof(::TOpenResult) == sizeof(zq::TOpenResult));
static_assert(ZQXXX_STATUS_DONE == zq::kStatusDone && ZQXXX_STATUS_NO_SIGNAL == zq::kStatusNoSignal &&
              ZQXXX_STATUS_TIMEOUT == zq::kStatusTimeout && ZQXXX_STATUS_NO_FRAME_YET == zq::kStatusNoFrameYet);
static_assert(ZQXXX_CAPTURE_STOPPED == zq::kCaptureStopped && ZQXXX_CAPTURE_CONTINUOUS == zq::kCaptureContinuous &&
              ZQXXX_CAPTURE_OUTPUT == zq::kCaptureOutput && ZQXXX_CAPTURE_OUT_FOLLOWS == zq::kCaptureOutFollows);
static_assert(ZQXXX_DEVICE_COUNT == zq::api::kDeviceCount);
static_assert(ZQXXX_DEVICE_INFO_BYTES == sizeof(zq::TDeviceInfo) && ZQXXX_DRIVER_INFO_BYTES == sizeof(zq::TDriverInfo) &&
              ZQXXX_PCI_CONFIG_BYTES == zq::kPciConfigSize);
static_assert(sizeof(::TNameList) == zq::api::kNameListBytes && ZQXXX_NAME_SLOT_BYTES == zq::api::kNameSlot);

}  // namespace

// Prototypes: each catalogue entry, its parameter list read with the header's
// record and callback types (the global ones: zq's are not visible here),
// must be the type of the header's function and of its pointer type.
namespace host_view {
#define ZQ_CHECK_PROTOTYPE(R, Name, Params)                                            \
  static_assert(std::is_same_v<decltype(&::Name), zq::api::R::type(ZQ_STDCALL*) Params>, \
                #Name ": the header's prototype is not the catalogue's");             \
  static_assert(std::is_same_v<::Name##_fn, decltype(&::Name)>, #Name "_fn is not its prototype's pointer");
#define ZQ_FREE(fam, ord, R, Name, Params, Expr) ZQ_CHECK_PROTOTYPE(R, Name, Params)
#define ZQ_DEV(fam, ord, R, Name, Params, Call) ZQ_CHECK_PROTOTYPE(R, Name, Params)
#define ZQ_DEVF(fam, ord, R, Name, Params, Fail, Call) ZQ_CHECK_PROTOTYPE(R, Name, Params)
#include "api/export_table.inc"
#undef ZQ_FREE
#undef ZQ_DEV
#undef ZQ_DEVF
#undef ZQ_CHECK_PROTOTYPE
}  // namespace host_view
