// zq519vp's device list and its INI file. The library is loaded from a
// folder of this test's own, so that no other test's Open creates or reads
// the INI file beside it while this one removes and writes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/library.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

TEST_F(Vp5xxTest, The519ListsOtherRevisionsWithItsIniFilePresent) {
  const fs::path dir = fs::path(platform::ProgramFolder()) / "vp5xx_inilist";
  fs::create_directories(dir);
  const fs::path file = fs::path(LibraryFile(dir.string(), "zq519vp"));
  // The copy of an earlier run goes first (MinGW's copy_file does not
  // overwrite).
  fs::remove(file);
  fs::copy_file(LibraryFile(ZQ_LIB_DIR, "zq519vp"), file);
  const fs::path ini = fs::path(file).replace_extension(".ini");
  fs::remove(ini);
  Library lib(file.string());
  const auto listed = [&lib] {
    char list[256];
    const std::int32_t n = ZQ_FN(lib, ZqxxxDevice_GetDevicesList)(list);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < n; ++i) names.emplace_back(list + 16 * i, strnlen(list + 16 * i, 16));
    return names;
  };

  auto b0 = PlugVp5xx(vp5xx::kZq519vp, 0);
  auto b1 = PlugVp5xx(vp5xx::kZq519vp, 1);
  auto b2 = PlugVp5xx(vp5xx::kZq519vp, 2);
  auto b3 = PlugVp5xx(vp5xx::kZq519vp, 3);
  b0.board->SetPciIdentity(0x5A51, 0x0519, 2);
  b1.board->SetPciIdentity(0x5A51, 0x0519, 2);
  b2.board->SetPciIdentity(0x5A51, 0x0563, 1);
  // The first probe finds no file and creates it: the revision-2 board at
  // digit 0 is left out, the one at digit 1 is listed; another device id
  // never is, a revision-1 board always.
  EXPECT_EQ(listed(), (std::vector<std::string>{"ZQ519VP1", "ZQ519VP3"}));
  EXPECT_TRUE(fs::exists(ini));
  EXPECT_EQ(listed(), (std::vector<std::string>{"ZQ519VP0", "ZQ519VP1", "ZQ519VP3"}));
  {
    std::FILE* f = std::fopen(ini.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[PCI_Configuration]\nDisableCheckRevisionId=1\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"ZQ519VP3"}));
}

}  // namespace
}  // namespace zq::test
