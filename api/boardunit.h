// What each library supplies to the export layer (defined in the library's
// build unit): the build's constant traits record, the board class that
// receives it, and the device and firmware list routines. A board family is
// compiled once; its builds differ by the traits record they hand over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/zq5xxunit.h"

namespace zq {
class TZq5xxDevice;
}

namespace zq::api {

constexpr int kNameListBytes = 256;
constexpr int kNameSlot = 16;
constexpr int kMaxListedDevices = 10;
constexpr int kMaxListedFirmwares = 16;

struct TBoardUnit {
  const TBoardTraits& Traits;
  // A new board object of the build; ZqxxxDevice_Create passes Traits.
  TZq5xxDevice* (*Create)(const TBoardTraits& traits);
  std::int32_t (*GetDevicesList)(void* list);
  std::int32_t (*GetFirmwaresList)(void* list);
  // Optional: a board object of another class that Open of the board Name
  // needs instead of the current one (zq563vp by the board's revision), or
  // nullptr to open the current one. ZqxxxDevice_Open makes the new object
  // the current device, opens it and frees the old one.
  TZq5xxDevice* (*Replacement)(const char* name) = nullptr;
  // Optional: the library's own teardown, run when it unloads once every
  // device and its threads have ended (the panels' main-thread queue).
  void (*Unloaded)() = nullptr;
};

// Create of a board class whose constructor takes the traits record.
template <class Board>
TZq5xxDevice* CreateBoard(const TBoardTraits& traits) {
  return new Board(traits);
}

extern const TBoardUnit kBoardUnit;

// Zeroes the 256-byte list and writes each name (NUL-terminated) into its
// 16-byte slot; at most maxEntries names; returns the count written.
std::int32_t FillNameList(void* list, const std::vector<std::string>& names, int maxEntries);

// The device list of most builds: probes kernelName + digit for 0..9 and lists
// listedName + digit for every board the driver reports present.
std::int32_t ListPresentBoards(void* list, const std::string& kernelName, const std::string& listedName);
// The same with the names of a build's traits.
std::int32_t ListPresentBoards(void* list, const TBoardTraits& traits);

// The firmware list of every build without firmware files.
std::int32_t ListBaseFirmware(void* list);

}  // namespace zq::api
