// The export catalogue against the interface hosts are built for: every
// name with its camera ordinal, stack bytes and result width, checked against
// the catalogue the build uses, the generated module definitions, the
// libraries' symbol tables and, for a sample, what the exports do on a board.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "emulator/emulator.h"
#include "tests/support/catalogue.h"
#include "tests/support/library.h"

namespace zq::test {
namespace {

// --- The interface as hosts know it ------------------------------------------

enum class Result { None, Int, Bool8, Bool32, Byte, Single, Int64, Pointer };

// One row of the interface hosts are built against. The ordinal is always the camera numbering,
// and video-processor libraries are checked against it less kCameraOnlyLast. The stack bytes
// become the decoration in the module definitions (name@bytes). The result keeps the one-byte and
// 32-bit Boolean widths apart, which the C declarations cannot, so CType folds them before any
// comparison with declared types.
struct Published {
  const char* name;
  int ordinal;     // camera libraries; video-processor libraries: ordinal - 34
  int stackBytes;  // arguments on the 32-bit stack
  Result result;
};

// kCameraOnlyLast is both the end of the camera-only range and the shift between the two
// numberings. For example, ZqxxxDevice_Open is 280 on camera libraries and 280 - 34 = 246 on
// video-processor ones. kCameraExports is the full camera count, and the first test proves the
// ordinals run exactly 1..288.
constexpr int kCameraOnlyLast = 34;  // ordinals 1..34: camera libraries only
constexpr int kCameraExports = 288;

// The range test alone decides family membership. No field of Published records it, so reordering
// or renumbering a row changes which libraries must export it.
bool CameraOnly(const Published& p) { return p.ordinal <= kCameraOnlyLast; }

// Listed in ascending ordinal, one row per export. Rows 1..34 are camera-only and the other 254
// are shared by both families. Lookups scan this array, so its order matters only for reading.
const Published kPublished[] = {
    {"ZqxxxDevice_GetMatrixTimings", 1, 32, Result::Int},
    {"ZqxxxDevice_InServiceInfo", 2, 8, Result::Int},
    {"ZqxxxDevice_OutServiceInfo", 3, 8, Result::Int},
    {"ZqxxxDevice_GetMarkerPos", 4, 12, Result::Bool8},
    {"ZqxxxDevice_SetMarkerPos", 5, 12, Result::Bool8},
    {"ZqxxxDevice_GetPixelsCount", 6, 0, Result::Int},
    {"ZqxxxDevice_GetThresholds", 7, 8, Result::Bool8},
    {"ZqxxxDevice_SetThresholds", 8, 8, Result::Bool8},
    {"ZqxxxDevice_Phase4", 9, 0, Result::Int},
    {"ZqxxxDevice_SetPhase4", 10, 4, Result::Bool8},
    {"ZqxxxDevice_Phase3", 11, 0, Result::Int},
    {"ZqxxxDevice_SetPhase3", 12, 4, Result::Bool8},
    {"ZqxxxDevice_Phase2", 13, 0, Result::Int},
    {"ZqxxxDevice_SetPhase2", 14, 4, Result::Bool8},
    {"ZqxxxDevice_Phase1", 15, 0, Result::Int},
    {"ZqxxxDevice_SetPhase1", 16, 4, Result::Bool8},
    {"ZqxxxDevice_OffsetY", 17, 0, Result::Int},
    {"ZqxxxDevice_SetOffsetY", 18, 4, Result::Bool32},
    {"ZqxxxDevice_OffsetX", 19, 0, Result::Int},
    {"ZqxxxDevice_SetOffsetX", 20, 4, Result::Bool32},
    {"ZqxxxDevice_GainY", 21, 0, Result::Int},
    {"ZqxxxDevice_SetGainY", 22, 4, Result::Bool32},
    {"ZqxxxDevice_GainX", 23, 0, Result::Int},
    {"ZqxxxDevice_SetGainX", 24, 4, Result::Bool32},
    {"ZqxxxDevice_FrameFactor", 25, 0, Result::Int},
    {"ZqxxxDevice_SetFrameFactor", 26, 4, Result::Bool8},
    {"ZqxxxDevice_Shutter", 27, 0, Result::Single},
    {"ZqxxxDevice_SetShutter", 28, 4, Result::Bool32},
    {"ZqxxxDevice_ShutterMode", 29, 0, Result::Int},
    {"ZqxxxDevice_SetShutterMode", 30, 4, Result::Bool32},
    {"ZqxxxDevice_ClockDivider", 31, 0, Result::Int},
    {"ZqxxxDevice_SetClockDivider", 32, 4, Result::Bool32},
    {"ZqxxxDevice_TestMode", 33, 0, Result::Int},
    {"ZqxxxDevice_SetTestMode", 34, 4, Result::Bool32},
    {"ZqxxxDevice_FreqDivider", 35, 0, Result::Int},
    {"ZqxxxDevice_SetFreqDivider", 36, 4, Result::Bool8},
    {"ZqxxxDevice_GetTimeBeginCapture", 37, 4, Result::Bool8},
    {"ZqxxxDevice_SetTime", 38, 16, Result::Bool8},
    {"ZqxxxDevice_GetTime", 39, 4, Result::Bool8},
    {"ZqxxxDevice_GetDriverInfo", 40, 4, Result::None},
    {"ZqxxxDevice_FreeMemoryBuffer", 41, 0, Result::None},
    {"ZqxxxDevice_CreateMemoryBuffer", 42, 12, Result::Int},
    {"ZqxxxDevice_ReadRom", 43, 20, Result::Int},
    {"ZqxxxDevice_UpdateFirmware", 44, 16, Result::Int},
    {"ZqxxxDevice_GetRomSize", 45, 0, Result::Int},
    {"ZqxxxDevice_GetPCIConfig", 46, 4, Result::Bool8},
    {"ZqxxxDevice_CapturePriority", 47, 0, Result::Byte},
    {"ZqxxxDevice_SetCapturePriority", 48, 4, Result::Bool8},
    {"ZqxxxDevice_OutVar", 49, 8, Result::None},
    {"ZqxxxDevice_InVar", 50, 4, Result::Int},
    {"ZqxxxDevice_OutReg", 51, 8, Result::None},
    {"ZqxxxDevice_InReg", 52, 4, Result::Int},
    {"ZqxxxDevice_ReadBank", 53, 16, Result::Bool8},
    {"ZqxxxDevice_ClearBank", 54, 16, Result::Bool8},
    {"ZqxxxDevice_WriteBank", 55, 16, Result::Bool8},
    {"ZqxxxDevice_HideControlPanel", 56, 0, Result::Bool8},
    {"ZqxxxDevice_GetControlPanelPos", 57, 8, Result::Bool8},
    {"ZqxxxDevice_SetControlPanelPos", 58, 8, Result::Bool8},
    {"ZqxxxDevice_ShowControlPanel", 59, 12, Result::Bool8},
    {"ZqxxxDevice_OutSyncPulse", 60, 8, Result::Bool8},
    {"ZqxxxDevice_WaitPulse", 61, 20, Result::Bool8},
    {"ZqxxxDevice_InPort", 62, 0, Result::Int},
    {"ZqxxxDevice_OutPort", 63, 4, Result::None},
    {"ZqxxxDevice_IoDirection", 64, 0, Result::Int},
    {"ZqxxxDevice_SetIoDirection", 65, 4, Result::Bool8},
    {"ZqxxxDevice_SaveCfg", 66, 0, Result::Int},
    {"ZqxxxDevice_LoadCfg", 67, 0, Result::Int},
    {"ZqxxxDevice_SetCfgDefault", 68, 0, Result::Bool8},
    {"ZqxxxDevice_SetCfg", 69, 4, Result::Bool8},
    {"ZqxxxDevice_GetCfg", 70, 4, Result::None},
    {"ZqxxxDevice_GetCfgBlockSize", 71, 0, Result::Int},
    {"ZqxxxDevice_GetHardHistogram", 72, 12, Result::Bool8},
    {"ZqxxxDevice_GetHistogram", 73, 12, Result::Bool8},
    {"ZqxxxDevice_HistogramMode", 74, 0, Result::Bool8},
    {"ZqxxxDevice_SetHistogramMode", 75, 4, Result::Bool8},
    {"ZqxxxDevice_GetMinMax", 76, 8, Result::None},
    {"ZqxxxDevice_StatisticsChanel", 77, 0, Result::Int},
    {"ZqxxxDevice_SetStatisticsChanel", 78, 4, Result::Bool8},
    {"ZqxxxDevice_RecurseIndexStb", 79, 0, Result::Int},
    {"ZqxxxDevice_SetRecurseIndexStb", 80, 4, Result::Bool8},
    {"ZqxxxDevice_DspWeightStb", 81, 0, Result::Int},
    {"ZqxxxDevice_SetDspWeightStb", 82, 4, Result::Bool8},
    {"ZqxxxDevice_DspLevelStb", 83, 0, Result::Int},
    {"ZqxxxDevice_SetDspLevelStb", 84, 4, Result::Bool8},
    {"ZqxxxDevice_DspOperationStb", 85, 0, Result::Byte},
    {"ZqxxxDevice_SetDspOperationStb", 86, 4, Result::Bool8},
    {"ZqxxxDevice_ClearDspOperandStb", 87, 0, Result::Bool8},
    {"ZqxxxDevice_WriteDspOperandStb", 88, 16, Result::Bool8},
    {"ZqxxxDevice_RecurseIndex", 89, 0, Result::Int},
    {"ZqxxxDevice_SetRecurseIndex", 90, 4, Result::Bool8},
    {"ZqxxxDevice_DspWeight", 91, 0, Result::Int},
    {"ZqxxxDevice_SetDspWeight", 92, 4, Result::Bool8},
    {"ZqxxxDevice_DspLevel", 93, 0, Result::Int},
    {"ZqxxxDevice_SetDspLevel", 94, 4, Result::Bool8},
    {"ZqxxxDevice_DspOperation", 95, 0, Result::Byte},
    {"ZqxxxDevice_SetDspOperation", 96, 4, Result::Bool8},
    {"ZqxxxDevice_ClearDspOperand", 97, 0, Result::Bool8},
    {"ZqxxxDevice_WriteDspOperand", 98, 16, Result::Bool8},
    {"ZqxxxDevice_FilterMode", 99, 0, Result::Int},
    {"ZqxxxDevice_SetFilterMode", 100, 4, Result::Bool8},
    {"ZqxxxDevice_GetLUT", 101, 4, Result::None},
    {"ZqxxxDevice_SetLUT", 102, 4, Result::Int},
    {"ZqxxxDevice_ContrastOfsStb", 103, 0, Result::Int},
    {"ZqxxxDevice_SetContrastOfsStb", 104, 4, Result::Bool8},
    {"ZqxxxDevice_ContrastMulStb", 105, 0, Result::Int},
    {"ZqxxxDevice_SetContrastMulStb", 106, 4, Result::Bool8},
    {"ZqxxxDevice_ContrastOfs", 107, 0, Result::Int},
    {"ZqxxxDevice_SetContrastOfs", 108, 4, Result::Bool8},
    {"ZqxxxDevice_ContrastMul", 109, 0, Result::Int},
    {"ZqxxxDevice_SetContrastMul", 110, 4, Result::Bool8},
    {"ZqxxxDevice_CountAccumFramesStb", 111, 0, Result::Int},
    {"ZqxxxDevice_AccumValueStb", 112, 0, Result::Int},
    {"ZqxxxDevice_SetAccumValueStb", 113, 4, Result::Bool8},
    {"ZqxxxDevice_AccumModeStb", 114, 0, Result::Byte},
    {"ZqxxxDevice_SetAccumModeStb", 115, 4, Result::Bool8},
    {"ZqxxxDevice_AccumMethodStb", 116, 0, Result::Int},
    {"ZqxxxDevice_SetAccumMethodStb", 117, 4, Result::Bool8},
    {"ZqxxxDevice_CountAccumFrames", 118, 0, Result::Int},
    {"ZqxxxDevice_AccumValue", 119, 0, Result::Int},
    {"ZqxxxDevice_SetAccumValue", 120, 4, Result::Bool8},
    {"ZqxxxDevice_AccumMode", 121, 0, Result::Byte},
    {"ZqxxxDevice_SetAccumMode", 122, 4, Result::Bool8},
    {"ZqxxxDevice_AccumMethod", 123, 0, Result::Int},
    {"ZqxxxDevice_SetAccumMethod", 124, 4, Result::Bool8},
    {"ZqxxxDevice_WinOutToCentre", 125, 0, Result::None},
    {"ZqxxxDevice_WinStbToCentre", 126, 0, Result::None},
    {"ZqxxxDevice_WinToCentre", 127, 0, Result::None},
    {"ZqxxxDevice_LenLineMaxOut", 128, 0, Result::Int},
    {"ZqxxxDevice_LenLineMinOut", 129, 0, Result::Int},
    {"ZqxxxDevice_LenLineOut", 130, 0, Result::Int},
    {"ZqxxxDevice_SetLenLineOut", 131, 4, Result::None},
    {"ZqxxxDevice_HeightMaxOut", 132, 0, Result::Int},
    {"ZqxxxDevice_HeightMinOut", 133, 0, Result::Int},
    {"ZqxxxDevice_HeightOut", 134, 0, Result::Int},
    {"ZqxxxDevice_SetHeightOut", 135, 4, Result::None},
    {"ZqxxxDevice_WidthMaxOut", 136, 0, Result::Int},
    {"ZqxxxDevice_WidthMinOut", 137, 0, Result::Int},
    {"ZqxxxDevice_WidthOut", 138, 0, Result::Int},
    {"ZqxxxDevice_SetWidthOut", 139, 4, Result::None},
    {"ZqxxxDevice_TopMaxOut", 140, 0, Result::Int},
    {"ZqxxxDevice_TopMinOut", 141, 0, Result::Int},
    {"ZqxxxDevice_TopOut", 142, 0, Result::Int},
    {"ZqxxxDevice_SetTopOut", 143, 4, Result::None},
    {"ZqxxxDevice_LeftMaxOut", 144, 0, Result::Int},
    {"ZqxxxDevice_LeftMinOut", 145, 0, Result::Int},
    {"ZqxxxDevice_LeftOut", 146, 0, Result::Int},
    {"ZqxxxDevice_SetLeftOut", 147, 4, Result::None},
    {"ZqxxxDevice_HeightMaxStb", 148, 0, Result::Int},
    {"ZqxxxDevice_HeightMinStb", 149, 0, Result::Int},
    {"ZqxxxDevice_HeightStb", 150, 0, Result::Int},
    {"ZqxxxDevice_SetHeightStb", 151, 4, Result::None},
    {"ZqxxxDevice_WidthMaxStb", 152, 0, Result::Int},
    {"ZqxxxDevice_WidthMinStb", 153, 0, Result::Int},
    {"ZqxxxDevice_WidthStb", 154, 0, Result::Int},
    {"ZqxxxDevice_SetWidthStb", 155, 4, Result::None},
    {"ZqxxxDevice_TopMaxStb", 156, 0, Result::Int},
    {"ZqxxxDevice_TopMinStb", 157, 0, Result::Int},
    {"ZqxxxDevice_TopStb", 158, 0, Result::Int},
    {"ZqxxxDevice_SetTopStb", 159, 4, Result::None},
    {"ZqxxxDevice_LeftMaxStb", 160, 0, Result::Int},
    {"ZqxxxDevice_LeftMinStb", 161, 0, Result::Int},
    {"ZqxxxDevice_LeftStb", 162, 0, Result::Int},
    {"ZqxxxDevice_SetLeftStb", 163, 4, Result::None},
    {"ZqxxxDevice_LenLineMax", 164, 0, Result::Int},
    {"ZqxxxDevice_LenLineMin", 165, 0, Result::Int},
    {"ZqxxxDevice_LenLine", 166, 0, Result::Int},
    {"ZqxxxDevice_SetLenLine", 167, 4, Result::None},
    {"ZqxxxDevice_HeightMax", 168, 0, Result::Int},
    {"ZqxxxDevice_HeightMin", 169, 0, Result::Int},
    {"ZqxxxDevice_Height", 170, 0, Result::Int},
    {"ZqxxxDevice_SetHeight", 171, 4, Result::None},
    {"ZqxxxDevice_WidthMax", 172, 0, Result::Int},
    {"ZqxxxDevice_WidthMin", 173, 0, Result::Int},
    {"ZqxxxDevice_Width", 174, 0, Result::Int},
    {"ZqxxxDevice_SetWidth", 175, 4, Result::None},
    {"ZqxxxDevice_TopMax", 176, 0, Result::Int},
    {"ZqxxxDevice_TopMin", 177, 0, Result::Int},
    {"ZqxxxDevice_Top", 178, 0, Result::Int},
    {"ZqxxxDevice_SetTop", 179, 4, Result::None},
    {"ZqxxxDevice_LeftMax", 180, 0, Result::Int},
    {"ZqxxxDevice_LeftMin", 181, 0, Result::Int},
    {"ZqxxxDevice_Left", 182, 0, Result::Int},
    {"ZqxxxDevice_SetLeft", 183, 4, Result::None},
    {"ZqxxxDevice_PersonalMode", 184, 0, Result::Bool8},
    {"ZqxxxDevice_SetPersonalMode", 185, 4, Result::Bool8},
    {"ZqxxxDevice_VideoIn", 186, 0, Result::Int},
    {"ZqxxxDevice_SetVideoIn", 187, 4, Result::Bool8},
    {"ZqxxxDevice_CountFrames", 188, 0, Result::Int},
    {"ZqxxxDevice_SetCountFrames", 189, 4, Result::Bool8},
    {"ZqxxxDevice_OutRect", 190, 20, Result::Bool8},
    {"ZqxxxDevice_OutFrame", 191, 4, Result::Bool8},
    {"ZqxxxDevice_StartOutFrame", 192, 4, Result::Bool8},
    {"ZqxxxDevice_GetCpuFreq", 193, 0, Result::Single},
    {"ZqxxxDevice_GetCpuCount", 194, 4, Result::Int64},
    {"ZqxxxDevice_CpuCountStb", 195, 0, Result::Int64},
    {"ZqxxxDevice_CpuCount", 196, 0, Result::Int64},
    {"ZqxxxDevice_CurrentCpuCount", 197, 0, Result::Int64},
    {"ZqxxxDevice_DmaSequenceMode", 198, 0, Result::Bool8},
    {"ZqxxxDevice_DmaBufferPtrStb", 199, 0, Result::Pointer},
    {"ZqxxxDevice_DmaBufferPtr", 200, 0, Result::Pointer},
    {"ZqxxxDevice_CaptureStrobe", 201, 8, Result::Bool8},
    {"ZqxxxDevice_CaptureFrame", 202, 8, Result::Bool8},
    {"ZqxxxDevice_StartCaptureStrobe", 203, 4, Result::Bool8},
    {"ZqxxxDevice_StartCaptureFrame", 204, 4, Result::Bool8},
    {"ZqxxxDevice_CheckInSignal", 205, 0, Result::Bool8},
    {"ZqxxxDevice_ThroughMode", 206, 0, Result::Bool8},
    {"ZqxxxDevice_CaptureMode", 207, 0, Result::Int},
    {"ZqxxxDevice_SetCaptureMode", 208, 4, Result::Bool8},
    {"ZqxxxDevice_ImageBitsOut", 209, 0, Result::Int},
    {"ZqxxxDevice_SetImageBitsOut", 210, 4, Result::Bool8},
    {"ZqxxxDevice_ImageBitsStb", 211, 0, Result::Int},
    {"ZqxxxDevice_SetImageBitsStb", 212, 4, Result::Bool8},
    {"ZqxxxDevice_ImageBits", 213, 0, Result::Int},
    {"ZqxxxDevice_SetImageBits", 214, 4, Result::Bool8},
    {"ZqxxxDevice_DACMax", 215, 0, Result::Int},
    {"ZqxxxDevice_ADCMax", 216, 0, Result::Int},
    {"ZqxxxDevice_DACBits", 217, 0, Result::Int},
    {"ZqxxxDevice_SetDACBits", 218, 4, Result::Bool8},
    {"ZqxxxDevice_ADCBitsStb", 219, 0, Result::Int},
    {"ZqxxxDevice_SetADCBitsStb", 220, 4, Result::Bool8},
    {"ZqxxxDevice_ADCBits", 221, 0, Result::Int},
    {"ZqxxxDevice_SetADCBits", 222, 4, Result::Bool8},
    {"ZqxxxDevice_SyncInOutSignals", 223, 0, Result::Bool8},
    {"ZqxxxDevice_SetSyncInOutSignals", 224, 4, Result::Bool8},
    {"ZqxxxDevice_OneFieldMode", 225, 0, Result::Bool8},
    {"ZqxxxDevice_SetOneFieldMode", 226, 4, Result::Bool8},
    {"ZqxxxDevice_ShowOut", 227, 0, Result::Bool8},
    {"ZqxxxDevice_SetShowOut", 228, 4, Result::Bool8},
    {"ZqxxxDevice_ShowStrobeRect", 229, 0, Result::Bool8},
    {"ZqxxxDevice_SetShowStrobeRect", 230, 4, Result::Bool8},
    {"ZqxxxDevice_ScalingMode", 231, 0, Result::Bool8},
    {"ZqxxxDevice_SetScalingMode", 232, 4, Result::Bool8},
    {"ZqxxxDevice_MirrorMode", 233, 0, Result::Int},
    {"ZqxxxDevice_SetMirrorMode", 234, 4, Result::Bool32},
    {"ZqxxxDevice_FieldsShowMode", 235, 0, Result::Int},
    {"ZqxxxDevice_SetFieldsShowMode", 236, 4, Result::Bool8},
    {"ZqxxxDevice_SerialOrderFieldsOut", 237, 0, Result::Bool8},
    {"ZqxxxDevice_SetSerialOrderFieldsOut", 238, 4, Result::Bool8},
    {"ZqxxxDevice_SerialOrderFields", 239, 0, Result::Bool8},
    {"ZqxxxDevice_SetSerialOrderFields", 240, 4, Result::Bool8},
    {"ZqxxxDevice_SerialOrderFramesOut", 241, 0, Result::Bool8},
    {"ZqxxxDevice_SetSerialOrderFramesOut", 242, 4, Result::Bool8},
    {"ZqxxxDevice_SerialOrderFrames", 243, 0, Result::Bool8},
    {"ZqxxxDevice_SetSerialOrderFrames", 244, 4, Result::Bool8},
    {"ZqxxxDevice_InverseOrderLinesOut", 245, 0, Result::Bool8},
    {"ZqxxxDevice_SetInverseOrderLinesOut", 246, 4, Result::Bool8},
    {"ZqxxxDevice_InverseOrderLines", 247, 0, Result::Bool8},
    {"ZqxxxDevice_SetInverseOrderLines", 248, 4, Result::Bool8},
    {"ZqxxxDevice_SetOffsetBlack", 249, 4, Result::Bool8},
    {"ZqxxxDevice_OffsetBlack", 250, 0, Result::Int},
    {"ZqxxxDevice_ContrastOut", 251, 0, Result::Int},
    {"ZqxxxDevice_SetContrastOut", 252, 4, Result::Bool8},
    {"ZqxxxDevice_BrightnessOut", 253, 0, Result::Int},
    {"ZqxxxDevice_SetBrightnessOut", 254, 4, Result::Bool8},
    {"ZqxxxDevice_AutoBrightnessContrast", 255, 4, Result::Bool8},
    {"ZqxxxDevice_Contrast", 256, 0, Result::Int},
    {"ZqxxxDevice_SetContrast", 257, 4, Result::Bool8},
    {"ZqxxxDevice_Brightness", 258, 0, Result::Int},
    {"ZqxxxDevice_SetBrightness", 259, 4, Result::Bool8},
    {"ZqxxxDevice_TimeCaptureStb", 260, 0, Result::Single},
    {"ZqxxxDevice_TimeCapture", 261, 0, Result::Single},
    {"ZqxxxDevice_TimeFrameOut", 262, 0, Result::Single},
    {"ZqxxxDevice_FreqFrameOut", 263, 0, Result::Single},
    {"ZqxxxDevice_FreqPixelOut", 264, 0, Result::Single},
    {"ZqxxxDevice_TimeFrame", 265, 0, Result::Single},
    {"ZqxxxDevice_FreqFrame", 266, 0, Result::Single},
    {"ZqxxxDevice_FreqPixel", 267, 0, Result::Single},
    {"ZqxxxDevice_ExternalSyncMode", 268, 0, Result::Int},
    {"ZqxxxDevice_SetExternalSyncMode", 269, 4, Result::Bool8},
    {"ZqxxxDevice_CaptureRange", 270, 0, Result::Int},
    {"ZqxxxDevice_SetCaptureRange", 271, 4, Result::Bool8},
    {"ZqxxxDevice_GetOutSignal", 272, 4, Result::None},
    {"ZqxxxDevice_SetOutSignal", 273, 40, Result::Bool8},
    {"ZqxxxDevice_GetInSignal", 274, 4, Result::None},
    {"ZqxxxDevice_SetInSignal", 275, 40, Result::Bool8},
    {"ZqxxxDevice_CheckSignalFields", 276, 44, Result::Bool8},
    {"ZqxxxDevice_Destroy", 277, 0, Result::None},
    {"ZqxxxDevice_Close", 278, 0, Result::None},
    {"ZqxxxDevice_GetDeviceInfo", 279, 4, Result::None},
    {"ZqxxxDevice_Open", 280, 8, Result::Int},
    {"ZqxxxDevice_Create", 281, 0, Result::Int},
    {"ZqxxxDevice_DeviceIndex", 282, 0, Result::Int},
    {"ZqxxxDevice_SelectDevice", 283, 4, Result::Bool8},
    {"ZqxxxDevice_GetFirmwaresList", 284, 4, Result::Int},
    {"ZqxxxDevice_GetDevicesList", 285, 4, Result::Int},
    {"ZqxxxLibrary_GetInfo", 286, 4, Result::Int},
    {"ZqxxxLibrary_InterfaceVersion", 287, 0, Result::Int},
    {"ZqxxxLibrary_Version", 288, 0, Result::Int},
};

// Linear scan comparing each row's C string with the std::string. It returns nullptr for an
// unknown name, and every caller turns that into a test failure rather than dereferencing it.
const Published* FindPublished(const std::string& name) {
  for (const Published& p : kPublished) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

// With camera true it returns all 288 names. With false it returns the 254 that both families
// share, which is the set a video-processor library must export exactly.
std::set<std::string> PublishedNames(bool camera) {
  std::set<std::string> names;
  for (const Published& p : kPublished) {
    if (camera || !CameraOnly(p)) names.insert(p.name);
  }
  return names;
}

// Distinct ordinals, count 288, smallest 1 and largest 288 together mean the ordinals are exactly
// 1..288 with no gap. The names are also checked for duplicates. The last check pins the shared
// count at 288 - 34 = 254.
TEST(PublishedTable, OrdinalsAreOneToTwoEightyEightOnce) {
  std::set<int> ordinals;
  std::set<std::string> names;
  for (const Published& p : kPublished) {
    EXPECT_TRUE(ordinals.insert(p.ordinal).second) << p.ordinal;
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
  }
  ASSERT_EQ(ordinals.size(), static_cast<std::size_t>(kCameraExports));
  EXPECT_EQ(*ordinals.begin(), 1);
  EXPECT_EQ(*ordinals.rbegin(), kCameraExports);
  EXPECT_EQ(PublishedNames(false).size(), 254u);
}

// --- The catalogue the build uses ---------------------------------------------

template <class F>
struct Signature;
// Only stdcall function-pointer types match this specialisation. The primary template is declared
// but never defined, so a declaration with any other calling convention fails to compile in
// ZQ_DECLARED.
template <class R, class... A>
struct Signature<R(ZQ_STDCALL*)(A...)> {
  using ResultType = R;
  // Each argument takes whole 4-byte slots on the 32-bit stack; pointers 4.
  static constexpr int StackBytes() {
    // A fold over the arguments that rounds each to whole 4-byte slots. A uint8_t takes 4, a
    // double 8, and any pointer 4. A signal record passed by value takes its own size, which is
    // why SetOutSignal is published at 40 and CheckSignalFields, with one more 4-byte argument, at
    // 44.
    return (0 + ... + (std::is_pointer_v<A> ? 4 : static_cast<int>((sizeof(A) + 3) / 4 * 4)));
  }
};

// Maps a declared C return type to the result kind it can express. A uint8_t cannot tell a byte
// from a one-byte Boolean, nor an int32_t an integer from a 32-bit Boolean. Any other type falls
// through to None, so an unexpected return type shows up as a mismatch against kPublished instead
// of a compile error.
template <class R>
constexpr Result ResultOf() {
  if constexpr (std::is_void_v<R>) return Result::None;
  else if constexpr (std::is_pointer_v<R>) return Result::Pointer;
  else if constexpr (std::is_same_v<R, float>) return Result::Single;
  else if constexpr (std::is_same_v<R, std::int64_t>) return Result::Int64;
  else if constexpr (std::is_same_v<R, std::uint8_t>) return Result::Byte;  // or a Boolean
  else if constexpr (std::is_same_v<R, std::int32_t>) return Result::Int;   // or a 32-bit Boolean
  else return Result::None;
}

// One-byte Booleans and bytes share a C type, as do integers and 32-bit Booleans.
Result CType(Result r) {
  // Collapses the two Boolean widths onto the C types that carry them. Only then can a published
  // Bool8 or Bool32 be compared with what ResultOf derives from a declaration.
  if (r == Result::Bool8) return Result::Byte;
  if (r == Result::Bool32) return Result::Int;
  return r;
}

// One row per entry of the build's export table, filled at compile time from the declaration's
// function type rather than from the table's own return-type argument.
struct Declared {
  const char* name;
  bool cameraOnly;
  int ordinal;
  Result result;
  int stackBytes;
};

// Stringises the name, and treats the family token CAM as camera-only and any other token as
// shared. It takes the result kind and stack bytes from decltype of the declaration in api::decl.
// The three entry kinds below all reduce to this row and ignore their remaining arguments.
#define ZQ_DECLARED(fam, ord, Name)                                                                  \
  {#Name, std::string_view(#fam) == "CAM", ord,                                                       \
   ResultOf<Signature<decltype(&api::decl::Name)>::ResultType>(),                                     \
   Signature<decltype(&api::decl::Name)>::StackBytes()},
// X-macro adaptors: export_table.inc expands each entry through one of these three names. They
// must be defined before the include and undefined after it, because the same file is included
// again at kZeroCalls with different definitions.
#define ZQ_FREE(fam, ord, R, Name, Params, Expr) ZQ_DECLARED(fam, ord, Name)
#define ZQ_DEV(fam, ord, R, Name, Params, Call) ZQ_DECLARED(fam, ord, Name)
#define ZQ_DEVF(fam, ord, R, Name, Params, Fail, Call) ZQ_DECLARED(fam, ord, Name)
// One Declared row per entry of the table, in the table's own order. The trailing comma that
// ZQ_DECLARED emits keeps the expansion a valid initializer list.
const Declared kDeclared[] = {
#include "api/export_table.inc"
};
#undef ZQ_FREE
#undef ZQ_DEV
#undef ZQ_DEVF
#undef ZQ_DECLARED

// First indexes the catalogue by name and reports any name it holds twice. Then each shared export
// must be present, carry its camera ordinal and not be marked camera-only. Camera-only rows are
// skipped here, so this direction does not prove they are in the catalogue.
TEST(Catalogue, EveryExportOfAllLibrariesIsThereWithItsOrdinal) {
  std::map<std::string, const ExportEntry*> built;
  for (const ExportEntry& e : Catalogue()) {
    EXPECT_TRUE(built.emplace(e.name, &e).second) << "twice: " << e.name;
  }
  for (const Published& p : kPublished) {
    if (CameraOnly(p)) continue;
    auto it = built.find(p.name);
    if (it == built.end()) {
      ADD_FAILURE() << "missing: " << p.name;
      continue;
    }
    // The catalogue stores the camera numbering even for shared exports, so the ordinal is
    // compared unshifted.
    EXPECT_EQ(it->second->ordinal, p.ordinal) << p.name;
    EXPECT_FALSE(it->second->cameraOnly) << p.name;
  }
}

// The reverse direction: every catalogue entry must be a published name with the same ordinal. Its
// camera-only flag must also agree with the ordinal range. An unknown name stops the test at once
// because the later checks would dereference it.
TEST(Catalogue, HoldsNothingElse) {
  for (const ExportEntry& e : Catalogue()) {
    const Published* p = FindPublished(e.name);
    ASSERT_NE(p, nullptr) << "unknown export " << e.name;
    EXPECT_EQ(e.ordinal, p->ordinal) << e.name;
    EXPECT_EQ(e.cameraOnly, CameraOnly(*p)) << e.name;
  }
}

// Each declaration's result is compared after CType, so a Bool8 export declared as uint8_t passes,
// while an int32_t declaration of a Bool8 export fails. Stack bytes must match exactly, since they
// end up in the decorated names that hosts link against.
TEST(Catalogue, DeclarationsHaveTheResultWidthAndStackBytes) {
  for (const Declared& d : kDeclared) {
    const Published* p = FindPublished(d.name);
    ASSERT_NE(p, nullptr) << d.name;
    EXPECT_EQ(d.result, CType(p->result)) << d.name;
    EXPECT_EQ(d.stackBytes, p->stackBytes) << d.name;
  }
}

// --- Generated module definitions ----------------------------------------------

struct DefLine {
  // The undecorated name is the map key, and this holds the decorated name with its stack-byte
  // suffix as written on the right of the equals sign.
  std::string decorated;  // name@bytes
  int ordinal;
};

// Reads ZQ_EXPORTS_DIR/<family>.def. The first line must be EXPORTS, and each later line must read
// as "name = decorated @ordinal". For example, "ZqxxxDevice_Open = ZqxxxDevice_Open@8 @280" gives
// key ZqxxxDevice_Open, decorated ZqxxxDevice_Open@8 and ordinal 280. Words after the fourth are
// ignored. A missing file is reported but still yields an empty map, so callers go on and report
// every export as missing.
std::map<std::string, DefLine> ReadDef(const std::string& family) {
  std::map<std::string, DefLine> lines;
  std::ifstream in(std::string(ZQ_EXPORTS_DIR) + "/" + family + ".def");
  EXPECT_TRUE(in.good()) << family;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "EXPORTS");
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, eq, decorated, ordinal;
    // The ordinal must be '@' followed by at least one character before std::stoi sees the rest.
    // Malformed lines are reported and skipped, so one bad line does not hide the others.
    if (!(words >> name >> eq >> decorated >> ordinal) || eq != "=" || ordinal.size() < 2 || ordinal[0] != '@') {
      ADD_FAILURE() << family << ": unreadable line \"" << line << "\"";
      continue;
    }
    // emplace fails on a repeated name, and the first line for that name is the one kept.
    EXPECT_TRUE(lines.emplace(name, DefLine{decorated, std::stoi(ordinal.substr(1))}).second) << name;
  }
  return lines;
}

// Runs once per family. Every line must name a published export, and a video-processor file must
// carry no camera-only name. The ordinal must be the camera one or the camera one less 34. The
// decoration must be name@stackBytes, and no ordinal may appear twice. The closing loop then
// requires each shared export in both files; camera-only exports are not required in the camera
// file.
TEST(ModuleDefinitions, CameraAndVideoProcessorOrdinals) {
  for (const bool camera : {true, false}) {
    const std::string family = camera ? "camera" : "vp";
    const auto def = ReadDef(family);
    std::set<int> ordinals;
    for (const auto& [name, line] : def) {
      const Published* p = FindPublished(name);
      if (p == nullptr) {
        ADD_FAILURE() << family << ": unknown export " << name;
        continue;
      }
      EXPECT_TRUE(camera || !CameraOnly(*p)) << family << ": " << name;
      EXPECT_EQ(line.ordinal, camera ? p->ordinal : p->ordinal - kCameraOnlyLast) << family << ": " << name;
      EXPECT_EQ(line.decorated, name + "@" + std::to_string(p->stackBytes)) << family;
      EXPECT_TRUE(ordinals.insert(line.ordinal).second) << family << ": ordinal " << line.ordinal << " twice";
    }
    for (const Published& p : kPublished) {
      if (!CameraOnly(p)) {
        EXPECT_EQ(def.count(p.name), 1u) << family << ": missing " << p.name;
      }
    }
  }
}

// Worked case of the shift: 280 in the camera file, 280 - 34 = 246 in the video-processor file.
TEST(ModuleDefinitions, OpenMovesBy34) {
  EXPECT_EQ(ReadDef("camera").at("ZqxxxDevice_Open").ordinal, 280);
  EXPECT_EQ(ReadDef("vp").at("ZqxxxDevice_Open").ordinal, 246);
}

// --- The libraries --------------------------------------------------------------

class CatalogueLibraryTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Points lib_ at the library named by the parameter in ZQ_TEST_LIB_DIR. TearDown empties the
  // device table and unplugs every emulated board, so no test sees a device or board left by
  // another.
  void SetUp() override { lib_ = &LoadedOnce(ZQ_TEST_LIB_DIR, GetParam()); }
  void TearDown() override {
    EmptyDeviceTable(*lib_);
    emu::UnplugAll();
  }
  // True for "zqtestcam" and false for "zqtestvp". The whole family decision rests on the
  // substring "cam" in the parameter.
  bool Camera() const { return std::string(GetParam()).find("cam") != std::string::npos; }
  Library& lib() { return *lib_; }

  // A created device on an opened test board.
  std::shared_ptr<emu::Board> OpenBoard() {
    emu::BoardConfig config;
    config.kernelName = "ZQTEST";
    config.digit = 0;
    auto board = emu::Plug(config);
    EXPECT_NE(board, nullptr);
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest0", ""), 0);
    return board;
  }

  // Not owned: it points at the library LoadedOnce hands back, and it stays valid for the whole
  // test.
  Library* lib_ = nullptr;
};

// Both families must export and resolve every shared name. A camera library may add only published
// camera-only names, without being required to have all of them. A video-processor library must
// export exactly the shared set, and resolving any camera-only name there must yield null.
TEST_P(CatalogueLibraryTest, ExportsItsFamilyAndNothingElse) {
  const std::set<std::string> symbols = lib().ExportedSymbols();
  const std::set<std::string> all = PublishedNames(false);
  for (const std::string& name : all) {
    EXPECT_EQ(symbols.count(name), 1u) << "missing " << name;
    EXPECT_NE(lib().Symbol(name.c_str()), nullptr) << name;
  }
  if (Camera()) {
    const std::set<std::string> camera = PublishedNames(true);
    for (const std::string& name : symbols) EXPECT_EQ(camera.count(name), 1u) << "extra export " << name;
  } else {
    EXPECT_EQ(symbols, all);
    for (const Published& p : kPublished) {
      if (CameraOnly(p)) {
        EXPECT_EQ(lib().Symbol(p.name), nullptr) << p.name;
      }
    }
  }
}

// Every export that needs a device, called with zero and nil arguments while
// the current entry is empty: its failure value, and no crash.
struct Outcome {
  // hasResult is false only for void exports. value holds the numeric result, with a pointer
  // result folded to 0 for null and 1 otherwise, so that every kind compares as a double.
  bool hasResult;
  double value;
};

// Value-initialises every argument with A{}: zero for integers and floats, null for pointers, and
// an all-zero record for a record passed by value. A float or int64 result is converted to double
// and later compared exactly, so a nonzero result of any width is caught.
template <class R, class... A>
Outcome CallWithZeros(R(ZQ_STDCALL* fn)(A...)) {
  if constexpr (std::is_void_v<R>) {
    fn(A{}...);
    return {false, 0.0};
  } else if constexpr (std::is_pointer_v<R>) {
    return {true, fn(A{}...) == nullptr ? 0.0 : 1.0};
  } else {
    return {true, static_cast<double>(fn(A{}...))};
  }
}

// One callable row per export-table entry, so every export can be driven through the same loop
// without naming its signature.
struct ZeroCall {
  const char* name;
  bool cameraOnly;
  Outcome (*call)(const Library&);
};

// The lambda captures nothing, so it converts to the plain function pointer in ZeroCall. The
// family token sets cameraOnly the same way ZQ_DECLARED does.
#define ZQ_ZERO_CALL(fam, Name) \
  {#Name, std::string_view(#fam) == "CAM", [](const Library& l) { return CallWithZeros(ZQ_FN(l, Name)); }},
#define ZQ_FREE(fam, ord, R, Name, Params, Expr) ZQ_ZERO_CALL(fam, Name)
#define ZQ_DEV(fam, ord, R, Name, Params, Call) ZQ_ZERO_CALL(fam, Name)
#define ZQ_DEVF(fam, ord, R, Name, Params, Fail, Call) ZQ_ZERO_CALL(fam, Name)
// A second expansion of the same table, this time into callers, so the list of exports tried stays
// in step with the table the build uses.
const ZeroCall kZeroCalls[] = {
#include "api/export_table.inc"
};
#undef ZQ_FREE
#undef ZQ_DEV
#undef ZQ_DEVF
#undef ZQ_ZERO_CALL

// Exports that work without a device (or manage the table itself).
const std::set<std::string> kNoDevice = {
    "ZqxxxLibrary_InterfaceVersion", "ZqxxxLibrary_Version",       "ZqxxxLibrary_GetInfo",
    "ZqxxxDevice_Create",            "ZqxxxDevice_Destroy",        "ZqxxxDevice_SelectDevice",
    "ZqxxxDevice_DeviceIndex",       "ZqxxxDevice_GetDevicesList", "ZqxxxDevice_GetFirmwaresList",
    "ZqxxxDevice_CurrentCpuCount",   "ZqxxxDevice_GetCpuFreq",
};

// Integer results where 0 would report success: without a device they fail.
const std::map<std::string, double> kFailureValues = {
    {"ZqxxxDevice_CountFrames", -1}, {"ZqxxxDevice_Open", 1},          {"ZqxxxDevice_LoadCfg", 1},
    {"ZqxxxDevice_SaveCfg", 1},      {"ZqxxxDevice_UpdateFirmware", 1}, {"ZqxxxDevice_ReadRom", 1},
};

// Selecting an empty entry succeeds (SelectDevice returns 1 for index 0 and 7 alike). Every export
// that needs a device is then called with zeros while no device is there. It must report its
// failure: 0, or the value in kFailureValues. It must also have a result exactly when kPublished
// says so. Camera-only exports are skipped on the video-processor library. After both passes
// CountFrames must still report -1, showing no call created a device.
TEST_P(CatalogueLibraryTest, EmptyEntryGivesFailureValues) {
  for (const int index : {0, 7}) {
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SelectDevice)(index), 1);
    int called = 0;
    for (const ZeroCall& c : kZeroCalls) {
      if (kNoDevice.count(c.name) != 0 || (c.cameraOnly && !Camera())) continue;
      const Outcome out = c.call(lib());
      ++called;
      const Published* p = FindPublished(c.name);
      ASSERT_NE(p, nullptr) << c.name;
      EXPECT_EQ(out.hasResult, p->result != Result::None) << c.name;
      auto fail = kFailureValues.find(c.name);
      EXPECT_EQ(out.value, fail == kFailureValues.end() ? 0.0 : fail->second) << c.name;
    }
    // 243 is the 254 shared exports less the 11 in kNoDevice, which is the video-processor count
    // when the table holds every shared export. A camera library calls 277, so the bound catches a
    // table that has lost entries in either family.
    EXPECT_GE(called, 243);
  }
  // The table is still empty: nothing above created a device.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CountFrames)(), -1);
}

// Setters reach the virtual operation, getters the field or operation behind
// them; the base device decides what it accepts.
TEST_P(CatalogueLibraryTest, SettersAndGettersReachTheDevice) {
  // The camera board accepts its default signal at Open, so several expected values below differ
  // by family.
  OpenBoard();
  // Only an interlaced input keeps a fields show mode; the camera board
  // accepts its (interlaced) default signal at Open, the other none.
  const std::int32_t fieldsShown = Camera() ? 2 : 0;
  // accepted is the byte the setter must return, and after is what the getter must read right
  // after it. Rows run in order on one device, so a refused row expects the value left by the row
  // before. For example, "freq divider 2" expects 1, "adc bits 10" expects 8, and "capture
  // priority 7" expects 5.
  struct Case {
    const char* what;
    std::uint8_t (*set)(const Library&, std::int32_t);
    std::int32_t value;
    std::uint8_t accepted;
    std::int32_t (*get)(const Library&);
    std::int32_t after;
  };
// The captureless lambdas narrow each result to uint8_t or int32_t, so exports of different result
// types fit one Case type. Both macros are undefined right after the table.
#define SET(Name) [](const Library& l, std::int32_t v) { return std::uint8_t(ZQ_FN(l, Name)(v)); }
#define GET(Name) [](const Library& l) { return std::int32_t(ZQ_FN(l, Name)()); }
  // Row order is part of each case. Moving a refused row away from the accepted row it follows
  // changes the value its getter must read.
  const Case cases[] = {
      {"capture range", SET(ZqxxxDevice_SetCaptureRange), 0, 1, GET(ZqxxxDevice_CaptureRange), 0},
      {"capture range 5", SET(ZqxxxDevice_SetCaptureRange), 5, 0, GET(ZqxxxDevice_CaptureRange), 0},
      {"external sync", SET(ZqxxxDevice_SetExternalSyncMode), 3, 0, GET(ZqxxxDevice_ExternalSyncMode), 0},
      {"freq divider 1", SET(ZqxxxDevice_SetFreqDivider), 1, 1, GET(ZqxxxDevice_FreqDivider), 1},
      {"freq divider 2", SET(ZqxxxDevice_SetFreqDivider), 2, 0, GET(ZqxxxDevice_FreqDivider), 1},
      {"video in", SET(ZqxxxDevice_SetVideoIn), 3, 1, GET(ZqxxxDevice_VideoIn), 1},
      {"personal on", SET(ZqxxxDevice_SetPersonalMode), 1, 1, GET(ZqxxxDevice_PersonalMode), 1},
      {"personal off", SET(ZqxxxDevice_SetPersonalMode), 0, 1, GET(ZqxxxDevice_PersonalMode), 0},
      {"brightness", SET(ZqxxxDevice_SetBrightness), 40, 0, GET(ZqxxxDevice_Brightness), 0},
      {"adc bits 8", SET(ZqxxxDevice_SetADCBits), 8, 1, GET(ZqxxxDevice_ADCBits), 8},
      {"adc bits 10", SET(ZqxxxDevice_SetADCBits), 10, 0, GET(ZqxxxDevice_ADCBits), 8},
      {"image bits out", SET(ZqxxxDevice_SetImageBitsOut), 8, 1, GET(ZqxxxDevice_ImageBitsOut), 8},
      {"scaling on", SET(ZqxxxDevice_SetScalingMode), 1, 1, GET(ZqxxxDevice_ScalingMode), 1},
      {"inverse out on", SET(ZqxxxDevice_SetInverseOrderLinesOut), 1, 1, GET(ZqxxxDevice_InverseOrderLinesOut), 1},
      // One setting under two names.
      {"serial fields out on", SET(ZqxxxDevice_SetSerialOrderFieldsOut), 1, 1, GET(ZqxxxDevice_SerialOrderFramesOut), 1},
      {"serial frames out on", SET(ZqxxxDevice_SetSerialOrderFramesOut), 1, 1, GET(ZqxxxDevice_SerialOrderFieldsOut), 1},
      {"serial frames out off", SET(ZqxxxDevice_SetSerialOrderFramesOut), 0, 1, GET(ZqxxxDevice_SerialOrderFieldsOut), 0},
      {"fields show mode", SET(ZqxxxDevice_SetFieldsShowMode), 2, 1, GET(ZqxxxDevice_FieldsShowMode), fieldsShown},
      {"fields show mode 4", SET(ZqxxxDevice_SetFieldsShowMode), 4, 0, GET(ZqxxxDevice_FieldsShowMode), fieldsShown},
      {"histogram on", SET(ZqxxxDevice_SetHistogramMode), 1, 1, GET(ZqxxxDevice_HistogramMode), 1},
      {"accum mode 0", SET(ZqxxxDevice_SetAccumMode), 0, 1, GET(ZqxxxDevice_AccumMode), 0},
      {"accum mode 3", SET(ZqxxxDevice_SetAccumMode), 3, 0, GET(ZqxxxDevice_AccumMode), 0},
      {"dsp operation", SET(ZqxxxDevice_SetDspOperationStb), 5, 0, GET(ZqxxxDevice_DspOperationStb), 0},
      {"capture priority", SET(ZqxxxDevice_SetCapturePriority), 5, 1, GET(ZqxxxDevice_CapturePriority), 5},
      {"capture priority 7", SET(ZqxxxDevice_SetCapturePriority), 7, 0, GET(ZqxxxDevice_CapturePriority), 5},
      {"statistics chanel", SET(ZqxxxDevice_SetStatisticsChanel), 2, 0, GET(ZqxxxDevice_StatisticsChanel), 0},
      {"capture mode", SET(ZqxxxDevice_SetCaptureMode), 1, 0, GET(ZqxxxDevice_CaptureMode), 0},
  };
#undef SET
#undef GET
  // Each row runs a set and then a get, with nothing reset in between.
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(lib(), c.value), c.accepted) << c.what;
    EXPECT_EQ(c.get(lib()), c.after) << c.what;
  }
}

// Each window setter reaches its own window: set all, then read all back.
TEST_P(CatalogueLibraryTest, WindowsAreKeptApart) {
  // The board must be open before any window setter is called.
  OpenBoard();
  // A window setter paired with its getter and the value written. Each is wrapped so that exports
  // returning nothing share one type.
  struct Case {
    void (*set)(const Library&, std::int32_t);
    std::int32_t (*get)(const Library&);
    std::int32_t value;
  };
// Builds both wrappers from two export names; the macro is undefined after the table.
#define W(Set, Get, v) \
  {[](const Library& l, std::int32_t x) { ZQ_FN(l, Set)(x); }, [](const Library& l) { return ZQ_FN(l, Get)(); }, v}
  // Line lengths first: a new one moves Left to keep its place in time.
  const Case cases[] = {
      W(ZqxxxDevice_SetLenLine, ZqxxxDevice_LenLine, 900),   W(ZqxxxDevice_SetLenLineOut, ZqxxxDevice_LenLineOut, 864),
      W(ZqxxxDevice_SetLeft, ZqxxxDevice_Left, 11),          W(ZqxxxDevice_SetTop, ZqxxxDevice_Top, 12),
      W(ZqxxxDevice_SetWidth, ZqxxxDevice_Width, 640),       W(ZqxxxDevice_SetHeight, ZqxxxDevice_Height, 480),
      W(ZqxxxDevice_SetLeftStb, ZqxxxDevice_LeftStb, 21),
      W(ZqxxxDevice_SetTopStb, ZqxxxDevice_TopStb, 22),      W(ZqxxxDevice_SetWidthStb, ZqxxxDevice_WidthStb, 320),
      W(ZqxxxDevice_SetHeightStb, ZqxxxDevice_HeightStb, 240), W(ZqxxxDevice_SetLeftOut, ZqxxxDevice_LeftOut, 31),
      W(ZqxxxDevice_SetTopOut, ZqxxxDevice_TopOut, 32),      W(ZqxxxDevice_SetWidthOut, ZqxxxDevice_WidthOut, 720),
      W(ZqxxxDevice_SetHeightOut, ZqxxxDevice_HeightOut, 576),
  };
#undef W
  // All setters run before any getter. A setter that wrote another window's field would therefore
  // show up as a mismatch in the second pass, which interleaving set and get would hide.
  for (const Case& c : cases) c.set(lib(), c.value);
  for (const Case& c : cases) EXPECT_EQ(c.get(lib()), c.value);

  // Centring runs the routine of each window on its own size. Without an
  // accepted signal the active area is empty, so a window centres on its
  // start: minus half its size. The camera board runs on its default signal
  // (768 x 576 active, 944 samples a line) from Open: the window centres on
  // the active area at its own sample rate, e.g. the capture window at 900
  // samples a line sees 768 x 900 / 944 = 732.2 active samples.
  struct Centred {
    // Expected Left and Top of the capture, strobe and output windows after centring each one.
    std::int32_t left, top, leftStb, topStb, leftOut, topOut;
  };
  // Video-processor values are minus half each size: -640/2, -480/2, -320/2, -240/2, -720/2,
  // -576/2. Camera values follow the default signal as the comment above derives them: Left (732.2
  // - 640)/2 = 46.1 reads 46, LeftStb (732.2 - 320)/2 = 206.1 reads 206, TopOut (576 - 576)/2 = 0.
  const Centred centred = Camera() ? Centred{46, 48, 206, 168, -9, 0}  // (732.2-640)/2, (576-480)/2, ...
                                   : Centred{-320, -240, -160, -120, -360, -288};
  // Only the capture window moves. LeftStb still reading its set 21 shows that centring one window
  // leaves the others alone, and LeftOut reading 31 shows the same for the strobe centring.
  ZQ_FN(lib(), ZqxxxDevice_WinToCentre)();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Left)(), centred.left);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Top)(), centred.top);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LeftStb)(), 21);
  ZQ_FN(lib(), ZqxxxDevice_WinStbToCentre)();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LeftStb)(), centred.leftStb);  // (732.2-320)/2
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_TopStb)(), centred.topStb);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LeftOut)(), 31);
  ZQ_FN(lib(), ZqxxxDevice_WinOutToCentre)();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LeftOut)(), centred.leftOut);  // (768 x 864/944 - 720)/2 = -8.54
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_TopOut)(), centred.topOut);
}

// SetMirrorMode returns a 32-bit Boolean: -1 when accepted and 0 when refused, which the
// static_assert pins at compile time. Mode 2 also sets the inverse-line-order field, and a refused
// mode 1 leaves mode 2 in place. SetInverseOrderLines returning 1 and MirrorMode then reading 2
// shows that both names act on one setting, each keeping its own result width.
TEST_P(CatalogueLibraryTest, MirrorModeReturnsA32BitBoolean) {
  OpenBoard();
  auto set = ZQ_FN(lib(), ZqxxxDevice_SetMirrorMode);
  static_assert(std::is_same_v<decltype(set(0)), std::int32_t>);
  EXPECT_EQ(set(2), -1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_MirrorMode)(), 2);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_InverseOrderLines)(), 1);  // the operation's own field
  EXPECT_EQ(set(1), 0);                                          // no horizontal mirror
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_MirrorMode)(), 2);
  EXPECT_EQ(set(0), -1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_MirrorMode)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_InverseOrderLines)(), 0);
  // The one-byte setter of the same mode keeps its one-byte result.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetInverseOrderLines)(1), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_MirrorMode)(), 2);
}

// A host passes Booleans and bytes in a 32-bit slot whose upper bytes it does
// not clear; only the low byte counts.
TEST_P(CatalogueLibraryTest, ByteArgumentsReadTheLowByte) {
  // The setters are called through a type that takes a full uint32_t, so the upper bytes of the
  // slot can be set on purpose.
  OpenBoard();
  using Slot = std::uint8_t(ZQ_STDCALL*)(std::uint32_t);
  auto personal = reinterpret_cast<Slot>(RequireSymbol(lib(), "ZqxxxDevice_SetPersonalMode"));
  auto priority = reinterpret_cast<Slot>(RequireSymbol(lib(), "ZqxxxDevice_SetCapturePriority"));
  // 0xFFFFFF01 has low byte 1, so it is on. 0x00000100 is nonzero as a whole but has low byte 0,
  // so it is off. 0x00000104 gives priority 4, a value the setter accepts, as 5 is accepted in the
  // setter table.
  EXPECT_EQ(personal(0xFFFFFF01u), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_PersonalMode)(), 1);
  EXPECT_EQ(personal(0x00000100u), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_PersonalMode)(), 0);
  EXPECT_EQ(priority(0x00000104u), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CapturePriority)(), 4);
}

// Argument order is offset first. Writing 5 to register 0x54 must leave register 0x4 at zero, and
// swapped arguments would have written 0x54 into another register. InReg returns int32_t, so a
// register with its high bit set is compared as its signed cast.
TEST_P(CatalogueLibraryTest, RegistersAndVariablesTakeOffsetFirst) {
  auto board = OpenBoard();
  ZQ_FN(lib(), ZqxxxDevice_OutReg)(0x54, 5);
  EXPECT_EQ(board->LoadReg(0x54), 5u);
  EXPECT_EQ(board->LoadReg(0x4), 0u);
  board->StoreReg(0x58, 0xCAFEBABE);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_InReg)(0x58), static_cast<std::int32_t>(0xCAFEBABE));
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_InReg)(0x54), 5);

  // The same offset-then-value order on the variable area. The value 0x80000001 checks that the
  // high bit survives InVar.
  ZQ_FN(lib(), ZqxxxDevice_OutVar)(0x200, 7);
  EXPECT_EQ(board->Var(0x200), 7u);
  board->SetVar(0x204, 0x80000001u);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_InVar)(0x204), static_cast<std::int32_t>(0x80000001u));
}

// SetCountFrames stores into board variable 0x130, and CountFrames reads it back as signed:
// 0xFFFFFFFE comes back as -2, which is distinct from the -1 an absent device gives.
TEST_P(CatalogueLibraryTest, FrameCounterAndTimeStamps) {
  auto board = OpenBoard();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCountFrames)(7), 1);
  EXPECT_EQ(board->Var(0x130), 7u);
  board->SetVar(0x130, 0xFFFFFFFEu);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CountFrames)(), -2);

  // 64-bit stamps come back whole, high bit included.
  const std::uint64_t frame = 0xF123456789ABCDEFull;
  const std::uint64_t transfer = 0x0000000180000002ull;
  const std::uint64_t strobe = 0x7EDCBA9876543210ull;
  // GetCpuCount(0) reads the stamp at variable 0x110 and GetCpuCount(1) the one at 0x190. Index 2
  // gives 0, so an unlisted index yields nothing. CpuCount matches index 0, and CpuCountStb reads
  // 0x118. The frame stamp has its top bit set, so it is compared through the signed cast.
  board->SetVar64(0x110, frame);
  board->SetVar64(0x190, transfer);
  board->SetVar64(0x118, strobe);
  auto stamp = ZQ_FN(lib(), ZqxxxDevice_GetCpuCount);
  static_assert(std::is_same_v<decltype(stamp(0)), std::int64_t>);
  EXPECT_EQ(stamp(0), static_cast<std::int64_t>(frame));
  EXPECT_EQ(stamp(1), static_cast<std::int64_t>(transfer));
  EXPECT_EQ(stamp(2), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CpuCount)(), static_cast<std::int64_t>(frame));
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CpuCountStb)(), static_cast<std::int64_t>(strobe));

  // Closed: nothing mapped, the counter reports its failure.
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CountFrames)(), -1);
  EXPECT_EQ(stamp(0), 0);
}

// Runs without OpenBoard, since both exports are in kNoDevice.
TEST_P(CatalogueLibraryTest, ProcessorCounterAndRate) {
  // No device needed for either.
  const std::int64_t first = ZQ_FN(lib(), ZqxxxDevice_CurrentCpuCount)();
  const float rate = ZQ_FN(lib(), ZqxxxDevice_GetCpuFreq)();
  const std::int64_t second = ZQ_FN(lib(), ZqxxxDevice_CurrentCpuCount)();
  // The counter must be positive and increasing across the rate measurement. The rate must be
  // finite and between 1 MHz and 100 GHz.
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_TRUE(std::isfinite(rate));
  EXPECT_GT(rate, 1e6f);
  EXPECT_LT(rate, 1e11f);
  // About 110 ms passed during the measurement.
  EXPECT_GT(static_cast<double>(second - first), 0.05 * rate);
}

// TimeCapture returns a float, which the static_assert pins at compile time. The camera branch
// returns early, so the zero checks apply only to the video-processor library.
TEST_P(CatalogueLibraryTest, TimesAndRatesAreSingles) {
  OpenBoard();
  auto timeCapture = ZQ_FN(lib(), ZqxxxDevice_TimeCapture);
  static_assert(std::is_same_v<decltype(timeCapture()), float>);
  if (Camera()) {
    // The camera board's default signal from Open: 625 lines of 64 us,
    // 944 samples a line.
    EXPECT_FLOAT_EQ(timeCapture(), 0.04f);
    EXPECT_FLOAT_EQ(ZQ_FN(lib(), ZqxxxDevice_FreqFrame)(), 25.0f);
    EXPECT_FLOAT_EQ(ZQ_FN(lib(), ZqxxxDevice_FreqPixel)(), 14.75e6f);
    return;
  }
  // No signal accepted: no frame time, whatever the accumulation.
  EXPECT_EQ(timeCapture(), 0.0f);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_FreqFrame)(), 0.0f);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_FreqPixel)(), 0.0f);
}

// Signal records are passed by value to CheckSignalFields and both setters, where the second
// CheckSignalFields argument picks input (0) or output (1). The byte comparison afterwards
// confirms the host's record came back untouched.
TEST_P(CatalogueLibraryTest, SignalRecordsByValueAndByPointer) {
  OpenBoard();
  TTvSignal signal = kDefaultSignal;
  // The test boards' limits take the default signal on both sides.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CheckSignalFields)(signal, 0), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_CheckSignalFields)(signal, 1), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetInSignal)(signal), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetOutSignal)(signal), 1);
  EXPECT_EQ(std::memcmp(&signal, &kDefaultSignal, sizeof signal), 0);  // the host's copy is its own

  // The getters fill exactly one record.
  std::array<std::uint8_t, sizeof(TTvSignal) + 8> buffer;
  std::array<std::uint8_t, sizeof(TTvSignal)> expected;
  std::memcpy(expected.data(), &kDefaultSignal, sizeof(TTvSignal));
  for (auto get : {ZQ_FN(lib(), ZqxxxDevice_GetInSignal), ZQ_FN(lib(), ZqxxxDevice_GetOutSignal)}) {
    buffer.fill(0xAB);
    get(reinterpret_cast<TTvSignal*>(buffer.data()));
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], i < sizeof(TTvSignal) ? expected[i] : 0xAB) << i;
    }
  }
}

// Two records that both test boards accept on either side and that differ in
// every field: an interlaced 625-line input and a progressive 525-line one.
constexpr TTvSignal kSignalA = kDefaultSignal;  // 944 samples in 64 us, 768 x 576
// From the comments at the rate and window tests: a 52000 ns line period, 800 samples a line, 525
// lines and a 640 x 480 active area. The next two values, 120 and 30, are the active area's start
// that LeftMinOut and TopMinOut report negated.
constexpr TTvSignal kSignalB{0, 52000, 800, 525, 640, 480, 120, 30, 5, 7};

// Compares the whole record byte by byte, padding included.
bool SameSignal(const TTvSignal& a, const TTvSignal& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The two lambdas read each side into a zeroed record, so a getter that writes nothing shows up as
// a mismatch.
TEST_P(CatalogueLibraryTest, InAndOutSignalsAreKeptApart) {
  OpenBoard();
  const Library& l = lib();
  auto in = [&l] {
    TTvSignal s{};
    ZQ_FN(l, ZqxxxDevice_GetInSignal)(&s);
    return s;
  };
  auto out = [&l] {
    TTvSignal s{};
    ZQ_FN(l, ZqxxxDevice_GetOutSignal)(&s);
    return s;
  };
  // The output is set before the input and then the other way round. Whichever setter runs second
  // must not overwrite the side the first one set.
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetOutSignal)(kSignalB), 1);
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetInSignal)(kSignalA), 1);
  EXPECT_TRUE(SameSignal(in(), kSignalA));
  EXPECT_TRUE(SameSignal(out(), kSignalB));
  // And the other way round.
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetInSignal)(kSignalB), 1);
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetOutSignal)(kSignalA), 1);
  EXPECT_TRUE(SameSignal(in(), kSignalB));
  EXPECT_TRUE(SameSignal(out(), kSignalA));

  // 80 us lines fit the input's period range (20..100 us) but not the
  // output's (30..70 us): each side is checked against its own limits.
  TTvSignal slow = kSignalA;
  slow.LinePeriod = 80000;
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_CheckSignalFields)(slow, 0), 1);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_CheckSignalFields)(slow, 1), 0);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_SetOutSignal)(slow), 0);
  EXPECT_TRUE(SameSignal(out(), kSignalA));  // a refused record changes nothing
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_SetInSignal)(slow), 1);
  EXPECT_TRUE(SameSignal(in(), slow));
  EXPECT_TRUE(SameSignal(out(), kSignalA));
}

// Records the input side refuses, each for its own reason.
TEST_P(CatalogueLibraryTest, CheckSignalFieldsRefusesBadRecords) {
  // Each record differs from an accepted input in one respect. For example, "window past the line"
  // starts 768 samples at 200, ending at 968, beyond the 944 a line holds. "two fields past the
  // frame" moves the vertical start from 22 to 25, giving 2 x 25 + 576 = 626, more than 625 lines,
  // where 22 gives 620.
  OpenBoard();
  struct Case {
    const char* what;
    TTvSignal signal;
  };
  const Case cases[] = {
      {"no line period", {-1, 0, 944, 625, 768, 576, 158, 22, 0, 0}},
      {"line period above the limit", {-1, 120000, 944, 625, 768, 576, 158, 22, 0, 0}},
      {"no samples", {-1, 64000, 0, 625, 0, 576, 0, 22, 0, 0}},
      {"clock above the limit", {-1, 64000, 1400, 625, 768, 576, 158, 22, 0, 0}},  // 21.9 MHz
      {"clock below the limit", {-1, 100000, 380, 625, 300, 576, 40, 22, 0, 0}},   // 3.8 MHz
      {"window past the line", {-1, 64000, 944, 625, 768, 576, 200, 22, 0, 0}},
      {"two fields past the frame", {-1, 64000, 944, 625, 768, 576, 158, 25, 0, 0}},
      {"too narrow", {-1, 64000, 944, 625, 8, 576, 158, 22, 0, 0}},
      {"too high", {0, 64000, 944, 1200, 768, 1100, 158, 22, 0, 0}},
  };
  const Library& l = lib();
  // kSignalA passes first, so any refusal below comes from the one changed field rather than from
  // the board's limits.
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_CheckSignalFields)(kSignalA, 0), 1);
  // Each record must be refused both by the check and by SetInSignal, so the setter applies the
  // same limits as CheckSignalFields.
  for (const Case& c : cases) {
    EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_CheckSignalFields)(c.signal, 0), 0) << c.what;
    EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_SetInSignal)(c.signal), 0) << c.what;
  }
}

// Rates through the exports, from the signals by hand: the frame time is
// LinePeriod x LinesPerFrame, the sample rate LenLine / LinePeriod of the
// window, so it follows the window's line length, not the signal's.
TEST_P(CatalogueLibraryTest, RatesFollowTheSignals) {
  // The input and output get different signals, so an output rate computed from the input signal
  // would fail.
  OpenBoard();
  const Library& l = lib();
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetInSignal)(kSignalA), 1);
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetOutSignal)(kSignalB), 1);
  // Worked values: 64 us x 625 = 40 ms in, and 52 us x 525 = 27.3 ms out. The pixel rates are 944
  // / 64 us = 14.75 MHz and 800 / 52 us = 15.38 MHz.
  const double frameIn = 64000e-9 * 625;   // 40 ms
  const double frameOut = 52000e-9 * 525;  // 27.3 ms
  struct Case {
    const char* what;
    float (*get)(const Library&);
    double expected;
  };
#define R(Name) [](const Library& x) { return ZQ_FN(x, Name)(); }
  const Case cases[] = {
      {"TimeFrame", R(ZqxxxDevice_TimeFrame), frameIn},
      {"FreqFrame", R(ZqxxxDevice_FreqFrame), 1 / frameIn},
      {"FreqPixel", R(ZqxxxDevice_FreqPixel), 944 / 64000e-9},
      {"TimeFrameOut", R(ZqxxxDevice_TimeFrameOut), frameOut},
      {"FreqFrameOut", R(ZqxxxDevice_FreqFrameOut), 1 / frameOut},
      {"FreqPixelOut", R(ZqxxxDevice_FreqPixelOut), 800 / 52000e-9},
      // The base device accumulates nothing: one frame per capture.
      {"TimeCapture", R(ZqxxxDevice_TimeCapture), frameIn},
      {"TimeCaptureStb", R(ZqxxxDevice_TimeCaptureStb), frameIn},
  };
  // The exports return float, so the tolerance is relative (one part in a million) rather than an
  // exact comparison.
  for (const Case& c : cases) EXPECT_NEAR(c.get(l), c.expected, c.expected * 1e-6) << c.what;

  // Accumulation over 2^3 frames is refused, so the capture time stays one frame.
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_SetAccumMode)(3), 0);
  EXPECT_NEAR(ZQ_FN(l, ZqxxxDevice_TimeCapture)(), frameIn, frameIn * 1e-6);

  // Half the samples a line: half the sample rate, the same frame time.
  ZQ_FN(l, ZqxxxDevice_SetLenLine)(472);
  ZQ_FN(l, ZqxxxDevice_SetLenLineOut)(1000);
  EXPECT_NEAR(ZQ_FN(l, ZqxxxDevice_FreqPixel)(), 472 / 64000e-9, 1.0);
  EXPECT_NEAR(ZQ_FN(l, ZqxxxDevice_FreqPixelOut)(), 1000 / 52000e-9, 1.0);
  EXPECT_NEAR(ZQ_FN(l, ZqxxxDevice_TimeFrame)(), frameIn, frameIn * 1e-6);
#undef R
}

// Window positions in host coordinates: Left from the active area's start
// at the window's own sample rate, Top in frame lines (two fields a frame
// on an interlaced input), and the limits the signal sets.
TEST_P(CatalogueLibraryTest, WindowsOnTheScaledPath) {
  // The input and output get distinct signals, so each window's limits must come from its own
  // side.
  OpenBoard();
  const Library& l = lib();
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetInSignal)(kSignalA), 1);
  ASSERT_EQ(ZQ_FN(l, ZqxxxDevice_SetOutSignal)(kSignalB), 1);

  // 1180 samples a line is 1.25 times the signal's 944: the active area
  // starts at 158 x 1.25 = 197.5, rounded to even 198.
  ZQ_FN(l, ZqxxxDevice_SetLenLine)(1180);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftMin)(), -198);
  ZQ_FN(l, ZqxxxDevice_SetLeft)(20);
  ZQ_FN(l, ZqxxxDevice_SetLeftStb)(40);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_Left)(), 20);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftStb)(), 40);
  // Back to 944: the same instants, raw 218 -> 174.4 and 238 -> 190.4.
  ZQ_FN(l, ZqxxxDevice_SetLenLine)(944);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftMin)(), -158);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_Left)(), 16);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftStb)(), 32);

  // An odd frame line on the interlaced input falls to the field line above;
  // the progressive output keeps it.
  ZQ_FN(l, ZqxxxDevice_SetTop)(13);
  ZQ_FN(l, ZqxxxDevice_SetTopStb)(15);
  ZQ_FN(l, ZqxxxDevice_SetTopOut)(13);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_Top)(), 12);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_TopStb)(), 14);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_TopOut)(), 13);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_TopMin)(), -44);    // (0 - 22) x 2
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_TopMinOut)(), -30);  // 0 - 30
  // -10 lies within the output's minimum of -120 (the negated 120 start), so it is kept as set.
  ZQ_FN(l, ZqxxxDevice_SetLeftOut)(-10);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftOut)(), -10);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftMinOut)(), -120);

  // Limits from the signals and the boards' limits: frame lines less the
  // vertical margins, even; line lengths within 20 % of the signal's and
  // what the clock range allows (20 MHz x 64 us = 1280, 30 MHz x 52 us =
  // 1560, at most 1200 on the output); a window line needs its margins.
  struct Case {
    const char* what;
    std::int32_t (*get)(const Library&);
    std::int32_t expected;
  };
#define G(Name) [](const Library& x) { return ZQ_FN(x, Name)(); }
  // The widths are set first because LenLineMin depends on them: 600 + 2 x 8 = 616 and 500 + 2 x
  // 16 = 532.
  ZQ_FN(l, ZqxxxDevice_SetWidth)(600);
  ZQ_FN(l, ZqxxxDevice_SetWidthOut)(500);
  const Case cases[] = {
      {"HeightMax", G(ZqxxxDevice_HeightMax), 616},        // 625 - 2 x 4 = 617
      {"HeightMaxStb", G(ZqxxxDevice_HeightMaxStb), 616},
      {"HeightMaxOut", G(ZqxxxDevice_HeightMaxOut), 520},  // 525 - 2 x 2 = 521
      {"HeightMin", G(ZqxxxDevice_HeightMin), 16},
      {"HeightMinOut", G(ZqxxxDevice_HeightMinOut), 16},
      {"LenLineMax", G(ZqxxxDevice_LenLineMax), 1133},     // 944 x 1.2 = 1132.8
      {"LenLineMaxOut", G(ZqxxxDevice_LenLineMaxOut), 960},  // 800 x 1.2
      {"LenLineMin", G(ZqxxxDevice_LenLineMin), 616},      // 600 + 2 x 8
      {"LenLineMinOut", G(ZqxxxDevice_LenLineMinOut), 532},  // 500 + 2 x 16
  };
#undef G
  // HeightMax rounds down to even (617 to 616, 521 to 520). LenLineMax takes the smaller of the 20
  // % bound and the clock bound: 1133 against 1280 in, and 960 against 1560 and 1200 out.
  for (const Case& c : cases) EXPECT_EQ(c.get(l), c.expected) << c.what;

  // Centring on the active areas: (768 - 600) / 2, (576 - 400) / 2 and so on.
  ZQ_FN(l, ZqxxxDevice_SetHeight)(400);
  ZQ_FN(l, ZqxxxDevice_SetWidthStb)(320);
  ZQ_FN(l, ZqxxxDevice_SetHeightStb)(240);
  ZQ_FN(l, ZqxxxDevice_SetHeightOut)(300);
  // The line length is back at 944, so no rescaling applies and Left is plain (768 - 600) / 2 =
  // 84. Top is (576 - 400) / 2 = 88, LeftStb (768 - 320) / 2 = 224 and TopStb (576 - 240) / 2 =
  // 168.
  ZQ_FN(l, ZqxxxDevice_WinToCentre)();
  ZQ_FN(l, ZqxxxDevice_WinStbToCentre)();
  ZQ_FN(l, ZqxxxDevice_WinOutToCentre)();
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_Left)(), 84);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_Top)(), 88);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftStb)(), 224);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_TopStb)(), 168);
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_LeftOut)(), 70);   // (640 - 500) / 2
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_TopOut)(), 90);    // (480 - 300) / 2
}

TEST_P(CatalogueLibraryTest, DriverInformationAndPciConfiguration) {
  auto board = OpenBoard();
  // 136 bytes filled with 0xCD. Bytes 128..135 must stay 0xCD, so the driver information written
  // is at most 128 bytes.
  std::array<std::uint8_t, 136> info;
  info.fill(0xCD);
  ZQ_FN(lib(), ZqxxxDevice_GetDriverInfo)(info.data());
  std::uint32_t version = 0, present = 0;
  // Reads the 32-bit words at offsets 0 and 20 of the record without assuming the buffer's
  // alignment.
  std::memcpy(&version, info.data(), 4);
  std::memcpy(&present, info.data() + 20, 4);
  EXPECT_EQ(version, 0x115u);
  EXPECT_EQ(present, 1u);
  for (std::size_t i = 128; i < info.size(); ++i) EXPECT_EQ(info[i], 0xCD) << i;

  // The 256 bytes must equal the emulated board's own configuration space. After Close the same
  // call fails with 0.
  std::array<std::uint8_t, 256> config;
  config.fill(0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetPCIConfig)(config.data()), 1);
  const std::vector<std::uint8_t> expected = board->PciConfig();
  ASSERT_EQ(expected.size(), config.size());
  EXPECT_TRUE(std::equal(config.begin(), config.end(), expected.begin()));

  ZQ_FN(lib(), ZqxxxDevice_Close)();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetPCIConfig)(config.data()), 0);
}

TEST_P(CatalogueLibraryTest, ConfigurationBlockRoundTrip) {
  OpenBoard();
  // The device is open and a setting has been accepted before the block is read.
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetVideoIn)(1), 1);
  const std::int32_t size = ZQ_FN(lib(), ZqxxxDevice_GetCfgBlockSize)();
  ASSERT_GT(size, 0);
  // Four guard bytes of 0xEE follow the block, and GetCfg must leave the first of them untouched.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size) + 4, 0xEE);
  ZQ_FN(lib(), ZqxxxDevice_GetCfg)(block.data());
  EXPECT_EQ(block[static_cast<std::size_t>(size)], 0xEE);  // nothing past the block
  // SetCfg accepts the block it has just produced, unchanged. One flipped byte in the last
  // position then makes it refuse.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(block.data()), 1);
  block[static_cast<std::size_t>(size) - 1] ^= 0x5A;  // the checksum no longer fits
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(block.data()), 0);
}

// Output arguments a host leaves nil: the export fails or does nothing, and the
// device stays usable.
TEST_P(CatalogueLibraryTest, NilPointersFromTheHost) {
  // The width is set to 100 before the nil calls and read back at the end, so the device must keep
  // its state through them.
  OpenBoard();
  ZQ_FN(lib(), ZqxxxDevice_SetWidth)(100);
  const Library& l = lib();
  ZQ_FN(l, ZqxxxDevice_GetInSignal)(nullptr);
  ZQ_FN(l, ZqxxxDevice_GetOutSignal)(nullptr);
  ZQ_FN(l, ZqxxxDevice_GetMinMax)(nullptr, nullptr);
  std::int32_t min = 99;
  // With only the maximum left nil, the minimum is still written (99 becomes 0).
  ZQ_FN(l, ZqxxxDevice_GetMinMax)(&min, nullptr);
  EXPECT_EQ(min, 0);
  ZQ_FN(l, ZqxxxDevice_GetDriverInfo)(nullptr);
  ZQ_FN(l, ZqxxxDevice_GetDeviceInfo)(nullptr);
  ZQ_FN(l, ZqxxxDevice_GetLUT)(nullptr);
  ZQ_FN(l, ZqxxxDevice_GetCfg)(nullptr);
  struct Case {
    const char* what;
    double result;
    double expected;
  };
  // Each call runs while its row is built, in order, since elements of a braced list are evaluated
  // left to right. The results are cast to double so every result kind fits one column.
  // CreateMemoryBuffer, ReadRom and UpdateFirmware report failure as 1, and the rest as 0.
  const Case cases[] = {
      {"GetHistogram", double(ZQ_FN(l, ZqxxxDevice_GetHistogram)(nullptr, nullptr, nullptr)), 0},
      {"GetHardHistogram", double(ZQ_FN(l, ZqxxxDevice_GetHardHistogram)(nullptr, nullptr, nullptr)), 0},
      {"GetControlPanelPos", double(ZQ_FN(l, ZqxxxDevice_GetControlPanelPos)(nullptr, nullptr)), 0},
      {"CreateMemoryBuffer", double(ZQ_FN(l, ZqxxxDevice_CreateMemoryBuffer)(nullptr, nullptr, nullptr)), 1},
      {"GetTime", double(ZQ_FN(l, ZqxxxDevice_GetTime)(nullptr)), 0},
      {"GetTimeBeginCapture", double(ZQ_FN(l, ZqxxxDevice_GetTimeBeginCapture)(nullptr)), 0},
      {"GetPCIConfig", double(ZQ_FN(l, ZqxxxDevice_GetPCIConfig)(nullptr)), 0},
      {"SetCfg", double(ZQ_FN(l, ZqxxxDevice_SetCfg)(nullptr)), 0},
      {"SetLUT", double(ZQ_FN(l, ZqxxxDevice_SetLUT)(nullptr)), 0},
      {"CaptureFrame", double(ZQ_FN(l, ZqxxxDevice_CaptureFrame)(nullptr, 0)), 0},
      {"CaptureStrobe", double(ZQ_FN(l, ZqxxxDevice_CaptureStrobe)(nullptr, 0)), 0},
      {"OutFrame", double(ZQ_FN(l, ZqxxxDevice_OutFrame)(nullptr)), 0},
      {"OutRect", double(ZQ_FN(l, ZqxxxDevice_OutRect)(nullptr, 0, 0, 16, 16)), 0},
      {"WriteDspOperand", double(ZQ_FN(l, ZqxxxDevice_WriteDspOperand)(nullptr, 8, 0, 0)), 0},
      {"WriteDspOperandStb", double(ZQ_FN(l, ZqxxxDevice_WriteDspOperandStb)(nullptr, 8, 0, 0)), 0},
      {"WriteBank", double(ZQ_FN(l, ZqxxxDevice_WriteBank)(nullptr, 0, 0, 16)), 0},
      {"ReadBank", double(ZQ_FN(l, ZqxxxDevice_ReadBank)(nullptr, 0, 0, 16)), 0},
      {"ReadRom", double(ZQ_FN(l, ZqxxxDevice_ReadRom)(nullptr, 0, 16, nullptr, 0)), 1},
      {"UpdateFirmware", double(ZQ_FN(l, ZqxxxDevice_UpdateFirmware)(nullptr, 16, nullptr, 0)), 1},
      {"GetDevicesList", double(ZQ_FN(l, ZqxxxDevice_GetDevicesList)(nullptr)), 0},
      {"GetFirmwaresList", double(ZQ_FN(l, ZqxxxDevice_GetFirmwaresList)(nullptr)), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(ZQ_FN(l, ZqxxxDevice_Width)(), 100);
}

// One suite instance per library. Camera() tells them apart by the "cam" in the first name.
INSTANTIATE_TEST_SUITE_P(Families, CatalogueLibraryTest, ::testing::Values("zqtestcam", "zqtestvp"));

}  // namespace
}  // namespace zq::test
