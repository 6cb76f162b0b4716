// Configuration blocks as hosts and disks hand them over. Input: one mode
// byte, then the block. Mode bit 0 rebuilds a valid header over the body so
// that most inputs reach the setters; bits 1-2 pick how many inputs the
// device has; bit 3 applies the defaults first.
//
// Checked: a refused block changes neither the staging body nor what GetCfg
// reports; an accepted one leaves a valid current input, or carried the
// device's own input and left it as it was; the device's own block is always
// accepted back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cfgblock.h"
#include "core/zq5xxclass.h"

namespace {

using namespace zq;

constexpr std::int32_t kModel = 587;
constexpr std::int32_t kRevision = 1;
constexpr std::int32_t kInputChoices[4] = {4, 1, 0, 9};

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<std::uint8_t> GetCfgOf(TZq5xxDevice& dev) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(dev.GetCfgBlockSize()));
  dev.GetCfg(b.data());
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  // The host promises at least a whole block; the vector's exact size lets
  // AddressSanitizer catch a read past it.
  std::vector<std::uint8_t> block(std::max<std::size_t>(size - 1, TZq5xxDevice::kCfgBlockSize));
  std::memcpy(block.data(), data + 1, size - 1);

  TZq5xxDevice dev;
  dev.DeviceInfo.Model = kModel;
  dev.DeviceInfo.Revision = kRevision;
  const std::int32_t inputs = kInputChoices[(mode >> 1) & 3];
  dev.DeviceInfo.VideoInputs = inputs;
  if (mode & 8) dev.SetCfgDefault();
  if (mode & 1) BuildCfgHeader(block.data(), kModel, kRevision, kCfgBodySize);

  const std::vector<std::uint8_t> before = GetCfgOf(dev);
  const TCfgBody staging = dev.CfgBody;
  const std::int32_t ownInput = dev.VideoIn;
  if (!dev.SetCfg(block.data())) {
    Require(std::memcmp(&dev.CfgBody, &staging, sizeof staging) == 0);
    Require(GetCfgOf(dev) == before);
    return 0;
  }
  const std::int32_t limit = std::clamp<std::int32_t>(inputs, 1, kCfgInputs);
  const bool valid = dev.CfgBody.VideoIn >= 1 && dev.CfgBody.VideoIn <= limit;
  Require(valid || dev.CfgBody.VideoIn == ownInput);
  Require(valid ? dev.VideoIn >= 1 && dev.VideoIn <= limit : dev.VideoIn == ownInput);
  const std::vector<std::uint8_t> own = GetCfgOf(dev);
  Require(dev.SetCfg(own.data()));
  return 0;
}
