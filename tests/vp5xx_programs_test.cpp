// Capture modes of the 5xx boards: the kernel programs of modes 1 and 8,
// byte for byte in both record forms on every build, written out here from
// the mode tables, and what a mode change does around them (refusals, the
// divider words, buffer toggles, the pass-through flag).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/shared_word.h"
#include "core/zqdrvclass.h"
#include "tests/support/programtable.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using namespace progtable;
using vp5xx::TVp5xxTraits;

// The builds whose mode 1 uses the divider-word programs: commands on 384, 388 and 392, and a
// third slot that ends with {129, 384, 392}.
bool Divider(const TVp5xxTraits* t) {
  return t == &vp5xx::kZq563vp || t == &vp5xx::kZq563vp32 || t == &vp5xx::kZq563vpAstro || t == &vp5xx::kZq519vp;
}
// 1 for these four builds, 2 for the rest. It is the k in Advance and the step in mode 8's 136
// command.
std::uint32_t BankStep(const TVp5xxTraits* t) {
  return t == &vp5xx::kZq519vp || t == &vp5xx::kZq512r2vp || t == &vp5xx::kZq512vp || t == &vp5xx::kZq514vp ? 1 : 2;
}

// The blocks of the mode tables.
const Cmds kFlushCmds = {{41, 0, 0, 0}, {130, 256, 1, 0}};
const Cmds kInputBank = {{70, 0x3C, 0x100, 0}, {33, 0x3C, 176, 0}};
const Cmds kSyncPulse = {{67, 352, 0x18, 0}, {139, 352, 308, 0}, {3, 0x18, 352, 0}, {129, 308, 312, 0}};
const Cmds kStart = {{49, 0, 0, 0}};
Cmds Advance(std::uint32_t k) { return {{129, 180, 176, 0}, {136, 176, k, 0}}; }
const Cmds kStamp = {{53, 272, 0, 0}};
const Cmds kStatusCopy = {{5, 292, 0x14, 0}};
const Cmds kMinMax = {{5, 156, 0x50, 0}};
const Cmds kMark = {{128, 72, CM, 0}};
const Cmds kCount = {{130, 304, 1, 0}};

Progs Mode1(const TVp5xxTraits* t) {
  const std::uint32_t k = BankStep(t);
  // Selects the body order: these builds copy the status right after the stamp. The others copy it
  // after the mark.
  const bool statusFirst = t == &vp5xx::kZq512r2vp || t == &vp5xx::kZq512vp || t == &vp5xx::kZq514vp;
  // These builds add a {53, 400} stamp to slot 9.
  const bool transferStamp = t == &vp5xx::kZq563vpRev1 || t == &vp5xx::kZq563vp || t == &vp5xx::kZq563vp32 ||
                             t == &vp5xx::kZq519vp;
  const Group frame = Reg(0x14, 0x41, 1);
  const Group idle = Reg(0x14, 0x40, 0);
  Progs p;
  p[0] = With(4, 0, {idle}, kFlushCmds);
  // Divider builds frame slots 1 and 2 with the 384 counter and its 149 commands. The other builds
  // use a single body of blocks.
  if (Divider(t)) {
    p[1] = With(4, 0, {frame, Var(144, 1, 1), Var(88, 8, 8)},
                Cmds{{130, 384, 1, 0}, {149, 384, 388, 8}} + kStamp + kStatusCopy + Advance(k) + kMinMax + kMark +
                    kCount + Cmds{{128, 384, 0, 0}} + kInputBank + Cmds{{149, 384, 392, 3}} + kSyncPulse);
    p[2] = With(4, 0, {frame, Var(144, 1, 1), Var(88, 8, 0)},
                Cmds{{130, 384, 1, 0}, {149, 384, 388, 2}} + kCount + Cmds{{128, 384, 0, 0}} + kInputBank +
                    Cmds{{149, 384, 392, 3}} + kSyncPulse);
    p[3] = With(4, 0, {Var(144, 1, 0)},
                Cmds{{128, 144, 1, 0}} + Advance(k) + kInputBank + kSyncPulse + Cmds{{129, 384, 392, 0}});
  } else {
    const Cmds body = statusFirst ? kStamp + kStatusCopy + Advance(k) + kInputBank + kMinMax + kMark + kCount
                                  : kStamp + Advance(k) + kInputBank + kMinMax + kMark + kStatusCopy + kCount;
    p[1] = With(4, 0, {frame, Var(144, 1, 1), Var(88, 8, 8)}, body + kSyncPulse);
    p[2] = With(4, 0, {frame, Var(144, 1, 1), Var(88, 8, 0)}, kInputBank + kCount + kSyncPulse);
    p[3] = With(4, 0, {Var(144, 1, 0)}, Cmds{{128, 144, 1, 0}} + Advance(k) + kInputBank + kSyncPulse);
  }
  p[7] = With(4, 0, {idle}, kStart);
  p[8] = Bare(1, kStart);
  p[9] = With(1, 1, {Var(120, 1, 1)}, transferStamp ? Cmds{{128, 120, 0, 0}, {53, 400, 0, 0}} : Cmds{{128, 120, 0, 0}});
  // Slot 14 is the same for every capture build.
  p[14] = Bare(4, {{67, 352, 0x18, 0}, {135, 352, 316, 0}, {3, 0x18, 352, 0}});
  return p;
}

// Mode 8 differs between builds only in the bank step.
Progs Mode8(const TVp5xxTraits* t) {
  Progs p;
  p[0] = With(8, 4, {Var(112, 1, 1)}, {{128, 112, 0, 0}, {129, 192, 188, 0}, {136, 188, BankStep(t), 0}, {33, 0x40, 188, 0}});
  p[1] = With(8, 0, {Reg(0x14, 0x40, 0)}, Cmds{{41, 0, 0, 0}, {130, 256, 2, 0}} + kStart);
  p[2] = With(1, 0, {}, kStart);
  return p;
}

// Every build but the line build, whose capture is its own.
std::vector<const TVp5xxTraits*> CaptureBuilds() {
  std::vector<const TVp5xxTraits*> builds;
  for (const TVp5xxTraits* t : vp5xx::kAllBuilds)
    if (!t->LineBuild) builds.push_back(t);
  return builds;
}

class Vp5xxModes : public Vp5xxTest {
 protected:
  // The record form defaults to the native pointer size. `buffers` goes to the emulated board, and
  // 1 is used to check the toggle.
  vp5xx::TZqVp5xxDevice& Open(const TVp5xxTraits& t, bool form64 = sizeof(void*) == 8, std::uint32_t buffers = 2) {
    board_ = PlugVp5xx(t, 0, buffers);
    EXPECT_TRUE(board_.board->SetUse64(form64));
    auto& d = Make(t);
    EXPECT_EQ(d.Open(BoardName(t).c_str(), ""), orOpened);
    EXPECT_EQ(d.Driver->Use64, form64);
    return d;
  }
  emu::Board& B() const { return *board_.board; }
  bool TableEmpty() const {
    // 16 slots of 576 bytes give 9216, and 16 of 1104 give 17664.
    const std::size_t n = B().Use64() ? 17664 : 9216;
    const std::uint8_t* t = B().ProgramTable();
    for (std::size_t i = 0; i < n; ++i) {
      if (t[i] != 0) return false;
    }
    return true;
  }
  Vp5xxBoard board_;
};

class Vp5xxGolden : public Vp5xxModes, public ::testing::WithParamInterface<std::tuple<const TVp5xxTraits*, bool>> {};

TEST_P(Vp5xxGolden, ModesStoreTheirProgramsByteForByte) {
  const auto [t, form64] = GetParam();
  auto& d = Open(*t, form64);
  const Bus bus = BusOf(B());
  // Modes 1 and 8 are set in turn on the same device, so the mode 8 table must replace mode 1's
  // completely.
  for (const auto& [mode, want] : {std::pair{1, Mode1(t)}, std::pair{8, Mode8(t)}}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(d.SetCaptureMode(mode));
    EXPECT_EQ(d.CaptureMode(), mode);
    EXPECT_EQ(FirstDifference(Encode(want, form64, bus), B().ProgramTable(), form64), "");
  }
  // Going back to mode 0 leaves every byte of the table zero.
  ASSERT_TRUE(d.SetCaptureMode(0));
  EXPECT_TRUE(TableEmpty());
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Vp5xxGolden, ::testing::Combine(::testing::ValuesIn(CaptureBuilds()), ::testing::Bool()),
                         [](const auto& info) {
                           // Names each case by library name, adds _rev1 where the build has
                           // RawInfo, then the record form.
                           return std::string(std::get<0>(info.param)->LibraryName) +
                                  (std::get<0>(info.param)->RawInfo ? "_rev1" : "") +
                                  (std::get<1>(info.param) ? "_64" : "_32");
                         });

class Vp5xxEveryCaptureBuild : public Vp5xxModes, public ::testing::WithParamInterface<const TVp5xxTraits*> {};

TEST_P(Vp5xxEveryCaptureBuild, RefusedModesLeaveModeZeroAndAnEmptyTable) {
  auto& d = Open(*GetParam());
  ASSERT_TRUE(d.SetCaptureMode(1));
  // Mode 1 is set only once. Every refusal after it must still leave mode 0 and an empty table.
  for (std::int32_t mode : {2, 3, 9, 17, -1}) {
    EXPECT_FALSE(d.SetCaptureMode(mode)) << mode;
    EXPECT_EQ(d.CaptureMode(), 0);
    EXPECT_TRUE(TableEmpty());
  }
}

TEST_P(Vp5xxEveryCaptureBuild, ThroughModeAndBufferToggleFollowTheBuild) {
  const TVp5xxTraits* t = GetParam();
  auto& d = Open(*t);
  ASSERT_TRUE(d.SetCaptureMode(8));
  EXPECT_FALSE(d.ThroughMode);
  ASSERT_TRUE(d.SetCaptureMode(0));
  // Only these builds set through mode on going back to mode 0. Mode 1 sets it for all of them.
  const bool setsThrough = t == &vp5xx::kZq563vpRev1 || t == &vp5xx::kZq563vp || t == &vp5xx::kZq563vp32 ||
                           t == &vp5xx::kZq563vpAstro || t == &vp5xx::kZq517vp;
  EXPECT_EQ(d.ThroughMode, setsThrough);
  ASSERT_TRUE(d.SetCaptureMode(1));
  EXPECT_TRUE(d.ThroughMode);
  // These two builds leave the toggle at 0 in mode 1. The rest set it to 1.
  const bool neverToggles = t == &vp5xx::kZq512vp || t == &vp5xx::kZq514vp;
  EXPECT_EQ(d.DmaToggle.load(), neverToggles ? 0 : 1);
}

TEST_P(Vp5xxEveryCaptureBuild, OneBufferNeverToggles) {
  auto& d = Open(*GetParam(), sizeof(void*) == 8, 1);
  ASSERT_TRUE(d.SetCaptureMode(1));
  EXPECT_EQ(d.DmaToggle.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Vp5xxEveryCaptureBuild, ::testing::ValuesIn(CaptureBuilds()),
                         [](const auto& info) {
                           return std::string(info.param->LibraryName) + (info.param->RawInfo ? "_rev1" : "");
                         });

TEST_F(Vp5xxModes, DividerWordsComeBeforeThePrograms) {
  auto& d = Open(vp5xx::kZq563vp);
  // The divider is set before the mode. Entering mode 1 then leaves 3 in variable 388 and 2 in
  // 392.
  ASSERT_TRUE(d.SetFreqDivider(3));
  ASSERT_TRUE(d.SetCaptureMode(1));
  EXPECT_EQ(d.InVar(388), 3u);
  EXPECT_EQ(d.InVar(392), 2u);
}

}  // namespace
}  // namespace zq::test
