// The device lists of the 5xx builds (no device needed).
#include <string>
#include <vector>

#include "api/boardunit.h"
#include "core/pcisettings.h"
#include "core/zqdrvclass.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

namespace {

// PCI configuration offsets of the vendor ID (byte 0) and device ID (byte 2), each read as a
// little-endian word by PciWord.
constexpr std::size_t kPciVendorByte = 0;
constexpr std::size_t kPciDeviceByte = 2;
constexpr std::uint32_t kBoardPresent = 1;

// The low byte comes first, so bytes 0x51 then 0x5A give 0x5A51.
std::uint16_t PciWord(const std::uint8_t* Config, std::size_t At) {
  return static_cast<std::uint16_t>(Config[At] | (Config[At + 1] << 8));
}

}  // namespace

// Present-rule builds are listed by the API helper. Every other build probes the kernel names
// KernelName0 to KernelName9, and a match is listed as ListedName with the same digit.
std::int32_t GetDevicesList(const TVp5xxTraits& Traits, void* Buffer) {
  if (Traits.ListRule == TListRule::Present) return api::ListPresentBoards(Buffer, Traits);
  std::vector<std::string> names;
  for (char digit = '0'; digit <= '9'; ++digit) {
    TDriverInfoHead head{};
    std::uint8_t config[kPciConfigSize] = {};
    const bool answered = QueryDeviceIdentity(std::string(Traits.KernelName) + digit, head, config);
    // Config starts zeroed, so a probe that gets no answer reads revision 0 here; that is why
    // answered is still required below.
    const std::uint8_t revision = config[kPciRevisionByte];
    bool revisionOk = revision >= Traits.ListRevisionMin && revision <= Traits.ListRevisionMax;
    if (Traits.ListRule == TListRule::IdentityIni) {
      // Asked for every probe: the first call creates a missing file.
      TPciSettings settings{};
      const bool present = ReadPciSettings(settings);
      revisionOk = revisionOk || (present && !settings.DisableCheckRevisionId);
    }
    // A name is listed only when all of these hold: the probe answered, the board is present,
    // vendor and device match Traits.Pci, and the revision passed.
    if (answered && head.BoardPresent == kBoardPresent && PciWord(config, kPciVendorByte) == Traits.Pci.Vendor &&
        PciWord(config, kPciDeviceByte) == Traits.Pci.Device && revisionOk)
      names.push_back(std::string(Traits.ListedName) + digit);
  }
  // Ten probes give at most ten names; FillNameList gets api::kMaxListedDevices as its bound.
  return api::FillNameList(Buffer, names, api::kMaxListedDevices);
}

}  // namespace zq::vp5xx
