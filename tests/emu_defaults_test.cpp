// The boards a process sees without a test plugging any: chosen by
// ZQ_EMULATOR_BOARDS at the first open, traced to ZQ_EMULATOR_TRACE. This program, unlike the other test
// programs, leaves the emulator's defaults on; its one test sets the variable
// before anything opens a device.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#undef OpenEvent
#undef SetEvent
#else
#include <stdlib.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "emulator/models/capture.h"
#include "platform/platform.h"

namespace zq::emu {
namespace {

const bool kRegistered = RegisterBoardKind({"ZQDEFCAP", BoardConfig{},
                                            [](const std::shared_ptr<Board>& b) {
                                              return std::make_shared<CaptureModel>(b);
                                            },
                                            100.0, {}});

void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
#else
  setenv(name, value, 1);
#endif
}

TEST(DefaultBoardsTest, FirstOpenPlugsTheChosenBoardsAndReportsTheMalformed) {
  ASSERT_TRUE(kRegistered);
  SetEnvironment("ZQ_EMULATOR_BOARDS", "ZQDEFCAP4:buffers=1,size=8k;ZQDEFCAP0:buffers=9;ZQDEFCAP5");
  const std::string tracePath = (std::filesystem::temp_directory_path() /
                                ("zq_emu_defaults_trace_" + std::to_string(std::random_device()()) + ".txt"))
                                   .string();
  std::filesystem::remove(tracePath);
  SetEnvironment("ZQ_EMULATOR_TRACE", tracePath.c_str());
  EXPECT_EQ(Find("ZQDEFCAP4"), nullptr) << "nothing before the first open";
  ::testing::internal::CaptureStderr();
  const platform::Handle h = platform::OpenDevice("\\\\.\\ZQDEFCAP4");
  const std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(h, platform::kInvalidHandle);
  EXPECT_EQ(platform::OpenDevice("\\\\.\\ZQDEFCAP0"), platform::kInvalidHandle);
  EXPECT_NE(messages.find("ZQ_EMULATOR_BOARDS: 'ZQDEFCAP0:buffers=9': buffers must be 0..4"), std::string::npos)
      << messages;
  auto board = Find("ZQDEFCAP4");
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->BufferCount(), 1u);
  EXPECT_EQ(board->BufferSize(), 0x2000u);

  // Its frames arrive free-running, here on the manual clock, from its open
  // on: a board nobody has opened yet sends nothing.
  auto model = std::dynamic_pointer_cast<CaptureModel>(board->Model());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Source().Period(), 10u);
  EXPECT_TRUE(model->Source().Running());
  auto unopened = Find("ZQDEFCAP5");
  ASSERT_NE(unopened, nullptr);
  auto unopenedModel = std::dynamic_pointer_cast<CaptureModel>(unopened->Model());
  ASSERT_NE(unopenedModel, nullptr);
  EXPECT_FALSE(unopenedModel->Source().Running());
  const platform::Handle h5 = platform::OpenDevice("\\\\.\\ZQDEFCAP5");
  ASSERT_NE(h5, platform::kInvalidHandle);
  EXPECT_TRUE(unopenedModel->Source().Running());
  platform::CloseDevice(h5);
  platform::testing::UseManualClock(true, 0);
  const platform::Handle ev = platform::OpenEvent("Global\\ZQDEFCAP_EVENT4");
  ASSERT_NE(ev, 0);
  auto waiter = std::async(std::launch::async, [ev] { return platform::WaitEvent(ev, platform::kInfinite); });
  while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) platform::testing::AdvanceClock(5);
  EXPECT_EQ(waiter.get(), platform::kWaitObject0);
  platform::CloseEvent(ev);
  platform::CloseDevice(h);
  platform::testing::UseManualClock(false);

  // ZQ_EMULATOR_TRACE traced the session from its first open on.
  StopTrace();
  std::ifstream trace(tracePath);
  std::string first;
  ASSERT_TRUE(std::getline(trace, first));
  EXPECT_NE(first.find(" open ZQDEFCAP4 handle=0x"), std::string::npos) << first;
  trace.close();
  std::filesystem::remove(tracePath);

  // The choice is made once: unplugged boards do not come back.
  UnplugAll();
  EXPECT_EQ(platform::OpenDevice("\\\\.\\ZQDEFCAP4"), platform::kInvalidHandle);
}

}  // namespace
}  // namespace zq::emu
