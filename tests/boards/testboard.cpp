#include "tests/boards/testboard.h"

namespace zq::testboard {

namespace {

TDeviceInfo MakeTemplate() {
  TDeviceInfo info{};
  info.MaxImageBytes = kTestBufferSize;
  FillSignalLimits(info);
  return info;
}

const TDeviceInfo kVpTemplate = MakeTemplate();

}  // namespace

void FillSignalLimits(TDeviceInfo& Info) {
  // FreqMin, FreqMax, LinePeriodMin, LinePeriodMax, LenLineMin, LenLineMax,
  // WidthMin, WidthMax, HeightMin, HeightMax, HMargin, VMargin.
  Info.InSignalLimits = TSignalLimits{4.0e6f, 20.0e6f, 20000, 100000, 64, 2048, 16, 1024, 16, 1024, 8, 4};
  Info.OutSignalLimits = TSignalLimits{10.0e6f, 30.0e6f, 30000, 70000, 64, 1200, 16, 800, 16, 600, 16, 2};
}

const TBoardTraits kTestVpTraits = {
    .ListedName = kListedName,
    .KernelName = kKernelName,
    .TypeName = "ZQTESTVP",
    .TypeNameDigit = false,
    .Model = 0,
    .Revision = 0,
    .Template = &kVpTemplate,
    .NameRule = TNameRule::ListedNameDigit,
    .MinBuffers = 1,
    .BufferRoles = kSharedBufferRoles,
    .Pci = {},
    .LatencyTimer = false,
    .IrqTimeoutMs = kBoardIrqTimeoutMs,
    .DmaListCount = 2,
    .DmaLists = {kOutDmaList, kCaptureDmaList},
};

TOpenResult TZqTestDevice::Open(const char* Name, const char* /*Param*/) {
  const TOpenResult result = AttachDriver(Name);
  if (result != orOpened) return result;
  FillDeviceInfo();
  StartInterrupts();
  return orOpened;
}

void TZqTestDevice::Close() {
  if (Opened) DetachDriver();
  TZq5xxDevice::Close();
}

}  // namespace zq::testboard
