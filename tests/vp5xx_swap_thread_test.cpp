// zq563vp's Open replaces the table's object by one of the revision-1 class
// while other host threads may be inside exports on the old one: the old
// object must live until they are done (run under ThreadSanitizer and
// AddressSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "emulator/boardkinds.h"
#include "tests/support/library.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

TEST(Zq563vpSwap, ExportsOnOtherThreadsSurviveTheReplacement) {
  std::vector<std::string> errors;
  const auto boards =
      emu::PlugBoards(emu::ParseBoardList("ZQ563VP0:pci=5A51:0563:01", &errors), &errors);
  ASSERT_TRUE(errors.empty());
  Library& lib = LoadedOnce(ZQ_LIB_DIR, "zq563vp");
  ASSERT_EQ(ZQ_FN(lib, ZqxxxDevice_Create)(), 0);

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> badModels{0};
  auto getInfo = ZQ_FN(lib, ZqxxxDevice_GetDeviceInfo);
  auto setBrightness = ZQ_FN(lib, ZqxxxDevice_SetBrightness);
  auto width = ZQ_FN(lib, ZqxxxDevice_Width);
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        TDeviceInfo info{};
        getInfo(&info);
        // Either class's record: the revision-2 one before the first swap,
        // the revision-1 template after.
        if (info.Model != 0 && info.Model != 563) badModels.fetch_add(1);
        setBrightness(100);
        (void)width();
        calls.fetch_add(1);
      }
    });
  }
  constexpr int kSwaps = 6;
  for (int i = 0; i < kSwaps; ++i) {
    const std::uint64_t before = calls.load();
    EXPECT_EQ(ZQ_FN(lib, ZqxxxDevice_Open)("ZQ563VP0", ""), orOpened);
    // The readers kept calling while the objects changed hands.
    while (calls.load() < before + 10) std::this_thread::yield();
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badModels.load(), 0u);
  EXPECT_EQ(boards[0]->OpenHandles(), 1u);
  EmptyDeviceTable(lib);
  EXPECT_EQ(boards[0]->OpenHandles(), 0u);
  emu::UnplugAll();
}

}  // namespace
}  // namespace zq::test
