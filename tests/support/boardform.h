// Emulated boards of either record form: with 64-bit records the register
// window and the shared area lie above 4 GB, so a library that cuts an
// address to 32 bits is seen.
#pragma once

#include <cstdint>

#include "emulator/emulator.h"

namespace zq::test {

constexpr std::uint64_t kRegBus32 = 0xFEB00000ull;
constexpr std::uint64_t kRegBus64 = 0x1FEB00000ull;
constexpr std::uint64_t kSharedBus32 = 0x3F000000ull;
constexpr std::uint64_t kSharedBus64 = 0x2FFFFF000ull;

inline emu::BoardConfig FormConfig(const char* kernelName, bool wide) {
  emu::BoardConfig config;
  config.kernelName = kernelName;
  config.use64 = wide;
  config.regBus = wide ? kRegBus64 : kRegBus32;
  config.sharedBus = wide ? kSharedBus64 : kSharedBus32;
  return config;
}

}  // namespace zq::test
