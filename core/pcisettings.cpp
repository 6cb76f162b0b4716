/*
 * Locates the INI file beside the library and loads its PCI section. IniFileName builds the file
 * name from the module path through ChangeFileExt, and ReadPciSettings either creates a missing
 * file with the defaults or reads its three keys.
 */
#include "core/pcisettings.h"

#include "core/inifile.h"
#include "platform/platform.h"

namespace zq {

std::string ChangeFileExt(const std::string& Path, const std::string& Ext) {
  if (Path.empty()) return Path;
  const std::size_t sep = Path.find_last_of("/\\:");
  const std::size_t dot = Path.rfind('.');
  // A dot before the last separator belongs to a directory, not an extension, so "a.b/lib" becomes
  // "a.b/lib.ini".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return Path + Ext;
  return Path.substr(0, dot) + Ext;
}

std::string IniFileName() {
  try {
    return ChangeFileExt(platform::ModulePath(), ".ini");
  } catch (...) {
    return {};
  }
}

bool ReadPciSettings(TPciSettings& S) { return ReadPciSettings(IniFileName(), S); }

bool ReadPciSettings(const std::string& FileName, TPciSettings& S) {
  // Reset first, so the missing-file path returns all zeros.
  S = TPciSettings{};
  TIniFile ini(FileName);
  if (!ini.Exists()) {
    // Failures to write are ignored: the settings stay zero either way.
    TIniFile::TUpdate update(ini);
    ini.WriteInteger(kPciSection, kKeyEnableLatencyTimerControl, 0);
    ini.WriteInteger(kPciSection, kKeyLatencyTimerValue, kDefaultLatencyTimerValue);
    ini.WriteInteger(kPciSection, kKeyDisableCheckRevisionId, 0);
    return false;
  }
  // The three keys from one read and one parse of the file.
  TIniFile::TUpdate once(ini);
  S.EnableLatencyTimerControl = ini.ReadBool(kPciSection, kKeyEnableLatencyTimerControl, false);
  // The cast keeps only the low 8 bits, so a stored 300 becomes 44.
  S.LatencyTimerValue =
      static_cast<std::uint8_t>(ini.ReadInteger(kPciSection, kKeyLatencyTimerValue, kDefaultLatencyTimerValue));
  S.DisableCheckRevisionId = ini.ReadBool(kPciSection, kKeyDisableCheckRevisionId, false);
  return true;
}

}  // namespace zq
