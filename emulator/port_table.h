// The driver side of the port as plain C entry points, for a platform layer
// that finds the emulator at run time rather than at link time (Windows: the
// libraries look for zqemu.dll in their process). No exception leaves them.
#pragma once

#include <cstdint>

extern "C" {

struct ZqEmuPort {
  std::intptr_t (*OpenDevice)(const char* path);  // -1 when there is no such device
  std::uint32_t (*DeviceIoControl)(std::intptr_t device, std::uint32_t code, const void* in, std::uint32_t inSize,
                                   void* out, std::uint32_t outSize);
  void (*CloseDevice)(std::intptr_t device);
  std::intptr_t (*OpenEvent)(const char* name);  // 0 when there is none
  std::int32_t (*WaitEvent)(std::intptr_t event, std::uint32_t timeoutMs);
  void (*SetEvent)(std::intptr_t event);
  void (*CloseEvent)(std::intptr_t event);
  std::uint32_t (*ReadReg)(volatile void* window, std::uint32_t offset);
  void (*WriteReg)(volatile void* window, std::uint32_t offset, std::uint32_t value);
  void (*WriteRegByte)(volatile void* window, std::uint32_t offset, std::uint8_t value);
  void (*UseManualClock)(bool on, std::uint32_t startTick);
  void (*AdvanceClock)(std::uint32_t ms);
  bool (*ManualClock)();
  std::uint64_t (*ManualMs)();
  bool (*PreferBoardKind)(const char* kernelName, const char* sensor);
};

// The exported name under which the table is found.
#define ZQ_EMU_PORT_TABLE_NAME "ZqEmuPortTable"
const ZqEmuPort* ZqEmuPortTable();

}  // extern "C"
