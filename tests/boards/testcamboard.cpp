#include "tests/boards/testcamboard.h"

namespace zq::testboard {

namespace {

TDeviceInfo MakeCamTemplate() {
  TDeviceInfo info{};
  info.MaxImageBytes = kTestBufferSize;
  FillSignalLimits(info);
  return info;
}

const TDeviceInfo kCamTemplate = MakeCamTemplate();

}  // namespace

// Camera builds name the board with its digit. This one leaves the INI
// file's PCI section alone, so that the tests of the camera settings decide
// when the file beside the library appears.
const TBoardTraits kTestCamTraits = {
    .ListedName = kListedName,
    .KernelName = kKernelName,
    .TypeName = kListedName,
    .TypeNameDigit = true,
    .Model = kCamModel,
    .Revision = kCamRevision,
    .Template = &kCamTemplate,
    .NameRule = TNameRule::ListedNameDigit,
    .MinBuffers = 1,
    .BufferRoles = kSharedBufferRoles,
    .Pci = {},
    .LatencyTimer = false,
    .IrqTimeoutMs = kBoardIrqTimeoutMs,
    .DmaListCount = 2,
    .DmaLists = {kOutDmaList, kCaptureDmaList},
};

TOpenResult TZqTestCamDevice::Open(const char* Name, const char* /*Param*/) {
  const TOpenResult result = AttachDriver(Name);
  if (result != orOpened) return result;
  FillDeviceInfo();
  SetCfgDefault();
  StartInterrupts();
  return orOpened;
}

void TZqTestCamDevice::Close() {
  if (Opened) DetachDriver();
  TZqxxxDcDevice::Close();
}

}  // namespace zq::testboard
