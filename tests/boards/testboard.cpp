#include "tests/boards/testboard.h"

#include <string>

#include "core/irqthread.h"
#include "core/zq5xxunit.h"
#include "core/zqdrvclass.h"

namespace zq::testboard {

TZqTestDevice::TZqTestDevice() {
  Driver = std::make_unique<TZqDriverClass>();
  InterruptThread = std::make_unique<TIrqThread>();
  InterruptThread->SetOnIrq([this](std::int32_t reason) { HandleInterrupt(reason); });
}

TZqTestDevice::~TZqTestDevice() {
  Close();
  InterruptThread->Stop();
}

TOpenResult TZqTestDevice::Open(const char* Name, const char* /*Param*/) {
  if (Name == nullptr) return orNoDevice;
  const std::int32_t digit = ParseDeviceIndex(kListedName, Name);
  if (digit < 0) return orNoDevice;
  if (Opened) Close();
  if (!Driver->Open(std::string(kKernelName) + DigitChar(digit))) return orNoDevice;
  const TDriverInfo& info = Driver->DriverInfo;
  if (info.BufferCount == 0 || info.BufferCount > 4) {
    Driver->Close();
    return orBufferMismatch;
  }
  RegWindow = const_cast<void*>(Driver->RegWindowPtr());
  RegShadow = Driver->RegShadowPtr();
  VarArea = Driver->VarAreaPtr();
  FlagArea = Driver->FlagAreaPtr();
  for (std::uint32_t i = 0; i < 4; ++i) DmaBuffer[i] = i < info.BufferCount ? Driver->BufferPtr(i) : nullptr;
  InterruptThread->SetTimeout(110);
  InterruptThread->SetIrqEvent(Driver->IrqEvent);
  InterruptThread->SetSoftTrigger(static_cast<volatile std::uint32_t*>(VarArea.load()) + 4);
  InterruptThread->Resume();
  Opened = true;
  return orOpened;
}

void TZqTestDevice::Close() {
  if (!Opened) return;
  InterruptThread->SetSoftTrigger(nullptr);
  InterruptThread->SetIrqEvent(platform::kInvalidHandle);
  Driver->Close();
  RegWindow = nullptr;
  RegShadow = nullptr;
  VarArea = nullptr;
  FlagArea = nullptr;
  for (auto& buffer : DmaBuffer) buffer = nullptr;
  Opened = false;
}

}  // namespace zq::testboard
