// 587/589 auto brightness and contrast: the start and its refusals, the
// measuring programs, each search driven step by step with the frame minimum
// and maximum written where the measuring program puts them, the host's
// capture put back after the finish and after a time-out, and the handler's
// pass while a search runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/irqthread.h"
#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/zqdrvclass.h"
#include "emulator/models/videoinput.h"
#include "tests/support/progresswait.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

constexpr std::uint32_t kFullCapabilities = 0xFE3FFE3F;

// What the search's callbacks received.
struct TReports {
  std::atomic<int> Count{0};
  std::atomic<std::int32_t> Status{-1};
  std::atomic<std::int32_t> Value{-1};
};
TReports g_reports;

void ZQ_STDCALL Report(std::int32_t Status, std::int32_t Value, std::uint8_t&) {
  g_reports.Status = Status;
  g_reports.Value = Value;
  ++g_reports.Count;
}

// Host capture callbacks that the search must park and give back.
void ZQ_STDCALL HostCapture(std::int32_t, std::int32_t, std::uint8_t&) {}
void ZQ_STDCALL HostStrobe(std::int32_t, std::int32_t, std::uint8_t&) {}
void ZQ_STDCALL HostOutput(std::int32_t, std::int32_t, std::uint8_t&) {}

class Vp587Auto : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    g_reports.Count = 0;
    g_reports.Status = -1;
    g_reports.Value = -1;
  }

  // An open board of the build; its capture mode (by default one with the
  // capture, strobe and output channels) is set straight into the device and
  // its program table filled with a byte pattern, so that the restore is
  // checked byte for byte whatever programs a mode stores.
  TZqVp587Device& Open(const TVp587Traits& t, std::int32_t mode = 10) {
    auto& dev = OpenOn(board_, t, 2, kFullCapabilities);
    dev.FlushRegs();
    dev.FCaptureMode.store(mode);
    tableSize_ = dev.Driver->SaveProgramTable(nullptr, 0);
    hostTable_ = Pattern(tableSize_, 7);
    std::memcpy(board_.board->ProgramTable(), hostTable_.data(), tableSize_);
    return dev;
  }

  std::vector<std::uint8_t> Table() const {
    const std::uint8_t* p = board_.board->ProgramTable();
    return {p, p + tableSize_};
  }
  std::uint8_t* Slot(const TZqVp587Device& d, std::uint32_t n) const {
    return board_.board->ProgramTable() + n * (d.Driver->Use64 ? sizeof(TKernelProgram64) : sizeof(TKernelProgram));
  }

  // The host's capture as a host leaves it before a search.
  void HostCaptureSet(TZqVp587Device& d) {
    d.CaptureCallback = &HostCapture;
    d.StrobeCallback = &HostStrobe;
    d.OutCallback = &HostOutput;
  }
  void ExpectHostCapture(TZqVp587Device& d) {
    EXPECT_EQ(Table(), hostTable_) << "the host's programs, byte for byte";
    EXPECT_EQ(d.CaptureCallback.Get(), &HostCapture);
    EXPECT_EQ(d.StrobeCallback.Get(), &HostStrobe);
    EXPECT_EQ(d.OutCallback.Get(), &HostOutput);
    EXPECT_EQ(d.ControlReg.load() & 1u, 1u) << "capture engine on";
    EXPECT_EQ(board_.board->LoadReg(0x00) & 1u, 1u);
    EXPECT_EQ(d.AutoAdjustState.load(), 0);
  }

  void Measure(std::uint32_t min, std::uint32_t max) { board_.board->SetVar(kVarFrameMinMax, min | max << 8); }
  // One step on a measured frame; the state word is set as program 1 leaves it.
  void Step(TZqVp587Device& d) {
    board_.board->SetVar(kVarCaptureState, 1);
    d.AutoBrightnessContrastStep(false);
  }
  std::uint32_t Queued(std::uint32_t offset) const { return board_.board->Shadow(offset).value; }

  // Measured frames, each with the levels and the state its step leaves.
  struct TFrame {
    std::uint32_t min, max;
    std::int32_t brightness, contrast, state;
    int times = 1;
  };
  void Frames(TZqVp587Device& d, std::initializer_list<TFrame> frames) {
    int n = 0;
    for (const TFrame& f : frames) {
      for (int i = 0; i < f.times; ++i, ++n) {
        Measure(f.min, f.max);
        Step(d);
        EXPECT_EQ(d.Brightness.load(), f.brightness) << "frame " << n;
        EXPECT_EQ(d.Contrast.load(), f.contrast) << "frame " << n;
        EXPECT_EQ(d.AutoAdjustState.load(), f.state) << "frame " << n;
      }
    }
  }

  Vp587Board board_;
  std::uint32_t tableSize_ = 0;
  std::vector<std::uint8_t> hostTable_;
};

// --- Start ------------------------------------------------------------------------------

TEST_F(Vp587Auto, RefusedStartsTouchNothing) {
  struct Case {
    const char* what;
    std::int32_t mode;
    bool signal;
    TCaptureCallback callback;
  };
  const Case cases[] = {
      {"nil callback", 1, true, nullptr},
      {"stopped", 0, true, &Report},
      {"output only", 8, true, &Report},
      {"no input signal", 2, false, &Report},
  };
  for (const Case& c : cases) {
    auto& d = Open(vp587::kZq587vpClock, c.mode);
    board_.model->SetNoSignal(!c.signal);
    d.SetAccumMode(3);
    HostCaptureSet(d);
    d.ChangeImage(d.ControlReg, 0, 7, kRegControl, TZqVpDevice::TImageWrite::AtOnce);
    board_.board->ClearWriteLog();
    const auto shadow = board_.board->Shadow(0xA4);

    EXPECT_FALSE(d.AutoBrightnessContrast(c.callback)) << c.what;
    EXPECT_EQ(Table(), hostTable_) << c.what;
    EXPECT_TRUE(board_.board->WriteLog().empty()) << c.what;
    EXPECT_EQ(board_.board->Shadow(0xA4).pending, shadow.pending) << c.what;
    EXPECT_EQ(board_.board->Shadow(0xA4).value, shadow.value) << c.what;
    EXPECT_EQ(d.ControlReg.load(), 7u) << c.what;
    EXPECT_EQ(d.AccumMode.load(), 3) << c.what;
    EXPECT_EQ(d.CaptureCallback.Get(), &HostCapture) << c.what;
    EXPECT_EQ(d.AutoAdjustState.load(), 0) << c.what;
    EXPECT_EQ(d.AutoAdjustCallback.Get(), nullptr) << c.what;
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

TEST_F(Vp587Auto, StartStoresTheMeasuringProgramsAlone) {
  auto& d = Open(vp587::kZq587vpClock, 2);
  d.SetAccumMode(2);
  d.SetAccumModeStb(1);
  board_.board->SetVar(kVarCaptureState, 1);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));

  EXPECT_EQ(d.AutoAdjustState.load(), 1);
  EXPECT_EQ(board_.board->Var(kVarCaptureState), 0u);
  EXPECT_EQ(d.ControlReg.load() & 1u, 1u);
  EXPECT_EQ(d.AccumMode.load(), 0);
  EXPECT_EQ(d.AccumModeStb.load(), 0);
  EXPECT_EQ(d.SavedAccumModes[0].load(), 2);
  EXPECT_EQ(d.SavedAccumModes[1].load(), 1);
  EXPECT_EQ(std::memcmp(d.SavedPrograms.data(), hostTable_.data(), tableSize_), 0);

  // The two programs as the driver's builder makes them from their values.
  TZqDriverClass& drv = *d.Driver;
  const auto expect = [&](std::uint32_t slot, std::uint32_t p3, std::uint32_t armed, bool measures) {
    const TProgramOperand ops[kProgramOperands] = {
        {false, 0x14, 3, 3}, {true, 0x90, 1, armed}, {true, 0, 0, 0}, {true, 0, 0, 0}};
    drv.BeginProgram(4, 4, p3);
    drv.SetProgramOperands(ops);
    drv.AddCommand(0, 41, 0, 0);
    drv.AddCommand(0x3C, 70, 0x100, 0);
    drv.AddCommand(0x3C, 33, 176, 0);
    drv.AddCommand(0xA8, 70, 0x100, 0);
    drv.AddCommand(0xA8, 33, 196, 0);
    if (measures) {
      drv.AddCommand(0x9C, 5, 0x50, 0);
    } else {
      drv.AddCommand(0x90, 128, 1, 0);
    }
    const void* built = drv.Use64 ? static_cast<const void*>(&drv.CurrentProgram64) : &drv.CurrentProgram;
    const std::size_t size = drv.Use64 ? sizeof(TKernelProgram64) : sizeof(TKernelProgram);
    EXPECT_EQ(std::memcmp(Slot(d, slot), built, size), 0) << "slot " << slot;
  };
  expect(0, 1, 1, true);
  expect(1, 0, 0, false);
  for (std::uint32_t slot = 2; slot < kProgramSlots; ++slot) {
    const std::size_t size = d.Driver->Use64 ? sizeof(TKernelProgram64) : sizeof(TKernelProgram);
    const std::vector<std::uint8_t> zeros(size, 0);
    EXPECT_EQ(std::memcmp(Slot(d, slot), zeros.data(), size), 0) << "slot " << slot;
  }
}

TEST_F(Vp587Auto, StartWhileOneRunsIsRefusedAndKeepsTheHostsState) {
  auto& d = Open(vp587::kZq589vpClock);
  d.SetAccumMode(2);
  HostCaptureSet(d);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Step(d);
  EXPECT_FALSE(d.AutoBrightnessContrast(&Report));
  EXPECT_EQ(d.SavedAccumModes[0].load(), 2);
  EXPECT_EQ(std::memcmp(d.SavedPrograms.data(), hostTable_.data(), tableSize_), 0);
  EXPECT_EQ(d.SavedCallbacks[0].Get(), &HostCapture);
  d.AutoBrightnessContrastStep(true);
  ExpectHostCapture(d);
  EXPECT_EQ(d.AccumMode.load(), 2);
}

// --- Reference search ---------------------------------------------------------------------

TEST_F(Vp587Auto, ReferenceContrastHalvesOnASaturatedFrameThenTheBrightnessPhaseStarts) {
  auto& d = Open(vp587::kZq587vpClock);
  d.SetBrightness(77);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Step(d);  // state 1
  EXPECT_EQ(d.Brightness.load(), 0);
  EXPECT_EQ(d.Contrast.load(), 128);
  EXPECT_EQ(d.AutoAdjustState.load(), 2);
  EXPECT_EQ(board_.board->Var(kVarCaptureState), 0u) << "a frame passes before the measurement";
  Measure(0, 255);
  for (std::int32_t expected : {64, 32, 16, 8, 4, 2, 1, 1}) {
    Step(d);
    EXPECT_EQ(d.Contrast.load(), expected);
    EXPECT_EQ(Queued(0x4C), static_cast<std::uint32_t>(expected));
    EXPECT_EQ(board_.board->Var(kVarCaptureState), 0u);
  }
  EXPECT_EQ(d.AutoAdjustState.load(), 3);
  Step(d);
  EXPECT_EQ(d.Brightness.load(), 128);
  EXPECT_EQ(d.AutoAdjustStep.load(), 128);
  EXPECT_EQ(d.AutoAdjustState.load(), 4);
  EXPECT_EQ(g_reports.Count.load(), 0);
}

TEST_F(Vp587Auto, ReferenceLeavesInBandValuesAndFinishesAfterTheEighthBrightnessStep) {
  auto& d = Open(vp587::kZq587vpClock16);
  HostCaptureSet(d);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Frames(d, {
                {0, 0, 0, 128, 2},
                // Contrast: below the band up, in it no change while the steps go on.
                {0, 100, 0, 192, 2},
                {0, 252, 0, 192, 2, 6},
                {0, 252, 0, 192, 3},
                {0, 252, 128, 192, 4},
                // Brightness: the minimum 0 raises it, above 5 lowers it, 1..5 keeps it.
                {0, 252, 192, 192, 4},
                {9, 252, 160, 192, 4},
                {3, 252, 160, 192, 4, 5},
            });
  EXPECT_EQ(g_reports.Count.load(), 0);
  Frames(d, {{3, 252, 160, 192, 0}});  // step 0: the search ends in the same step
  EXPECT_EQ(g_reports.Count.load(), 1);
  EXPECT_EQ(g_reports.Status.load(), 0);
  EXPECT_EQ(g_reports.Value.load(), 0);
  ExpectHostCapture(d);
}

// --- zq587k30 -------------------------------------------------------------------------------

TEST_F(Vp587Auto, BrightnessFirstEndsAPhaseOnAnInBandMeasure) {
  auto& d = Open(vp587::kZq587k30);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Frames(d, {
                {0, 90, 128, 0, 2},
                {0, 90, 192, 0, 2},
                {7, 90, 160, 0, 2},
                // A minimum of 2 ends the brightness phase at once: the
                // contrast phase starts in the same step.
                {2, 90, 160, 128, 4},
            });
  EXPECT_EQ(d.AutoAdjustStep.load(), 128);
  EXPECT_EQ(board_.board->Var(kVarCaptureState), 0u);
  Frames(d, {
                {2, 90, 160, 192, 4},
                {2, 255, 160, 160, 4},
                {2, 251, 160, 160, 5},
            });
  EXPECT_EQ(g_reports.Count.load(), 0) << "the finish waits for the next measured frame";
  Frames(d, {{2, 251, 160, 160, 0}});
  EXPECT_EQ(g_reports.Count.load(), 1);
  EXPECT_EQ(g_reports.Status.load(), 0);
}

TEST_F(Vp587Auto, BrightnessFirstRunsEightStepsPerPhaseWithoutABandMeasure) {
  auto& d = Open(vp587::kZq587k30);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Measure(0, 0);
  int steps = 0;
  while (d.AutoAdjustState.load() != 0 && steps < 40) {
    Step(d);
    ++steps;
  }
  EXPECT_EQ(steps, 18);  // the start, eight steps per phase (the contrast start included), the finish
  EXPECT_EQ(d.Brightness.load(), 255);
  EXPECT_EQ(d.Contrast.load(), 255);
  EXPECT_EQ(g_reports.Count.load(), 1);
}

// --- 589 builds -------------------------------------------------------------------------------

TEST_F(Vp587Auto, GainFromRangeSettlesBetweenBrightnessStepsAndComputesTheContrast) {
  auto& d = Open(vp587::kZq589vpClock);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Frames(d, {
                {0, 0, 128, 0, 2},
                {0, 0, 128, 0, 3},  // a frame without change
                {40, 180, 64, 0, 4},
                {0, 120, 64, 0, 3},  // settling: its measure does not count
                {0, 120, 96, 0, 4},
            });
  for (int step = 16; step >= 1; step /= 2) Frames(d, {{2, 150, 96, 0, 3}, {2, 150, 96, 0, 4}});
  Frames(d, {{2, 150, 96, 0, 3}, {2, 150, 96, 0, 5}});  // step 0: the range on the very next frame
  EXPECT_EQ(board_.board->Var(kVarCaptureState), 1u) << "no settling frame before the range is measured";
  Frames(d, {{20, 219, 96, 28, 7}});
  EXPECT_DOUBLE_EQ(d.AutoAdjustGain.load(), 1.28);
  EXPECT_EQ(Queued(0x4C), 28u);
  EXPECT_EQ(g_reports.Count.load(), 0);
  Frames(d, {{20, 219, 96, 28, 0}});
  EXPECT_EQ(g_reports.Count.load(), 1);
  EXPECT_EQ(g_reports.Status.load(), 0);
}

TEST_F(Vp587Auto, GainFromRangeContrastTable) {
  struct Case {
    std::uint32_t min, max;
    double gain;
    std::int32_t contrast;
  };
  // Flat frames and wide gains saturate at 255; a full range needs no gain.
  const Case cases[] = {{20, 219, 1.28, 28}, {0, 255, 1.0, 0}, {100, 100, 255.0, 255},
                        {120, 90, 255.0, 255}, {0, 127, 2.0, 78}, {10, 25, 16.0, 255}};
  auto& d = Open(vp587::kZq589vp);
  for (const Case& c : cases) {
    ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
    d.AutoAdjustState.store(5);
    Measure(c.min, c.max);
    Step(d);
    EXPECT_DOUBLE_EQ(d.AutoAdjustGain.load(), c.gain) << c.min << ".." << c.max;
    EXPECT_EQ(d.Contrast.load(), c.contrast) << c.min << ".." << c.max;
    Step(d);
    EXPECT_EQ(d.AutoAdjustState.load(), 0);
  }
}

TEST_F(Vp587Auto, Zq589vpHidesTheStrobeRectangleWhileItRuns) {
  for (const TVp587Traits* t : {&vp587::kZq589vp, &vp587::kZq589vpClock}) {
    auto& d = Open(*t);
    d.SetShowStrobeRect(1);
    ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
    const bool hides = t == &vp587::kZq589vp;
    EXPECT_EQ(d.ShowStrobeRect.load(), !hides) << t->LibraryName;
    EXPECT_EQ(Queued(0x3C) & 0x20u, hides ? 0u : 0x20u) << t->LibraryName;
    for (int i = 0; i < 19 && d.AutoAdjustState.load() != 0; ++i) Step(d);
    EXPECT_EQ(g_reports.Status.load(), 0);
    EXPECT_TRUE(d.ShowStrobeRect) << t->LibraryName;
    EXPECT_EQ(Queued(0x3C) & 0x20u, 0x20u) << t->LibraryName;
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

// --- Finish, time-out, mode change --------------------------------------------------------------

TEST_F(Vp587Auto, FinishAndTimeOutPutTheHostsCaptureBack) {
  for (bool timeOut : {false, true}) {
    auto& d = Open(vp587::kZq589vp);
    d.SetAccumMode(3);
    d.SetAccumModeStb(2);
    d.SetShowStrobeRect(1);
    HostCaptureSet(d);
    ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
    EXPECT_NE(Table(), hostTable_);
    Measure(1, 200);
    for (int i = 0; i < 5; ++i) Step(d);
    if (timeOut) {
      d.AutoBrightnessContrastStep(true);
    } else {
      while (d.AutoAdjustState.load() != 0) Step(d);
    }
    ExpectHostCapture(d);
    EXPECT_EQ(d.AccumMode.load(), 3);
    EXPECT_EQ(d.AccumModeStb.load(), 2);
    EXPECT_EQ(Queued(0xA4), 3u);
    EXPECT_EQ(Queued(0xCC), 2u);
    EXPECT_TRUE(d.ShowStrobeRect);
    EXPECT_EQ(g_reports.Count.load(), 1);
    EXPECT_EQ(g_reports.Status.load(), timeOut ? 1 : 0);
    EXPECT_EQ(g_reports.Value.load(), 0);
    // Nothing runs after the end.
    d.AutoBrightnessContrastStep(false);
    d.AutoBrightnessContrastStep(true);
    EXPECT_EQ(g_reports.Count.load(), 1);
    EXPECT_EQ(Table(), hostTable_);
    Destroy(d);
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
    g_reports.Count = 0;
  }
}

TEST_F(Vp587Auto, ACaptureModeChangeEndsTheSearchWithoutItsCallback) {
  auto& d = Open(vp587::kZq589vp);
  d.SetAccumMode(2);
  d.SetShowStrobeRect(1);
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Step(d);
  Step(d);
  EXPECT_TRUE(d.SetCaptureMode(0));
  EXPECT_EQ(d.AutoAdjustState.load(), 0);
  EXPECT_EQ(d.AutoAdjustCallback.Get(), nullptr);
  EXPECT_EQ(d.AccumMode.load(), 2);
  EXPECT_TRUE(d.ShowStrobeRect);
  // The mode's own table, not the search's programs nor the saved ones.
  EXPECT_EQ(Table(), std::vector<std::uint8_t>(tableSize_, 0));
  d.AutoBrightnessContrastStep(false);
  d.AutoBrightnessContrastStep(true);
  EXPECT_EQ(g_reports.Count.load(), 0);
  EXPECT_EQ(Table(), std::vector<std::uint8_t>(tableSize_, 0));
}

// A host may start the next search from the callback of the last one: the
// callback runs with nothing of the search held.
TZqVp587Device* g_restartOn = nullptr;
std::atomic<bool> g_restarted{false};
void ZQ_STDCALL RestartOnTimeOut(std::int32_t Status, std::int32_t, std::uint8_t&) {
  if (Status == 1 && g_restartOn != nullptr) g_restarted = g_restartOn->AutoBrightnessContrast(&Report);
}

TEST_F(Vp587Auto, TheCallbackMayStartTheNextSearch) {
  auto& d = Open(vp587::kZq587vpClock);
  g_restartOn = &d;
  ASSERT_TRUE(d.AutoBrightnessContrast(&RestartOnTimeOut));
  d.AutoBrightnessContrastStep(true);
  g_restartOn = nullptr;
  EXPECT_TRUE(g_restarted.load());
  EXPECT_EQ(d.AutoAdjustState.load(), 1);
  EXPECT_EQ(d.AutoAdjustCallback.Get(), &Report);
  EXPECT_EQ(std::memcmp(d.SavedPrograms.data(), hostTable_.data(), tableSize_), 0)
      << "the second search saved the host's programs again";
}

// --- The video input of the emulated boards ------------------------------------------------------

TEST(Vp587VideoInput, LevelsFollowGainAndOffsetAndClip) {
  using emu::VideoInput;
  EXPECT_DOUBLE_EQ(VideoInput::Gain(0), 1.0);
  EXPECT_NEAR(20.0 * std::log10(VideoInput::Gain(255)), 19.7, 1e-9);
  EXPECT_EQ(VideoInput::Gain(0x100), 1.0) << "the register's low byte";
  struct Case {
    double level;
    std::uint32_t brightness, contrast;
    std::uint8_t sample;
  };
  const Case cases[] = {
      {100, 0, 0, 100}, {100, 20, 0, 120},  {100, 200, 0, 255}, {-30, 10, 0, 0},
      {60, 0, 255, 255}, {20, 0, 255, 193}, {20, 3, 128, 65},   {0, 0, 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoInput::Sample(c.level, c.brightness, c.contrast), c.sample)
        << c.level << " at " << c.brightness << "/" << c.contrast;
  }
  VideoInput input;
  input.SetScene(90, 10);  // either order
  EXPECT_EQ(input.Statistics(5, 0), 15u | 95u << 8);
  // The 256 samples run from the darkest to the brightest point.
  const VideoInput::Levels levels = input.Samples(5, 0);
  EXPECT_EQ(levels[0], 15);
  EXPECT_EQ(levels[255], 95);
  EXPECT_EQ(levels[51], 31);  // 10 + 80 * 51 / 255 = 26, lifted by 5
  for (std::size_t v = 1; v < levels.size(); ++v) EXPECT_LE(levels[v - 1], levels[v]) << v;
}

// --- The handler's pass ---------------------------------------------------------------------------

TEST_F(Vp587Auto, HandlerPassStepsOnTheFlagOrTheDeadlineAndRenewsTheDeadline) {
  auto& d = Open(vp587::kZq587vpClock);
  EXPECT_FALSE(d.ServiceAutoAdjust()) << "idle: the handler goes on";
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  EXPECT_FALSE(TZq5xxDevice::TickPassed(TZq5xxDevice::Now(), d.CaptureDeadline.load()));

  // Neither flag nor passed deadline: no step, and the deadline stays, so
  // that idle wake-ups cannot put the time-out off for ever.
  const std::uint32_t pending = TZq5xxDevice::Now() + 50;
  d.CaptureDeadline.store(pending);
  EXPECT_TRUE(d.ServiceAutoAdjust());
  EXPECT_EQ(d.AutoAdjustState.load(), 1);
  EXPECT_EQ(d.CaptureDeadline.load(), pending);

  // A measured frame: one step, the flag taken, the deadline renewed.
  d.FTimeFrame.store(0.1);
  board_.board->SetFlag(kFlagFrame, 1);
  EXPECT_TRUE(d.ServiceAutoAdjust());
  EXPECT_EQ(board_.board->Flag(kFlagFrame), 0u);
  EXPECT_EQ(d.AutoAdjustState.load(), 2);
  EXPECT_EQ(d.CaptureDeadline.load(), TZq5xxDevice::Now() + 250);

  d.CaptureDeadline.store(TZq5xxDevice::Now() - 1);
  EXPECT_TRUE(d.ServiceAutoAdjust());
  EXPECT_EQ(d.AutoAdjustState.load(), 0);
  EXPECT_EQ(g_reports.Status.load(), 1);
  EXPECT_EQ(Table(), hostTable_);
  EXPECT_FALSE(d.ServiceAutoAdjust());
}

std::atomic<int> g_hostFrames{0};
void ZQ_STDCALL CountHostFrames(std::int32_t, std::int32_t, std::uint8_t&) { ++g_hostFrames; }

TEST_F(Vp587Auto, TheHandlerGivesTheCaptureFramesToTheSearchUntilItHasFinished) {
  auto& d = Open(vp587::kZq589vpClock, 2);
  d.InterruptThread->SetIrqEvent(platform::kInvalidHandle);  // the test calls the handler
  g_hostFrames = 0;
  d.CaptureCallback = &CountHostFrames;
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  Measure(1, 200);
  int passes = 0;
  while (d.AutoAdjustState.load() != 0 && passes < 40) {
    board_.board->SetFlag(kFlagFrame, 1);
    board_.board->SetVar(kVarCaptureState, 1);
    d.HandleInterrupt(0);
    ++passes;
    EXPECT_EQ(board_.board->Flag(kFlagFrame), 0u);
  }
  EXPECT_EQ(passes, 19);
  EXPECT_EQ(g_hostFrames.load(), 0) << "no host callback while the search runs";
  EXPECT_EQ(g_reports.Count.load(), 1);
  EXPECT_EQ(d.CaptureCallback.Get(), &CountHostFrames);
  // The host's capture goes on.
  board_.board->SetFlag(kFlagFrame, 1);
  d.HandleInterrupt(0);
  EXPECT_EQ(g_hostFrames.load(), 1);
  EXPECT_EQ(g_reports.Count.load(), 1);
}

// --- On the emulated board ----------------------------------------------------------------------
// Frames come through the stored programs, their levels from a scene in front
// of the input amplifier; the handler runs the search as the interrupt thread
// would, once per frame period.

std::atomic<int> g_hostStrobes{0};
void ZQ_STDCALL CountHostStrobes(std::int32_t, std::int32_t, std::uint8_t&) { ++g_hostStrobes; }

class Vp587AutoOnBoard : public ManualClockTest, public ::testing::WithParamInterface<const TVp587Traits*> {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    g_reports.Count = 0;
    g_reports.Status = -1;
    g_hostFrames = 0;
    g_hostStrobes = 0;
  }
  // An open board capturing in mode 2 with the host's callbacks and
  // accumulation modes; its handler only the test calls.
  TZqVp587Device& Open() {
    const TVp587Traits& t = *GetParam();
    auto& d = OpenHandledByTest(board_, t, 2, kFullCapabilities);
    input_->SetScene(1, 80);
    board_.model->SetLevelSource(emu::VideoLevels(input_));
    d.SetWidth(512);  // every raw value of the board's pattern in each frame
    d.SetHeight(8);
    EXPECT_TRUE(d.SetCaptureMode(2));
    d.SetAccumMode(1);
    d.SetAccumModeStb(1);
    EXPECT_TRUE(d.StartCaptureFrame(&CountHostFrames));
    EXPECT_TRUE(d.StartCaptureStrobe(&CountHostStrobes));
    const std::uint8_t* p = board_.board->ProgramTable();
    table_.assign(p, p + d.Driver->SaveProgramTable(nullptr, 0));
    accum_ = {d.AccumMode.load(), d.AccumModeStb.load()};
    frameMs_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(d.TimeFrame() * 1000.0f)));
    return d;
  }
  // One frame period: the clock moves on, the board delivers its frame, the
  // interrupt thread wakes.
  void Frame(TZqVp587Device& d) {
    platform::testing::AdvanceClock(frameMs_);
    board_.model->Step();
    d.HandleInterrupt(10);
  }
  void ExpectHostCapture(TZqVp587Device& d) {
    const std::uint8_t* p = board_.board->ProgramTable();
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + table_.size()), table_) << "the mode's programs, byte for byte";
    EXPECT_EQ(d.CaptureCallback.Get(), &CountHostFrames);
    EXPECT_EQ(d.StrobeCallback.Get(), &CountHostStrobes);
    EXPECT_EQ(d.OutCallback.Get(), nullptr);
    EXPECT_EQ(d.AccumMode.load(), accum_[0]);
    EXPECT_EQ(d.AccumModeStb.load(), accum_[1]);
    EXPECT_EQ(d.AutoAdjustState.load(), 0);
    // The host's frames come again.
    const int frames = g_hostFrames.load();
    for (int i = 0; i < 8; ++i) Frame(d);
    EXPECT_GT(g_hostFrames.load(), frames);
  }

  Vp587Board board_;
  std::shared_ptr<emu::VideoInput> input_ = std::make_shared<emu::VideoInput>();
  std::vector<std::uint8_t> table_;
  std::array<std::uint8_t, 2> accum_{};
  std::uint32_t frameMs_ = 40;
};

TEST_P(Vp587AutoOnBoard, SearchConvergesOnTheVideoInputAndGivesTheCaptureBack) {
  auto& d = Open();
  Frame(d);
  const int hostFrames = g_hostFrames.load();
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  std::uint32_t range = 0;  // the 589 search's measure of the range
  int frames = 0;
  for (; g_reports.Count.load() == 0 && frames < 80; ++frames) {
    if (d.AutoAdjustState.load() == 5) range = board_.board->Var(kVarFrameMinMax);
    Frame(d);
  }
  ASSERT_EQ(g_reports.Count.load(), 1) << "after " << frames << " frames";
  EXPECT_EQ(g_reports.Status.load(), 0);
  EXPECT_EQ(g_reports.Value.load(), 0);
  EXPECT_EQ(g_hostFrames.load(), hostFrames) << "no host callback while the search ran";
  const auto b = static_cast<std::uint32_t>(d.Brightness.load());
  const auto c = static_cast<std::uint32_t>(d.Contrast.load());
  EXPECT_LE(input_->Min(b, c), 5) << b << "/" << c;
  if (GetParam()->AutoSearch == vp587::TAutoSearch::GainFromRange) {
    const double gain = 256.0 / ((range >> 8 & 0xFF) - (range & 0xFF) + 1);
    EXPECT_EQ(c, static_cast<std::uint32_t>(std::lround(std::log(gain) * 8.686 / 19.7 * 255))) << range;
    EXPECT_GE(input_->Max(b, c), 250) << b << "/" << c;
  } else {
    EXPECT_GE(input_->Max(b, c), 250) << b << "/" << c;
    EXPECT_LE(input_->Max(b, c), 254) << b << "/" << c;
  }
  ExpectHostCapture(d);
  // The board's own statistics show the levels found.
  EXPECT_EQ(board_.model->MinMax(0), input_->Statistics(b, c));
}

TEST_P(Vp587AutoOnBoard, FramesThatStopTimeOutAndGiveTheCaptureBack) {
  auto& d = Open();
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  for (int i = 0; i < 5; ++i) Frame(d);
  ASSERT_EQ(g_reports.Count.load(), 0);
  board_.model->SetWithholdFrames(true);
  const std::uint32_t limitMs = static_cast<std::uint32_t>(d.TimeCapture() * 2500.0f) + 2 * frameMs_;
  std::uint32_t waited = 0;
  for (; g_reports.Count.load() == 0 && waited <= limitMs; waited += frameMs_) Frame(d);
  ASSERT_EQ(g_reports.Count.load(), 1) << "within " << limitMs << " ms";
  EXPECT_EQ(g_reports.Status.load(), 1);
  EXPECT_EQ(g_reports.Value.load(), 0);
  board_.model->SetWithholdFrames(false);
  ExpectHostCapture(d);
}

TEST_P(Vp587AutoOnBoard, NoInputSignalRefusesTheStart) {
  auto& d = Open();
  board_.model->SetNoSignal(true);
  EXPECT_FALSE(d.AutoBrightnessContrast(&Report));
  board_.model->SetNoSignal(false);
  EXPECT_EQ(d.AutoAdjustState.load(), 0);
  ExpectHostCapture(d);
}

// The device's own interrupt thread runs the search while the board delivers
// its frames on the test's clock: the start on this thread, the steps, the
// finish and the callback on that one.
TEST_P(Vp587AutoOnBoard, RunsOnTheInterruptThreadAgainstARunningBoard) {
  const TVp587Traits& t = *GetParam();
  board_ = PlugVp587(t, 0, 2, 0, kFullCapabilities);
  auto& d = static_cast<TZqVp587Device&>(Make(t));
  ASSERT_EQ(d.Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
  input_->SetScene(1, 80);
  board_.model->SetLevelSource(emu::VideoLevels(input_));
  d.SetWidth(512);
  d.SetHeight(8);
  ASSERT_TRUE(d.SetCaptureMode(2));
  const std::uint8_t* p = board_.board->ProgramTable();
  const std::vector<std::uint8_t> table(p, p + d.Driver->SaveProgramTable(nullptr, 0));
  const std::uint32_t period = board_.model->Source().Period();
  board_.model->Source().RunWithClock();
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  // Each frame's flag is taken before the next frame comes, as at the
  // board's pace (where the levels end is the test of the driven runs).
  const auto handled = [this] {
    return WaitUntil([this] { return board_.board->Flag(kFlagFrame) == 0 && !board_.board->EventPending(); });
  };
  for (int frames = 0; g_reports.Count.load() == 0 && frames < 80; ++frames) {
    platform::testing::AdvanceClock(period);
    ASSERT_TRUE(handled()) << "frame " << frames;
  }
  WaitUntil([] { return g_reports.Count.load() != 0; });
  board_.model->Source().RunOnRequest();
  ASSERT_EQ(g_reports.Count.load(), 1);
  EXPECT_EQ(g_reports.Status.load(), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + table.size()), table);
}

INSTANTIATE_TEST_SUITE_P(Builds, Vp587AutoOnBoard, ::testing::ValuesIn(vp587::kAllBuilds),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

}  // namespace
}  // namespace zq::test
