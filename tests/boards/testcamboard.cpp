#include "tests/boards/testcamboard.h"

#include <cstring>
#include <string>

namespace zq::testboard {

TOpenResult TZqTestCamDevice::Open(const char* Name, const char* /*Param*/) {
  const TOpenResult result = OpenBoard(*this, Name);
  if (result != orOpened) return result;
  // Name and kernel name carry the board digit, as on the camera boards.
  const char digit = Name[std::strlen(Name) - 1];
  DeviceInfo = TDeviceInfo{};
  const std::string listed = std::string(kListedName) + digit;
  const std::string kernel = std::string(kKernelName) + digit;
  std::memcpy(DeviceInfo.DeviceName, listed.data(), listed.size());
  std::memcpy(DeviceInfo.KernelName, kernel.data(), kernel.size());
  DeviceInfo.Model = kCamModel;
  DeviceInfo.Revision = kCamRevision;
  FillSignalLimits(DeviceInfo);
  SetCfgDefault();
  return orOpened;
}

}  // namespace zq::testboard
