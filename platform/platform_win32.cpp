// Windows back end: the kernel driver through its device file, its named
// event, the mapped register window and the system clock.
//
// With ZQ_EMULATOR=1 in the environment the kernel port, the events, the
// register window and the clock are the emulator's instead: it lives in
// zqemu.dll, which a test program links, so the test and every library it
// loads share one emulated machine. The choice is made once per module, at
// its first call here.
#define NOMINMAX
#include <windows.h>
#include <intrin.h>
#undef OpenEvent  // windows.h maps it to OpenEventA; ours is zq::platform::OpenEvent

#include <cstdlib>
#include <cstring>

#include "emulator/port_table.h"
#include "platform/platform.h"

namespace zq::platform {

namespace {

bool EmulatorRequested() {
  char value[8] = {};
  const DWORD n = GetEnvironmentVariableA("ZQ_EMULATOR", value, sizeof value);
  return n > 0 && n < sizeof value && std::strcmp(value, "0") != 0;
}

const ZqEmuPort* FindEmulator() {
  if (!EmulatorRequested()) return nullptr;
  HMODULE module = GetModuleHandleA("zqemu.dll");
  if (module == nullptr) module = LoadLibraryA("zqemu.dll");  // kept for the life of the process
  if (module == nullptr) return nullptr;
  using TableFn = const ZqEmuPort* (*)();
  const auto table = reinterpret_cast<TableFn>(reinterpret_cast<void*>(GetProcAddress(module, ZQ_EMU_PORT_TABLE_NAME)));
  return table != nullptr ? table() : nullptr;
}

// nullptr: the real system.
const ZqEmuPort* Emu() {
  static const ZqEmuPort* const emu = FindEmulator();
  return emu;
}

HANDLE AsHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }

volatile std::uint8_t* At(volatile void* window, std::uint32_t offset) {
  return static_cast<volatile std::uint8_t*>(window) + offset;
}

}  // namespace

Handle OpenDevice(const std::string& path) {
  if (const ZqEmuPort* emu = Emu()) {
    const Handle h = emu->OpenDevice(path.c_str());
    return h == 0 ? kInvalidHandle : h;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return kInvalidHandle;
  return reinterpret_cast<Handle>(h);
}

std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize) {
  if (device == kInvalidHandle) return 0;
  if (const ZqEmuPort* emu = Emu()) return emu->DeviceIoControl(device, code, in, inSize, out, outSize);
  // Only the count of bytes returned tells success; the call's result does not.
  DWORD returned = 0;
  ::DeviceIoControl(AsHandle(device), code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
  return returned;
}

void CloseDevice(Handle device) {
  if (device == kInvalidHandle) return;
  if (const ZqEmuPort* emu = Emu()) {
    emu->CloseDevice(device);
    return;
  }
  CloseHandle(AsHandle(device));
}

std::uint64_t CurrentProcessHandle() {
  // The pseudo handle, zero-extended from its 32-bit form.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetCurrentProcess()));
}

Handle OpenEvent(const std::string& name) {
  if (const ZqEmuPort* emu = Emu()) return emu->OpenEvent(name.c_str());
  HANDLE h = OpenEventA(EVENT_ALL_ACCESS, TRUE, name.c_str());
  return reinterpret_cast<Handle>(h);  // 0 when there is none
}

std::int32_t WaitEvent(Handle event, std::uint32_t timeoutMs) {
  if (const ZqEmuPort* emu = Emu()) return emu->WaitEvent(event, timeoutMs);
  return static_cast<std::int32_t>(WaitForSingleObject(AsHandle(event), timeoutMs));
}

void SetEvent(Handle event) {
  if (const ZqEmuPort* emu = Emu()) {
    emu->SetEvent(event);
    return;
  }
  ::SetEvent(AsHandle(event));
}

void CloseEvent(Handle event) {
  if (event == 0 || event == kInvalidHandle) return;
  if (const ZqEmuPort* emu = Emu()) {
    emu->CloseEvent(event);
    return;
  }
  CloseHandle(AsHandle(event));
}

std::uint32_t ReadReg(volatile void* window, std::uint32_t offset) {
  if (const ZqEmuPort* emu = Emu()) return emu->ReadReg(window, offset);
  return *reinterpret_cast<volatile std::uint32_t*>(At(window, offset));
}

void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value) {
  if (const ZqEmuPort* emu = Emu()) {
    emu->WriteReg(window, offset, value);
    return;
  }
  *reinterpret_cast<volatile std::uint32_t*>(At(window, offset)) = value;
}

void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value) {
  if (const ZqEmuPort* emu = Emu()) {
    emu->WriteRegByte(window, offset, value);
    return;
  }
  *At(window, offset) = value;
}

std::uint32_t TickCount() {
  const ZqEmuPort* emu = Emu();
  if (emu != nullptr && emu->ManualClock()) return static_cast<std::uint32_t>(emu->ManualMs());
  return GetTickCount();
}

std::uint64_t ReadTsc() {
  const ZqEmuPort* emu = Emu();
  if (emu != nullptr && emu->ManualClock()) return emu->ManualMs() * testing::kManualTscPerMs;
  return __rdtsc();
}

void SleepMs(std::uint32_t ms) {
  const ZqEmuPort* emu = Emu();
  if (emu != nullptr && emu->ManualClock()) {
    emu->AdvanceClock(ms);
    SwitchToThread();
    return;
  }
  Sleep(ms);
}

namespace {
// Its address names the module this copy of the platform layer is linked into.
void ModuleAnchor() {}
}  // namespace

std::string ModulePath() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleAnchor), &module)) {
    return {};
  }
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(path, n);
}

namespace testing {

void UseManualClock(bool on, std::uint32_t startTick) {
  if (const ZqEmuPort* emu = Emu()) emu->UseManualClock(on, startTick);
}

void AdvanceClock(std::uint32_t ms) {
  if (const ZqEmuPort* emu = Emu()) emu->AdvanceClock(ms);
}

bool ManualClock() {
  const ZqEmuPort* emu = Emu();
  return emu != nullptr && emu->ManualClock();
}

}  // namespace testing

}  // namespace zq::platform
