#include "core/settingsmap.h"

#include <cstring>
#include <limits>

namespace zq {

namespace {

// Records are byte images of stored data: every access goes through memcpy.
template <class T>
T Load(const void* Rec, std::size_t At) {
  T v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(Rec) + At, sizeof v);
  return v;
}

template <class T>
void Store(void* Rec, std::size_t At, const T& v) {
  std::memcpy(static_cast<std::uint8_t*>(Rec) + At, &v, sizeof v);
}

constexpr std::int32_t kNoValue = std::numeric_limits<std::int32_t>::min();

}  // namespace

void ReadFieldsIni(const TIniFile& Ini, std::string_view Section, std::span<const TSettingsField> Fields, void* Rec,
                   std::uint32_t Entry) {
  if (Rec == nullptr) return;
  for (const TSettingsField& f : Fields) {
    if (Entry >= f.Count) continue;
    const std::size_t at = std::size_t{f.Offset} + std::size_t{f.Size} * Entry;
    switch (f.Kind) {
      case TFieldKind::Int32:
        Store(Rec, at, Ini.ReadInteger(Section, f.Key, Load<std::int32_t>(Rec, at)));
        break;
      case TFieldKind::Single:
        Store(Rec, at, Ini.ReadSingle(Section, f.Key, Load<float>(Rec, at)));
        break;
      case TFieldKind::Byte: {
        // A value beyond a byte is a mistake in the file, not a code to cut
        // down to its low bits: the current value stays.
        const std::int32_t v = Ini.ReadInteger(Section, f.Key, kNoValue);
        if (v >= 0 && v <= 255) Store(Rec, at, static_cast<std::uint8_t>(v));
        break;
      }
      case TFieldKind::ShortString: {
        TShortString s = Load<TShortString>(Rec, at);
        s.Assign(Ini.ReadString(Section, f.Key, s.Str()));
        Store(Rec, at, s);
        break;
      }
    }
  }
}

bool WriteFieldsIni(TIniFile& Ini, std::string_view Section, std::span<const TSettingsField> Fields, const void* Rec,
                    std::uint32_t Entry) {
  if (Rec == nullptr) return false;
  // One read and one write of the file for the whole record.
  TIniFile::TUpdate update(Ini);
  for (const TSettingsField& f : Fields) {
    if (Entry >= f.Count) continue;
    const std::size_t at = std::size_t{f.Offset} + std::size_t{f.Size} * Entry;
    bool ok = true;
    switch (f.Kind) {
      case TFieldKind::Int32:
        ok = Ini.WriteInteger(Section, f.Key, Load<std::int32_t>(Rec, at));
        break;
      case TFieldKind::Single:
        ok = Ini.WriteSingle(Section, f.Key, Load<float>(Rec, at));
        break;
      case TFieldKind::Byte:
        ok = Ini.WriteInteger(Section, f.Key, Load<std::uint8_t>(Rec, at));
        break;
      case TFieldKind::ShortString:
        ok = Ini.WriteString(Section, f.Key, Load<TShortString>(Rec, at).Str());
        break;
    }
    // A record is written whole or not at all.
    if (!ok) {
      update.Abandon();
      return false;
    }
  }
  return update.Commit();
}

std::int32_t ReadRecordIni(TIniFile& Ini, std::span<const TIniSection> Sections, void* Rec) {
  try {
    // One read of the file for all sections; nothing is written.
    TIniFile::TUpdate once(Ini);
    // A file that exists but cannot be read whole, or whose parse failed,
    // loads nothing either.
    if (Ini.Found() != TIniFile::TFileRead::Read) return 1;
    for (const TIniSection& s : Sections) ReadFieldsIni(Ini, s.Name, s.Fields, Rec, s.Entry);
    return 0;
  } catch (...) {
    return 1;
  }
}

std::int32_t WriteRecordIni(TIniFile& Ini, std::span<const TIniSection> Sections, const void* Rec) {
  try {
    TIniFile::TUpdate once(Ini);
    for (const TIniSection& s : Sections)
      if (!WriteFieldsIni(Ini, s.Name, s.Fields, Rec, s.Entry)) return 1;  // abandoned: the file stays as it was
    return once.Commit() ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

std::int32_t ReadRecordIni(const std::string& FileName, std::span<const TIniSection> Sections, void* Rec) {
  try {
    TIniFile ini(FileName);
    return ReadRecordIni(ini, Sections, Rec);
  } catch (...) {
    return 1;
  }
}

std::int32_t WriteRecordIni(const std::string& FileName, std::span<const TIniSection> Sections, const void* Rec) {
  try {
    TIniFile ini(FileName);
    return WriteRecordIni(ini, Sections, Rec);
  } catch (...) {
    return 1;
  }
}

std::string DeviceSection(const TDeviceInfo& Info) {
  const char* name = Info.DeviceName;
  const void* nul = std::memchr(name, 0, sizeof Info.DeviceName);
  const std::size_t n = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - name)
                                       : sizeof Info.DeviceName;
  return std::string(name, n);
}

}  // namespace zq
