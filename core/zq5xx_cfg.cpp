// Configuration block of the base device class.
// Placeholder bodies until the configuration block lands: blocks are
// refused and defaults change nothing. The checksum is final.
#include <cstring>

#include "core/zq5xxclass.h"
#include "core/zq5xxunit.h"

namespace zq {

std::uint32_t CfgChecksum(std::uint32_t Count, const void* Data) {
  if (Count == 0 || Data == nullptr) return 0;
  const auto* b = static_cast<const std::uint8_t*>(Data);
  std::uint32_t s = 0;
  std::uint32_t h = 0;
  for (std::uint32_t i = 0; i < Count; ++i) {
    s += b[i];
    const std::uint32_t carry = s >> 8;
    s &= 0xFFu;
    if (i + 1 < Count) h = (h + b[i] + carry) & 0xFFu;
  }
  return (h << 8) | s;
}

std::int32_t TZq5xxDevice::GetCfgBlockSize() { return static_cast<std::int32_t>(kCfgBlockSize); }

void TZq5xxDevice::GetCfg(void* Dest) {
  if (Dest != nullptr) std::memset(Dest, 0, kCfgBlockSize);
}

bool TZq5xxDevice::SetCfg(const void*) { return false; }

bool TZq5xxDevice::SetCfgDefault() { return true; }

}  // namespace zq
