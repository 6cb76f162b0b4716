// The driver side of the platform layer's Linux back end: what Windows would
// do in CreateFile, DeviceIoControl, the event calls and the clock, served by
// the emulated machine. Only platform/platform_linux.cpp calls these.
#pragma once

#include <cstdint>
#include <string>

namespace zq::emu::port {

// What the platform layer's Linux back end and the emulator agree on: the
// handle type, the results of a wait and the manual clock's tick rate.
using Handle = std::intptr_t;
constexpr std::int32_t kWaitObject0 = 0;
constexpr std::int32_t kWaitTimeout = 258;
constexpr std::int32_t kWaitFailed = -1;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
constexpr std::uint64_t kManualTscPerMs = 1000000;  // a 1 GHz processor under the manual clock

Handle OpenDevice(const std::string& path);  // -1 when there is no such device
std::uint32_t DeviceIoControl(Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                              std::uint32_t outSize);
void CloseDevice(Handle device);

Handle OpenEvent(const std::string& name);  // 0 when there is none
std::int32_t WaitEvent(Handle event, std::uint32_t timeoutMs);
void SetEvent(Handle event);
void CloseEvent(Handle event);

std::uint32_t ReadReg(volatile void* window, std::uint32_t offset);
void WriteReg(volatile void* window, std::uint32_t offset, std::uint32_t value);
void WriteRegByte(volatile void* window, std::uint32_t offset, std::uint8_t value);

// The manual test clock (milliseconds), held here so that a test and every
// board library it loads share it.
void UseManualClock(bool on, std::uint32_t startTick);
void AdvanceClock(std::uint32_t ms);
bool ManualClock();
std::uint64_t ManualMs();

// The kind of board a library drives under KernelName, where kinds share one
// (see emu::PreferBoardKind): its default boards are of that kind.
bool PreferBoardKind(const std::string& kernelName, const std::string& sensor);

// The file system as the libraries' settings saves meet it on Linux, for
// tests, shared by a test and every library it loads: one that makes no
// unnamed files (as some network and older file systems), and a hook the
// saves call at their steps (the platform layer names them), with the
// file's name, where a test may act: take its time, change the file.
using FileStepHook = void (*)(int step, const char* name);
void SetFileSystem(bool noUnnamedFiles, FileStepHook hook);
bool NoUnnamedFiles();
void FileStep(int step, const std::string& name);
// An error (errno) that every byte-range lock request of the settings
// files fails with, as on a file system without locks; 0 for none.
void SetLockError(int error);
int LockError();
// A shorter wait for the settings files' locks than the libraries' own, 0
// for their own.
void SetLockWait(std::uint32_t ms);
std::uint32_t LockWait();

}  // namespace zq::emu::port
