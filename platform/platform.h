// The narrow door to the operating system. Board and core code reach the
// kernel driver, events, clocks and the module path only through here, so the
// same code runs on Windows (real driver) and on Linux (the emulator).
#pragma once

#include <cstdint>
#include <string>

namespace zq::platform {

// Handles follow the Windows convention of the board code: -1 means none.
using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1;

// Wait results, as WaitForSingleObject gives them.
constexpr std::int32_t kWaitObject0 = 0;
constexpr std::int32_t kWaitTimeout = 258;
constexpr std::int32_t kWaitFailed = -1;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// --- Kernel port -----------------------------------------------------------
// Opens a device file such as "\\.\ZQ6400DC0". Returns kInvalidHandle on failure.
Handle OpenDevice(const std::string& path);
// Sends one I/O control request; returns the number of bytes the driver wrote
// to Out (0 when the request was refused). The board code judges success by
// this count alone.
std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                              void* out, std::uint32_t outSize);
void CloseDevice(Handle device);
// Handle of the calling process as the mapping request expects it.
std::uint64_t CurrentProcessHandle();

// --- Named events ----------------------------------------------------------
// Opens an existing named event; 0 when there is none.
Handle OpenEvent(const std::string& name);
// Waits on an event: kWaitObject0, kWaitTimeout or kWaitFailed.
std::int32_t WaitEvent(Handle event, std::uint32_t timeoutMs);
void SetEvent(Handle event);
void CloseEvent(Handle event);

// --- Register window -------------------------------------------------------
// Every register read and write of the board code goes through these two, so
// that an emulated board sees each access in order.
std::uint32_t ReadReg(volatile void* window, std::uint32_t offset);
void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value);
// One 8-bit store to a register address (the FPGA load port).
void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value);

// --- Time ------------------------------------------------------------------
// Millisecond tick count (wraps at 2^32, like GetTickCount).
std::uint32_t TickCount();
// Processor time-stamp counter.
std::uint64_t ReadTsc();
// Sleeps; under the manual test clock it only advances the clock.
void SleepMs(std::uint32_t ms);

// --- Module ----------------------------------------------------------------
// Full path of the library this code is linked into.
std::string ModulePath();

// --- Test hooks ------------------------------------------------------------
// A manual clock lets tests step time instead of waiting for it. While it is
// on, TickCount and ReadTsc derive from a counter that only AdvanceClock and
// SleepMs move; ReadTsc runs at kManualTscPerMs ticks per millisecond.
namespace testing {
constexpr std::uint64_t kManualTscPerMs = 1000000;  // a 1 GHz processor
void UseManualClock(bool on, std::uint32_t startTick = 0);
void AdvanceClock(std::uint32_t ms);
bool ManualClock();
}  // namespace testing

}  // namespace zq::platform
