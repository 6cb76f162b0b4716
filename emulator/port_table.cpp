/*
 * Builds a constant table of plain C function pointers over the port's C++ functions and hands out
 * its address through ZqEmuPortTable. The device, event, register and board-kind entries run their
 * call inside a catch-all wrapper and turn any exception into that entry's failure value. The
 * device-open, event-open and board-kind entries check their C strings for null before building a
 * std::string from them. The clock entries call straight through.
 */
#include "emulator/port_table.h"

#include "emulator/port.h"

namespace zq::emu::port {
namespace {

// Returns what f returns. If f throws anything, it returns fail instead, so a caller sees the same
// value the function reports on an ordinary failure, such as -1 for no device.
template <class R, class F>
R NoThrow(R fail, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return fail;
  }
}

template <class F>
void NoThrowVoid(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

// Aggregate initialization binds these lambdas to ZqEmuPort's fields by position, so their order
// must match the struct's field order. Each lambda captures nothing, so it converts to a plain
// function pointer.
const ZqEmuPort kTable = {
    [](const char* path) -> std::intptr_t {
      return NoThrow<std::intptr_t>(-1, [&] { return path == nullptr ? -1 : OpenDevice(path); });
    },
    [](std::intptr_t device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
       std::uint32_t outSize) -> std::uint32_t {
      return NoThrow<std::uint32_t>(0, [&] { return DeviceIoControl(device, code, in, inSize, out, outSize); });
    },
    [](std::intptr_t device) { NoThrowVoid([&] { CloseDevice(device); }); },
    [](const char* name) -> std::intptr_t {
      return NoThrow<std::intptr_t>(0, [&] { return name == nullptr ? 0 : OpenEvent(name); });
    },
    [](std::intptr_t event, std::uint32_t timeoutMs) -> std::int32_t {
      return NoThrow<std::int32_t>(kWaitFailed, [&] { return WaitEvent(event, timeoutMs); });
    },
    [](std::intptr_t event) { NoThrowVoid([&] { SetEvent(event); }); },
    [](std::intptr_t event) { NoThrowVoid([&] { CloseEvent(event); }); },
    [](volatile void* window, std::uint32_t offset) -> std::uint32_t {
      // A read that throws yields an all-ones word.
      return NoThrow<std::uint32_t>(0xFFFFFFFFu, [&] { return ReadReg(window, offset); });
    },
    [](volatile void* window, std::uint32_t offset, std::uint32_t value) {
      NoThrowVoid([&] { WriteReg(window, offset, value); });
    },
    [](volatile void* window, std::uint32_t offset, std::uint8_t value) {
      NoThrowVoid([&] { WriteRegByte(window, offset, value); });
    },
    [](bool on, std::uint32_t startTick) { UseManualClock(on, startTick); },
    [](std::uint32_t ms) { AdvanceClock(ms); },
    [] { return ManualClock(); },
    [] { return ManualMs(); },
    [](const char* kernelName, const char* sensor) -> bool {
      // A null name or sensor gives false before any std::string is built.
      return NoThrow<bool>(false, [&] {
        return kernelName != nullptr && sensor != nullptr && PreferBoardKind(kernelName, sensor);
      });
    },
};

}  // namespace
}  // namespace zq::emu::port

// The table is a namespace-scope constant, so the pointer stays valid for the life of the process.
extern "C" const ZqEmuPort* ZqEmuPortTable() { return &zq::emu::port::kTable; }
