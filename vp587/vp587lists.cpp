// The device and firmware lists of the 587/589 builds (no device needed).
#include <algorithm>
#include <cctype>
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

std::string LowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "zq587*.rbf", without regard to case.
bool IsBitstreamName(const std::string& name) {
  const std::string lower = LowerCase(name);
  const std::string prefix = kDefaultFirmware;
  const std::string ext = kBitstreamExt;
  return lower.size() >= prefix.size() + ext.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
         lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
}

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
