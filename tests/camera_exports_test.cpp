// The camera-only exports as a host sees them: the camera test library loaded
// from a directory of its own (its INI file sits beside it), reached only
// through exported names.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <typeinfo>
#include <string>
#include <vector>

#include "core/zq5xxunit.h"
#include "emulator/emulator.h"

// The export layer's family routines as the camera libraries compile them.
#undef ZQ_CAMERA_LIBRARY
// The undef makes the camera setting hold whatever the build defines, so api::Cam and
// api::ExternalSyncModeOf compile into this test program in their camera form.
#define ZQ_CAMERA_LIBRARY 1
#include "api/familyfields.cpp"
#include "tests/support/catalogue.h"
#include "tests/support/library.h"
#include "tests/support/tempdir.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

// A copy of the camera test library in a fresh directory, loaded from there.
class CameraExports : public ::testing::Test {
 protected:
  // Each test gets its own directory and a copy named zqcamcopy, so the INI file beside it starts
  // absent; the round-trip test asserts this before its first save.
  void SetUp() override {
    dir_ = MakeTempDir("zqcamlib-");
    Load("zqcamcopy");
  }
  // Devices are emptied while the library is still loaded. The directory goes last, and the
  // error_code overload ignores a failed removal instead of throwing out of TearDown.
  void TearDown() override {
    Unload();
    emu::UnplugAll();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The current copy is unloaded first, and overwrite_existing lets the same name be loaded again.
  // The INI path follows the copy's file name, so Load("otherboard") looks for otherboard.ini.
  void Load(const std::string& name) {
    Unload();
    const fs::path copy = dir_ / (name + kLibrarySuffix);
    fs::copy_file(LibraryFile(ZQ_TEST_LIB_DIR, "zqtestcam"), copy, fs::copy_options::overwrite_existing);
    lib_ = std::make_unique<Library>(copy.string());
    ini_ = dir_ / (name + ".ini");
  }
  void Unload() {
    if (!lib_) return;
    EmptyDeviceTable(*lib_);
    lib_.reset();
  }
  // A created device on the opened test board ZQTest0.
  void OpenBoard() {
    // The camera traits name boards by listed name and digit, so this ZQTEST board with digit 0
    // opens as ZQTest0. Create and Open must both return 0.
    emu::BoardConfig config;
    config.kernelName = "ZQTEST";
    config.digit = 0;
    ASSERT_NE(emu::Plug(config), nullptr);
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQTest0", ""), 0);
  }
  // Reads the whole file as bytes; a missing file gives an empty string.
  std::string IniText() const {
    std::ifstream in(ini_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Replaces only the first occurrence and truncates the file before writing it back. A failed
  // ASSERT here ends only this helper.
  void ReplaceInIni(const std::string& from, const std::string& to) const {
    std::string text = IniText();
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << text;
  }
  Library& lib() { return *lib_; }

  fs::path dir_;
  fs::path ini_;
  std::unique_ptr<Library> lib_;
};

// Open applies the defaults: divider 1, an exposure of one frame time, and a strobe window
// covering the whole image. The 220-byte block size is the size the block test allocates.
TEST_F(CameraExports, OpenStartsFromTheDefaults) {
  OpenBoard();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_ClockDivider)(), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), ZQ_FN(lib(), ZqxxxDevice_TimeFrame)());
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_WidthStb)(), ZQ_FN(lib(), ZqxxxDevice_Width)());
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_HeightStb)(), ZQ_FN(lib(), ZqxxxDevice_Height)());
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_BrightnessOut)(), 0);  // the base device has no output level
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetCfgBlockSize)(), 220);
}

// Wide booleans give -1 when accepted and 0 when refused, and the test board keeps only each
// neutral value. For ClockDivider, setting 3 gives 0 and leaves 1, setting 1 gives -1, and setting
// -7 gives 0.
TEST_F(CameraExports, WideBooleanSettersGiveMinusOneOrZero) {
  OpenBoard();
  struct Case {
    const char* name;
    std::int32_t (*set)(const Library&, std::int32_t);
    std::int32_t (*get)(const Library&);
    std::int32_t neutral;
  };
#define ZQ_CASE(Name, neutral)                                                                  \
  {#Name, [](const Library& l, std::int32_t v) { return ZQ_FN(l, ZqxxxDevice_Set##Name)(v); }, \
   [](const Library& l) { return ZQ_FN(l, ZqxxxDevice_##Name)(); }, neutral}
  const Case cases[] = {ZQ_CASE(TestMode, 0),    ZQ_CASE(GainX, 0),       ZQ_CASE(GainY, 0),
                        ZQ_CASE(OffsetX, 0),     ZQ_CASE(OffsetY, 0),     ZQ_CASE(ShutterMode, 0),
                        ZQ_CASE(ClockDivider, 1)};
#undef ZQ_CASE
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(lib(), c.neutral + 2), 0) << c.name;
    EXPECT_EQ(c.get(lib()), c.neutral) << c.name;
    EXPECT_EQ(c.set(lib(), c.neutral), -1) << c.name;
    EXPECT_EQ(c.set(lib(), -7), c.neutral == -7 ? -1 : 0) << c.name;
    EXPECT_EQ(c.get(lib()), c.neutral) << c.name;
  }
}

// Byte booleans give 1 when accepted and 0 when refused. Only 0 is kept: setting 5 returns 0 and
// the value reads back as 0.
TEST_F(CameraExports, ByteBooleanSetters) {
  OpenBoard();
  struct Case {
    const char* name;
    std::uint8_t (*set)(const Library&, std::int32_t);
    std::int32_t (*get)(const Library&);
  };
#define ZQ_CASE(Name)                                                                           \
  {#Name, [](const Library& l, std::int32_t v) { return ZQ_FN(l, ZqxxxDevice_Set##Name)(v); }, \
   [](const Library& l) { return ZQ_FN(l, ZqxxxDevice_##Name)(); }}
  const Case cases[] = {ZQ_CASE(FrameFactor), ZQ_CASE(Phase1), ZQ_CASE(Phase2), ZQ_CASE(Phase3), ZQ_CASE(Phase4)};
#undef ZQ_CASE
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(lib(), 5), 0) << c.name;
    EXPECT_EQ(c.get(lib()), 0) << c.name;
    EXPECT_EQ(c.set(lib(), 0), 1) << c.name;
  }
  // The pair and the triple are accepted only when every argument is zero; any nonzero argument
  // refuses the call.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetThresholds)(0, 0), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetThresholds)(0, 9), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetThresholds)(9, 0), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetMarkerPos)(0, 0, 0), 1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetMarkerPos)(1, 0, 0), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetMarkerPos)(0, 0, 2), 0);
}

// EXPECT_EQ compares floats exactly, so 0.3f and 1/3 must come back bit for bit. NaN and infinity
// return 0 and leave the last value, 1/3, in place.
TEST_F(CameraExports, ShutterIsASingleBothWays) {
  OpenBoard();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetShutter)(0.3f), -1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), 0.3f);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetShutter)(1.0f / 3.0f), -1);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), 1.0f / 3.0f);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetShutter)(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetShutter)(std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), 1.0f / 3.0f);
}

// With every pointer given, the call returns 1 and writes zeros. With any pointer null it returns
// 0 and writes nothing, so the 55, 66 and 77 sentinels survive.
TEST_F(CameraExports, VarArgumentsAndNilPointers) {
  OpenBoard();
  std::int32_t a = 55, b = 66, c = 77;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetThresholds)(&a, &b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  a = 55, b = 66;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetThresholds)(nullptr, &b), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetThresholds)(&a, nullptr), 0);
  EXPECT_EQ(a, 55);
  EXPECT_EQ(b, 66);

  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetMarkerPos)(&a, &b, &c), 1);  // a procedure: always true
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  a = 55, b = 66, c = 77;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetMarkerPos)(nullptr, &b, &c), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetMarkerPos)(&a, nullptr, &c), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetMarkerPos)(&a, &b, nullptr), 0);
  EXPECT_EQ(a, 55);
  EXPECT_EQ(b, 66);
  EXPECT_EQ(c, 77);
}

// The test board reports no pixels and 0 from both service queries. The timing query returns 1
// even with a fourth argument wider than 32 bits.
TEST_F(CameraExports, ServiceAndTimingQueries) {
  OpenBoard();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetPixelsCount)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_InServiceInfo)(1, 2), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_OutServiceInfo)(1, 2), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetMatrixTimings)(1, 2, 3, 0x100000002LL, 5, 6, 7), 1);
}

// Settings the camera test board keeps as given: its exposure, mirror mode
// and strobe window (even host Tops: the default signal is interlaced).
struct Settings {
  // The defaulted operator== compares shutter exactly, so any rounding in a round trip fails the
  // comparison.
  float shutter;
  std::int32_t mirror, widthStb, heightStb, leftStb, topStb;
  bool operator==(const Settings&) const = default;
};

Settings Read(const Library& l) {
  return {ZQ_FN(l, ZqxxxDevice_Shutter)(),   ZQ_FN(l, ZqxxxDevice_MirrorMode)(), ZQ_FN(l, ZqxxxDevice_WidthStb)(),
          ZQ_FN(l, ZqxxxDevice_HeightStb)(), ZQ_FN(l, ZqxxxDevice_LeftStb)(),    ZQ_FN(l, ZqxxxDevice_TopStb)()};
}

// Return values are ignored, so a refused setter shows only as a mismatch in Read.
void Write(const Library& l, const Settings& s) {
  ZQ_FN(l, ZqxxxDevice_SetShutter)(s.shutter);
  ZQ_FN(l, ZqxxxDevice_SetMirrorMode)(s.mirror);
  ZQ_FN(l, ZqxxxDevice_SetWidthStb)(s.widthStb);
  ZQ_FN(l, ZqxxxDevice_SetHeightStb)(s.heightStb);
  ZQ_FN(l, ZqxxxDevice_SetLeftStb)(s.leftStb);
  ZQ_FN(l, ZqxxxDevice_SetTopStb)(s.topStb);
}

// The two sets differ in every field, so a round trip that drops any one of them shows.
const Settings kSaved{0.125f, 2, 320, 240, 16, 8};
const Settings kOther{0.5f, 0, 100, 50, 2, 4};

// SaveCfg and LoadCfg return 0 on success, unlike the setters. The section is named after the
// opened board, and LoadCfg must restore every kSaved field over kOther.
TEST_F(CameraExports, SettingsRoundTripThroughTheIniFileBesideTheLibrary) {
  OpenBoard();
  Write(lib(), kSaved);
  ASSERT_EQ(Read(lib()), kSaved);
  ASSERT_FALSE(fs::exists(ini_));
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 0);
  ASSERT_TRUE(fs::exists(ini_));
  const std::string text = IniText();
  EXPECT_NE(text.find("[ZQTest0]"), std::string::npos);
  EXPECT_NE(text.find("Shutter=0.125"), std::string::npos);
  EXPECT_NE(text.find("MirrorMode=2"), std::string::npos);

  Write(lib(), kOther);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 0);
  EXPECT_EQ(Read(lib()), kSaved);

  // Written with '.', read with either separator.
  ReplaceInIni("Shutter=0.125", "Shutter=0,75");
  // A comma works as the decimal separator too: 0,75 loads as 0.75.
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), 0.75f);
}

// Without the file, LoadCfg returns 1, changes no setting and creates no file.
TEST_F(CameraExports, LoadWithoutAnIniFileKeepsTheSettings) {
  OpenBoard();
  Write(lib(), kSaved);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 1);
  EXPECT_EQ(Read(lib()), kSaved);
  EXPECT_FALSE(fs::exists(ini_));
}

// This replaces the zqcamcopy copy from SetUp. The saved file takes the new library's name, and
// none appears under the old name.
TEST_F(CameraExports, LibraryUnderAnotherNameKeepsItsOwnIniFile) {
  Load("otherboard");
  OpenBoard();
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 0);
  EXPECT_TRUE(fs::exists(dir_ / "otherboard.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "zqcamcopy.ini"));
}

// GetCfg fills a 220-byte block that starts with the 8-byte magic. SetCfg returns 1 when it takes
// the block.
TEST_F(CameraExports, SettingsRoundTripThroughAConfigurationBlock) {
  OpenBoard();
  Write(lib(), kSaved);
  std::vector<std::uint8_t> block(220);
  ZQ_FN(lib(), ZqxxxDevice_GetCfg)(block.data());
  EXPECT_EQ(std::memcmp(block.data(), "ZQxxxCFG", 8), 0);
  Write(lib(), kOther);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(block.data()), 1);
  EXPECT_EQ(Read(lib()), kSaved);

  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t flip;
  };
  // Each case spoils one field in a copy of the block: the magic, model, revision, checksum, body
  // size or a byte inside the body. SetCfg must return 0 and leave kOther in place.
  const Case spoiled[] = {{"magic", 0, 0x20},     {"model", 8, 1},          {"revision", 12, 1},
                          {"checksum", 16, 1},    {"body size", 20, 4},     {"body", 40 + 64, 1}};
  for (const Case& c : spoiled) {
    std::vector<std::uint8_t> bad = block;
    bad[c.at] ^= c.flip;
    Write(lib(), kOther);
    EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(bad.data()), 0) << c.name;
    EXPECT_EQ(Read(lib()), kOther) << c.name;
  }
  // A null block is refused with 0, and GetCfg with null must return without ending the program.
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(nullptr), 0);
  ZQ_FN(lib(), ZqxxxDevice_GetCfg)(nullptr);
}

// The camera libraries report the camera class's sync mode, which the
// camera boards' setters keep apart from the base field.
TEST(CameraFamilyFields, SyncModeIsTheCameraField) {
  // The base field gets 5 and the camera field 3, so reading the base field would show as 5. Cam
  // must hand back the same object.
  TZqxxxDcDevice d;
  d.ExternalSyncMode = 3;
  d.TZq5xxDevice::ExternalSyncMode = 5;
  EXPECT_EQ(api::ExternalSyncModeOf(d), 3);
  EXPECT_EQ(&api::Cam(d), &d);
}

// A device of another class is never taken for a camera device: the cast
// throws, and the export layer turns that into the failure value.
TEST(CameraFamilyFields, OtherDevicesAreRefused) {
  // A plain base device: both routines must throw bad_cast rather than return a value.
  TZq5xxDevice d;
  EXPECT_THROW(api::Cam(d), std::bad_cast);
  EXPECT_THROW(api::ExternalSyncModeOf(d), std::bad_cast);
}

// Each camera-only catalogue entry must be absent from the video-processor library, exported by
// the camera library and numbered 1 to 34. There must be exactly 34 such entries.
TEST(CameraExportsFamily, VideoProcessorLibraryHasNone) {
  const Library vp(LibraryFile(ZQ_TEST_LIB_DIR, "zqtestvp"));
  const Library cam(LibraryFile(ZQ_TEST_LIB_DIR, "zqtestcam"));
  int cameraOnly = 0;
  for (const ExportEntry& e : Catalogue()) {
    if (!e.cameraOnly) continue;
    ++cameraOnly;
    EXPECT_EQ(vp.Symbol(e.name), nullptr) << e.name;
    EXPECT_NE(cam.Symbol(e.name), nullptr) << e.name;
    EXPECT_TRUE(e.ordinal >= 1 && e.ordinal <= 34) << e.name;
  }
  EXPECT_EQ(cameraOnly, 34);
}

}  // namespace
}  // namespace zq::test
