// What each library supplies to the export layer: its board class and its
// device and firmware list routines (defined in the library's build unit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {
class TZq5xxDevice;
}

namespace zq::api {

constexpr int kNameListBytes = 256;
constexpr int kNameSlot = 16;
constexpr int kMaxListedDevices = 10;
constexpr int kMaxListedFirmwares = 16;

struct TBoardUnit {
  TZq5xxDevice* (*Create)();
  std::int32_t (*GetDevicesList)(void* list);
  std::int32_t (*GetFirmwaresList)(void* list);
};

extern const TBoardUnit kBoardUnit;

// Zeroes the 256-byte list and writes each name (NUL-terminated) into its
// 16-byte slot; at most maxEntries names; returns the count written.
std::int32_t FillNameList(void* list, const std::vector<std::string>& names, int maxEntries);

// The device list of most builds: probes kernelName + digit for 0..9 and lists
// listedName + digit for every board the driver reports present.
std::int32_t ListPresentBoards(void* list, const std::string& kernelName, const std::string& listedName);

// The firmware list of every build without firmware files.
std::int32_t ListBaseFirmware(void* list);

}  // namespace zq::api
