// INI files in the profile format and the PCI section read at Open.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/inifile.h"
#include "core/pcisettings.h"
#include "platform/platform.h"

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
      {"old line ends", "[S]\rK=1\r", 77, "d"},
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
      {"[S]\r", "S", "[S]\r\nB=2\r\n"},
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
    IniRun run;
    TIniFile ini(file_);
    const std::uint32_t before = TIniFile::FileWrites();
    std::optional<TIniFile::TUpdate> update;
    if (batch) update.emplace(ini);
    for (const IniWrite& w : writes) {
      run.results.push_back(ini.WriteString(w.section, w.key, w.value));
      run.reads.push_back(ini.ReadString(w.section, w.key, "<none>"));
      // Nothing reaches the disk before the scope ends.
      if (batch) {
        EXPECT_EQ(Current(), text);
      }
    }
    if (batch) {
      EXPECT_TRUE(update->Commit());
    }
    run.fileWrites = TIniFile::FileWrites() - before;
    run.file = Current();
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

TEST_F(IniUpdateTest, FileThatCannotBeReadIsNeverOverwritten) {
  const std::string original = "[S]\nK=1\n";
  Put(original);
  fs::permissions(file_, fs::perms::none);
  if (std::ifstream(file_).is_open()) {
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    GTEST_SKIP() << "permissions do not stop this user from reading";
  }
  TIniFile ini(file_);
  {
    TIniFile::TUpdate update(ini);
    EXPECT_FALSE(ini.WriteInteger("S", "K", 2));
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    update.Commit();
  }
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Get(), original);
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
