/*
 * Builds, opens and closes a 5xx board from its build's traits record. Open attaches the driver,
 * sets registers, levels and default bit depths, starts interrupts and leaves the board in mode 0;
 * Close stops it before detaching. Device info comes from the live record or the build's template.
 * CreateDevice picks the board class from the record, and ReplacementFor swaps in a revision-1
 * device for older 563 boards.
 */
#include "vp5xx/vp5xxdevice.h"

#include <cstring>

#include "core/shared_word.h"
#include "core/zqdrvclass.h"
#include "vp5xx/vp5xxline.h"

namespace zq::vp5xx {

namespace {

// The device-info words patched with kSyncInfoValue while external sync is on.
constexpr std::uint32_t kSyncInfoWords[] = {180, 184};
constexpr std::uint32_t kSyncInfoValue = 2;

}  // namespace

// --- Construction -------------------------------------------------------------------

TZqVp5xxDevice::TZqVp5xxDevice(const TVp5xxTraits& T)
    : TZqVpDevice(T, true), Build(T), Timing(*T.Timing), Depths(*T.Depths) {
  // The revision-1 563 reports its template before any Open.
  if (T.RawInfo) DeviceInfo = *T.Template;
}

// The board classes also call TearDown in their own destructors, before any base part goes.
TZqVp5xxDevice::~TZqVp5xxDevice() { TearDown(); }

// --- Open and close -----------------------------------------------------------------

TOpenResult TZqVp5xxDevice::Open(const char* Name, const char*) {
  const TOpenResult attached = AttachDriver(Name);
  // A failed attach returns its result as is, with no register touched.
  if (attached != orOpened) return attached;

  ResetRegisters({}, {}, false);
  if (Build.Black == TBlackOffset::Register) {
    OffsetBlack = kBlackOffsetOpen;
    OutReg(kBlackOffsetOpen, reg::kLevel98);
  }
  AccumControl.store(0, kRelaxed);
  // The sync pulse is set either here or after FillDeviceInfo, as SyncPulseLate chooses.
  if (Build.SyncPulse && !Build.SyncPulseLate) {
    SetIoDirection(0);
    OutSyncPulse(1, 0);
  }

  FillDeviceInfo();
  AccumModeLimits = {4, 0, Build.AccumLimit2, 0};
  FStatisticsChanel = Build.StatisticsChanel;
  LenLineTolerance = Build.LenLineTolerance;
  if (Build.SyncPulse && Build.SyncPulseLate) {
    SetIoDirection(0);
    OutSyncPulse(1, 0);
  }

  SetADCBits(8);
  SetDACBits(8);
  SetImageBits(8);
  SetImageBitsOut(8);
  ResetFrameOrders();
  FlushRegs();
  SetCfgDefault();
  FlushRegs();

  StartInterrupts();
  // The mode change clears callbacks, stops the engines and empties the program table.
  SetCaptureMode(kCaptureStopped);
  return orOpened;
}

void TZqVp5xxDevice::Close() {
  if (Opened) {
    // Runs before DetachDriver, since the mode change needs the driver.
    SetCaptureMode(kCaptureStopped);
    DetachDriver();
  }
  TZq5xxDevice::Close();
}

void TZqVp5xxDevice::GetDeviceInfo(void* Dest) {
  if (Dest == nullptr) return;
  // Raw builds give the template as is, without the sync patch.
  if (Build.RawInfo) {
    std::memcpy(Dest, Build.Template, sizeof(TDeviceInfo));
    return;
  }
  // A copy, so the patch never reaches DeviceInfo.
  TDeviceInfo info = DeviceInfo;
  if (Build.SyncInfoPatch && ExternalSyncMode > 0) {
    for (const std::uint32_t word : kSyncInfoWords) info.SetDword(word, kSyncInfoValue);
  }
  std::memcpy(Dest, &info, sizeof info);
}

std::int32_t TZq519Device::CreateMemoryBuffer(std::int32_t*, std::int32_t*, std::int32_t*) {
  // The driver writes to these locals, so the caller's outputs stay untouched; with no driver the
  // result is 0.
  std::intptr_t a = 0, b = 0, c = 0;
  return Driver ? Driver->CreateMemoryBuffer(a, b, c) : 0;
}

void TZq519Device::FreeMemoryBuffer() {
  if (Driver) Driver->FreeMemoryBuffer();
}

// --- Board unit routines -------------------------------------------------------------

TZq5xxDevice* CreateDevice(const TVp5xxTraits& Traits) {
  switch (Traits.Class) {
    case TBoardClass::Zq563:
      if (Traits.LineBuild) return new TZq563LineDevice(Traits);
      return new TZq563Device(Traits);
    case TBoardClass::Zq5632:
      return new TZq5632Device(Traits);
    case TBoardClass::Zq519:
      return new TZq519Device(Traits);
    case TBoardClass::Zq512:
      return new TZq512Device(Traits);
    case TBoardClass::Zq517:
      return new TZq517Device(Traits);
    case TBoardClass::Zq514:
      return new TZq514Device(Traits);
  }
  return nullptr;
}

TZq5xxDevice* ReplacementFor(const char* Name) {
  constexpr std::int32_t kFirstRevision2 = 2;
  if (Name == nullptr) return nullptr;
  const std::int32_t revision = ReadBoardRevision(Name);
  // Revision 2 and above keeps the created device.
  if (revision >= kFirstRevision2) return nullptr;
  return CreateDevice(kZq563vpRev1);
}

}  // namespace zq::vp5xx
