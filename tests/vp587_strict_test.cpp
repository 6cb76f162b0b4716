// The six 587/589 builds against the strict driver: their programs and lists
// are what the driver acts on (the fixture finds no anomaly after any test),
// and a program broken on the board after the library stored it (programs
// whose P2 differs from their P1, a zeroed timer header) delivers no frame
// and is counted. (A frame program that spoils its channel mark: the
// driver's own tests, emu_strict_test.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "emulator/models/capture.h"
#include "emulator/models/vp587board.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

std::vector<std::int32_t> g_calls;
void ZQ_STDCALL OnCapture(std::int32_t s, std::int32_t, std::uint8_t&) { g_calls.push_back(s); }

enum class Break { None, P2, Timer };

struct Case {
  const char* name;
  Break what;
};

class Vp587Strict : public ManualClockTest,
                    public ::testing::WithParamInterface<std::tuple<const TVp587Traits*, Case>> {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    g_calls.clear();
  }
  // Every stored program of the table, in the driver's record form.
  void ForEachProgram(const std::function<void(std::uint8_t* program, bool wide)>& f) {
    const bool wide = board_.board->Use64();
    const std::uint32_t size = wide ? sizeof(TKernelProgram64) : sizeof(TKernelProgram);
    for (std::uint32_t slot = 0; slot < kProgramSlots; ++slot) {
      std::uint8_t* p = board_.board->ProgramTable() + slot * size;
      bool empty = true;
      for (std::uint32_t i = 0; i < size && empty; ++i) empty = p[i] == 0;
      if (!empty) f(p, wide);
    }
  }
  void Spoil(Break what) {
    switch (what) {
      case Break::None:
        break;
      case Break::P2:
        ForEachProgram([](std::uint8_t* p, bool) { StoreWordAt(p, 4, LoadWordAt(p, 0) + 1); });
        break;
      case Break::Timer:
        for (std::uint32_t i = 0; i < 32; i += 4) board_.board->SetSharedWord(emu::kDmaListOffset + i, 0);
        break;
    }
  }

  Vp587Board board_;
};

TEST_P(Vp587Strict, ABrokenProgramDeliversNoFrameAndIsCounted) {
  const auto& [build, c] = GetParam();
  auto& d = OpenHandledByTest(board_, *build);
  ASSERT_TRUE(d.SetCaptureMode(1));
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
  // A sound first frame: the channel has been served and marked.
  for (int i = 0; i < 6 && g_calls.empty(); ++i) {
    board_.model->Step();
    d.HandleInterrupt(10);
  }
  ASSERT_FALSE(g_calls.empty());
  ASSERT_EQ(board_.board->Anomalies(), 0u);

  const std::size_t frames = g_calls.size();
  ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));  // which may store programs again
  Spoil(c.what);
  // A host that asks for the next frame whenever one came.
  for (int i = 0; i < 8; ++i) {
    const std::size_t before = g_calls.size();
    board_.model->Step();
    d.HandleInterrupt(10);
    if (g_calls.size() == before) continue;
    ASSERT_TRUE(d.StartCaptureFrame(&OnCapture));
    Spoil(c.what);  // the library stores its (broken) programs again
  }
  if (c.what == Break::None) {
    EXPECT_GE(g_calls.size(), frames + 2);
    EXPECT_EQ(board_.board->Anomalies(), 0u);
  } else {
    EXPECT_EQ(g_calls.size(), frames) << "no frame after the break";
    EXPECT_GT(board_.board->Anomalies(), 0u);
    AcceptAnomalies();
  }
}

const Case kCases[] = {
    {"Sound", Break::None}, {"P2", Break::P2}, {"ZeroTimer", Break::Timer}};

INSTANTIATE_TEST_SUITE_P(Builds, Vp587Strict, ::testing::Combine(::testing::ValuesIn(vp587::kAllBuilds), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)->LibraryName) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace zq::test
