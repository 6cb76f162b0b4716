// INI files in the profile format and the PCI section read at Open.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/inifile.h"
#include "core/pcisettings.h"
#include "platform/platform.h"
#if defined(_WIN32)
#include "tests/support/profile.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zq {
namespace {

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("zq_ini_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "zqtest.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& text) const {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Get() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  std::string file_;
};

// --- Reading --------------------------------------------------------------------

TEST_F(IniTest, MissingFileGivesDefaultsAndIsNotCreatedByReads) {
  TIniFile ini(file_);
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(ini.ReadString("S", "K", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadInteger("S", "K", -7), -7);
  EXPECT_TRUE(ini.ReadBool("S", "K", true));
  EXPECT_EQ(ini.ReadFloat("S", "K", 2.5), 2.5);
  EXPECT_EQ(ini.ReadSingle("S", "K", 0.25f), 0.25f);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(IniTest, NamesMatchWithoutRegardToCase) {
  Put("[pci_CONFIGURATION]\nlatencytimervalue=100\n[Other]\nLatencyTimerValue=5\n");
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadInteger("PCI_Configuration", "LatencyTimerValue", 0), 100);
  EXPECT_EQ(ini.ReadInteger("OTHER", "LATENCYTIMERVALUE", 0), 5);
  // A write to the key in another spelling replaces it; the file keeps its own.
  EXPECT_TRUE(ini.WriteInteger("Pci_Configuration", "LATENCYtimerVALUE", 44));
  EXPECT_EQ(Get(), "[pci_CONFIGURATION]\nlatencytimervalue=44\n[Other]\nLatencyTimerValue=5\n");
}

TEST_F(IniTest, ValuesAndNamesAreTrimmedAndQuotesRemoved) {
  Put("  [ Cam 1 ]  \r\n  Name  =  two words  \r\nQuoted=\"  padded \"\r\nSingle='x'\r\nHalf=\"x\r\n"
      "Empty=\r\nEq=a=b\r\n");
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("Cam 1", "Name", "-"), "two words");
  EXPECT_EQ(ini.ReadString("cam 1", "Quoted", "-"), "  padded ");
  EXPECT_EQ(ini.ReadString("Cam 1", "Single", "-"), "x");
  EXPECT_EQ(ini.ReadString("Cam 1", "Half", "-"), "\"x");
  EXPECT_EQ(ini.ReadString("Cam 1", "Empty", "-"), "");
  EXPECT_EQ(ini.ReadInteger("Cam 1", "Empty", 9), 9);
  EXPECT_EQ(ini.ReadString("Cam 1", "Eq", "-"), "a=b");
}

TEST_F(IniTest, IntegersAreDecimalWithin32Bits) {
  struct Case {
    const char* text;
    std::int32_t value;  // -999 is the default
  };
  const Case cases[] = {
      {"192", 192}, {" 42 ", 42}, {"+7", 7}, {"-3", -3}, {"0", 0}, {"007", 7},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", -999}, {"-2147483649", -999},
      {"99999999999999999999", -999}, {"0x10", -999}, {"$10", -999}, {"12abc", -999}, {"1.5", -999},
      {"1 2", -999}, {"+-5", -999}, {"--5", -999}, {"++5", -999}, {"+", -999}, {"-", -999}, {"abc", -999},
  };
  TIniFile ini(file_);
  for (const auto& c : cases) {
    Put(std::string("[S]\nK=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", -999), c.value) << c.text;
  }
}

TEST_F(IniTest, BooleansAreIntegers) {
  struct Case {
    const char* text;
    bool dflt, value;
  };
  const Case cases[] = {{"0", true, false}, {"1", false, true}, {"5", false, true}, {"-1", false, true},
                        {"true", false, false}, {"true", true, true}, {"", true, true}};
  TIniFile ini(file_);
  for (const auto& c : cases) {
    Put(std::string("[S]\nB=") + c.text + "\n");
    EXPECT_EQ(ini.ReadBool("S", "B", c.dflt), c.value) << c.text;
  }
}

TEST_F(IniTest, FloatsTakeEitherDecimalSeparator) {
  struct Case {
    const char* text;
    double value;  // -999 is the default
  };
  const Case cases[] = {
      {"1.5", 1.5}, {"1,5", 1.5}, {"-0,25", -0.25}, {"+2.5", 2.5}, {".5", 0.5}, {",5", 0.5}, {"3", 3.0},
      {"1e-5", 1e-5}, {"1,5E3", 1500.0}, {" 0.04 ", 0.04}, {"1.2.3", -999}, {"1,2,3", -999}, {"1,5.0", -999},
      {"1 000", -999}, {"nan", -999}, {"inf", -999}, {"-inf", -999}, {"1e999", -999}, {"0x1p3", -999},
      {"", -999}, {"e5", -999}, {"1e", -999}, {"--1", -999}, {"abc", -999},
  };
  TIniFile ini(file_);
  for (const auto& c : cases) {
    Put(std::string("[S]\nF=") + c.text + "\n");
    EXPECT_EQ(ini.ReadFloat("S", "F", -999), c.value) << c.text;
    EXPECT_EQ(ini.ReadSingle("S", "F", -999.0f), static_cast<float>(c.value)) << c.text;
  }
  Put("[S]\nF=1e39\n");  // fine as a double, beyond a single
  EXPECT_EQ(ini.ReadFloat("S", "F", -1), 1e39);
  EXPECT_EQ(ini.ReadSingle("S", "F", -1.0f), -1.0f);
}

TEST_F(IniTest, FirstSectionAndFirstKeyWin) {
  Put("Stray=1\n[S]\nK=1\nK=2\n[T]\nK=3\n[s]\nK=4\nNew=5\n");
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
  EXPECT_EQ(ini.ReadInteger("S", "New", 0), 0);  // only in the second [s]
  EXPECT_EQ(ini.ReadInteger("T", "K", 0), 3);
  EXPECT_EQ(ini.ReadInteger("", "Stray", 0), 0);  // before any section
}

// Damaged and foreign files read as far as they are readable and never
// break a read or the next write.
TEST_F(IniTest, GarbledFilesGiveDefaults) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 17) & 0xFF);
  const std::string longValue(1 << 20, '9');
  struct Case {
    const char* name;
    std::string text;
    std::int32_t value;  // 77 is the default
    std::string str;     // "d" is the default
  };
  const std::vector<Case> cases = {
      {"empty", "", 77, "d"},
      {"binary", binary, 77, "d"},
      {"NUL in a value", std::string("[S]\nK=\0" "2\n", 9), 77, std::string("\0" "2", 2)},
      {"NUL in a section name", std::string("[S\0]\nK=1\n", 9), 77, "d"},
      {"unclosed section", "[S\nK=1\n", 77, "d"},
      {"text after the bracket", "[S]]x\nK=1\n", 1, "1"},
      {"bare brackets and equals", "]\n[\n[]\n=\n==\n=1\n", 77, "d"},
      {"carriage returns only", "\r\r\r\r", 77, "d"},
      {"old line ends", "[S]\rK=1\r", 1, "1"},
      {"key without value", "[S]\nK\n", 77, "d"},
      {"huge number", "[S]\nK=" + longValue + "\n", 77, longValue},
      {"megabyte of brackets", std::string(1 << 20, '['), 77, "d"},
      {"byte order mark only", "\xEF\xBB\xBF", 77, "d"},
      {"half a byte order mark", "\xEF\xBB", 77, "d"},
      {"section without line end", "[S]", 77, "d"},
      {"value in another section", "[T]\nK=1\n", 77, "d"},
  };
  for (const auto& c : cases) {
    Put(c.text);
    TIniFile ini(file_);
    EXPECT_EQ(ini.ReadInteger("S", "K", 77), c.value) << c.name;
    EXPECT_EQ(ini.ReadSingle("S", "K", 1.5f), c.value == 77 ? 1.5f : static_cast<float>(c.value)) << c.name;
    EXPECT_TRUE(ini.ReadString("S", "K", "d") == c.str) << c.name;
    ASSERT_TRUE(ini.WriteInteger("S", "K", 12)) << c.name;
    EXPECT_EQ(ini.ReadInteger("S", "K", 77), 12) << c.name;
    ASSERT_TRUE(ini.WriteInteger("Fresh", "Z", 3)) << c.name;
    EXPECT_EQ(ini.ReadInteger("Fresh", "Z", 0), 3) << c.name;
    EXPECT_EQ(ini.ReadInteger("S", "K", 77), 12) << c.name;
  }
}

TEST_F(IniTest, ByteOrderMarkDoesNotHideTheFirstSection) {
  Put("\xEF\xBB\xBF[S]\r\nK=4\r\n");
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadInteger("S", "K", 0), 4);
  ASSERT_TRUE(ini.WriteInteger("S", "K", 5));
  EXPECT_EQ(Get(), "\xEF\xBB\xBF[S]\r\nK=5\r\n");
  Put("\xEF\xBB\xBFK=1\r\n");  // a key as the first line, no section: kept as it is
  ASSERT_TRUE(ini.WriteInteger("S", "K", 2));
  EXPECT_EQ(Get(), "\xEF\xBB\xBFK=1\r\n\r\n[S]\r\nK=2\r\n");
}

// --- Files as Windows programs and editors leave them ------------------------------
//
// Each case holds the component's answer. In the Windows build the system's
// profile functions must give the same answer on the same file, so the two
// cannot drift apart, except where a case names the answer they give instead:
// there the component differs on purpose.

constexpr const char* kNone = "<none>";  // the default: no such key

// A UTF-16LE file with its byte-order mark, as Windows editors save "Unicode".
std::string Utf16(std::u16string_view text) {
  std::string out("\xFF\xFE");
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Byte-order mark, if any, that a file starts with.
std::string MarkOf(const std::string& file) {
  for (const std::string mark : {"\xFF\xFE", "\xEF\xBB\xBF"})
    if (file.rfind(mark, 0) == 0) return mark;
  return "";
}

class IniHostFileTest : public IniTest {
 protected:
  // A new file for each step: the system's functions may cache a file they
  // have read.
  std::string Fresh(const std::string& text) {
    file_ = (dir_ / ("f" + std::to_string(files_++) + ".ini")).string();
    Put(text);
    return file_;
  }
  static void RequireProfileCodePage() {
#if defined(_WIN32)
    ASSERT_EQ(test::ProfileCodePage(), 1251u)
        << "the system's functions answer in the process's code page; ctest runs this program with "
           "LC_ALL=ru_RU.UTF-8";
#endif
  }
  int files_ = 0;
};

struct HostReadCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  std::string value;                        // kNone: not found
  std::optional<std::int32_t> integer = {};     // ReadInteger with the default -999, where checked
  std::optional<std::string> systemValue = {};  // what the system reads where the component differs on purpose
};

TEST_F(IniHostFileTest, ReadsAsTheSystemReads) {
  const std::vector<HostReadCase> cases = {
      // Line ends.
      {"lone CRs", "[s]\rk=v\r", "s", "k", "v"},
      {"lone CRs, LF at the end", "[s]\rk=5\r\n", "s", "k", "5", 5},
      {"CR inside CR LF lines, key before it", "[s]\r\nk=v\rj=w\r\n", "s", "k", "v"},
      {"CR inside CR LF lines, key after it", "[s]\r\nk=v\rj=w\r\n", "s", "j", "w"},
      {"lone CRs after LF lines", "[s]\nk=v\rj=w", "s", "j", "w"},
      {"CR CR LF", "[s]\r\r\nk=5\r\r\nj=w\r\r\n", "s", "k", "5", 5},
      {"CR CR LF, next key", "[s]\r\r\nk=5\r\r\nj=w\r\r\n", "s", "j", "w"},
      {"CR CR LF, a key missing", "[s]\r\r\nk=5\r\r\n", "s", "j", kNone, -999},
      // The DOS end-of-file byte.
      {"after the last value", "[s]\r\nk=12\x1A", "s", "k", "12", 12},
      {"twice after the last value", "[s]\r\nk=v\x1A\x1A", "s", "k", "v"},
      {"on a line of its own", "[s]\r\nk=12\r\n\x1A", "s", "k", "12", 12},
      {"after the last line end, before a section", "[s]\r\nk=1\r\n\x1A[t]\r\nj=2\r\n", "t", "j", "2", 2},
      {"inside a value it stays", "[s]\r\nk=a\x1A" "b\r\n", "s", "k", "a\x1A" "b"},
      {"around names", "[\x1As\x1A]\r\n\x1Ak\x1A=3\r\n", "s", "k", "3", 3},
      // Names are trimmed alike on both sides.
      {"caller's names with blanks", "[s]\r\nk=7\r\n", " s ", "\tk\t", "7", 7},
      {"file's names with blanks", "[ s ]\r\n k =7\r\n", "s", "k", "7", 7},
      {"both with blanks", "[ s ]\r\n k =7\r\n", "  s", "k  ", "7", 7},
      // Files in the code page come as they are.
      {"code page text", "[s]\r\nk=\xC6\xE6\x88\x98\xB9\r\n", "s", "k", "\xC6\xE6\x88\x98\xB9"},
      {"code page names", "[\xCA\xE0\xEC]\r\n\xCA=1\r\n", "\xCA\xE0\xEC", "\xCA", "1", 1},
      // UTF-8 behind its mark. Wine's profile functions read it as UTF-8, as
      // the component does; Windows releases whose functions know only code
      // page and UTF-16 files read it as code page text, the mark then part
      // of the first line.
      {"UTF-8", "\xEF\xBB\xBF[s]\r\nk=Жж€№\r\n", "s", "k", "\xC6\xE6\x88\xB9"},
      {"UTF-8 number", "\xEF\xBB\xBF[s]\r\nk=42\r\n", "s", "k", "42", 42},
      {"UTF-8 names", "\xEF\xBB\xBF[Кам]\r\nК=1\r\n", "\xCA\xE0\xEC", "\xCA", "1", 1},
      {"UTF-8 beyond the code page", "\xEF\xBB\xBF[s]\r\nk=中😀!\r\n", "s", "k", "?\?\?!"},
      {"UTF-8 beyond the code page, no look-alike", "\xEF\xBB\xBF[s]\r\nk=café\r\n", "s", "k", "caf?", {}, "cafe"},
      {"UTF-8 broken sequences", "\xEF\xBB\xBF[s]\r\nk=\xC0\xC1\xFF!\xE2\x82!\r\n", "s", "k", "?\?\?!?!"},
      {"UTF-8 key beyond the code page", "\xEF\xBB\xBF[s]\r\n中=v\r\n", "s", "?", kNone, -999},
      {"UTF-8 mark only", "\xEF\xBB\xBF", "s", "k", kNone, -999},
      // UTF-16LE behind its mark.
      {"UTF-16", Utf16(u"[s]\r\nk=Жж€№\r\n"), "s", "k", "\xC6\xE6\x88\xB9"},
      {"UTF-16 number", Utf16(u"[s]\r\nk=42\r\n"), "s", "k", "42", 42},
      {"UTF-16 names", Utf16(u"[Кам]\r\nК=1\r\n"), "\xCA\xE0\xEC", "\xCA", "1", 1},
      {"UTF-16 beyond the code page", Utf16(u"[s]\r\nk=中😀!\r\n"), "s", "k", "?\?\?!"},
      {"UTF-16 beyond the code page, no look-alike", Utf16(u"[s]\r\nk=café\r\n"), "s", "k", "caf?", {}, "cafe"},
      {"UTF-16 key missing", Utf16(u"[s]\r\nk=42\r\n"), "s", "j", kNone, -999},
      {"UTF-16 lone CRs", Utf16(u"[s]\rk=5\r"), "s", "k", "5", 5},
      {"UTF-16 CR CR LF", Utf16(u"[s]\r\r\nk=5\r\r\n"), "s", "k", "5", 5},
      {"UTF-16 end-of-file character", Utf16(u"[s]\r\nk=5\x1A"), "s", "k", "5", 5},
      {"UTF-16 odd last byte", Utf16(u"[s]\r\nk=5\r\n") + "x", "s", "k", "5", 5},
      {"UTF-16 mark only", "\xFF\xFE", "s", "k", kNone, -999},
  };
  RequireProfileCodePage();
  for (const HostReadCase& c : cases) {
    const std::string file = Fresh(c.file);
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString(c.section, c.key, kNone), c.value) << c.name;
    if (c.integer) {
      EXPECT_EQ(ini.ReadInteger(c.section, c.key, -999), *c.integer) << c.name;
    }
#if defined(_WIN32)
    EXPECT_EQ(test::ProfileString(file, c.section, c.key, kNone), c.systemValue.value_or(c.value))
        << c.name << " (the system's functions)";
    if (c.integer) {
      EXPECT_EQ(test::ProfileInteger(file, c.section, c.key, -999), *c.integer)
          << c.name << " (the system's functions)";
    }
#endif
  }
}

struct HostRead {
  const char* section;
  const char* key;
  const char* value;  // kNone: not found
};

struct HostWriteCase {
  const char* name;
  std::string before;
  HostRead write;
  std::string after;             // the file the component leaves: only the line written changes
  std::vector<HostRead> reads;   // afterwards
  bool systemSameFile = false;   // the system's functions leave the same bytes
};

// Writes keep the file's encoding and line ends. The system's functions
// rewrite the whole file in its encoding; reads afterwards must agree, and
// the system must read the component's file as the component does.
TEST_F(IniHostFileTest, WritesKeepTheFileAsTheSystemReadsIt) {
  const std::vector<HostWriteCase> cases = {
      {"UTF-8, a key",
       "\xEF\xBB\xBF[s]\r\nk=v\r\nj=中\r\n",
       {"s", "k", "\xC6\xE6"},
       "\xEF\xBB\xBF[s]\r\nk=Жж\r\nj=中\r\n",
       {{"s", "k", "\xC6\xE6"}, {"s", "j", "?"}},
       true},
      {"UTF-8, a new key",
       "\xEF\xBB\xBF[s]\r\nk=v\r\n",
       {"s", "j", "\xC6"},
       "\xEF\xBB\xBF[s]\r\nk=v\r\nj=Ж\r\n",
       {{"s", "k", "v"}, {"s", "j", "\xC6"}},
       true},
      {"UTF-8, a new section",
       "\xEF\xBB\xBF[s]\r\nk=v\r\n",
       {"\xCA\xE0\xEC", "\xCA", "1"},
       "\xEF\xBB\xBF[s]\r\nk=v\r\n\r\n[Кам]\r\nК=1\r\n",
       {{"s", "k", "v"}, {"\xCA\xE0\xEC", "\xCA", "1"}}},
      {"UTF-8, mark only", "\xEF\xBB\xBF", {"s", "k", "v"}, "\xEF\xBB\xBF[s]\r\nk=v\r\n", {{"s", "k", "v"}}, true},
      {"UTF-16, a key",
       Utf16(u"[s]\r\nk=v\r\nj=中\r\n"),
       {"s", "k", "\xC6"},
       Utf16(u"[s]\r\nk=Ж\r\nj=中\r\n"),
       {{"s", "k", "\xC6"}, {"s", "j", "?"}},
       true},
      {"UTF-16, a new key",
       Utf16(u"[s]\r\nk=v\r\n"),
       {"s", "j", "\xC6"},
       Utf16(u"[s]\r\nk=v\r\nj=Ж\r\n"),
       {{"s", "k", "v"}, {"s", "j", "\xC6"}},
       true},
      {"UTF-16, a new section",
       Utf16(u"[s]\r\nk=v\r\n"),
       {"t", "j", "1"},
       Utf16(u"[s]\r\nk=v\r\n\r\n[t]\r\nj=1\r\n"),
       {{"s", "k", "v"}, {"t", "j", "1"}}},
      {"UTF-16, mark only", "\xFF\xFE", {"s", "k", "v"}, Utf16(u"[s]\r\nk=v\r\n"), {{"s", "k", "v"}}, true},
      {"UTF-16, odd last byte",
       Utf16(u"[s]\r\nk=v\r\n") + "x",
       {"s", "j", "w"},
       Utf16(u"[s]\r\nk=v\r\nj=w\r\n") + "x",
       {{"s", "k", "v"}, {"s", "j", "w"}}},
      {"UTF-16 lone CRs, a new key",
       Utf16(u"[s]\rk=v\r"),
       {"s", "j", "w"},
       Utf16(u"[s]\rk=v\rj=w\r"),
       {{"s", "k", "v"}, {"s", "j", "w"}}},
      {"lone CRs, a key", "[s]\rk=v\rj=w\r", {"s", "k", "x"}, "[s]\rk=x\rj=w\r", {{"s", "k", "x"}, {"s", "j", "w"}}},
      {"lone CRs, a new key", "[s]\rk=v\r", {"s", "j", "x"}, "[s]\rk=v\rj=x\r", {{"s", "k", "v"}, {"s", "j", "x"}}},
      {"lone CRs, a new section",
       "[s]\rk=v\r",
       {"t", "j", "x"},
       "[s]\rk=v\r\r[t]\rj=x\r",
       {{"s", "k", "v"}, {"t", "j", "x"}}},
      {"CR CR LF, a key", "[s]\r\r\nk=v\r\r\n", {"s", "k", "x"}, "[s]\r\r\nk=x\r\r\n", {{"s", "k", "x"}}},
      {"CR CR LF, a new key",
       "[s]\r\r\nk=v\r\r\n",
       {"s", "j", "x"},
       "[s]\r\r\nk=v\r\r\nj=x\r\r\n",
       {{"s", "k", "v"}, {"s", "j", "x"}}},
      {"CR CR LF, cut off",
       "[s]\r\r\nk=v\r",
       {"s", "j", "x"},
       "[s]\r\r\nk=v\r\r\nj=x\r\r\n",
       {{"s", "k", "v"}, {"s", "j", "x"}}},
      {"end-of-file mark, a new key",
       "[s]\r\nk=v\r\n\x1A",
       {"s", "j", "x"},
       "[s]\r\nk=v\r\nj=x\r\n\x1A",
       {{"s", "k", "v"}, {"s", "j", "x"}}},
      {"end-of-file mark, a new section",
       "[s]\r\nk=v\r\n\x1A",
       {"t", "j", "x"},
       "[s]\r\nk=v\r\n\r\n[t]\r\nj=x\r\n\x1A",
       {{"s", "k", "v"}, {"t", "j", "x"}}},
      {"end-of-file mark after the last value",
       "[s]\r\nk=v\x1A",
       {"s", "k", "x"},
       "[s]\r\nk=x",
       {{"s", "k", "x"}}},
      {"names with blanks",
       "[s]\r\nk=v\r\n",
       {" s ", " j ", "  x  "},
       "[s]\r\nk=v\r\nj=x\r\n",
       {{" s ", " j ", "x"}, {"s", "j", "x"}, {"\ts", "j\t", "x"}}},
      // The system's functions (wine's, at least) write the blanks after
      // the names and trim them again on reading.
      {"names with blanks, a new section",
       "",
       {" t ", "\tk ", "1"},
       "[t]\r\nk=1\r\n",
       {{"t", "k", "1"}, {" t ", " k ", "1"}}},
  };
  RequireProfileCodePage();
  for (const HostWriteCase& c : cases) {
    const std::string file = Fresh(c.before);
    TIniFile ini(file);
    ASSERT_TRUE(ini.WriteString(c.write.section, c.write.key, c.write.value)) << c.name;
    EXPECT_EQ(Get(), c.after) << c.name;
    for (const HostRead& r : c.reads) {
      EXPECT_EQ(ini.ReadString(r.section, r.key, kNone), r.value) << c.name << ": " << r.section << "/" << r.key;
#if defined(_WIN32)
      EXPECT_EQ(test::ProfileString(file, r.section, r.key, kNone), r.value)
          << c.name << ": " << r.section << "/" << r.key << " (the system reading the component's file)";
#endif
    }
#if defined(_WIN32)
    const std::string theirs = Fresh(c.before);
    ASSERT_TRUE(test::ProfileWrite(theirs, c.write.section, c.write.key, c.write.value)) << c.name;
    const std::string written = Get();
    EXPECT_EQ(MarkOf(written), MarkOf(c.before)) << c.name << " (the system's file)";
    if (c.systemSameFile) {
      EXPECT_EQ(written, c.after) << c.name << " (the system's file)";
    }
    for (const HostRead& r : c.reads)
      EXPECT_EQ(test::ProfileString(theirs, r.section, r.key, kNone), r.value)
          << c.name << ": " << r.section << "/" << r.key << " (the system's file)";
#endif
  }
}

// Every character of the code page goes into a Unicode file and comes back
// as it was, in the bytes the system writes for it.
TEST_F(IniHostFileTest, TheWholeCodePageGoesThroughUnicodeFiles) {
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  const std::string value = "<" + all + ">";
  RequireProfileCodePage();
  for (const std::string& before : {std::string("\xEF\xBB\xBF[s]\r\nk=v\r\n"), Utf16(u"[s]\r\nk=v\r\n")}) {
    const std::string file = Fresh(before);
    TIniFile ini(file);
    ASSERT_TRUE(ini.WriteString("s", "k", value));
    EXPECT_EQ(ini.ReadString("s", "k", kNone), value);
    const std::string ours = Get();
    EXPECT_EQ(MarkOf(ours), MarkOf(before));
    // A few characters by hand: the first and last letters, the undefined
    // 0x98 standing for U+0098, the euro sign and the numero sign.
    for (const std::string& piece : before.size() > 20 ? std::vector<std::string>{"\x10\x04", "O\x04", "\x98\x00",
                                                                                   "\xAC\x20", "\x16\x21"}
                                                       : std::vector<std::string>{"А", "я", "\xC2\x98", "€", "№"})
      EXPECT_NE(ours.find(piece), std::string::npos) << MarkOf(before).size();
#if defined(_WIN32)
    const std::string theirs = Fresh(before);
    ASSERT_TRUE(test::ProfileWrite(theirs, "s", "k", value));
    EXPECT_EQ(Get(), ours);
    EXPECT_EQ(test::ProfileString(file, "s", "k", kNone), value);
#endif
  }
}

// --- Writing ----------------------------------------------------------------------

TEST_F(IniTest, WriteCreatesFileAndSection) {
  TIniFile ini(file_);
  ASSERT_TRUE(ini.WriteInteger("Cam", "Gain1X", -12));
  ASSERT_TRUE(ini.WriteString("Cam", "Name", "zq 6470"));
  ASSERT_TRUE(ini.WriteBool("Cam", "On", true));
  ASSERT_TRUE(ini.WriteInteger("Other", "X", 1));
  EXPECT_EQ(Get(), "[Cam]\r\nGain1X=-12\r\nName=zq 6470\r\nOn=1\r\n\r\n[Other]\r\nX=1\r\n");
  EXPECT_TRUE(ini.Exists());
  EXPECT_EQ(ini.ReadInteger("cam", "gain1x", 0), -12);
  EXPECT_EQ(ini.ReadString("Cam", "Name", ""), "zq 6470");
  EXPECT_TRUE(ini.ReadBool("Cam", "On", false));
}

TEST_F(IniTest, WriteKeepsOrderCommentsAndForeignEntries) {
  const std::string original =
      "; written by hand\n"
      "Loose=1\n"
      "\n"
      "[Cam]\n"
      "Brightness=10\n"
      "; a note on the next key\n"
      "Contrast = 20\n"
      "Foreign=keep me\n"
      "\n"
      "; about the next section\n"
      "[PCI_Configuration]\n"
      "LatencyTimerValue=64\n";
  Put(original);
  TIniFile ini(file_);

  ASSERT_TRUE(ini.WriteInteger("cam", "contrast", 21));  // an existing key: only its line changes
  std::string expected = original;
  expected.replace(expected.find("Contrast = 20"), 13, "Contrast=21");
  EXPECT_EQ(Get(), expected);

  ASSERT_TRUE(ini.WriteInteger("Cam", "Phase1", 3));  // a new key: after the section's last key
  expected.insert(expected.find("Foreign=keep me\n") + 16, "Phase1=3\n");
  EXPECT_EQ(Get(), expected);

  ASSERT_TRUE(ini.WriteInteger("Dc0", "Shutter", 1));  // a new section: at the end
  expected += "\n[Dc0]\nShutter=1\n";
  EXPECT_EQ(Get(), expected);
  EXPECT_EQ(ini.ReadString("Cam", "Foreign", ""), "keep me");
  EXPECT_EQ(ini.ReadInteger("PCI_Configuration", "LatencyTimerValue", 0), 64);
}

TEST_F(IniTest, WriteAfterALastLineWithoutLineEnd) {
  Put("[S]\r\nA=1");
  TIniFile ini(file_);
  ASSERT_TRUE(ini.WriteInteger("S", "B", 2));
  EXPECT_EQ(Get(), "[S]\r\nA=1\r\nB=2\r\n");
  Put("[S]");
  ASSERT_TRUE(ini.WriteInteger("S", "B", 2));
  EXPECT_EQ(Get(), "[S]\r\nB=2\r\n");
  Put("[S]\nA=1");
  ASSERT_TRUE(ini.WriteInteger("T", "B", 2));
  EXPECT_EQ(Get(), "[S]\nA=1\n\n[T]\nB=2\n");
}

// A file whose last byte is a carriage return: the return is that line's
// end, so the value reads the same before and after a write adds lines.
TEST_F(IniTest, CarriageReturnThatEndsTheFile) {
  struct Case {
    const char* before;
    const char* section;
    const char* after;
  } cases[] = {
      {"[S]\nA=1\r", "S", "[S]\nA=1\r\nB=2\n"},
      {"[S]\r\nA=1\r", "S", "[S]\r\nA=1\r\nB=2\r\n"},
      {"[S]\nA=\"x]\r", "T", "[S]\nA=\"x]\r\n\n[T]\nB=2\n"},
      {"[S]\r", "S", "[S]\rB=2\r"},  // no LF in the file: the new line ends as the others
  };
  for (const Case& c : cases) {
    Put(c.before);
    TIniFile ini(file_);
    const std::string a = ini.ReadString("S", "A", "-");
    EXPECT_EQ(a.find('\r'), std::string::npos) << c.before;
    ASSERT_TRUE(ini.WriteInteger(c.section, "B", 2)) << c.before;
    EXPECT_EQ(Get(), c.after);
    EXPECT_EQ(ini.ReadString("S", "A", "-"), a) << c.before;
    EXPECT_EQ(ini.ReadInteger(c.section, "B", 0), 2) << c.before;
  }
}

TEST_F(IniTest, SinglesReadBackExactly) {
  const float values[] = {0.1f, 1.0f / 3.0f, 1e-7f, 3.4e38f, -0.0005f, 0.02f, 16.6667f, 0.0f, 123456789.0f};
  TIniFile ini(file_);
  for (float v : values) {
    ASSERT_TRUE(ini.WriteSingle("Cam", "Shutter", v));
    const float back = ini.ReadSingle("Cam", "Shutter", -1.0f);
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
    EXPECT_EQ(ini.ReadString("Cam", "Shutter", "").find(','), std::string::npos) << v;
  }
  ASSERT_TRUE(ini.WriteSingle("Cam", "Shutter", 0.1f));
  EXPECT_EQ(ini.ReadString("Cam", "Shutter", ""), "0.1");
  const double doubles[] = {0.1, 1.0 / 3.0, -2.5e-300, 1e300};
  for (double v : doubles) {
    ASSERT_TRUE(ini.WriteFloat("Cam", "Delay", v));
    EXPECT_EQ(ini.ReadFloat("Cam", "Delay", -1.0), v);
  }
}

TEST_F(IniTest, WritesThatWouldBreakTheFileAreRefused) {
  Put("[S]\nK=1\n");
  TIniFile ini(file_);
  EXPECT_FALSE(ini.WriteString("S", "K", "1\n[Evil]\nK=2"));
  EXPECT_FALSE(ini.WriteString("S", "K=", "1"));
  EXPECT_FALSE(ini.WriteString("S", "[K]", "1"));
  EXPECT_FALSE(ini.WriteString("S]", "K", "1"));
  EXPECT_FALSE(ini.WriteString("S\r", "K", "1"));
  EXPECT_FALSE(ini.WriteString("", "K", "1"));
  EXPECT_FALSE(ini.WriteString("S", " ", "1"));
  EXPECT_EQ(Get(), "[S]\nK=1\n");
}

TEST_F(IniTest, UnwritablePlacesFailQuietly) {
  TIniFile missingDir((dir_ / "no" / "such" / "dir.ini").string());
  EXPECT_FALSE(missingDir.WriteInteger("S", "K", 1));
  EXPECT_EQ(missingDir.ReadInteger("S", "K", 3), 3);
  fs::create_directories(dir_ / "adir.ini");
  TIniFile isDir((dir_ / "adir.ini").string());
  EXPECT_FALSE(isDir.Exists());
  EXPECT_FALSE(isDir.WriteInteger("S", "K", 1));
  EXPECT_EQ(isDir.ReadInteger("S", "K", 3), 3);
  TIniFile noName("");
  EXPECT_FALSE(noName.WriteInteger("S", "K", 1));
  EXPECT_EQ(noName.ReadInteger("S", "K", 3), 3);
}

#if !defined(_WIN32)
// A write replaces the file through a new one beside it; what the old file
// was to its users stays: its mode and the links to it. Nothing else is left
// in the folder.
TEST_F(IniTest, ReplacedFileKeepsItsModeAndLinks) {
  Put("[S]\nK=1\n");
  ::chmod(file_.c_str(), 0640);
  TIniFile ini(file_);
  ASSERT_TRUE(ini.WriteInteger("S", "K", 2));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Get(), "[S]\nK=2\n");

  // A link to a link to the file, relative: both links stay, the file changes.
  fs::create_directories(dir_ / "links");
  fs::create_symlink("../zqtest.ini", dir_ / "links" / "inner.ini");
  fs::create_symlink("inner.ini", dir_ / "links" / "outer.ini");
  TIniFile linked((dir_ / "links" / "outer.ini").string());
  ASSERT_TRUE(linked.WriteInteger("S", "K", 3));
  EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "outer.ini"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "inner.ini"));
  EXPECT_EQ(Get(), "[S]\nK=3\n");
  {
    TIniFile::TUpdate update(linked);
    ASSERT_TRUE(linked.WriteInteger("S", "J", 4));
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "outer.ini"));
  EXPECT_EQ(Get(), "[S]\nK=3\nJ=4\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u) << "a file was left beside the settings file";
}

// A writable file in a folder that takes no new files, where permissions
// stop this user: written in place.
TEST_F(IniTest, FileInAClosedFolderIsWrittenInPlace) {
  Put("[S]\nK=3\nJ=4\n");
  TIniFile ini(file_);
  ::chmod(dir_.c_str(), 0555);
  const bool closed = ::access((dir_ / "probe").c_str(), F_OK) != 0 &&
                      ::open((dir_ / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) < 0;
  if (closed) {
    ASSERT_TRUE(ini.WriteInteger("S", "K", 5));
    EXPECT_EQ(Get(), "[S]\nK=5\nJ=4\n");
  }
  ::chmod(dir_.c_str(), 0755);
  if (!closed) GTEST_SKIP() << "this user may make files in any folder: the in-place write is not tried";
}
#endif

// --- Update scope ------------------------------------------------------------------------

struct IniWrite {
  const char* section;
  const char* key;
  std::string value;
};

// What a run of writes left behind, and what each write and a read of its
// key right after it gave.
struct IniRun {
  std::vector<bool> results;
  std::vector<std::string> reads;
  std::optional<std::string> file;  // nothing when there is no file
  std::uint32_t fileWrites = 0;
};

class IniUpdateTest : public IniTest {
 protected:
  void Start(const std::optional<std::string>& text) const {
    fs::remove(file_);
    if (text) Put(*text);
  }
  std::optional<std::string> Current() const {
    if (!fs::exists(file_)) return std::nullopt;
    return Get();
  }
  IniRun Run(const std::optional<std::string>& text, const std::vector<IniWrite>& writes, bool batch) const {
    Start(text);
    TIniFile ini(file_);
    const std::uint32_t before = TIniFile::FileWrites();
    IniRun run = Writes(ini, writes, batch, [&] { return Current(); });
    run.fileWrites = TIniFile::FileWrites() - before;
    return run;
  }
  // The same writes on a file held in memory.
  static IniRun RunInMemory(const std::string& text, const std::vector<IniWrite>& writes, bool batch) {
    std::string memory = text;
    TIniFile ini(&memory);
    return Writes(ini, writes, batch, [&] { return std::optional<std::string>(memory); });
  }
  // Current gives the file's content.
  static IniRun Writes(TIniFile& ini, const std::vector<IniWrite>& writes, bool batch,
                       const std::function<std::optional<std::string>()>& current) {
    IniRun run;
    const std::optional<std::string> text = current();
    std::optional<TIniFile::TUpdate> update;
    if (batch) update.emplace(ini);
    for (const IniWrite& w : writes) {
      run.results.push_back(ini.WriteString(w.section, w.key, w.value));
      run.reads.push_back(ini.ReadString(w.section, w.key, "<none>"));
      // Nothing reaches the file before the scope ends.
      if (batch) {
        EXPECT_EQ(current(), text);
      }
    }
    if (batch) {
      EXPECT_TRUE(update->Commit());
    }
    run.file = current();
    return run;
  }
};

TEST_F(IniUpdateTest, ScopeLeavesTheSameBytesAsWritesOneByOne) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::vector<IniWrite> writes;
  };
  const std::vector<Case> cases = {
      {"new file",
       std::nullopt,
       {{"Cam", "Gain", "1"}, {"Cam", "Name", "zq 6470"}, {"Other", "X", "2"}, {"Cam", "Late", "3"},
        {"Cam", "Gain", "4"}}},
      {"empty file", "", {{"S", "K", "1"}, {"S", "J", "2"}}},
      {"comments and foreign entries, LF",
       "; by hand\nLoose=1\n\n[Cam]\nBrightness=10\n; note\nContrast = 20\nForeign=keep me\n\n; next\n"
       "[PCI_Configuration]\nLatencyTimerValue=64\n",
       {{"cam", "contrast", "21"}, {"Cam", "Phase1", "3"}, {"Dc0", "Shutter", "1"}, {"Cam", "Phase2", "4"},
        {"PCI_CONFIGURATION", "LatencyTimerValue", "65"}, {"Dc0", "Shutter", "0.25"}}},
      {"CRLF",
       "[PCI_Configuration]\r\nLatencyTimerValue=64\r\n; note\r\n[ZQ]\r\nA=1\r\n",
       {{"ZQ", "A", "2"}, {"ZQ", "B", "3"}, {"PCI_Configuration", "New", "4"}, {"Fresh", "C", "5"}}},
      {"mixed line ends", "[S]\nA=1\r\nB=2\n[T]\r\nC=3", {{"T", "D", "4"}, {"S", "E", "5"}, {"U", "F", "6"}}},
      {"byte order mark before a section",
       "\xEF\xBB\xBF[S]\r\nK=4\r\n",
       {{"S", "K", "5"}, {"S", "J", "6"}, {"T", "K", "7"}}},
      {"byte order mark before a key", "\xEF\xBB\xBFK=1\r\n", {{"S", "K", "2"}, {"S", "J", "3"}, {"S", "K", "4"}}},
      {"byte order mark only", "\xEF\xBB\xBF", {{"S", "K", "1"}, {"S", "K", "2"}}},
      {"duplicate sections",
       "[S]\nK=1\n[T]\nK=3\n[s]\nK=4\nNew=5\n",
       {{"S", "New", "6"}, {"s", "K", "7"}, {"T", "K", "8"}, {"s", "NEW", "9"}}},
      {"keys differing in case",
       "[Cam]\nGain=1\n",
       {{"cam", "GAIN", "2"}, {"CAM", "gain2", "3"}, {"Cam", "GAIN2", "4"}, {"Cam", "Gain2", "5"}}},
      {"last line without line end", "[S]\r\nA=1", {{"S", "B", "2"}, {"S", "A", "3"}, {"T", "C", "4"}}},
      {"last line ending in a lone carriage return", "[S]\nA=1\r", {{"S", "B", "2"}, {"S", "A", "3"}}},
      {"old line ends", "[S]\rK=1\r", {{"S", "K", "2"}, {"S", "J", "3"}}},
      {"section at the end without line end", "[S]", {{"S", "B", "2"}, {"S", "C", "3"}}},
      {"blank lines at the end", "[S]\n\n\n", {{"S", "K", "1"}, {"T", "K", "2"}}},
      {"end-of-file mark after a lone carriage return",
       "[S]\r\nA=1\r\nB=2\r\x1A",
       {{"T", "K", "1"}, {"U", "K", "2"}, {"S", "C", "3"}, {"T", "J", "4"}}},
      {"empty lines after lone carriage returns",
       "[S]\r\x1A\x1A\r=v\n[U]\nJ=3\r\r",
       {{"V", "K", "pad"}, {"s", "J", "pad"}, {"U", "k", "1"}, {"V", "L", "2"}}},
      {"lone carriage returns before the first line feed",
       "[S]\rA=1\r[T]\nB=2\n",
       {{"S", "C", "3"}, {"T", "D", "4"}, {"U", "E", "5"}, {"S", "F", "6"}}},
      {"refused writes in between",
       "[S]\nK=1\n",
       {{"S", "K", "2\n[Evil]"}, {"S", "J", "3"}, {"S", "K=", "4"}, {"S]", "K", "5"}, {"S", "K", "  padded  "},
        {"", "K", "6"}}},
  };
  for (const Case& c : cases) {
    const IniRun single = Run(c.text, c.writes, false);
    const IniRun batch = Run(c.text, c.writes, true);
    EXPECT_EQ(batch.file, single.file) << c.name;
    EXPECT_EQ(batch.results, single.results) << c.name;
    EXPECT_EQ(batch.reads, single.reads) << c.name;
    const auto written = static_cast<std::uint32_t>(std::count(single.results.begin(), single.results.end(), true));
    EXPECT_EQ(single.fileWrites, written) << c.name;
    EXPECT_EQ(batch.fileWrites, written > 0 ? 1u : 0u) << c.name;
  }
}

TEST_F(IniUpdateTest, FileIsWrittenOnceWhenTheScopeEnds) {
  const std::string original = "; kept\r\n[Cam]\r\nK0=9\r\n";
  Put(original);
  TIniFile ini(file_);
  const std::uint32_t before = TIniFile::FileWrites();
  {
    TIniFile::TUpdate update(ini);
    for (int i = 0; i < 45; ++i) ASSERT_TRUE(ini.WriteInteger("Cam", "K" + std::to_string(i), i));
    EXPECT_EQ(Get(), original);
    EXPECT_EQ(TIniFile::FileWrites(), before);
    EXPECT_TRUE(update.Commit());
    EXPECT_EQ(TIniFile::FileWrites(), before + 1);
    EXPECT_TRUE(update.Commit());  // a second call writes nothing
  }
  EXPECT_EQ(TIniFile::FileWrites(), before + 1);  // nor does the end of the scope
  EXPECT_EQ(Get().rfind("; kept\r\n[Cam]\r\nK0=0\r\nK1=1\r\n", 0), 0u);
  EXPECT_EQ(ini.ReadInteger("Cam", "K44", -1), 44);
  // Past the scope each write goes to the file again.
  ASSERT_TRUE(ini.WriteInteger("Cam", "K0", 7));
  EXPECT_EQ(TIniFile::FileWrites(), before + 2);
  EXPECT_EQ(Get().rfind("; kept\r\n[Cam]\r\nK0=7\r\n", 0), 0u);
}

TEST_F(IniUpdateTest, ScopeEndedWithoutCommitStillWrites) {
  TIniFile ini(file_);
  {
    TIniFile::TUpdate update(ini);
    ASSERT_TRUE(ini.WriteInteger("S", "K", 1));
    EXPECT_FALSE(fs::exists(file_));
  }
  EXPECT_EQ(Get(), "[S]\r\nK=1\r\n");
}

TEST_F(IniUpdateTest, ScopeWithoutAcceptedWritesLeavesTheFileAlone) {
  TIniFile ini(file_);
  const std::uint32_t before = TIniFile::FileWrites();
  {
    TIniFile::TUpdate update(ini);
    EXPECT_EQ(ini.ReadInteger("S", "K", 3), 3);
    EXPECT_FALSE(ini.WriteString("S", "K", "a\nb"));
    EXPECT_TRUE(update.Commit());
  }
  EXPECT_FALSE(fs::exists(file_));  // not created by reads or refused writes
  EXPECT_EQ(TIniFile::FileWrites(), before);
}

TEST_F(IniUpdateTest, InnerScopeJoinsTheOuterOne) {
  TIniFile ini(file_);
  const std::uint32_t before = TIniFile::FileWrites();
  TIniFile::TUpdate outer(ini);
  {
    TIniFile::TUpdate inner(ini);
    ASSERT_TRUE(ini.WriteInteger("S", "A", 1));
    EXPECT_TRUE(inner.Commit());
  }
  ASSERT_TRUE(ini.WriteInteger("S", "B", 2));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
  EXPECT_TRUE(outer.Commit());
  EXPECT_EQ(TIniFile::FileWrites(), before + 1);
  EXPECT_EQ(Get(), "[S]\r\nA=1\r\nB=2\r\n");
}

TEST_F(IniUpdateTest, ReadsInsideTheScopeSeeItsWrites) {
  Put("[S]\nI=1\nF=1.5\nB=0\n");
  TIniFile ini(file_);
  TIniFile::TUpdate update(ini);
  ASSERT_TRUE(ini.WriteInteger("s", "i", -5));
  ASSERT_TRUE(ini.WriteSingle("S", "F", 0.1f));
  ASSERT_TRUE(ini.WriteBool("S", "B", true));
  ASSERT_TRUE(ini.WriteString("New", "Str", "text"));
  EXPECT_EQ(ini.ReadInteger("S", "I", 0), -5);
  EXPECT_EQ(ini.ReadSingle("S", "F", 0.0f), 0.1f);
  EXPECT_EQ(ini.ReadFloat("S", "F", 0.0), 0.1);  // the text written, read as a double
  EXPECT_TRUE(ini.ReadBool("S", "B", false));
  EXPECT_EQ(ini.ReadString("new", "STR", "-"), "text");
  EXPECT_EQ(ini.ReadString("New", "Missing", "-"), "-");
  EXPECT_EQ(Get(), "[S]\nI=1\nF=1.5\nB=0\n");
  EXPECT_TRUE(update.Commit());
  EXPECT_EQ(Get(), "[S]\nI=-5\nF=0.1\nB=1\n\n[New]\nStr=text\n");
}

TEST_F(IniUpdateTest, UnwritablePlacesFailAtTheEnd) {
  const std::string places[] = {(dir_ / "no" / "such" / "dir.ini").string(), (dir_ / "adir.ini").string(), ""};
  fs::create_directories(dir_ / "adir.ini");
  for (const std::string& place : places) {
    TIniFile ini(place);
    const std::uint32_t before = TIniFile::FileWrites();
    TIniFile::TUpdate update(ini);
    // A write may be accepted into the scope; the scope as a whole fails.
    bool ok = ini.WriteInteger("S", "K", 1);
    ok = ini.WriteInteger("S", "J", 2) && ok;
    EXPECT_FALSE(update.Commit() && ok) << place;
    EXPECT_EQ(TIniFile::FileWrites(), before) << place;
    EXPECT_EQ(ini.ReadInteger("S", "K", 3), 3) << place;
  }
  EXPECT_FALSE(fs::exists(dir_ / "no"));
  EXPECT_TRUE(fs::is_empty(dir_ / "adir.ini"));
}

// What lies at the settings path may be no file that can be read: a file
// without read permission (where permissions stop this user), a FIFO whose
// open would wait for a writer for ever, a link to a device that never ends,
// a file beyond the size limit. Each reads as defaults at once, is never
// written, and the PCI settings read there leave the latency timer alone.
TEST_F(IniUpdateTest, FileThatCannotBeReadIsNeverOverwritten) {
  struct Place {
    const char* what;
    std::function<bool()> make;  // false: not possible for this user or system
    std::function<bool()> unchanged;
  };
  const std::string original = "[S]\nK=1\n";
  const std::vector<Place> places = {
      {"no permissions",
       [&] {
         Put(original);
         fs::permissions(file_, fs::perms::none);
         if (!std::ifstream(file_).is_open()) return true;
         fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
         return false;  // root, or a system without such permissions
       },
       [&] {
         fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
         return Get() == original;
       }},
#if !defined(_WIN32)
      {"FIFO",
       [&] {
         fs::remove(file_);
         return ::mkfifo(file_.c_str(), 0600) == 0;
       },
       [&] { return fs::is_fifo(file_); }},
      {"link to an endless device",
       [&] {
         fs::remove(file_);
         fs::create_symlink("/dev/zero", file_);
         return true;
       },
       [&] { return fs::is_symlink(file_) && fs::read_symlink(file_) == "/dev/zero"; }},
#endif
      {"beyond the size limit",
       [&] {
         fs::remove(file_);
         Put(original);
         fs::resize_file(file_, TIniFile::kMaxFileBytes + 1);
         return true;
       },
       [&] {
         std::string head(original.size(), '\0');
         std::ifstream(file_, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
         return fs::file_size(file_) == TIniFile::kMaxFileBytes + 1 && head == original;
       }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    if (!place.make()) continue;
    const std::uint32_t writes = TIniFile::FileWrites();
    TIniFile ini(file_);
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    EXPECT_FALSE(ini.WriteInteger("S", "K", 2));
    {
      TIniFile::TUpdate update(ini);
      EXPECT_FALSE(ini.WriteInteger("S", "K", 2));
      EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
      update.Commit();
    }
    TPciSettings pci;
    ReadPciSettings(file_, pci);  // the file "exists" unless it is no file at all
    EXPECT_FALSE(pci.EnableLatencyTimerControl);
    EXPECT_EQ(TIniFile::FileWrites(), writes);
    EXPECT_TRUE(place.unchanged());
    fs::remove(file_);
  }
}

// A text held in memory keeps to the size limit of a file: beyond it, it
// reads as defaults and no write takes it.
TEST_F(IniUpdateTest, TextInMemoryBeyondTheLimitCannotBeRead) {
  std::string text = "[S]\nK=1\n";
  text.resize(TIniFile::kMaxFileBytes + 1, ' ');
  const std::string original = text;
  TIniFile ini(&text);
  EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
  EXPECT_FALSE(ini.WriteInteger("S", "K", 2));
  {
    TIniFile::TUpdate update(ini);
    EXPECT_EQ(ini.Found(), TIniFile::TFileRead::Unreadable);
    EXPECT_FALSE(ini.WriteInteger("S", "J", 2));
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
  }
  EXPECT_TRUE(text == original) << "the text was changed";
}

// A load reads and parses the file once, however many keys it reads; a
// write in the scope changes the entries in place, so the reads after it see
// it without parsing the file again. The entries found are those the reads
// outside a scope find.
TEST_F(IniUpdateTest, ScopeParsesTheFileOncePerLoad) {
  std::string text = "K=before any section\n[A]\nk=1\nK=2\n[B]\nx=3\n[a]\nk=4\nz=5\n; comment\n[ C ]\n y = 6 \n";
  for (int i = 0; i < 200; ++i) text += "[S" + std::to_string(i) + "]\nV=" + std::to_string(i) + "\n";
  Put(text);
  const std::pair<const char*, const char*> keys[] = {{"A", "K"}, {"a", "z"}, {"B", "X"}, {"c", "Y"}, {"", "K"},
                                                       {"S7", "v"}, {"S199", "V"}, {"S200", "V"}, {"B", "k"}};
  TIniFile ini(file_);
  std::vector<std::string> outside;
  for (const auto& [section, key] : keys) outside.push_back(ini.ReadString(section, key, "-"));
  EXPECT_EQ(outside, (std::vector<std::string>{"1", "-", "3", "6", "-", "7", "199", "-", "-"}));

  const std::uint32_t reads = TIniFile::FileReads();
  const std::uint32_t parses = TIniFile::FileParses();
  TIniFile::TUpdate update(ini);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> inside;
    for (const auto& [section, key] : keys) inside.push_back(ini.ReadString(section, key, "-"));
    EXPECT_EQ(inside, outside);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(ini.ReadInteger("s" + std::to_string(i), "v", -1), i);
  }
  EXPECT_EQ(TIniFile::FileReads(), reads + 1);
  EXPECT_EQ(TIniFile::FileParses(), parses + 1);
  ASSERT_TRUE(ini.WriteInteger("S7", "V", 70));
  ASSERT_TRUE(ini.WriteInteger("S7", "W", 71));
  ASSERT_TRUE(ini.WriteInteger("S200", "V", 200));
  EXPECT_EQ(ini.ReadInteger("S7", "V", -1), 70);
  EXPECT_EQ(ini.ReadInteger("S7", "W", -1), 71);
  EXPECT_EQ(ini.ReadInteger("S8", "V", -1), 8);
  EXPECT_EQ(ini.ReadInteger("s200", "v", -1), 200);
  EXPECT_EQ(TIniFile::FileParses(), parses + 1);
  EXPECT_TRUE(update.Commit());
}

// Random files of every shape the reader meets (both byte-order marks, every
// line end, a missing last line end, the DOS end-of-file mark, duplicate and
// broken sections, keys before any section) and random writes and reads, one
// by one and in a scope. Every result and every byte written goes into one
// digest, which is the digest of the same runs on the writer before the
// parsed file was kept as offsets into its bytes: the files stay
// byte-identical to those it wrote.
TEST_F(IniUpdateTest, RandomWritesGiveTheBytesOfThePreviousWriter) {
  std::mt19937 gen(20261213);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
  const char* const pieces[] = {"[S0]", "[s1]", " [ S2 ] ", "[S3", "K0=v", "k1 = x ", "K2=", "=v", "; c",
                                "",     "\x1A", "junk",   "[S4]", "K3=\"q\"", "\xE9t\xE9=1"};
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\r\n"};
  const char* const sections[] = {"S0", "s0", "S1", "S2", "S3", "S4", "S5", " S0 "};
  const char* const keys[] = {"K0", "k0", "K1", "K2", "K3", "K4", "\xE9t\xE9"};
  const char* const values[] = {"1", "", "two words", " padded ", "\xE9", "=", "x]y"};
  std::uint64_t digest = 1469598103934665603ull;
  const auto mix = [&](std::string_view bytes) {
    for (unsigned char c : bytes) digest = (digest ^ c) * 1099511628211ull;
    digest = (digest ^ 0xFF) * 1099511628211ull;  // ends each part
  };
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const std::size_t lines = pick(9);
    const std::size_t uniformEnd = pick(4);
    const bool mixedEnds = pick(3) == 0;
    for (std::size_t i = 0; i < lines; ++i) {
      text += pieces[pick(std::size(pieces))];
      if (i + 1 < lines || pick(3) != 0) text += ends[mixedEnds ? pick(4) : uniformEnd];
    }
    std::string file = text;
    switch (pick(6)) {
      case 0:
        file = "\xEF\xBB\xBF" + text;
        break;
      case 1: {
        file = "\xFF\xFE";
        for (char c : text) file += std::string{c, '\0'};
        if (pick(3) == 0) file += 'z';  // an odd last byte
        break;
      }
      default:
        break;
    }
    std::vector<IniWrite> writes;
    for (std::size_t i = 0, n = 1 + pick(6); i < n; ++i)
      writes.push_back(
          {sections[pick(std::size(sections))], keys[pick(std::size(keys))], values[pick(std::size(values))]});
    const std::optional<std::string> start = pick(10) == 0 ? std::optional<std::string>() : file;
    for (bool batch : {false, true}) {
      const IniRun memory = RunInMemory(start.value_or(""), writes, batch);
      for (bool r : memory.results) mix(r ? "1" : "0");
      for (const std::string& r : memory.reads) mix(r);
      mix(memory.file.value_or("<no file>"));
      // A file on disk is handled as the file in memory. Every fifth round
      // is enough to show it: each save flushes to the disk, which is what
      // takes a busy machine's time here.
      if (round % 5 != 0) continue;
      const IniRun run = Run(start, writes, batch);
      EXPECT_EQ(run.results, memory.results) << "round " << round;
      EXPECT_EQ(run.reads, memory.reads) << "round " << round;
      EXPECT_EQ(run.file, memory.file) << "round " << round;
    }
  }
  EXPECT_EQ(digest, 12259397946074845337ull);
}

// --- PCI section ----------------------------------------------------------------------

TEST_F(IniTest, PciFileIsCreatedWithDefaultsThenRead) {
  TPciSettings s;
  std::memset(&s, 0xEE, sizeof s);
  const std::uint32_t before = TIniFile::FileWrites();
  EXPECT_FALSE(ReadPciSettings(file_, s));
  EXPECT_EQ(TIniFile::FileWrites(), before + 1);  // the three keys in one write
  EXPECT_EQ(std::memcmp(&s, "\0\0\0\0", 4), 0);  // the first Open leaves the latency timer alone
  EXPECT_EQ(Get(),
            "[PCI_Configuration]\r\nEnableLatencyTimerControl=0\r\nLatencyTimerValue=192\r\n"
            "DisableCheckRevisionId=0\r\n");
  EXPECT_TRUE(ReadPciSettings(file_, s));
  EXPECT_FALSE(s.EnableLatencyTimerControl);
  EXPECT_EQ(s.LatencyTimerValue, 192);
  EXPECT_FALSE(s.DisableCheckRevisionId);
  EXPECT_EQ(s.Reserved, 0);
}

TEST_F(IniTest, PciSettingsFromTheFile) {
  struct Case {
    const char* text;
    bool enable;
    std::uint8_t latency;
    bool disableCheck;
  };
  const Case cases[] = {
      {"EnableLatencyTimerControl=1\nLatencyTimerValue=300\n", true, 44, false},
      {"EnableLatencyTimerControl=5\nLatencyTimerValue=64\nDisableCheckRevisionId=1\n", true, 64, true},
      {"enablelatencytimercontrol=-1\nlatencytimervalue=-1\n", true, 255, false},
      {"", false, 192, false},
      {"EnableLatencyTimerControl=yes\nLatencyTimerValue=0xC0\nDisableCheckRevisionId=on\n", false, 192, false},
      {"LatencyTimerValue=\nDisableCheckRevisionId=2\n", false, 192, true},
  };
  for (const auto& c : cases) {
    Put(std::string("[PCI_Configuration]\n") + c.text);
    TPciSettings s{};
    EXPECT_TRUE(ReadPciSettings(file_, s)) << c.text;
    EXPECT_EQ(s.EnableLatencyTimerControl, c.enable) << c.text;
    EXPECT_EQ(s.LatencyTimerValue, c.latency) << c.text;
    EXPECT_EQ(s.DisableCheckRevisionId, c.disableCheck) << c.text;
  }
}

TEST_F(IniTest, PciReadOfAFileWithoutTheSectionAddsNothing) {
  const std::string camera = "[ZQ6470DC0]\nBrightness=10\n";
  Put(camera);
  TPciSettings s{};
  EXPECT_TRUE(ReadPciSettings(file_, s));
  EXPECT_EQ(s.LatencyTimerValue, 192);
  EXPECT_EQ(Get(), camera);
}

TEST_F(IniTest, PciFileThatCannotBeCreatedIsNoError) {
  TPciSettings s;
  std::memset(&s, 0xEE, sizeof s);
  EXPECT_FALSE(ReadPciSettings((dir_ / "missing" / "zq.ini").string(), s));
  EXPECT_EQ(std::memcmp(&s, "\0\0\0\0", 4), 0);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(IniFileName, ExtensionOfTheLastPathPartIsReplaced) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/opt/zq/libzq587vp.so", "/opt/zq/libzq587vp.ini"},
      {"C:\\Program Files\\zq.v2\\zq6470dc.dll", "C:\\Program Files\\zq.v2\\zq6470dc.ini"},
      {"C:\\zq.v2\\zq6470dc", "C:\\zq.v2\\zq6470dc.ini"},
      {"/opt/zq.d/lib", "/opt/zq.d/lib.ini"},
      {"lib.tar.gz", "lib.tar.ini"},
      {"zq", "zq.ini"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.path, ".ini"), c.name) << c.path;
}

TEST(IniFileName, FollowsTheModuleOnDisk) {
  // Here the core is linked into the test program itself.
  const fs::path module = platform::ModulePath();
  const fs::path name = IniFileName();
  EXPECT_EQ(name.parent_path(), module.parent_path());
  EXPECT_EQ(name.filename().string(), module.stem().string() + ".ini");
  EXPECT_EQ(name.filename().string(), "inifile_test.ini");
}

}  // namespace
}  // namespace zq
