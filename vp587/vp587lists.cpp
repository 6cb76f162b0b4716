// The device and firmware lists of the 587/589 builds (no device needed).
#include <string>
#include <vector>

#include "api/boardunit.h"
#include "platform/platform.h"
#include "vp587/fpga.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

std::int32_t GetDevicesList(const TVp587Traits& Traits, void* Buffer) {
  return api::ListPresentBoards(Buffer, Traits);
}

std::int32_t GetFirmwaresList(const TVp587Traits& Traits, void* Buffer) {
  if (Traits.Firmware != TFirmware::Bitstream) return api::ListBaseFirmware(Buffer);
  // Names of 16 characters or more do not fit a slot and are left out.
  std::vector<std::string> names;
  const std::string folder = platform::ProgramFolder();
  const std::vector<std::string> files =
      folder.empty() ? std::vector<std::string>{} : platform::FindFiles(folder, std::string(kDefaultFirmware) + "*" + kBitstreamExt);
  for (const std::string& file : files) {
    const std::string name = NameWithoutExt(file);
    if (name.size() < static_cast<std::size_t>(api::kNameSlot)) names.push_back(name);
  }
  return api::FillNameList(Buffer, names, api::kMaxListedFirmwares);
}

}  // namespace zq::vp587
