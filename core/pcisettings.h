// The PCI section of the library's INI file: whether the board Opens program
// the PCI latency timer, its value, and the revision switch of the 519 device
// list. The INI file sits beside the library and carries its name.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

inline constexpr const char* kPciSection = "PCI_Configuration";
inline constexpr const char* kKeyEnableLatencyTimerControl = "EnableLatencyTimerControl";
inline constexpr const char* kKeyLatencyTimerValue = "LatencyTimerValue";
inline constexpr const char* kKeyDisableCheckRevisionId = "DisableCheckRevisionId";
constexpr std::int32_t kDefaultLatencyTimerValue = 192;

struct TPciSettings {
  bool DisableCheckRevisionId;
  bool EnableLatencyTimerControl;
  std::uint8_t LatencyTimerValue;  // low 8 bits of the stored value
  std::uint8_t Reserved;
};
static_assert(sizeof(TPciSettings) == 4);

// Path with the extension after the last path separator replaced by Ext (or
// Ext appended when there is none); "" stays "".
std::string ChangeFileExt(const std::string& Path, const std::string& Ext);

// The library's own file name with the extension ".ini" (not the host
// program's); "" when the library's path is unknown.
std::string IniFileName();

// Fills S from the PCI section of the file and returns true when the file
// exists. A missing file is created with the defaults and S stays all zero,
// so the first Open never touches the latency timer; a file that cannot be
// created is no error (false, zero settings).
bool ReadPciSettings(TPciSettings& S);
bool ReadPciSettings(const std::string& FileName, TPciSettings& S);

}  // namespace zq
