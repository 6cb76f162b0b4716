// The one way every settings record reaches its configuration block and its
// INI sections, tried on each stored record in a table: a record written
// comes back field for field and byte for byte, the bytes no field covers
// are carried by the block and left alone by the INI file, and a damaged
// block gives nothing back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "camera/zq6400x6.h"
#include "camera/zqxxxdcclass.h"
#include "core/cfgblock.h"
#include "core/settingsmap.h"
#include "tests/support/tempdir.h"

namespace zq::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One stored record: its size, the fields of its INI form, and its block and
// INI routines over raw bytes.
struct RecordCase {
  const char* name;
  std::size_t size;
  std::vector<std::span<const TSettingsField>> fields;  // none: no INI form
  std::function<void(void* dest, const Bytes& rec, const TDeviceInfo& info)> writeBlock;
  std::function<bool(const void* src, Bytes& rec, const TDeviceInfo& info)> readBlock;
  std::function<std::int32_t(const std::string& file, const Bytes& rec)> writeIni;
  std::function<std::int32_t(const std::string& file, Bytes& rec)> readIni;
};

template <class TRecord>
TRecord As(const Bytes& b) {
  TRecord r;
  std::memcpy(&r, b.data(), sizeof r);
  return r;
}
template <class TRecord>
void Put(Bytes& b, const TRecord& r) {
  std::memcpy(b.data(), &r, sizeof r);
}

template <class TRecord>
void AddBlockRoutines(RecordCase& c) {
  c.size = sizeof(TRecord);
  c.writeBlock = [](void* dest, const Bytes& rec, const TDeviceInfo& info) {
    WriteCfgBlock(dest, As<TRecord>(rec), info);
  };
  c.readBlock = [](const void* src, Bytes& rec, const TDeviceInfo& info) {
    TRecord r = As<TRecord>(rec);
    const bool ok = ReadCfgBlock(src, r, info);
    Put(rec, r);
    return ok;
  };
}

// Write(File, Rec, Section) and Read(File, Rec, Section) of a record's INI
// form, on section "DEV0".
template <class TRecord, class TWrite, class TRead>
void AddIniRoutines(RecordCase& c, TWrite Write, TRead Read) {
  c.writeIni = [Write](const std::string& file, const Bytes& rec) { return Write(file, As<TRecord>(rec), "DEV0"); };
  c.readIni = [Read](const std::string& file, Bytes& rec) {
    TRecord r = As<TRecord>(rec);
    const std::int32_t result = Read(file, r, "DEV0");
    Put(rec, r);
    return result;
  };
}

std::vector<RecordCase> Records() {
  std::vector<RecordCase> out;
  {
    RecordCase c{"camera base", 0, {kDcSettingsFields}, {}, {}, {}, {}};
    AddBlockRoutines<TDcSettings>(c);
    AddIniRoutines<TDcSettings>(
        c, [](const std::string& f, const TDcSettings& r, const std::string& s) { return WriteSettingsIni(f, r, s); },
        [](const std::string& f, TDcSettings& r, const std::string& s) { return ReadSettingsIni(f, r, s); });
    out.push_back(c);
  }
  {
    RecordCase c{"six cameras", 0, {kCameraSectionFields, kCommonSectionFields}, {}, {}, {}, {}};
    AddBlockRoutines<TCamerasSettings>(c);
    AddIniRoutines<TCamerasSettings>(
        c,
        [](const std::string& f, const TCamerasSettings& r, const std::string& s) { return WriteCamerasIni(f, r, s); },
        [](const std::string& f, TCamerasSettings& r, const std::string& s) { return ReadCamerasIni(f, r, s); });
    out.push_back(c);
  }
  {
    RecordCase c{"base block", 0, {}, {}, {}, {}, {}};
    AddBlockRoutines<TCfgBody>(c);
    out.push_back(c);
  }
  return out;
}

// A value of each field entry that the INI text carries exactly and that
// differs from field to field; Seed makes a second set.
void FillFields(Bytes& rec, std::span<const std::span<const TSettingsField>> tables, int seed) {
  int n = seed;
  for (const auto& table : tables) {
    for (const TSettingsField& f : table) {
      for (std::uint32_t e = 0; e < f.Count; ++e, ++n) {
        std::uint8_t* at = rec.data() + f.Offset + std::size_t{f.Size} * e;
        switch (f.Kind) {
          case TFieldKind::Int32: {
            const std::int32_t v = (n % 2 == 0 ? -1 : 1) * (1000 * n + 7);
            std::memcpy(at, &v, sizeof v);
            break;
          }
          case TFieldKind::Single: {
            const float v = 0.00125f * static_cast<float>(n);
            std::memcpy(at, &v, sizeof v);
            break;
          }
          case TFieldKind::Byte:
            *at = static_cast<std::uint8_t>(n % 256);
            break;
          case TFieldKind::ShortString: {
            TShortString s{};
            s.Assign("program " + std::to_string(n) + ".exe");
            std::memcpy(at, &s, sizeof s);
            break;
          }
        }
      }
    }
  }
}

// Which bytes some field of the tables covers (a short string: its length
// byte and the characters in use).
std::vector<bool> Covered(const Bytes& rec, std::span<const std::span<const TSettingsField>> tables) {
  std::vector<bool> covered(rec.size(), false);
  for (const auto& table : tables)
    for (const TSettingsField& f : table)
      for (std::uint32_t e = 0; e < f.Count; ++e) {
        const std::size_t at = f.Offset + std::size_t{f.Size} * e;
        const std::size_t used = f.Kind == TFieldKind::ShortString ? 1u + rec[at] : f.Size;
        for (std::size_t i = 0; i < used; ++i) covered[at + i] = true;
      }
  return covered;
}

Bytes Pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  for (auto& v : b) v = static_cast<std::uint8_t>(gen());
  return b;
}

class SettingsRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zqrecords-");
    info_.Model = 6400;
    info_.Revision = 2;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  TDeviceInfo info_{};
};

// A record of its own: a number, a string and a float.
struct TWholeRecord {
  std::int32_t A;
  TShortString Name;
  float F;
};
constexpr TSettingsField kWholeFields[] = {
    ZQ_SETTINGS_FIELD(TWholeRecord, A),
    ZQ_SETTINGS_FIELD(TWholeRecord, Name),
    ZQ_SETTINGS_FIELD(TWholeRecord, F),
};
constexpr TSettingsField kWholeNumberFields[] = {ZQ_SETTINGS_FIELD(TWholeRecord, A)};
constexpr TSettingsField kWholeNameFields[] = {ZQ_SETTINGS_FIELD(TWholeRecord, Name)};

std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One key that cannot be written (a string with a line break) leaves the
// file as it was, whichever section it is in and whatever was written before
// it; a good record then writes.
TEST_F(SettingsRecords, RecordIsWrittenWholeOrNotAtAll) {
  const std::string file = (dir_ / "whole.ini").string();
  const std::string before = "[S]\r\nA=1\r\n[T]\r\nName=old\r\n";
  struct Case {
    const char* name;
    std::vector<TIniSection> sections;
    const char* text;
  };
  const Case cases[] = {
      {"refused string after a number", {{"S", kWholeFields}}, "two\nlines"},
      {"refused string in the second section", {{"S", kWholeNumberFields}, {"T", kWholeNameFields}}, "a\rb"},
      {"refused string in a new section", {{"S", kWholeNumberFields}, {"New", kWholeNameFields}}, "a\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << before;
    }
    TWholeRecord rec{};
    rec.A = 7;
    rec.F = 0.5f;
    rec.Name.Assign(c.text);
    EXPECT_EQ(WriteRecordIni(file, c.sections, &rec), 1);
    EXPECT_EQ(FileText(file), before);
    rec.Name.Assign("one line");
    EXPECT_EQ(WriteRecordIni(file, c.sections, &rec), 0);
    EXPECT_NE(FileText(file), before);
  }
}

// Fields written into a scope of the caller's: a refused one abandons the
// scope, so neither they nor the caller's own writes reach the file, and the
// scope reads the file as it was.
TEST_F(SettingsRecords, RefusedFieldAbandonsTheCallersScope) {
  const std::string file = (dir_ / "scope.ini").string();
  const std::string before = "[S]\r\nA=1\r\n";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << before;
  }
  TWholeRecord rec{};
  rec.A = 7;
  rec.Name.Assign("bad\n");
  TIniFile ini(file);
  TIniFile::TUpdate scope(ini);
  EXPECT_TRUE(ini.WriteString("Other", "Key", "1"));
  EXPECT_FALSE(WriteFieldsIni(ini, "S", kWholeFields, &rec));
  EXPECT_EQ(ini.ReadInteger("S", "A", -1), 1);
  EXPECT_EQ(ini.ReadString("Other", "Key", "none"), "none");
  EXPECT_FALSE(ini.WriteString("Other", "Key", "2"));
  EXPECT_FALSE(scope.Commit());
  EXPECT_EQ(FileText(file), before);
}

TEST_F(SettingsRecords, BlocksComeBackByteForByte) {
  for (const RecordCase& c : Records()) {
    // Every byte, those no field names included, travels with the block.
    const Bytes rec = Pattern(c.size, 11);
    Bytes block(kCfgHeaderSize + c.size + 8, 0xEE);
    c.writeBlock(block.data(), rec, info_);
    for (std::size_t i = kCfgHeaderSize + c.size; i < block.size(); ++i)
      ASSERT_EQ(block[i], 0xEE) << c.name << ": written past the block at " << i;
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), block.begin() + kCfgHeaderSize)) << c.name;
    EXPECT_TRUE(CheckCfgHeader(block.data(), 6400, 2, static_cast<std::uint32_t>(c.size))) << c.name;
    Bytes back(c.size, 0);
    ASSERT_TRUE(c.readBlock(block.data(), back, info_)) << c.name;
    EXPECT_EQ(back, rec) << c.name;

    // A damaged body, another revision or another record's size: nothing.
    const Bytes untouched = Pattern(c.size, 12);
    Bytes kept = untouched;
    Bytes damaged = block;
    damaged[kCfgHeaderSize + c.size / 2] ^= 0x10;
    EXPECT_FALSE(c.readBlock(damaged.data(), kept, info_)) << c.name;
    TDeviceInfo other = info_;
    other.Revision = 3;
    EXPECT_FALSE(c.readBlock(block.data(), kept, other)) << c.name;
    for (const RecordCase& d : Records()) {
      if (d.size == c.size) continue;
      Bytes foreign(kCfgHeaderSize + d.size);
      d.writeBlock(foreign.data(), Pattern(d.size, 13), info_);
      EXPECT_FALSE(c.readBlock(foreign.data(), kept, info_)) << c.name << " given " << d.name;
    }
    EXPECT_EQ(kept, untouched) << c.name;
  }
}

TEST_F(SettingsRecords, IniSectionsComeBackFieldForField) {
  int round = 0;
  for (const RecordCase& c : Records()) {
    if (c.fields.empty()) continue;
    const std::string file = (dir_ / ("records" + std::to_string(round++) + ".ini")).string();
    Bytes rec = Pattern(c.size, 21);
    FillFields(rec, c.fields, 1);
    ASSERT_EQ(c.writeIni(file, rec), 0) << c.name;

    // Read over another record: each field takes the file's value, the bytes
    // no field covers keep the record's own.
    Bytes back = Pattern(c.size, 22);
    FillFields(back, c.fields, 500);
    const Bytes before = back;
    ASSERT_EQ(c.readIni(file, back), 0) << c.name;
    const std::vector<bool> covered = Covered(rec, c.fields);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.size; ++i) {
      const std::uint8_t want = covered[i] ? rec[i] : before[i];
      if (back[i] != want) {
        if (wrong++ < 5) ADD_FAILURE() << c.name << ": byte " << i << " is " << int(back[i]) << ", not " << int(want);
      }
    }
    EXPECT_EQ(wrong, 0u) << c.name;

    // Written again from what was read, the file is the same.
    const std::string again = file + ".again";
    ASSERT_EQ(c.writeIni(again, back), 0) << c.name;
    auto text = [](const std::string& f) {
      std::ifstream in(f, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(text(again), text(file)) << c.name;

    // No file: 1, and the record is left as it was.
    Bytes kept = before;
    EXPECT_EQ(c.readIni((dir_ / "none.ini").string(), kept), 1) << c.name;
    EXPECT_EQ(kept, before) << c.name;
  }
}

}  // namespace
}  // namespace zq::test
