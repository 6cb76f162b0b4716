// Capture modes of the 587/589 boards: the kernel programs each mode stores,
// byte for byte in both record forms on every build, and what a mode change
// does around them (stop, refusals, bank words, engine registers, toggles).
// The expected programs are written out here from the mode tables, and
// encoded by this file's own relocation. Last, a mode change or Close that
// comes while the auto brightness/contrast search runs its own programs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/irqthread.h"
#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zqdrvclass.h"
#include "tests/support/programtable.h"
#include "tests/support/progresswait.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;
using vp587::TZqVp587Device;

// --- Expected programs -----------------------------------------------------------------

using namespace progtable;

// Checks m against each listed value in turn and is false for an empty list; Expected and the
// tests use it to group modes the way the mode tables do.
bool In(std::int32_t m, std::initializer_list<std::int32_t> set) {
  for (std::int32_t x : set) {
    if (x == m) return true;
  }
  return false;
}

// The programs of mode m on build t, as the mode tables give them.
Progs Expected(const TVp587Traits* t, std::int32_t m) {
  // The build is told apart by comparing the traits pointer with the named trait objects, so only
  // those exact objects match; every other build takes the plain branches below.
  const bool k30 = t == &vp587::kZq587k30;
  const bool vp589 = t == &vp587::kZq589vp;
  // Only these four builds append clockStamp to the capture-frame program; the other builds get an
  // empty group there.
  const bool clock = t == &vp587::kZq587vpClock || t == &vp587::kZq587vpClock16 || t == &vp587::kZq589vpClock16 ||
                     t == &vp587::kZq589vpClock;
  // Only mode 1 on kZq589vp and kZq589vpClock puts 4 instead of 1 in adv2's second command;
  // kZq589vpClock16 keeps 1.
  const bool step4 = m == 1 && (vp589 || t == &vp587::kZq589vpClock);

  // Each group is a list of four-word commands, joined with + below in the order written; the
  // order inside every sum is part of what the golden test compares byte for byte.
  const Cmds flush = {{41, 0, 0, 0}, {130, 256, 1, 0}};
  // On k30 the frame stamp is one command; every other build adds a second one.
  const Cmds frameStamp = k30 ? Cmds{{53, 272, 0, 0}} : Cmds{{53, 272, 0, 0}, {5, 292, 0x14, 0}};
  const Cmds stats = {{5, 156, 0x50, 0}, {2, 0xD0, 0, 0}, {51, 0, 0xD0, 256}};
  const Cmds clockStamp = clock ? Cmds{{5, 368, 0x00, 0}, {5, 372, 0x04, 0}} : Cmds{};
  const Cmds adv2 = {{129, 180, 176, 0}, {136, 176, step4 ? 4u : 1u, 0}};
  const Cmds adv2f = {{129, 180, 176, 0}, {129, 188, 176, 0}, {136, 176, 1, 0}};
  const Cmds adv4 = {{130, 176, 1, 0}, {129, 180, 176, 0}, {132, 180, 1, 0}, {134, 180, 3, 0},
                     {129, 192, 176, 0}, {132, 192, 2, 0}, {134, 192, 3, 0}, {129, 188, 176, 0},
                     {132, 188, 3, 0}, {134, 188, 3, 0}, {134, 176, 3, 0}};
  const Cmds inB = {{70, 0x3C, 0x100, 0}, {33, 0x3C, 176, 0}};
  const Cmds stB = {{70, 0xA8, 0x100, 0}, {33, 0xA8, 196, 0}};
  const Cmds stAdv = {{129, 200, 196, 0}, {136, 196, 1, 0}};
  const Cmds outAdv = {{129, 192, 188, 0}, {136, 188, 1, 0}, {33, 0x40, 188, 0}};
  const Cmds capOn = {{128, 144, 1, 0}}, stbOn = {{128, 148, 1, 0}};
  // stbMark writes word 68 on k30 and word 76 on the other builds.
  const Cmds capMark = {{128, 72, CM, 0}}, stbMark = {{128, k30 ? 68u : 76u, CM, 0}};
  // count is empty on k30, so modes that use it lose those commands there.
  const Cmds count = k30 ? Cmds{} : Cmds{{130, 304, 1, 0}};
  const Cmds dspC = {{33, 0xA0, 184, 0}}, dspS = {{33, 0xC8, 204, 0}}, dspFS = {{33, 0xA0, 196, 0}};
  const Cmds follow = {{33, 0x40, 188, 0}};
  const Cmds capGuard = {{148, 152, 0, 3}}, stbGuard = {{148, 152, 1, 3}};
  const Cmds start = {{49, 0, 0, 0}};
  // pulse is non-empty only for kZq589vp in mode 1, where it is appended to all three capture
  // programs.
  const Cmds pulse = vp589 && m == 1
                         ? Cmds{{67, 352, 0x18, 0}, {139, 352, 308, 0}, {3, 0x18, 352, 0}, {129, 308, 312, 0}}
                         : Cmds{};
  // idle is the register group of slot 0, of the start slot and of output slot 13.
  const Group idle = Reg(0x14, 0x40, 0);

  // p is indexed by slot number; a slot left unset is expected to stay empty in the stored table,
  // as SlotsEachModeUses checks through UsedSlots.
  Progs p;
  // Mode 8 fills only slots 0 to 2 (mask 0x7 in SlotsEachModeUses) and returns before any capture
  // program is built.
  if (m == 8) {
    p[0] = With(8, 4, {Var(112, 1, 1)}, Cmds{{128, 112, 0, 0}} + outAdv);
    p[1] = With(8, 0, {idle}, flush + start);
    p[2] = With(1, 0, {Var(0, 0, 0), Var(0, 0, 0), Var(0, 0, 0), Var(0, 0, 0)}, start);
    return p;
  }
  // The strobe modes add slots 4 to 6 and a second done program further down.
  const bool strobe = In(m, {2, 4, 10, 12, 18, 20, 26, 28});
  // Strobe modes carry status group 0x41/1 in slots 1 and 2; the other modes carry 0x43/3.
  const Group status = strobe ? Reg(0x14, 0x41, 1) : Reg(0x14, 0x43, 3);
  Cmds cf, ci, cs;
  // cf, ci and cs become slots 1, 2 and 3 below; each case sets all three.
  switch (m) {
    case 1:
      cf = frameStamp + adv2 + inB + stB + stats + capMark + count + clockStamp + pulse;
      ci = inB + stB + count + pulse;
      cs = capOn + dspC + adv2 + inB + stB + pulse;
      break;
    // These four share cf and ci; cs puts dspC after capOn in mode 2, before it in mode 10, and
    // leaves it out in modes 4 and 12.
    case 2: case 4: case 12: case 10:
      cf = frameStamp + adv2 + inB + capGuard + stats + capMark + clockStamp;
      ci = inB;
      cs = m == 2 ? capOn + dspC + adv2 + inB : m == 10 ? dspC + capOn + adv2 + inB : capOn + adv2 + inB;
      break;
    case 3: case 11:
      cf = frameStamp + adv2 + inB + stB + dspFS + stats + capMark + clockStamp;
      ci = inB + stB + dspFS;
      cs = capOn + adv2 + inB + stB + dspFS;
      break;
    case 9:
      cf = frameStamp + adv2 + inB + stB + capGuard + stats + capMark + clockStamp;
      ci = inB + stB;
      cs = capOn + dspC + adv2 + inB + stB;
      break;
    case 17:
      // Mode 17 uses adv2f and its own extra 53 commands at 232 and 224, plus 240 in the start
      // slot and 248 in the done program further down.
      cf = frameStamp + adv2f + inB + stB + follow + stats + capMark + Cmds{{53, 232, 0, 0}} + clockStamp;
      ci = inB + stB + follow;
      cs = capOn + dspC + adv2f + inB + stB + follow + Cmds{{53, 224, 0, 0}};
      break;
    // In these modes step is adv4 for 26 and 28 (m >= 25) and adv2f for 18 and 20; cs places dspC
    // first in 18, after capOn in 26, and nowhere in 20 and 28.
    case 18: case 20: case 26: case 28: {
      const Cmds& step = m >= 25 ? adv4 : adv2f;
      cf = frameStamp + step + inB + follow + capGuard + stats + capMark + clockStamp;
      ci = inB + follow;
      cs = m == 18 ? dspC + capOn + step + inB + follow
                   : (m == 26 ? capOn + dspC : capOn) + step + inB + follow;
      break;
    }
    case 19: case 27: {
      const Cmds& step = m >= 25 ? adv4 : adv2f;
      cf = frameStamp + step + inB + stB + dspFS + follow + stats + capMark + clockStamp;
      ci = inB + stB + dspFS + follow;
      cs = capOn + step + inB + stB + dspFS + follow;
      break;
    }
    case 25:
      cf = frameStamp + adv4 + inB + stB + follow + stats + capMark + clockStamp;
      ci = inB + stB + follow;
      cs = capOn + dspC + adv4 + inB + stB + follow;
      break;
    // An unknown mode records a failure and keeps cf, ci and cs empty, so the golden comparison
    // also reports a byte difference for it.
    default:
      ADD_FAILURE() << "no programs for mode " << m;
  }
  // Slot 1's second argument is 4 exactly for modes 25 and up, the split that
  // OnlyTheRingModesRaiseTheOutputFlagFromTheCaptureFrame reads back from slot 1.
  p[0] = With(4, 0, {idle}, flush);
  p[1] = With(4, m >= 25 ? 4 : 0, {status, Var(144, 1, 1), Var(88, 8, 8)}, cf);
  p[2] = With(4, 0, {status, Var(144, 1, 1), Var(88, 8, 0)}, ci);
  p[3] = With(4, 0, {Var(144, 1, 0)}, cs);
  // Slots 4 to 6 mirror slots 1 to 3 for the strobe window, with word 84 on k30 and 92 elsewhere
  // in place of 88.
  if (strobe) {
    const std::uint32_t cmd = k30 ? 84 : 92;
    const Group stStatus = Reg(0x14, 0x42, 2);
    Cmds sf, si, ss;
    // Modes 2, 18 and 26 leave dspFS out of the strobe programs; modes 4, 10, 12, 20 and 28 carry
    // it.
    if (In(m, {2, 18, 26})) {
      sf = Cmds{{53, 280, 0, 0}} + stAdv + stB + stbGuard + stats + stbMark;
      // Only mode 2 keeps stbGuard in slot 5 as well as in slot 4.
      si = m == 2 ? stB + stbGuard : stB;
      ss = stbOn + dspS + stAdv + stB;
    } else {
      sf = Cmds{{53, 280, 0, 0}} + stAdv + stB + dspFS + stbGuard + stats + stbMark;
      si = stB + dspFS;
      // Of the dspFS group, only mode 10 also shows dspS in slot 6.
      ss = m == 10 ? stbOn + dspS + stAdv + stB + dspFS : stbOn + stAdv + stB + dspFS;
    }
    p[4] = With(4, 0, {stStatus, Var(148, 1, 1), Var(cmd, 8, 8)}, sf);
    p[5] = With(4, 0, {stStatus, Var(148, 1, 1), Var(cmd, 8, 0)}, si);
    p[6] = With(4, 0, {Var(148, 1, 0)}, ss);
  }
  // The follow modes start at slot 8 and leave slot 7 empty: strobe slots 0-6 plus 8, 9, 10, 11
  // give mask 0xF7F, while other strobe modes use 7 to 10 and give 0x7FF.
  const std::uint32_t first = In(m, {18, 20, 26, 28}) ? 8 : 7;
  p[first] = With(4, 0, {idle}, m == 17 ? Cmds{{53, 240, 0, 0}} + start : start);
  // The slot after the start slot is a bare one-command start program.
  p[first + 1] = Bare(1, start);
  Cmds done = {{128, 120, 0, 0}};
  // Mode 1 adds a 53 command at 400 to the done program on every build but k30.
  if (m == 1 && !k30) done = done + Cmds{{53, 400, 0, 0}};
  if (m == 17) done = done + Cmds{{53, 248, 0, 0}};
  const Prog captureDone = With(1, 1, {Var(120, 1, 1)}, done);
  if (strobe) {
    const std::uint32_t w = k30 ? 116 : 124;
    const Prog strobeDone = With(1, 2, {Var(w, 1, 1)}, Cmds{{128, w, 0, 0}});
    // Only on k30 in mode 2 does the strobe done program come before the capture done program.
    const bool swapped = k30 && m == 2;
    p[first + 2] = swapped ? strobeDone : captureDone;
    p[first + 3] = swapped ? captureDone : strobeDone;
  } else {
    p[first + 2] = captureDone;
  }
  // Modes 9 to 12 add output slots 12 and 13, mask 0x3000 in SlotsEachModeUses.
  if (In(m, {9, 10, 11, 12})) {
    p[12] = With(8, 4, {Var(112, 1, 1)}, {});
    p[13] = With(8, 0, {Var(112, 1, 1), idle}, outAdv + Cmds{{128, 112, 0, 0}});
  }
  // Slot 14 is filled only for kZq589vp in mode 1, matching the extra 1 << 14 bit in
  // SlotsEachModeUses.
  if (vp589 && m == 1) p[14] = Bare(4, {{67, 352, 0x18, 0}, {135, 352, 316, 0}, {3, 0x18, 352, 0}});
  return p;
}


// Every mode the device accepts; RefusedModesLeaveModeZeroAndAnEmptyTable tries the others.
constexpr std::int32_t kModes[] = {1, 2, 3, 4, 8, 9, 10, 11, 12, 17, 18, 19, 20, 25, 26, 27, 28};

// --- Fixture -------------------------------------------------------------------------------

class Vp587Modes : public ManualClockTest {
 protected:
  // The record form is set on the board before Make and Open, and Open is then expected to carry
  // it into Driver->Use64; by default the form follows the pointer width of the test program.
  TZqVp587Device& Open(const TVp587Traits& t, bool form64 = sizeof(void*) == 8, std::uint32_t buffers = 2) {
    board_ = PlugVp587(t, 0, buffers);
    EXPECT_TRUE(board_.board->SetUse64(form64));
    auto& d = static_cast<TZqVp587Device&>(Make(t));
    EXPECT_EQ(d.Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
    EXPECT_EQ(d.Driver->Use64, form64);
    return d;
  }
  emu::Board& B() const { return *board_.board; }
  // Sixteen slots of 1104 bytes make 17664 in the 64-bit form, and sixteen of 576 make 9216 in the
  // 32-bit form.
  std::size_t TableBytes() const { return B().Use64() ? 17664 : 9216; }
  bool TableEmpty() const {
    const std::uint8_t* t = B().ProgramTable();
    for (std::size_t i = 0; i < TableBytes(); ++i) {
      if (t[i] != 0) return false;
    }
    return true;
  }
  // Slot s begins at s times the slot size, so slot 15 in the 32-bit form begins at byte 8640; it
  // counts as empty only when every byte is zero.
  bool SlotEmpty(std::uint32_t slot) const {
    const std::size_t n = B().Use64() ? 1104 : 576;
    const std::uint8_t* t = B().ProgramTable() + slot * n;
    for (std::size_t i = 0; i < n; ++i) {
      if (t[i] != 0) return false;
    }
    return true;
  }
  // Bit s of the result is set for each of the 16 slots holding any non-zero byte.
  std::uint32_t UsedSlots() const {
    std::uint32_t mask = 0;
    for (std::uint32_t s = 0; s < 16; ++s) {
      if (!SlotEmpty(s)) mask |= 1u << s;
    }
    return mask;
  }
  Vp587Board board_;
};

// --- Golden tables ---------------------------------------------------------------------------

class Vp587Golden : public Vp587Modes, public ::testing::WithParamInterface<std::tuple<const TVp587Traits*, bool>> {};

// The modes are set one after another with no mode 0 in between, so each mode's table must replace
// the last one completely; mode 0 at the end must leave every byte zero.
TEST_P(Vp587Golden, EveryModeStoresItsProgramsByteForByte) {
  const auto [t, form64] = GetParam();
  auto& d = Open(*t, form64);
  const Bus bus = BusOf(B());
  for (std::int32_t mode : kModes) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(d.SetCaptureMode(mode));
    EXPECT_EQ(d.CaptureMode(), mode);
    // The expected bytes come from Expected through this file's Encode, with the bus taken from
    // the board, and must cover the whole table.
    const std::vector<std::uint8_t> want = Encode(Expected(t, mode), form64, bus);
    ASSERT_EQ(want.size(), TableBytes());
    // FirstDifference gives an empty string when the two tables match, and a description of the
    // first mismatch otherwise.
    EXPECT_EQ(FirstDifference(want, B().ProgramTable(), form64), "");
  }
  ASSERT_TRUE(d.SetCaptureMode(0));
  EXPECT_TRUE(TableEmpty());
}

// Every build runs in both record forms; a test is named by its library name plus _64 or _32.
INSTANTIATE_TEST_SUITE_P(AllBuilds, Vp587Golden,
                         ::testing::Combine(::testing::ValuesIn(vp587::kAllBuilds), ::testing::Bool()),
                         [](const auto& info) {
                           // Library names are used as parameter names, so they must be valid test
                           // name characters.
                           return std::string(std::get<0>(info.param)->LibraryName) +
                                  (std::get<1>(info.param) ? "_64" : "_32");
                         });

// --- Slots, flags and refusals -----------------------------------------------------------------

TEST_F(Vp587Modes, SlotsEachModeUses) {
  // Each case pairs a mode with the slot mask its stored table should have.
  struct Case {
    std::int32_t mode;
    std::uint32_t slots;
  };
  // Worked from Expected: mode 1 fills slots 0-3, start slot 7, bare slot 8 and done slot 9,
  // giving 0x38F.
  constexpr std::uint32_t capture = 0x38F;        // 0-3, 7-9
  constexpr std::uint32_t strobe = 0x7FF;         // 0-10
  constexpr std::uint32_t follow = 0xF7F;         // 0-6, 8-11
  constexpr std::uint32_t output = 0x3000;        // 12, 13
  const Case cases[] = {{1, capture},           {2, strobe},          {3, capture},          {4, strobe},
                        {8, 0x7},               {9, capture | output}, {10, strobe | output}, {11, capture | output},
                        {12, strobe | output},  {17, capture},        {18, follow},          {19, capture},
                        {20, follow},           {25, capture},        {26, follow},          {27, capture},
                        {28, follow}};
  for (const TVp587Traits* t : vp587::kAllBuilds) {
    auto& d = Open(*t);
    for (const Case& c : cases) {
      ASSERT_TRUE(d.SetCaptureMode(c.mode)) << t->LibraryName << " " << c.mode;
      // kZq589vp in mode 1 also fills slot 14.
      const std::uint32_t extra = t == &vp587::kZq589vp && c.mode == 1 ? 1u << 14 : 0;
      EXPECT_EQ(UsedSlots(), c.slots | extra) << t->LibraryName << " " << c.mode;
    }
    // The device is destroyed and the board unplugged before the next build, so that build's Open
    // plugs a new board 0.
    Destroy(d);
    emu::UnplugAll();
  }
}

TEST_F(Vp587Modes, OnlyTheRingModesRaiseTheOutputFlagFromTheCaptureFrame) {
  auto& d = Open(vp587::kZq587vpClock);
  // The word is read from slot 1, which begins one slot size into the table, at offset 72 in the
  // 64-bit form and 56 in the 32-bit form.
  const std::size_t p3 = B().Use64() ? 72 : 56;
  const std::size_t slot = B().Use64() ? 1104 : 576;
  for (std::int32_t mode : kModes) {
    ASSERT_TRUE(d.SetCaptureMode(mode));
    std::uint32_t flag = 0;
    std::memcpy(&flag, B().ProgramTable() + slot + p3, 4);
    EXPECT_EQ(flag, mode >= 25 ? 4u : 0u) << mode;
  }
}

// Each refused mode is tried from a stored mode 2, so the refusal has to clear a full table; it
// must also leave mode 0, through mode on, engine bits 0x1FF clear and output bit 0x20 set.
TEST_F(Vp587Modes, RefusedModesLeaveModeZeroAndAnEmptyTable) {
  for (const TVp587Traits* t : {&vp587::kZq587vpClock, &vp587::kZq589vp}) {
    auto& d = Open(*t);
    // The list includes -1 and the largest 32-bit value along with the gaps between accepted
    // modes.
    for (std::int32_t mode : {5, 6, 7, 13, 14, 15, 16, 21, 22, 23, 24, 29, 30, -1, 0x7FFFFFFF}) {
      ASSERT_TRUE(d.SetCaptureMode(2));
      ASSERT_FALSE(TableEmpty());
      EXPECT_FALSE(d.SetCaptureMode(mode)) << mode;
      EXPECT_EQ(d.CaptureMode(), 0) << mode;
      EXPECT_TRUE(TableEmpty()) << mode;
      EXPECT_TRUE(d.ThroughMode) << mode;
      EXPECT_EQ(d.ControlReg.load() & 0x1FF, 0u) << mode;
      EXPECT_EQ(d.OutputControl.load() & 0x20, 0x20u) << mode;
    }
    // Mode 0 is accepted after the refusals and keeps the table empty.
    EXPECT_TRUE(d.SetCaptureMode(0));
    EXPECT_EQ(d.CaptureMode(), 0);
    EXPECT_TRUE(TableEmpty());
    Destroy(d);
    emu::UnplugAll();
  }
}

// Without Open, mode 1 is refused and mode 0 is still accepted.
TEST_F(Vp587Modes, ClosedBoardTakesNoMode) {
  board_ = PlugVp587(vp587::kZq587vpClock);
  auto& d = static_cast<TZqVp587Device&>(Make(vp587::kZq587vpClock));
  EXPECT_FALSE(d.SetCaptureMode(1));
  EXPECT_EQ(d.CaptureMode(), 0);
  EXPECT_TRUE(d.SetCaptureMode(0));
}

// A big frame: the strobe window at 12 bits no longer fits once it takes
// the capture window's size.
const TTvSignal kBigSignal{0, 64000, 2048, 2100, 2032, 1024, 8, 2, 0, 0};

// In each round, mode 1 is set and the strobe size and bank word 176 are changed; the refusal must
// reset the strobe window to the capture window's size and depth 8, while the bank words the
// change wrote before refusing stay written.
TEST_F(Vp587Modes, RefusedDepthStepStoresNothingAndKeepsWhatWasSet) {
  auto& d = Open(vp587::kZq587vpClock);
  ASSERT_TRUE(d.SetInSignal(kBigSignal));
  // The product is taken in 64 bits so a large frame cannot overflow the comparison.
  ASSERT_GT(std::int64_t{d.Width()} * d.Height(), std::int64_t{vp587::kZq587vpClock.Template->MaxImageBytes / 2});
  d.SetWidthStb(64);
  d.SetHeightStb(64);
  for (std::int32_t mode : {3, 4, 11, 12, 19, 20, 27, 28}) {
    ASSERT_TRUE(d.SetCaptureMode(1));
    d.SetWidthStb(64);
    d.SetHeightStb(64);
    B().SetVar(176, 0xEE);
    EXPECT_FALSE(d.SetCaptureMode(mode)) << mode;
    EXPECT_EQ(d.CaptureMode(), 0) << mode;
    EXPECT_TRUE(TableEmpty()) << mode;
    EXPECT_EQ(d.StbWindow.Width, d.Width()) << mode;
    EXPECT_EQ(d.StbWindow.Height, d.Height()) << mode;
    EXPECT_EQ(d.ADCBitsStb(), 8) << mode;
    EXPECT_EQ(B().Var(176), 0u) << "bank words written before the refusal stay, mode " << mode;
    EXPECT_EQ(d.ControlReg.load() & 0x1FF, 0u) << mode;
  }
  // Small enough: the same modes start.
  d.SetHeight(200);
  for (std::int32_t mode : {3, 4, 11, 12, 19, 20, 27, 28}) {
    EXPECT_TRUE(d.SetCaptureMode(mode)) << mode;
    EXPECT_EQ(d.ADCBitsStb(), 12) << mode;
  }
}

// With ADC depth 12, the following modes raise a DAC depth set to 8 up to 10 and copy the input
// line length and window size to the output with sync on; with ADC depth 8, mode 18 leaves DAC
// depth at 8.
TEST_F(Vp587Modes, FollowingOutputTakesTheInputAndItsDepth) {
  auto& d = Open(vp587::kZq587vpClock);
  ASSERT_TRUE(d.SetInSignal(kBigSignal));
  ASSERT_TRUE(d.SetCaptureMode(0));
  d.SetHeight(400);
  ASSERT_TRUE(d.SetSyncInOutSignals(0));
  ASSERT_TRUE(d.SetADCBits(12));
  for (std::int32_t mode : {17, 18, 25, 26}) {
    ASSERT_TRUE(d.SetDACBits(8));
    ASSERT_TRUE(d.SetCaptureMode(mode));
    EXPECT_EQ(d.DACBits(), 10) << mode;
    EXPECT_EQ(d.OutSignal.LenLine, kBigSignal.LenLine) << mode;
    EXPECT_EQ(d.OutWindow.Width, d.Width()) << mode;
    EXPECT_EQ(d.OutWindow.Height, d.Height()) << mode;
    EXPECT_TRUE(d.SyncInOutSignals) << mode;
  }
  ASSERT_TRUE(d.SetADCBits(8));
  ASSERT_TRUE(d.SetCaptureMode(18));
  EXPECT_EQ(d.DACBits(), 8);
}

// Mode 9 turns sync on only when the output window agrees with the input; an output height 16
// lines short leaves it off.
TEST_F(Vp587Modes, OutputAndInputSynchroniseInModeNineOnlyWhenTheirWindowsAgree) {
  auto& d = Open(vp587::kZq587vpClock);
  ASSERT_TRUE(d.SetSyncInOutSignals(0));
  d.SetHeightOut(d.Height() - 16);
  ASSERT_TRUE(d.SetCaptureMode(9));
  EXPECT_FALSE(d.SyncInOutSignals);
  ASSERT_TRUE(d.SetCaptureMode(0));
  TTvSignal in{};
  d.GetInSignal(&in);
  ASSERT_TRUE(d.SetOutSignal(in));
  d.SetWidthOut(d.Width());
  d.SetHeightOut(d.Height());
  d.SetLeft(200);
  d.SetTop(30);
  d.SetLeftOut(200);
  d.SetTopOut(30);
  // The windows are asserted to agree before mode 9 is set, so the second check depends only on
  // the mode change.
  ASSERT_TRUE(SameSignal(d.InWindow, d.OutWindow));
  ASSERT_TRUE(d.SetCaptureMode(9));
  EXPECT_TRUE(d.SyncInOutSignals);
}

// --- Toggle, through mode, shared words ---------------------------------------------------------

TEST_F(Vp587Modes, BufferToggleByModeAndBufferCount) {
  // Modes 1, 3, 17 and 19 ask for the toggle; k30 turns it on only when such a mode also has more
  // than two buffers, and other builds when either holds, so mode 2 with three buffers gives 1
  // elsewhere and 0 on k30.
  for (const TVp587Traits* t : vp587::kAllBuilds) {
    const bool k30 = t == &vp587::kZq587k30;
    for (std::uint32_t buffers : {2u, 3u, 4u}) {
      auto& d = Open(*t, sizeof(void*) == 8, buffers);
      for (std::int32_t mode : {0, 1, 2, 3, 4, 8, 9, 17, 18, 19, 20, 25, 27}) {
        ASSERT_TRUE(d.SetCaptureMode(mode));
        const bool byMode = mode == 1 || mode == 3 || mode == 17 || mode == 19;
        const bool want = k30 ? byMode && buffers > 2 : byMode || buffers > 2;
        EXPECT_EQ(d.DmaToggle.load(), want ? 1 : 0) << t->LibraryName << " " << buffers << " " << mode;
      }
      // After a refused mode the toggle is whatever the buffer count alone gives, as for mode 0.
      ASSERT_FALSE(d.SetCaptureMode(5));
      EXPECT_EQ(d.DmaToggle.load(), !k30 && buffers > 2 ? 1 : 0) << t->LibraryName << " " << buffers;
      Destroy(d);
      emu::UnplugAll();
    }
  }
}

// Through mode and output bit 0x20 are on for modes below 8 and for mode 0, and off for every
// other accepted mode.
TEST_F(Vp587Modes, ThroughModeAndTheOutputBit) {
  auto& d = Open(vp587::kZq589vpClock);
  for (std::int32_t mode : kModes) {
    ASSERT_TRUE(d.SetCaptureMode(mode));
    const bool capture = mode < 8;
    EXPECT_EQ(d.ThroughMode, capture) << mode;
    EXPECT_EQ(d.OutputControl.load() & 0x20, capture ? 0x20u : 0u) << mode;
  }
  ASSERT_TRUE(d.SetCaptureMode(0));
  EXPECT_TRUE(d.ThroughMode);
  EXPECT_EQ(d.OutputControl.load() & 0x20, 0x20u);
}

// Word 112 is set to 77 before each change; modes 9 and 17 and up must write 1 there, and every
// other mode must leave 77.
TEST_F(Vp587Modes, OutputRequestWordAfterTheModesThatStartTheOutput) {
  auto& d = Open(vp587::kZq587vpClock16);
  for (std::int32_t mode : kModes) {
    B().SetVar(112, 77);
    ASSERT_TRUE(d.SetCaptureMode(mode));
    const bool starts = mode == 9 || mode >= 17;
    EXPECT_EQ(B().Var(112), starts ? 1u : 77u) << mode;
  }
}

// 0xEE marks a word the change did not touch; mode 8 writes only 188 and 192, while the other
// modes write 176, 184 and 196, plus 204 except in mode 1, and 188 and 192 for modes 9 to 12.
TEST_F(Vp587Modes, InitialBankWords) {
  const std::uint32_t words[] = {176, 180, 184, 188, 192, 196, 200, 204};
  for (const TVp587Traits* t : vp587::kAllBuilds) {
    auto& d = Open(*t);
    for (std::int32_t mode : kModes) {
      for (std::uint32_t w : words) B().SetVar(w, 0xEE);
      ASSERT_TRUE(d.SetCaptureMode(mode));
      std::map<std::uint32_t, std::uint32_t> want;
      if (mode == 8) {
        want = {{188, 0}, {192, 1}};
      } else {
        want = {{176, 0}, {184, 6}, {196, 4}};
        if (mode != 1) want[204] = 6;
        // In mode 1, kZq589vp writes 5 instead of 4 to word 196.
        if (mode == 1 && t == &vp587::kZq589vp) want[196] = 5;
        if (mode >= 9 && mode <= 12) {
          want[188] = 2;
          want[192] = 3;
        }
      }
      for (std::uint32_t w : words) {
        const std::uint32_t expect = want.count(w) != 0 ? want[w] : 0xEE;
        EXPECT_EQ(B().Var(w), expect) << t->LibraryName << " mode " << mode << " word " << w;
      }
      // Mode 11 shows output bank 2 from the start.
      if (mode == 11) {
        EXPECT_EQ(d.OutBank, 2);
        EXPECT_EQ(d.OutputControl.load() & 7, 2u);
      }
    }
    Destroy(d);
    emu::UnplugAll();
  }
}

// --- Register writes of a mode change ---------------------------------------------------------

TEST_F(Vp587Modes, EngineRegistersAreWrittenAtOnceAndLast) {
  // Each case starts from mode 0 with an empty write log, so the log holds only the writes of the
  // one change.
  auto& d = Open(vp587::kZq587vpClock);
  struct Case {
    std::int32_t mode;
    std::uint32_t engines;
    bool strobeBit4, through;
  };
  // engines is the expected low nine bits of register 0x00; strobeBit4 is bit 0x10 of register
  // 0xA8, and through is bit 0x20 of register 0x40.
  const Case cases[] = {{1, 0x7, true, true},    {2, 0x7, false, true},   {4, 0x7, false, true},
                        {8, 0xB, true, false},   {9, 0xF, true, false},   {12, 0xF, false, false},
                        {17, 0x7, true, false},  {18, 0x7, false, false}, {25, 0x7, true, false},
                        {28, 0x7, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(d.SetCaptureMode(0));
    B().ClearWriteLog();
    ASSERT_TRUE(d.SetCaptureMode(c.mode));
    const std::vector<emu::RegAccess> log = B().WriteLog();
    ASSERT_FALSE(log.empty());
    // The change begins with the engines off.
    EXPECT_EQ(log.front().offset, 0x00u);
    EXPECT_EQ(log.front().value & 0x1FF, 0u);
    // The mode's registers go out last of all, in this order.
    std::vector<std::size_t> at;
    // Every write to register 0x00 that sets any engine bit is collected; exactly one is allowed.
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].offset == 0x00 && (log[i].value & 0x1FF) != 0) at.push_back(i);
    }
    ASSERT_EQ(at.size(), 1u);
    const std::size_t i = at[0];
    // The two writes right after the engine write must go to 0xA8 and then to 0x40.
    ASSERT_LT(i + 2, log.size());
    EXPECT_EQ(log[i].value & 0x1FF, c.engines);
    EXPECT_EQ(log[i + 1].offset, 0xA8u);
    EXPECT_EQ((log[i + 1].value & 0x10) != 0, c.strobeBit4);
    EXPECT_EQ(log[i + 2].offset, 0x40u);
    EXPECT_EQ((log[i + 2].value & 0x20) != 0, c.through);
    EXPECT_EQ(d.ControlReg.load() & 0x1FF, c.engines);
    // Nothing after them turns the engines off again.
    for (std::size_t k = i + 1; k < log.size(); ++k) EXPECT_NE(log[k].offset, 0x00u) << k;
    // The engine write is expected with its kernel flag clear.
    EXPECT_FALSE(log[i].kernel);
  }
}

// Takes a copy of the program table whenever register 0x00 is written.
class TableAtControlWrites : public emu::Vp587BoardModel {
 public:
  using Vp587BoardModel::Vp587BoardModel;
  // The table is copied before the write reaches the base model, so each copy shows the table as
  // it stood when register 0x00 changed.
  void OnRegWrite(emu::Board& board, std::uint32_t offset, std::uint32_t value) override {
    if (offset == 0x00) {
      const std::uint8_t* t = board.ProgramTable();
      copies.push_back({value, std::vector<std::uint8_t>(t, t + (board.Use64() ? 17664 : 9216))});
    }
    Vp587BoardModel::OnRegWrite(board, offset, value);
  }
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> copies;
};

// When mode 2 changes to 25, the first control write (engines off) must still see mode 2's table,
// and the last one (engines 0x7) must see mode 25's table complete.
TEST_F(Vp587Modes, OldProgramsGoOnlyAfterTheEnginesAndNewOnesStartOnlyOnceAllAreStored) {
  const TVp587Traits& t = vp587::kZq587vpClock;
  auto& d = Open(t);
  auto model = std::make_shared<TableAtControlWrites>(KindOf(t));
  B().SetModel(model);
  ASSERT_TRUE(d.SetCaptureMode(2));
  const std::vector<std::uint8_t> mode2(B().ProgramTable(), B().ProgramTable() + TableBytes());
  model->copies.clear();
  ASSERT_TRUE(d.SetCaptureMode(25));
  const std::vector<std::uint8_t> mode25(B().ProgramTable(), B().ProgramTable() + TableBytes());
  ASSERT_GE(model->copies.size(), 2u);
  // Engines off while the old programs are still in place.
  EXPECT_EQ(model->copies.front().first & 0x1FF, 0u);
  EXPECT_EQ(model->copies.front().second, mode2);
  // Engines on only with every new program stored.
  EXPECT_EQ(model->copies.back().first & 0x1FF, 0x7u);
  EXPECT_EQ(model->copies.back().second, mode25);
}

// A callback that does nothing, used where the test only needs one to be installed.
void ZQ_STDCALL IgnoreCall(std::int32_t, std::int32_t, std::uint8_t&) {}

// On k30 in mode 1, a capture callback and a waiting pulse are installed and then checked again
// after a change to mode 2.
TEST_F(Vp587Modes, ModeChangeRemovesCallbacksAndTheWaitingPulse) {
  auto& d = Open(vp587::kZq587k30);
  ASSERT_TRUE(d.SetCaptureMode(1));
  d.CaptureCallback.Set(&IgnoreCall);
  // The wanted level is the inverse of input bit 0.
  const std::int32_t level = (d.InPort() & 1) ^ 1;
  ASSERT_TRUE(d.WaitPulse(1, level, 1000, 0, &IgnoreCall));
  // The waiting pulse occupies slot 15 and sets ControlReg bits 0x1E0; a mode change must clear
  // all three, the pulse callback and the capture callback.
  ASSERT_FALSE(SlotEmpty(15));
  ASSERT_NE(d.PulseCallback.Get(), nullptr);
  ASSERT_NE(d.ControlReg.load() & 0x1E0, 0u);
  ASSERT_TRUE(d.SetCaptureMode(2));
  EXPECT_TRUE(SlotEmpty(15));
  EXPECT_EQ(d.PulseCallback.Get(), nullptr);
  EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
  EXPECT_EQ(d.ControlReg.load() & 0x1E0, 0u) << "port interrupts off";
}

// --- Mode changes and Close while the search runs -------------------------------------------------

std::atomic<int> g_hostFrames{0};
// The counters are atomic because the handler may call these callbacks from another thread.
void ZQ_STDCALL CountHostFrames(std::int32_t, std::int32_t, std::uint8_t&) { ++g_hostFrames; }

std::atomic<int> g_reports{0};
void ZQ_STDCALL Report(std::int32_t, std::int32_t, std::uint8_t&) { ++g_reports; }

// A 589 board whose accumulation setter runs a hook first: the start of a
// search calls the setter to switch accumulation off, and its end to put the
// host's modes back, so the hook stands for a pass of the interrupt thread
// at those moments.
class TProbe589 : public vp587::TZq589Device {
 public:
  using TZq589Device::TZq589Device;
  ~TProbe589() override { TearDown(); }
  std::function<void()> OnSetAccumMode;
  // The hook is moved out and cleared before it runs, so it fires once, and any SetAccumMode call
  // made inside it goes straight to the base class.
  bool SetAccumMode(std::uint8_t Mode) override {
    if (OnSetAccumMode) {
      const std::function<void()> hook = std::move(OnSetAccumMode);
      OnSetAccumMode = nullptr;
      hook();
    }
    return TZq589Device::SetAccumMode(Mode);
  }
};

class Vp587ModeChangeDuringSearch : public ManualClockTest {
 protected:
  // The real clock is restored before the probe is destroyed, as the library fixture does for its
  // devices.
  void TearDown() override {
    platform::testing::UseManualClock(false);
    probe_.reset();
    ManualClockTest::TearDown();
  }
  // An open probe board whose handler only the test calls.
  TProbe589& OpenProbe(const TVp587Traits& t) {
    // Board 0 is plugged with two buffers for the probe.
    board_ = PlugVp587(t, 0, 2, 0, 0xFE3FFE3F);
    probe_ = std::make_unique<TProbe589>(t);
    EXPECT_EQ(probe_->Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
    // With no IRQ event and no soft trigger, the interrupt thread is never woken by the board, so
    // HandleInterrupt runs only when the test calls it.
    probe_->InterruptThread->SetIrqEvent(platform::kInvalidHandle);
    probe_->InterruptThread->SetSoftTrigger(nullptr);
    probe_->FlushRegs();
    return *probe_;
  }

  Vp587Board board_;
  std::unique_ptr<TProbe589> probe_;
};

// A mode change during a search: the measuring programs still raise the
// capture flag until the engines are off, and a handler pass that comes once
// the search is over must not take that flag for a captured frame of the
// host's parked capture.
TEST_F(Vp587ModeChangeDuringSearch, HandlerPassWhileAModeChangeEndsTheSearchCallsNoHostCapture) {
  // The test runs on the three 589 builds, each on a new board and probe.
  for (const TVp587Traits* t : {&vp587::kZq589vp, &vp587::kZq589vpClock, &vp587::kZq589vpClock16}) {
    auto& d = OpenProbe(*t);
    ASSERT_TRUE(d.SetCaptureMode(2));
    g_hostFrames = 0;
    g_reports = 0;
    ASSERT_TRUE(d.StartCaptureFrame(&CountHostFrames));
    ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
    bool passed = false;
    // The hook fires when the mode change switches accumulation back, and runs one handler pass
    // with the frame flag set from the measuring program.
    d.OnSetAccumMode = [&] {
      board_.board->SetFlag(kFlagFrame, 1);  // measuring program 0 on the frame just ended
      d.HandleInterrupt(10);
      passed = true;
    };
    // Setting mode 2 again ends the search; neither the host's callback nor the search report may
    // run, the state returns to 0 and no capture callback remains.
    EXPECT_TRUE(d.SetCaptureMode(2));
    ASSERT_TRUE(passed) << t->LibraryName;
    EXPECT_EQ(g_hostFrames.load(), 0) << t->LibraryName;
    EXPECT_EQ(g_reports.load(), 0) << t->LibraryName;
    EXPECT_EQ(d.AutoAdjustState.load(), 0) << t->LibraryName;
    EXPECT_EQ(d.CaptureCallback.Get(), nullptr) << t->LibraryName;
    // Each round ends on the real clock, frees the probe and unplugs, then sets the manual clock
    // to 1000 again so the next round starts like the fixture.
    platform::testing::UseManualClock(false);
    probe_.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

// A host capture that ends itself with its next frame.
std::atomic<int> g_lastFrames{0};
void ZQ_STDCALL LastHostFrame(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  ++g_lastFrames;
  Continue = 0;
}

// The start of a search parks the host's callbacks; a frame that the handler
// still serves while the start switches the board over may end the host's
// capture, and the end of the search must not start that capture again.
TEST_F(Vp587ModeChangeDuringSearch, ACaptureTheHostEndsWhileTheSearchStartsStaysEnded) {
  // The search is ended once by a time-out step and once by measuring until it finishes.
  for (bool timeOut : {false, true}) {
    auto& d = OpenProbe(vp587::kZq589vp);
    ASSERT_TRUE(d.SetCaptureMode(2));
    g_lastFrames = 0;
    g_reports = 0;
    ASSERT_TRUE(d.StartCaptureFrame(&LastHostFrame));
    bool passed = false;
    // The hook fires when the search starts, and its handler pass serves the host's last frame;
    // LastHostFrame sets Continue to 0 there.
    d.OnSetAccumMode = [&] {
      board_.board->SetFlag(kFlagFrame, 1);  // the last frame of the host's capture
      d.HandleInterrupt(10);
      passed = true;
    };
    ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
    ASSERT_TRUE(passed);
    ASSERT_EQ(g_lastFrames.load(), 1);
    if (timeOut) {
      d.AutoBrightnessContrastStep(true);
    } else {
      // The min/max word is 1 | 200 << 8, so 51201; each step sets capture state 1, for at most 40
      // steps until the state returns to 0.
      board_.board->SetVar(kVarFrameMinMax, 1 | 200 << 8);
      for (int i = 0; i < 40 && d.AutoAdjustState.load() != 0; ++i) {
        board_.board->SetVar(kVarCaptureState, 1);
        d.AutoBrightnessContrastStep(false);
      }
    }
    ASSERT_EQ(d.AutoAdjustState.load(), 0);
    // Both endings report exactly once and leave no capture callback, so a later frame passing
    // through the handler does not reach LastHostFrame again.
    EXPECT_EQ(g_reports.load(), 1);
    EXPECT_EQ(d.CaptureCallback.Get(), nullptr) << "time-out " << timeOut;
    board_.board->SetFlag(kFlagFrame, 1);
    d.HandleInterrupt(10);
    EXPECT_EQ(g_lastFrames.load(), 1) << "time-out " << timeOut;
    platform::testing::UseManualClock(false);
    probe_.reset();
    emu::UnplugAll();
    platform::testing::UseManualClock(true, 1000);
  }
}

// The search on the device's own interrupt thread against a running board,
// ended half-way by Close (then Destroy) or by Destroy alone: Close puts the
// host's accumulation mode and strobe rectangle back without the search's
// callback, and neither end races with the thread.
class Vp587SearchOnTheInterruptThread : public ManualClockTest, public ::testing::WithParamInterface<bool> {};

// The parameter is true to Close before Destroy and false to Destroy alone.
TEST_P(Vp587SearchOnTheInterruptThread, CloseOrDestroyWhileASearchRunsOnTheInterruptThread) {
  const TVp587Traits& t = vp587::kZq589vp;
  Vp587Board b = PlugVp587(t, 0, 2, 0, 0xFE3FFE3F);
  auto& d = static_cast<TZqVp587Device&>(Make(t));
  ASSERT_EQ(d.Open((std::string(t.TypeName) + "0").c_str(), ""), orOpened);
  // A 512 by 8 frame keeps each board frame short.
  d.SetWidth(512);
  d.SetHeight(8);
  ASSERT_TRUE(d.SetCaptureMode(2));
  ASSERT_TRUE(d.SetAccumMode(1));
  d.SetShowStrobeRect(1);
  g_reports = 0;
  ASSERT_TRUE(d.StartCaptureFrame(&CountHostFrames));
  // The board source runs with the clock, so each advance of one period brings one frame.
  const std::uint32_t period = b.model->Source().Period();
  b.model->Source().RunWithClock();
  ASSERT_TRUE(d.AutoBrightnessContrast(&Report));
  // Frame by frame at the board's pace until the search is half-way.
  const auto handled = [&b] {
    return WaitUntil([&b] { return b.board->Flag(kFlagFrame) == 0 && !b.board->EventPending(); });
  };
  // Frames are fed one period at a time, at most 40, until the search state reaches 4.
  for (int frames = 0; d.AutoAdjustState.load() < 4 && frames < 40; ++frames) {
    platform::testing::AdvanceClock(period);
    ASSERT_TRUE(handled()) << "frame " << frames;
  }
  ASSERT_GE(d.AutoAdjustState.load(), 4);
  if (GetParam()) {
    // One more period puts a frame on its way as Close runs.
    platform::testing::AdvanceClock(period);  // a frame on its way while the board closes
    d.Close();
    EXPECT_EQ(d.AutoAdjustState.load(), 0);
    // Close must put back accumulation mode 1 and the strobe rectangle shown, drop the capture
    // callback, and not call the report.
    EXPECT_EQ(d.AccumMode.load(), 1);
    EXPECT_TRUE(d.ShowStrobeRect.load());
    EXPECT_EQ(d.CaptureCallback.Get(), nullptr);
    EXPECT_EQ(g_reports.load(), 0);
  }
  // Destroy runs on the real clock (see the fixture), where the search of
  // the other case may time out first and report so; here it only has to
  // end cleanly.
  Destroy(d);
  // Only in the Close-first case must the report count still be 0 after Destroy.
  if (GetParam()) {
    EXPECT_EQ(g_reports.load(), 0);
  }
}
// The two cases are named by the Bool parameter under CloseFirst.
INSTANTIATE_TEST_SUITE_P(CloseFirst, Vp587SearchOnTheInterruptThread, ::testing::Bool());

}  // namespace
}  // namespace zq::test
