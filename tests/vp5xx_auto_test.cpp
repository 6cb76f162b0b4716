// Auto brightness and contrast of the 5xx builds. The searches step by step
// against statistics words the test feeds (each a measured frame: the word
// the programs copy, the frame flag, a handler pass), with their edge cases;
// the time-out on elapsed time with the host's capture and accumulation
// given back; a capture-mode change ending a search; and each build's search
// through the exports on its default emulated board, whose input follows
// the amplifier's registers, converging to what the arithmetic gives there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/shared_word.h"
#include "tests/support/library.h"
#include "tests/support/progresswait.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using vp5xx::TVp5xxTraits;

// What the callbacks saw; the exports' tests get them on the interrupt thread.
struct Calls {
  std::mutex mu;
  std::vector<std::pair<std::int32_t, std::int32_t>> reports;
  std::atomic<int> hostFrames{0};
};
Calls g_calls;

void ZQ_STDCALL OnReport(std::int32_t s, std::int32_t v, std::uint8_t&) {
  const std::lock_guard<std::mutex> lock(g_calls.mu);
  g_calls.reports.emplace_back(s, v);
}
void ZQ_STDCALL OnHostFrame(std::int32_t, std::int32_t, std::uint8_t&) { ++g_calls.hostFrames; }

void ClearCalls() {
  const std::lock_guard<std::mutex> lock(g_calls.mu);
  g_calls.reports.clear();
  g_calls.hostFrames = 0;
}

std::vector<std::pair<std::int32_t, std::int32_t>> Reports() {
  const std::lock_guard<std::mutex> lock(g_calls.mu);
  return g_calls.reports;
}

constexpr std::pair<std::int32_t, std::int32_t> kFinished{0, 0};
constexpr std::pair<std::int32_t, std::int32_t> kTimedOut{1, 0};
constexpr std::uint8_t kHostAccumMode = 1;

// A statistics word: minimum in byte 0, maximum in byte 1, the low bits of
// 12-bit values above them.
constexpr std::uint32_t Word(std::uint32_t Min, std::uint32_t Max, std::uint32_t Deep = 0) {
  return Min | Max << 8 | Deep << 16;
}
constexpr std::uint32_t kAny = Word(50, 150);

class Vp5xxAuto : public Vp5xxTest {
 protected:
  void SetUp() override {
    Vp5xxTest::SetUp();
    ClearCalls();
  }
  // A device capturing with the host's callback and accumulation, its
  // interrupt thread left out: the test runs the handler.
  vp5xx::TZqVp5xxDevice& Capturing(const TVp5xxTraits& t, std::int32_t AdcBits = 8) {
    auto& d = OpenOn(board_, t);
    d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    d.InterruptThread->SetSoftTrigger(nullptr);
    EXPECT_TRUE(d.SetADCBits(AdcBits));
    EXPECT_TRUE(d.SetCaptureMode(1));
    EXPECT_TRUE(d.StartCaptureFrame(&OnHostFrame));
    EXPECT_TRUE(d.SetAccumMode(kHostAccumMode));
    return d;
  }
  // One measured frame: the programs' statistics word, the frame flag, a
  // handler pass.
  void Measure(vp5xx::TZqVp5xxDevice& d, std::uint32_t W) {
    d.OutVar(W, kVarFrameMinMax);
    board_.board->RaiseCompletion(1);
    d.HandleInterrupt(10);
  }
  // The host's capture and accumulation are back and no search runs.
  static void ExpectHostBack(vp5xx::TZqVp5xxDevice& d) {
    EXPECT_EQ(d.AutoAdjustState.load(), 0);
    EXPECT_EQ(d.CaptureCallback.Get(), &OnHostFrame);
    EXPECT_EQ(d.AccumMode.load(), kHostAccumMode);
  }
  Vp5xxBoard board_;
};

// --- Each search's arithmetic and end ------------------------------------------------------------

struct SearchCase {
  const char* name;
  const TVp5xxTraits* build;
  std::int32_t adcBits;
  std::vector<std::uint32_t> frames;  // one word a measured frame; the last ends the search
  std::int32_t brightness;
  std::int32_t contrast;
};

const SearchCase kSearches[] = {
    // A: brightness 128 at no gain, bisection on the minimum (0 up, 6 and
    // more down, 1..5 done), then the contrast from the recorded maximum.
    {"A_Max128GivesContrast84", &vp5xx::kZq563vpRev1, 8, {kAny, Word(3, 90), Word(3, 128), kAny}, 128, 84},
    {"A_BisectsTheMinimum", &vp5xx::kZq563vpRev1, 8,
     {kAny, Word(0, 90), Word(9, 90), Word(3, 90), Word(3, 128), kAny}, 160, 84},
    {"A_StepRunsOut", &vp5xx::kZq563vpRev1, 8,
     {kAny, Word(0, 90), Word(0, 90), Word(0, 90), Word(0, 90), Word(0, 90), Word(0, 90), Word(0, 90), Word(0, 90),
      Word(0, 128), kAny},
     255, 84},
    {"A_NoMaximumTakesGain256", &vp5xx::kZq563vpRev1, 8, {kAny, Word(3, 90), Word(3, 0), kAny}, 128, 255},
    // A2 at 12 bits: the maximum from byte 1, not the 12-bit MaxValue
    // (0x80F here, which would give no contrast at all).
    {"A2_TwelveBitsReadsByte1", &vp5xx::kZq563vp, 12, {kAny, Word(3, 90), Word(3, 128, 0xF0), kAny}, 128, 84},
    // B: the gain from the range at the darkest levels, then brightness
    // bisection that centres the range within the gain's tolerance.
    {"B_MinNotBelowMaxClampsContrastTo255", &vp5xx::kZq519vp, 8,
     {kAny, kAny, Word(100, 100), kAny, Word(100, 100), kAny}, 128, 255},
    {"B_CentresTheRange", &vp5xx::kZq519vp, 8,
     {kAny, kAny, Word(20, 200), kAny, Word(20, 200), kAny, Word(60, 220), kAny, Word(30, 226), kAny}, 160, 40},
    // C: one shot from one frame.
    {"C_FullRangeKeepsTheLevels", &vp5xx::kZq563vpAstro, 8, {kAny, Word(0, 255)}, 128, 0},
    {"C_GainCappedAt63", &vp5xx::kZq563vpAstro, 8, {kAny, Word(0, 3)}, 128, 253},
    {"C_OffsetCappedAt79", &vp5xx::kZq563vpAstro, 8, {kAny, Word(2, 3)}, 0, 255},
    // D: brightness as A, then contrast bisection on the maximum.
    {"D_EndsWhenTheMaximumSettles", &vp5xx::kZq512vp, 8, {kAny, Word(3, 90), kAny, Word(3, 252)}, 128, 128},
    {"D_MaximumTooHighLowersTheContrast", &vp5xx::kZq512r2vp, 8,
     {kAny, Word(3, 90), kAny, Word(3, 255), Word(3, 240), Word(3, 251)}, 128, 96},
    {"D_EndsWhenTheStepRunsOut", &vp5xx::kZq514vp, 8,
     {kAny, Word(3, 90), kAny, Word(3, 100), Word(3, 100), Word(3, 100), Word(3, 100), Word(3, 100), Word(3, 100),
      Word(3, 100), Word(3, 100)},
     128, 255},
    // E: one frame passes at no gain, then both levels.
    {"E_EightBits", &vp5xx::kZq517vp, 8, {kAny, kAny, Word(20, 200), kAny}, 228, 42},
    {"E_TenBits", &vp5xx::kZq517vp, 10, {kAny, kAny, Word(20, 128), kAny}, 0, 84},
    // A minimum above the maximum counts as a range of one level.
    {"E_MinimumAboveMaximum", &vp5xx::kZq517vp, 8, {kAny, kAny, Word(201, 200), kAny}, 0, 115},
};

class Vp5xxAutoSearch : public Vp5xxAuto, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Vp5xxAutoSearch, StepsToTheArithmeticsLevelsAndGivesTheCaptureBack) {
  const SearchCase& c = GetParam();
  auto& d = Capturing(*c.build, c.adcBits);
  ASSERT_TRUE(d.AutoBrightnessContrast(&OnReport));
  EXPECT_EQ(d.AccumMode.load(), 0) << "no accumulation while the search measures";
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    ASSERT_TRUE(Reports().empty()) << "ended early, before frame " << i;
    Measure(d, c.frames[i]);
  }
  ASSERT_EQ(Reports().size(), 1u) << "not ended by the last frame";
  EXPECT_EQ(Reports()[0], kFinished);
  EXPECT_EQ(d.Brightness.load(), c.brightness);
  EXPECT_EQ(d.Contrast.load(), c.contrast);
  ExpectHostBack(d);
  // The host's frames come again; the search's callback is not called again.
  Measure(d, kAny);
  EXPECT_EQ(g_calls.hostFrames.load(), 1);
  EXPECT_EQ(Reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Searches, Vp5xxAutoSearch, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

// Between a change and its measurement one frame passes: the capture starts
// over, except where the search waits for a frame itself (E).
TEST_F(Vp5xxAuto, ChangesRestartTheCapture) {
  auto& d = Capturing(vp5xx::kZq563vp);
  ASSERT_TRUE(d.AutoBrightnessContrast(&OnReport));
  for (const std::uint32_t w : {kAny, Word(0, 90)}) {
    board_.board->SetVar(kVarCaptureState, 1);
    Measure(d, w);
    EXPECT_EQ(board_.board->Var(kVarCaptureState), 0u);
  }
}

TEST_F(Vp5xxAuto, SearchEWaitsAFrameInsteadOfRestarting) {
  auto& d = Capturing(vp5xx::kZq517vp);
  ASSERT_TRUE(d.AutoBrightnessContrast(&OnReport));
  for (const std::uint32_t w : {kAny, kAny}) {
    board_.board->SetVar(kVarCaptureState, 1);
    Measure(d, w);
    EXPECT_EQ(board_.board->Var(kVarCaptureState), 1u);
  }
}

// --- Start, time-out, mode change ------------------------------------------------------------------

TEST_F(Vp5xxAuto, RefusedWithoutACaptureOrSignalAndWhileOneRuns) {
  auto& d = OpenOn(board_, vp5xx::kZq563vp);
  d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);
  ASSERT_TRUE(d.SetAccumMode(kHostAccumMode));
  EXPECT_FALSE(d.AutoBrightnessContrast(&OnReport)) << "mode 0";
  ASSERT_TRUE(d.SetCaptureMode(8));
  EXPECT_FALSE(d.AutoBrightnessContrast(&OnReport)) << "mode 8";
  ASSERT_TRUE(d.SetCaptureMode(1));
  board_.model->SetNoSignal(true);
  EXPECT_FALSE(d.AutoBrightnessContrast(&OnReport)) << "no signal";
  EXPECT_EQ(d.AccumMode.load(), kHostAccumMode);
  board_.model->SetNoSignal(false);
  ASSERT_TRUE(d.AutoBrightnessContrast(&OnReport));
  // A second start would take the search's own accumulation for the host's.
  EXPECT_FALSE(d.AutoBrightnessContrast(&OnReport));
  EXPECT_EQ(d.SavedAccumModes[0].load(), kHostAccumMode);
}

// The deadline runs from the last measured frame: wake-ups of the thread
// without a frame do not renew it, so slow signals time out too. The
// divider stretches it (frames come every n-th), and a time-out gives the
// host's capture and accumulation back with the levels reached so far.
TEST_F(Vp5xxAuto, TimesOutOnElapsedTimeAndGivesTheHostsStateBack) {
  auto& d = Capturing(vp5xx::kZq563vp);
  ASSERT_TRUE(d.SetFreqDivider(3));
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnHostFrame));
  ASSERT_TRUE(d.AutoBrightnessContrast(&OnReport));
  Measure(d, kAny);
  Measure(d, Word(0, 90));
  const std::int32_t reached = d.Brightness.load();
  const auto ms = static_cast<std::uint32_t>(std::lround(d.CaptureSpan() * 2500.0));
  ASSERT_GT(ms, 2 * 110u) << "wake-ups of the thread before the deadline";
  // The thread's own time-outs come every 110 ms.
  std::uint32_t waited = 0;
  for (; waited + 110 < ms; waited += 110) {
    platform::testing::AdvanceClock(110);
    d.HandleInterrupt(258);
  }
  platform::testing::AdvanceClock(ms - 1 - waited);
  d.HandleInterrupt(258);
  EXPECT_TRUE(Reports().empty()) << "not before 2.5 times the divided capture time";
  platform::testing::AdvanceClock(2);
  d.HandleInterrupt(258);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], kTimedOut);
  EXPECT_EQ(d.Brightness.load(), reached);
  ExpectHostBack(d);
  // The host's capture goes on from a new start.
  Measure(d, kAny);
  EXPECT_EQ(g_calls.hostFrames.load(), 1);
}

TEST_F(Vp5xxAuto, CaptureModeChangeEndsTheSearch) {
  auto& d = Capturing(vp5xx::kZq519vp);
  for (const std::int32_t mode : {0, 1, 8}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(d.SetCaptureMode(1));
    ASSERT_TRUE(d.StartCaptureFrame(&OnHostFrame));
    ASSERT_TRUE(d.AutoBrightnessContrast(&OnReport));
    Measure(d, kAny);
    ASSERT_TRUE(d.SetCaptureMode(mode));
    EXPECT_EQ(d.AutoAdjustState.load(), 0);
    EXPECT_EQ(d.AccumMode.load(), kHostAccumMode);
    // The mode's frames are its own: no step, no report, no time-out.
    const std::int32_t b = d.Brightness.load(), c = d.Contrast.load();
    Measure(d, Word(20, 200));
    platform::testing::AdvanceClock(10000);
    d.HandleInterrupt(258);
    EXPECT_EQ(d.Brightness.load(), b);
    EXPECT_EQ(d.Contrast.load(), c);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(g_calls.hostFrames.load(), 0);
  }
}

// --- Through the exports, on each build's default board ---------------------------------------

struct LibraryCase {
  const char* library;
  const char* board;
  std::int32_t brightness;
  std::int32_t contrast;
};

// The default board's scene spans levels 1..80 at unity gain; its
// amplifier lifts by the brightness and gains contrast / 255 of 19.7 dB
// (emulator/models/videoinput.h). What each search's arithmetic gives there:
const LibraryCase kLibraries[] = {
    // A: the minimum settles at 5 with brightness 4; the maximum, 83, gives
    // Round(ln(256 / 83) x 8.686 / 18 x 255 x 0.99) = 136.
    {"zq563vp", "ZQ563VP0:pci=5A51:0563:01", 4, 136},
    // A2, the same on the revision-2 board.
    {"zq563vp", "ZQ563VP0", 4, 136},
    {"zq563vp32", "ZQ563VP0", 4, 136},
    // B: range 1..80 gives the gain 3.2 and contrast 136; the brightness
    // that centres the range is 2.
    {"zq519vp", "ZQ519VP0", 2, 136},
    // C: the astro build's levels reach this board's registers swapped
    // (brightness 128 is a contrast here): one frame of 3..250 gives
    // brightness Trunc(128 - 1.62 x 3) = 123 and contrast 1.
    {"zq563vp_astro", "ZQ563VP0", 123, 1},
    // D: brightness 4 as A, then contrast 128 brings the maximum to 254.
    {"zq512r2vp", "ZQ512VP0", 4, 128},
    {"zq512vp", "ZQ512VP0", 4, 128},
    {"zq514vp", "ZQ514VP0", 4, 128},
    // E at 8 bits: brightness 255 clips the frame to 255..255, so the gain
    // is 511 / 255 and the brightness 0.
    {"zq517vp", "ZQ517VP0", 0, 85},
};

class Vp5xxAutoLibrary : public Vp5xxTest, public ::testing::WithParamInterface<LibraryCase> {
 protected:
  void SetUp() override {
    Vp5xxTest::SetUp();
    ClearCalls();
    lib_ = &LoadedOnce(ZQ_LIB_DIR, GetParam().library);
  }
  void TearDown() override {
    platform::testing::UseManualClock(false);
    EmptyDeviceTable(*lib_);
    Vp5xxTest::TearDown();
  }
  // Opens the default board with its frames on request and starts the
  // host's capture.
  void OpenCapturing() {
    boards_ = PlugSetting(GetParam().board);
    ASSERT_EQ(boards_.size(), 1u);
    model_ = std::dynamic_pointer_cast<emu::Vp5xxBoardModel>(boards_[0]->Model());
    ASSERT_NE(model_, nullptr);
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Create)(), 0);
    char list[256];
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_GetDevicesList)(list), 1);
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Open)(list, ""), orOpened);
    model_->Source().RunOnRequest();
    ASSERT_TRUE(ZQ_FN(*lib_, ZqxxxDevice_SetCaptureMode)(1));
    ASSERT_TRUE(ZQ_FN(*lib_, ZqxxxDevice_SetAccumMode)(kHostAccumMode));
    ASSERT_TRUE(ZQ_FN(*lib_, ZqxxxDevice_StartCaptureFrame)(&OnHostFrame));
    ASSERT_EQ(ZQ_FN(*lib_, ZqxxxDevice_AccumMode)(), kHostAccumMode);
  }
  // One frame, and the library's interrupt thread done with it: the event
  // taken and the thread waiting again. The manual clock stands still, so
  // no deadline passes meanwhile.
  ::testing::AssertionResult Frame() {
    model_->Step();
    if (!WaitUntil([&] { return !boards_[0]->EventPending() && boards_[0]->EventWaiters() != 0; }))
      return ::testing::AssertionFailure() << "the handler hangs";
    return ::testing::AssertionSuccess();
  }
  Library* lib_ = nullptr;
  std::vector<std::shared_ptr<emu::Board>> boards_;
  std::shared_ptr<emu::Vp5xxBoardModel> model_;
};

TEST_P(Vp5xxAutoLibrary, ConvergesOnTheDefaultBoard) {
  OpenCapturing();
  ASSERT_TRUE(ZQ_FN(*lib_, ZqxxxDevice_AutoBrightnessContrast)(&OnReport));
  const int hostBefore = g_calls.hostFrames.load();
  for (int i = 0; i < 60 && Reports().empty(); ++i) ASSERT_TRUE(Frame());
  ASSERT_EQ(Reports().size(), 1u) << "no end within 60 frames";
  EXPECT_EQ(Reports()[0], kFinished);
  EXPECT_EQ(g_calls.hostFrames.load(), hostBefore) << "the host's callback waits while the search runs";
  EXPECT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Brightness)(), GetParam().brightness);
  EXPECT_EQ(ZQ_FN(*lib_, ZqxxxDevice_Contrast)(), GetParam().contrast);
  EXPECT_EQ(ZQ_FN(*lib_, ZqxxxDevice_AccumMode)(), kHostAccumMode) << "the host's accumulation is back";
  // The host's capture goes on.
  for (int i = 0; i < 4 && g_calls.hostFrames.load() == hostBefore; ++i) ASSERT_TRUE(Frame());
  EXPECT_GT(g_calls.hostFrames.load(), hostBefore);
  ZQ_FN(*lib_, ZqxxxDevice_Close)();
}

// The library's own thread times the search out once the frames stop.
TEST_P(Vp5xxAutoLibrary, TimesOutWhenFramesStop) {
  OpenCapturing();
  ASSERT_TRUE(ZQ_FN(*lib_, ZqxxxDevice_AutoBrightnessContrast)(&OnReport));
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(Frame());
  // No frame comes any more: the thread's waits end as the clock moves on.
  EXPECT_TRUE(WaitWhileProgressing([&] { return !Reports().empty(); }, [] { return 0; },
                                   [] {
                                     platform::testing::AdvanceClock(20);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                   }));
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports()[0], kTimedOut);
  EXPECT_EQ(ZQ_FN(*lib_, ZqxxxDevice_AccumMode)(), kHostAccumMode) << "the host's accumulation is back";
  ZQ_FN(*lib_, ZqxxxDevice_Close)();
}

// A host may destroy the device from the search's callback: the handler
// then leaves the freed object alone.
Library* g_destroying = nullptr;
void ZQ_STDCALL DestroyingReport(std::int32_t s, std::int32_t v, std::uint8_t& c) {
  OnReport(s, v, c);
  ZQ_FN(*g_destroying, ZqxxxDevice_Destroy)();
}

TEST_P(Vp5xxAutoLibrary, DestroyFromTheSearchsCallback) {
  OpenCapturing();
  g_destroying = lib_;
  ASSERT_TRUE(ZQ_FN(*lib_, ZqxxxDevice_AutoBrightnessContrast)(&DestroyingReport));
  for (int i = 0; i < 60 && Reports().empty(); ++i) {
    model_->Step();
    ASSERT_TRUE(WaitUntil([&] {
      return !Reports().empty() || (!boards_[0]->EventPending() && boards_[0]->EventWaiters() != 0);
    })) << "the handler hangs";
  }
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], kFinished);
  WaitUntil([&] { return boards_[0]->OpenHandles() == 0; });
  EXPECT_EQ(boards_[0]->OpenHandles(), 0u) << "the device was closed and freed";
}

INSTANTIATE_TEST_SUITE_P(Libraries, Vp5xxAutoLibrary, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) {
                           return std::string(info.param.library) +
                                  (std::string(info.param.board).find(":pci") != std::string::npos ? "_rev1" : "");
                         });

}  // namespace
}  // namespace zq::test
