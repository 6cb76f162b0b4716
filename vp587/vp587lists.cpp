// The device and firmware lists of the 587/589 builds (no device needed).
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "api/boardunit.h"
#include "platform/platform.h"
#include "vp587/fpga.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

namespace {

// Files of the host program's directory that look like bitstreams, in name
// order; a directory that cannot be read lists nothing.
std::vector<std::string> BitstreamFiles() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  const std::string dir = DirWithBackslash(platform::HostProgramPath());
  if (dir.empty()) return names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsBitstreamName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::int32_t GetDevicesList(const TVp587Traits& Traits, void* Buffer) {
  return api::ListPresentBoards(Buffer, Traits.KernelName, Traits.TypeName);
}

std::int32_t GetFirmwaresList(const TVp587Traits& Traits, void* Buffer) {
  if (Traits.Firmware != TFirmware::Bitstream) return api::ListBaseFirmware(Buffer);
  // Names of 16 characters or more do not fit a slot and are left out.
  std::vector<std::string> names;
  for (const std::string& file : BitstreamFiles()) {
    const std::string name = NameWithoutExt(file);
    if (name.size() < static_cast<std::size_t>(api::kNameSlot)) names.push_back(name);
  }
  return api::FillNameList(Buffer, names, api::kMaxListedFirmwares);
}

}  // namespace zq::vp587
