// One description of each stored settings record: where each field sits,
// what it holds and the INI key it is kept under. Every record goes into its
// INI sections through the routines here and into its configuration block
// through those of core/cfgblock.h, so a record's layout is written down once
// and every record is read, written, stored and checked by the same code.
//
// A record is a plain struct whose member names are its INI keys; its
// description is a constexpr table built with ZQ_SETTINGS_FIELD, which takes
// each field's offset and kind from the struct itself. A member that is an
// array of N values (one per camera) is one field with N entries: the INI
// routines read or write one entry of it, chosen by the caller (the camera
// sections of a multi-camera record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/inifile.h"
#include "core/zq5xxtypes.h"

namespace zq {

// A string as the records store it: a length byte, then up to 255 characters.
struct TShortString {
  std::uint8_t Length;
  char Text[255];

  std::string Str() const { return std::string(Text, Length); }
  // Longer text is cut to its first 255 characters.
  void Assign(std::string_view S) {
    const std::size_t n = S.size() < sizeof Text ? S.size() : sizeof Text;
    Length = static_cast<std::uint8_t>(n);
    std::memcpy(Text, S.data(), n);
  }
};
static_assert(sizeof(TShortString) == 256);

enum class TFieldKind : std::uint8_t {
  Int32,        // decimal integer
  Single,       // single-precision float, decimal text with '.'
  Byte,         // one byte; other bytes of its slot are left alone
  ShortString,  // TShortString, plain text
};

struct TSettingsField {
  const char* Key;       // INI key
  std::uint32_t Offset;  // of the first entry, from the start of the record
  TFieldKind Kind;
  std::uint32_t Size;    // bytes of one entry
  std::uint32_t Count;   // entries, consecutive; 1 for a single value
};

template <class T>
struct TFieldKindOf;
template <>
struct TFieldKindOf<std::int32_t> {
  static constexpr TFieldKind Kind = TFieldKind::Int32;
};
template <>
struct TFieldKindOf<float> {
  static constexpr TFieldKind Kind = TFieldKind::Single;
};
template <>
struct TFieldKindOf<std::uint8_t> {
  static constexpr TFieldKind Kind = TFieldKind::Byte;
};
template <>
struct TFieldKindOf<TShortString> {
  static constexpr TFieldKind Kind = TFieldKind::ShortString;
};

template <class T>
struct TFieldShape {
  static constexpr TFieldKind Kind = TFieldKindOf<T>::Kind;
  static constexpr std::uint32_t Size = sizeof(T);
  static constexpr std::uint32_t Count = 1;
};
template <class T, std::size_t N>
struct TFieldShape<T[N]> {
  static constexpr TFieldKind Kind = TFieldKindOf<T>::Kind;
  static constexpr std::uint32_t Size = sizeof(T);
  static constexpr std::uint32_t Count = N;
};

template <class Member>
constexpr TSettingsField MakeSettingsField(const char* Key, std::size_t Offset) {
  using Shape = TFieldShape<Member>;
  return {Key, static_cast<std::uint32_t>(Offset), Shape::Kind, Shape::Size, Shape::Count};
}

// The field of Record named Member, kept under the INI key of the same name.
#define ZQ_SETTINGS_FIELD(Record, Member) \
  ::zq::MakeSettingsField<decltype(Record::Member)>(#Member, offsetof(Record, Member))

// True when the fields lie inside a record of RecordSize bytes in ascending
// order without overlapping; for static_assert on each description.
constexpr bool FieldsFitRecord(std::span<const TSettingsField> Fields, std::size_t RecordSize) {
  std::size_t end = 0;
  for (const TSettingsField& f : Fields) {
    if (f.Offset < end || f.Size == 0 || f.Count == 0) return false;
    end = std::size_t{f.Offset} + std::size_t{f.Size} * f.Count;
    if (end > RecordSize) return false;
  }
  return true;
}

// Reads the fields from Section of Ini into Rec; array fields give their
// entry Entry (fields with fewer entries are skipped). Each value read has
// the field's current value as its default, so a key missing from the file,
// or a value that is no number or does not fit the field, keeps it.
void ReadFieldsIni(const TIniFile& Ini, std::string_view Section, std::span<const TSettingsField> Fields, void* Rec,
                   std::uint32_t Entry = 0);

// Writes the fields of Rec into Section of Ini, in table order, creating the
// file and the section when missing; the file is written once. False when any
// write failed: Ini's update scope (an outer one too) is then abandoned, so
// the file stays as it was.
bool WriteFieldsIni(TIniFile& Ini, std::string_view Section, std::span<const TSettingsField> Fields, const void* Rec,
                    std::uint32_t Entry = 0);

// One INI section of a record: its name, the fields kept there and the entry
// their array fields give.
struct TIniSection {
  std::string Name;
  std::span<const TSettingsField> Fields;
  std::uint32_t Entry = 0;
};

// The record Rec from its sections of the INI file FileName, in order: 1 when
// the file does not exist, cannot be read whole or could not be parsed (no
// memory) (Rec untouched), else 0.
// Keys missing from the file keep Rec's values.
std::int32_t ReadRecordIni(const std::string& FileName, std::span<const TIniSection> Sections, void* Rec);
// The record into its sections, in order, creating the file when missing;
// the file is written once. 0 when every key was written, else 1 (the file
// then stays as it was).
std::int32_t WriteRecordIni(const std::string& FileName, std::span<const TIniSection> Sections, const void* Rec);
// The same with a file of the caller's (one in memory too); Ini must not be
// in an update scope of its own.
std::int32_t ReadRecordIni(TIniFile& Ini, std::span<const TIniSection> Sections, void* Rec);
std::int32_t WriteRecordIni(TIniFile& Ini, std::span<const TIniSection> Sections, const void* Rec);

// The section the camera settings live in: the device name of the device
// information (at most 16 characters, up to its first NUL).
std::string DeviceSection(const TDeviceInfo& Info);

}  // namespace zq
