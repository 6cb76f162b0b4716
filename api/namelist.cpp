/*
 * Builds the 256-byte name lists that the list routines hand back: FillNameList lays names into
 * 16-byte slots, the device list probes the driver for digits 0 to 9, and the firmware list holds
 * one fixed name.
 */
#include <algorithm>
#include <cstring>

#include "api/boardunit.h"
#include "core/zqdrvclass.h"

namespace zq::api {

std::int32_t FillNameList(void* list, const std::vector<std::string>& names, int maxEntries) {
  // A null list gives a count of 0 and nothing is written.
  if (list == nullptr) return 0;
  auto* bytes = static_cast<char*>(list);
  std::memset(bytes, 0, kNameListBytes);
  std::int32_t count = 0;
  for (const std::string& name : names) {
    if (count >= maxEntries) break;
    // A 16-character name fills its slot; its NUL falls on the next slot,
    // which the next entry overwrites. Never past the buffer's end.
    const std::size_t offset = static_cast<std::size_t>(count) * kNameSlot;
    const std::size_t room = kNameListBytes - offset;
    // For example, a 20-character name in slot 3 starts at byte 48 and is cut to 16 bytes.
    const std::size_t len = std::min<std::size_t>({name.size(), kNameSlot, room});
    std::memcpy(bytes + offset, name.data(), len);
    if (offset + len < kNameListBytes) bytes[offset + len] = 0;
    ++count;
  }
  return count;
}

std::int32_t ListPresentBoards(void* list, const std::string& kernelName, const std::string& listedName) {
  std::vector<std::string> names;
  for (char digit = '0'; digit <= '9'; ++digit) {
    TDriverInfoHead head{};
    // A digit is listed only when the query succeeds and reports BoardPresent 1; a board at digit
    // 3 gives listedName followed by '3'.
    if (QueryDeviceInfo(kernelName + digit, head) && head.BoardPresent == 1) names.push_back(listedName + digit);
  }
  return FillNameList(list, names, kMaxListedDevices);
}

std::int32_t ListPresentBoards(void* list, const TBoardTraits& traits) {
  NameBoardKind(traits);
  return ListPresentBoards(list, traits.KernelName, traits.ListedName);
}

std::int32_t ListBaseFirmware(void* list) { return FillNameList(list, {"BASE_FIRMWARE"}, kMaxListedFirmwares); }

}  // namespace zq::api
