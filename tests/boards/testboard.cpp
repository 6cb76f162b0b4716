#include "tests/boards/testboard.h"

#include <string>

#include "core/irqthread.h"
#include "core/zq5xxunit.h"
#include "core/zqdrvclass.h"

namespace zq::testboard {

void FillSignalLimits(TDeviceInfo& Info) {
  // FreqMin, FreqMax, LinePeriodMin, LinePeriodMax, LenLineMin, LenLineMax,
  // WidthMin, WidthMax, HeightMin, HeightMax, HMargin, VMargin.
  Info.InSignalLimits = TSignalLimits{4.0e6f, 20.0e6f, 20000, 100000, 64, 2048, 16, 1024, 16, 1024, 8, 4};
  Info.OutSignalLimits = TSignalLimits{10.0e6f, 30.0e6f, 30000, 70000, 64, 1200, 16, 800, 16, 600, 16, 2};
}

void InitBoard(TZq5xxDevice& Dev) {
  Dev.Driver = std::make_unique<TZqDriverClass>();
  Dev.InterruptThread = std::make_unique<TIrqThread>();
  Dev.InterruptThread->SetOnIrq([&Dev](std::int32_t reason) { Dev.HandleInterrupt(reason); });
}

void DoneBoard(TZq5xxDevice& Dev) {
  CloseBoard(Dev);
  Dev.InterruptThread->Stop();
}

TOpenResult OpenBoard(TZq5xxDevice& Dev, const char* Name) {
  if (Name == nullptr) return orNoDevice;
  const std::int32_t digit = ParseDeviceIndex(kListedName, Name);
  if (digit < 0) return orNoDevice;
  if (Dev.Opened) Dev.Close();
  TZqDriverClass& driver = *Dev.Driver;
  if (!driver.Open(std::string(kKernelName) + DigitChar(digit))) return orNoDevice;
  const TDriverInfo& info = driver.DriverInfo;
  if (info.BufferCount == 0 || info.BufferCount > 4) {
    driver.Close();
    return orBufferMismatch;
  }
  Dev.RegWindow = const_cast<void*>(driver.RegWindowPtr());
  Dev.RegShadow = driver.RegShadowPtr();
  Dev.VarArea = driver.VarAreaPtr();
  Dev.FlagArea = driver.FlagAreaPtr();
  for (std::uint32_t i = 0; i < 4; ++i) Dev.DmaBuffer[i] = i < info.BufferCount ? driver.BufferPtr(i) : nullptr;
  TIrqThread& thread = *Dev.InterruptThread;
  thread.SetTimeout(110);
  thread.SetIrqEvent(driver.IrqEvent);
  thread.SetSoftTrigger(static_cast<volatile std::uint32_t*>(Dev.VarArea.load()) + 4);
  thread.Resume();
  FillSignalLimits(Dev.DeviceInfo);
  Dev.Opened = true;
  return orOpened;
}

void CloseBoard(TZq5xxDevice& Dev) {
  if (!Dev.Opened) return;
  Dev.InterruptThread->SetSoftTrigger(nullptr);
  Dev.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
  Dev.Driver->Close();
  Dev.RegWindow = nullptr;
  Dev.RegShadow = nullptr;
  Dev.VarArea = nullptr;
  Dev.FlagArea = nullptr;
  for (auto& buffer : Dev.DmaBuffer) buffer = nullptr;
  Dev.Opened = false;
}

}  // namespace zq::testboard
