// The zq93000dc library as a host sees it: loaded from a directory of its
// own, reached only through exported names, on the emulated ZQ93000DC board
// running on the manual clock: 8- and 14-bit frames assembled from portions,
// filtered or not, one frame callback per frame (progress calls, when the
// thread wakes without a portion, are status 4).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/models/cam93000board.h"
#include "platform/platform.h"
#include "tests/support/hostsession.h"
#include "tests/support/library.h"
#include "tests/support/progresswait.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSide = 4096;
constexpr std::size_t kSamples = kSide * kSide;

struct HostState {
  const Library* lib = nullptr;
  std::vector<std::uint8_t> dest = std::vector<std::uint8_t>(kSamples * 2, 0);
  std::mutex mu;
  std::vector<std::int32_t> statuses;
  std::atomic<int> frames{0};
  std::atomic<int> wanted{1};
  std::atomic<std::size_t> calls{0};  // callbacks of any status, counted as each returns
  std::atomic<std::size_t> entered{0};  // the same, counted as each begins
};
HostState* g_state = nullptr;

void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
  HostState& s = *g_state;
  s.entered.fetch_add(1);
  {
    std::lock_guard lk(s.mu);
    s.statuses.push_back(Status);
  }
  // Counted last: the test reads the rest once the count is there.
  if (Status == 0) {
    ZQ_FN(*s.lib, ZqxxxDevice_CaptureFrame)(s.dest.data(), 0);
    if (s.frames.fetch_add(1) + 1 >= s.wanted) Continue = 0;
  }
  s.calls.fetch_add(1);
}

// Where the host's copy first differs from the frame it should be.
template <class T>
std::string FirstDifference(const std::vector<T>& got, const std::vector<T>& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return "the same";
  return "first differs at sample " + std::to_string(g - got.begin()) + " of " + std::to_string(got.size());
}

template <class T>
std::vector<T> Median(const std::vector<T>& s) {
  std::vector<T> d = s;
  for (std::size_t i = 1; i + 1 < s.size(); ++i)
    d[i] = std::max(std::min(s[i - 1], s[i]), std::min(std::max(s[i - 1], s[i]), s[i + 1]));
  return d;
}

struct Case {
  std::int32_t bits;
  std::int32_t filter;
};

class Zq93000Library : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    host_ = std::make_unique<HostSession>("zq93000dc");
    state_.lib = &host_->Lib();
    g_state = &state_;
  }
  void TearDown() override {
    if (model_) model_->Source().RunOnRequest();
    host_.reset();
    model_.reset();
    g_state = nullptr;
  }
  const Library& lib() const { return host_->Lib(); }

  std::unique_ptr<HostSession> host_;
  std::shared_ptr<emu::Board> board_;
  std::shared_ptr<emu::Cam93000BoardModel> model_;
  HostState state_;
};

TEST_P(Zq93000Library, FramesThroughTheExports) {
  const Case c = GetParam();
  emu::BoardConfig config;
  config.kernelName = "ZQ93000DC";
  config.bufferCount = 1;
  config.bufferSize = emu::Cam93000BoardModel::kBufferBytes;
  board_ = emu::Plug(config);
  ASSERT_TRUE(board_);
  model_ = emu::Cam93000BoardModel::Attach(board_);

  std::array<char, 256> list{};
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list.data()), 1);
  EXPECT_STREQ(list.data(), "ZQ93000DC0");
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)("ZQ93000DC0", ""), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetTestMode)(0), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetADCBits)(c.bits), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetImageBits)(c.bits), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetFilterMode)(c.filter), 0);
  state_.wanted = 2;
  model_->Source().SetPeriod(100);
  const std::uint64_t boardFrames = model_->FramesDone();
  model_->Source().RunWithClock();
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(OnFrame), 0);
  // The clock moves on once the library has answered the last step (or after
  // a while), and never while the host copies a frame, so a slow machine does
  // not run the board ahead of the library and past the frame the host took.
  // Progress is the library's frame callbacks; a board that has delivered
  // whole frames beyond them shows they are not coming.
  const bool two = WaitForOutput([&] { return state_.frames.load() >= 2; },
                                 [&] { return state_.frames.load(); },
                                 [&] {
                                   WaitUntil([&] { return state_.entered.load() == state_.calls.load(); });
                                   const std::size_t calls = state_.calls.load();
                                   platform::testing::AdvanceClock(25);
                                   for (int ms = 0; ms < 20 && state_.calls.load() == calls; ++ms)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                 },
                                 [&] { return BoardRanAhead(model_->FramesDone() - boardFrames, state_.frames.load()); });
  model_->Source().RunOnRequest();
  ASSERT_TRUE(two) << state_.frames.load() << " frame callbacks (" << state_.calls.load()
                   << " calls in all) while the board delivered " << model_->FramesDone() - boardFrames
                   << " frames in " << model_->PortionsDelivered() << " portions";
  ASSERT_EQ(state_.frames.load(), 2);
  std::vector<std::int32_t> statuses;
  {
    std::lock_guard lk(state_.mu);
    statuses = state_.statuses;
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 2);
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](std::int32_t s) { return s == 0 || s == 4; }));

  // The second frame the board made, as the host copied it.
  const bool words = c.bits == 14;
  const std::uint64_t f = model_->FramesDone() - 1;
  if (words) {
    std::vector<std::uint16_t> want(kSamples), got(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i)
      want[i] = model_->SampleAt(static_cast<std::uint32_t>(i % kSide), static_cast<std::uint32_t>(i / kSide), f, true);
    std::memcpy(got.data(), state_.dest.data(), kSamples * 2);
    if (c.filter) want = Median(want);
    EXPECT_TRUE(got == want) << "the host's copy of the second frame: " << FirstDifference(got, want);
  } else {
    std::vector<std::uint8_t> want(kSamples), got(state_.dest.begin(), state_.dest.begin() + kSamples);
    for (std::size_t i = 0; i < kSamples; ++i)
      want[i] = static_cast<std::uint8_t>(
          model_->SampleAt(static_cast<std::uint32_t>(i % kSide), static_cast<std::uint32_t>(i / kSide), f, false));
    if (c.filter) want = Median(want);
    EXPECT_TRUE(got == want) << "the host's copy of the second frame: " << FirstDifference(got, want);
  }
  // The handler ends the capture once the callback that cleared Continue has returned.
  WaitUntil([&] { return board_->Var(144) == 0; });
  EXPECT_EQ(board_->Var(144), 0u) << "the capture ended with Continue cleared";
  ZQ_FN(lib(), ZqxxxDevice_Close)();
}

INSTANTIATE_TEST_SUITE_P(Depths, Zq93000Library,
                         ::testing::Values(Case{8, 0}, Case{8, 1}, Case{14, 0}, Case{14, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.bits) + (info.param.filter ? "Filtered" : "Raw");
                         });

}  // namespace
}  // namespace zq::test
