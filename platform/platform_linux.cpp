// Linux back end: the kernel driver, its events and the board registers are
// the emulator's; the clock is the system's unless a test runs it by hand.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "emulator/port.h"
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zq::platform {

Handle OpenDevice(const std::string& path) {
  const Handle h = emu::port::OpenDevice(path);
  return h == 0 ? kInvalidHandle : h;
}

std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize) {
  if (device == kInvalidHandle) return 0;
  return emu::port::DeviceIoControl(device, code, in, inSize, out, outSize);
}

void CloseDevice(Handle device) {
  if (device != kInvalidHandle) emu::port::CloseDevice(device);
}

// What GetCurrentProcess gives a 32-bit process, zero-extended.
std::uint64_t CurrentProcessHandle() { return 0xFFFFFFFFull; }

Handle OpenEvent(const std::string& name) { return emu::port::OpenEvent(name); }

std::int32_t WaitEvent(Handle event, std::uint32_t timeoutMs) { return emu::port::WaitEvent(event, timeoutMs); }

void SetEvent(Handle event) { emu::port::SetEvent(event); }

void CloseEvent(Handle event) { emu::port::CloseEvent(event); }

std::uint32_t ReadReg(volatile void* window, std::uint32_t offset) { return emu::port::ReadReg(window, offset); }

void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value) {
  emu::port::WriteReg(window, offset, value);
}

void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value) {
  emu::port::WriteRegByte(window, offset, value);
}

namespace {

std::uint64_t SteadyNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

std::uint32_t TickCount() {
  if (emu::port::ManualClock()) return static_cast<std::uint32_t>(emu::port::ManualMs());
  return static_cast<std::uint32_t>(SteadyNs() / 1000000u);
}

std::uint64_t ReadTsc() {
  if (emu::port::ManualClock()) return emu::port::ManualMs() * testing::kManualTscPerMs;
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return SteadyNs();
#endif
}

void SleepMs(std::uint32_t ms) {
  if (emu::port::ManualClock()) {
    emu::port::AdvanceClock(ms);
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {
// Its address names the module this copy of the platform layer is linked into.
void ModuleAnchor() {}
}  // namespace

std::string ModulePath() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ModuleAnchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr) return resolved;
    return map->l_name;
  }
  // The main program has no name in its link map.
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  return std::string(exe, static_cast<std::size_t>(n));
}

namespace testing {

void UseManualClock(bool on, std::uint32_t startTick) { emu::port::UseManualClock(on, startTick); }

void AdvanceClock(std::uint32_t ms) { emu::port::AdvanceClock(ms); }

bool ManualClock() { return emu::port::ManualClock(); }

}  // namespace testing

}  // namespace zq::platform
