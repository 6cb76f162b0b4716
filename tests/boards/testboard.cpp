#include "tests/boards/testboard.h"

#include "tests/boards/testcamboard.h"

namespace zq::testboard {

namespace {

TDeviceInfo MakeTemplate() {
  TDeviceInfo info{};
  info.MaxImageBytes = kTestBufferSize;
  FillSignalLimits(info);
  return info;
}

const TDeviceInfo kTemplate = MakeTemplate();

// What both builds share.
TBoardTraits TestTraits() {
  return TBoardTraits{
      .ListedName = kListedName,
      .KernelName = kKernelName,
      .TypeName = "ZQTESTVP",
      .TypeNameDigit = false,
      .Model = 0,
      .Revision = 0,
      .Template = &kTemplate,
      .NameRule = TNameRule::ListedNameDigit,
      .MinBuffers = 1,
      .BufferRoles = kSharedBufferRoles,
      .Pci = {},
      .LatencyTimer = false,
      .IrqTimeoutMs = kBoardIrqTimeoutMs,
      .DmaListCount = 2,
      .DmaLists = {kOutDmaList, kCaptureDmaList},
  };
}

// Camera builds name the board with its digit. This one leaves the INI
// file's PCI section alone, so that the tests of the camera settings decide
// when the file beside the library appears.
TBoardTraits CamTraits() {
  TBoardTraits traits = TestTraits();
  traits.TypeName = kListedName;
  traits.TypeNameDigit = true;
  traits.Model = kCamModel;
  traits.Revision = kCamRevision;
  return traits;
}

}  // namespace

void FillSignalLimits(TDeviceInfo& Info) {
  // FreqMin, FreqMax, LinePeriodMin, LinePeriodMax, LenLineMin, LenLineMax,
  // WidthMin, WidthMax, HeightMin, HeightMax, HMargin, VMargin.
  Info.InSignalLimits = TSignalLimits{4.0e6f, 20.0e6f, 20000, 100000, 64, 2048, 16, 1024, 16, 1024, 8, 4};
  Info.OutSignalLimits = TSignalLimits{10.0e6f, 30.0e6f, 30000, 70000, 64, 1200, 16, 800, 16, 600, 16, 2};
}

const TBoardTraits kTestVpTraits = TestTraits();
const TBoardTraits kTestCamTraits = CamTraits();

}  // namespace zq::testboard
