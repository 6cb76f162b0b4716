// Signal checks, the line-length band, the raw/host window conversions, the
// window hooks and their order, centring and the signal comparison.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tvsignal.h"
#include "core/zq5xxclass.h"

namespace zq {
namespace {

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// The 587 board's limits (both directions).
constexpr TSignalLimits k587Limits{4e6f, 64e6f, 4000, 84000, 128, 2048, 16, 2048, 2, 2048, 4, 2};
// Limits that let nearly anything through, to reach the arithmetic's edges.
constexpr TSignalLimits kWideLimits{0.0f, 1e30f, 0, UINT32_MAX, 0, kMax32, 0, kMax32, 0, kMax32, 0, 0};
// A camera board's output limits: all zero.
constexpr TSignalLimits kZeroLimits{};

// Prints the eight geometry fields in declaration order, Interlace through Top, so a failing check
// shows which signal was tried. The two control fields are not printed.
std::string Describe(const TTvSignal& s) {
  return "{" + std::to_string(s.Interlace) + ", " + std::to_string(s.LinePeriod) + ", " + std::to_string(s.LenLine) +
         ", " + std::to_string(s.LinesPerFrame) + ", " + std::to_string(s.Width) + ", " + std::to_string(s.Height) +
         ", " + std::to_string(s.Left) + ", " + std::to_string(s.Top) + "}";
}

// Compares the whole record byte by byte, so it also sees the control fields that SameSignal
// partly ignores. Two records match only when every field agrees.
bool Identical(const TTvSignal& a, const TTvSignal& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Only the two limit sets in DeviceInfo change here. The tests call it before SetInSignal or
// SetOutSignal, which read these sets to derive the bands and window limits.
void Equip(TZq5xxDevice& dev, const TSignalLimits& in, const TSignalLimits& out) {
  dev.DeviceInfo.InSignalLimits = in;
  dev.DeviceInfo.OutSignalLimits = out;
}

// --- A board stand-in that records the hooks ----------------------------------

enum class Hook { In, Stb, Out, FieldsShow };

// Gives the names printed in failure messages through operator<<. The trailing return covers a
// value outside the four enumerators.
const char* Name(Hook h) {
  switch (h) {
    case Hook::In: return "ApplyInWindow";
    case Hook::Stb: return "ApplyStrobeWindow";
    case Hook::Out: return "ApplyOutWindow";
    case Hook::FieldsShow: return "SetFieldsShowMode";
  }
  return "?";
}

struct Call {
  Hook hook;
  std::int32_t what;  // TWindowChange, or the mode of SetFieldsShowMode
  TTvSignal window;   // the hooked window as the hook saw it

  // Equality ignores the window, so expected lists built by Calls, whose windows are empty,
  // compare with logged calls. The window is checked separately where it matters.
  bool operator==(const Call& o) const { return hook == o.hook && what == o.what; }
};

std::ostream& operator<<(std::ostream& os, const Call& c) { return os << Name(c.hook) << "(" << c.what << ")"; }

// Overrides the three window hooks and SetFieldsShowMode to log each call in order. After logging,
// a hook runs the optional board function, so a test can change the window the way a board would
// after the base has written it.
class SpyDevice : public TZq5xxDevice {
 public:
  std::vector<Call> calls;
  // What the board would do in its hook (clamping); runs after recording.
  std::function<void(SpyDevice&, Hook, TWindowChange)> board;

  void ApplyInWindow(TWindowChange w) override { Record(Hook::In, w, InWindow); }
  void ApplyStrobeWindow(TWindowChange w) override { Record(Hook::Stb, w, StbWindow); }
  void ApplyOutWindow(TWindowChange w) override { Record(Hook::Out, w, OutWindow); }
  // Logs the mode with an empty window, then forwards to the base so its own bookkeeping of the
  // mode still happens.
  bool SetFieldsShowMode(std::int32_t Mode) override {
    calls.push_back({Hook::FieldsShow, Mode, {}});
    return TZq5xxDevice::SetFieldsShowMode(Mode);
  }

 private:
  // The window is copied into the log before board runs, so a logged window shows what the base
  // handed to the hook, not what the board's clamping left.
  void Record(Hook h, TWindowChange w, const TTvSignal& window) {
    calls.push_back({h, w, window});
    if (board) board(*this, h, w);
  }
};

// Builds an expected call list from hook/value pairs with default windows, which is enough because
// Call::operator== looks only at hook and value.
std::vector<Call> Calls(std::initializer_list<std::pair<Hook, std::int32_t>> list) {
  std::vector<Call> v;
  for (const auto& [h, w] : list) v.push_back({h, w, {}});
  return v;
}

// --- Rounding -----------------------------------------------------------------

TEST(SignalRounding, HalvesGoToEvenUnderEveryRoundingMode) {
  struct Case {
    double x;
    std::int64_t expected;
  };
  // Exact ties on both signs must go to the even neighbour. Doubles one ulp either side of a tie
  // must not be treated as ties. From 2^52 up, doubles carry no fraction. Out-of-range and
  // infinite inputs saturate to the int64 bounds, and NaN gives 0.
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {-3.5, -4},
      {2.4999999999999996, 2},
      {2.5000000000000004, 3},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {755.2, 755},
      {-755.7, -756},
      {4503599627370495.5, 4503599627370496},  // last value with a half
      {4503599627370497.0, 4503599627370497},
      {1e300, kMax64},
      {-1e300, kMin64},
      {9223372036854775808.0, kMax64},
      {-9223372036854775808.0, kMin64},
      {std::numeric_limits<double>::infinity(), kMax64},
      {-std::numeric_limits<double>::infinity(), kMin64},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  // The current mode is saved and restored after the loop so later tests run under the usual
  // rounding mode.
  const int saved = std::fegetround();
  // Each case runs under all four standard modes. A result that followed the floating-point
  // environment, such as nearbyint turning 2.5 into 3 under FE_UPWARD, would fail here.
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const auto& c : cases) {
      volatile double x = c.x;  // keep the call at run time, under this mode
      EXPECT_EQ(RoundHalfEven(x), c.expected) << "x " << c.x << " mode " << mode;
    }
  }
  std::fesetround(saved);
}

TEST(SignalRounding, IntegerQuotientsRoundExactly) {
  struct Case {
    std::int64_t num, den, expected;
  };
  // Ties such as 5/2, 15/6 and 7565/10 land on .5 and go to the even 2, 2 and 756; 7/2, 21/6 and
  // 7555/10 go to 4, 4 and 756. A zero denominator gives 0 instead of trapping, and a negative
  // denominator flips the sign, as 5/-2 = -2.5 -> -2 shows.
  const Case cases[] = {
      {5, 2, 2},       {7, 2, 4},      {-5, 2, -2},    {-7, 2, -4},     {5, -2, -2},    {-7, -2, 4},
      {-3, 2, -2},     {1, 3, 0},      {2, 3, 1},      {-2, 3, -1},     {0, 5, 0},      {12, 4, 3},
      {3, 6, 0},       {9, 6, 2},      {15, 6, 2},     {21, 6, 4},      {7551, 10, 755}, {7555, 10, 756},
      {7565, 10, 756}, {42, 0, 0},     {-42, 0, 0},
      // 32-bit products: the near-tie must not be rounded onto the tie.
      {(std::int64_t{1} << 62) + 1, std::int64_t{1} << 32, std::int64_t{1} << 30},
      {(std::int64_t{1} << 62) + (std::int64_t{1} << 31), std::int64_t{1} << 32, std::int64_t{1} << 30},
      {(std::int64_t{1} << 62) + (std::int64_t{3} << 31), std::int64_t{1} << 32, (std::int64_t{1} << 30) + 2},
      {kMax64, 1, kMax64},
  };
  // (2^62 + 1) / 2^32 is 2^30 plus 2^-32 and must round to 2^30. (2^62 + 2^31) / 2^32 is an exact
  // tie at 2^30 + 0.5 and goes to the even 2^30. (2^62 + 3 x 2^31) / 2^32 = 2^30 + 1.5 goes to
  // 2^30 + 2.
  for (const auto& c : cases) EXPECT_EQ(RoundDivHalfEven(c.num, c.den), c.expected) << c.num << " / " << c.den;
}

// Clamps an int64 into the int32 range. One past either end, or the int64 maximum, lands on the
// matching int32 bound, and a value already in range passes unchanged.
TEST(SignalRounding, SaturateInt32) {
  EXPECT_EQ(SaturateInt32(std::int64_t{kMax32} + 1), kMax32);
  EXPECT_EQ(SaturateInt32(std::int64_t{kMin32} - 1), kMin32);
  EXPECT_EQ(SaturateInt32(kMax64), kMax32);
  EXPECT_EQ(SaturateInt32(-12345), -12345);
}

// --- Signal comparison -----------------------------------------------------------

TEST(SignalCompare, EveryTimingFieldCountsButTheControlWord) {
  // Both control fields start non-zero, so the Control case below really changes a value.
  const TTvSignal base{-1, 64000, 944, 625, 768, 576, 158, 22, 5, 0x1234};
  EXPECT_TRUE(SameSignal(base, base));

  struct Case {
    const char* what;
    std::function<void(TTvSignal&)> change;
    bool same;
  };
  // Interlace is compared as a flag, so -1 and 1 are equal but -1 and 0 are not. Control is the
  // only ignored field; ControlParam and every geometry field count.
  const Case cases[] = {
      {"Control", [](TTvSignal& s) { s.Control = 0; }, true},
      {"Interlace -1 / 1", [](TTvSignal& s) { s.Interlace = 1; }, true},
      {"Interlace -1 / 0", [](TTvSignal& s) { s.Interlace = 0; }, false},
      {"LinePeriod", [](TTvSignal& s) { s.LinePeriod = 64001; }, false},
      {"LenLine", [](TTvSignal& s) { s.LenLine = 945; }, false},
      {"LinesPerFrame", [](TTvSignal& s) { s.LinesPerFrame = 624; }, false},
      {"Width", [](TTvSignal& s) { s.Width = 767; }, false},
      {"Height", [](TTvSignal& s) { s.Height = 574; }, false},
      {"Left", [](TTvSignal& s) { s.Left = 157; }, false},
      {"Top", [](TTvSignal& s) { s.Top = 23; }, false},
      {"ControlParam", [](TTvSignal& s) { s.ControlParam = 6; }, false},
  };
  // Each change is checked both ways round, since the comparison has to be symmetric.
  for (const auto& c : cases) {
    TTvSignal other = base;
    c.change(other);
    EXPECT_EQ(SameSignal(base, other), c.same) << c.what;
    EXPECT_EQ(SameSignal(other, base), c.same) << c.what << " (swapped)";
  }
  // Two progressive records, both with Interlace 0, still compare equal.
  TTvSignal a = base, b = base;
  a.Interlace = 0;
  b.Interlace = 0;
  EXPECT_TRUE(SameSignal(a, b)) << "both progressive";
}

// --- CheckSignalFields -------------------------------------------------------------

TEST(SignalCheck, AgainstTheLimits) {
  const TTvSignal d = kDefaultSignal;
  // Copies the default signal and applies one edit, so each case differs from it only where its
  // lambda says.
  auto with = [&d](std::function<void(TTvSignal&)> f) {
    TTvSignal s = d;
    f(s);
    return s;
  };
  struct Case {
    const char* what;
    TSignalLimits limits;
    TTvSignal signal;
    bool accepted;
  };
  // The default signal has 944 samples per 64000 ns line, a 14.75 MHz clock. Edits keep the other
  // checks passing so one limit decides: a 90000 ns period still gives 10.5 MHz. 256 samples per
  // 64000 ns is exactly 4 MHz and 255 falls under it. At the 4000 ns minimum period, 256 samples
  // is exactly 64 MHz and 257 is over.
  const Case cases[] = {
      {"default signal on the 587", k587Limits, d, true},
      {"period above the limit, clock would fit", k587Limits, with([](auto& s) { s.LinePeriod = 90000; }), false},
      {"period below the limit, clock would fit", k587Limits,
       with([](auto& s) { s.LinePeriod = 3999; s.LenLine = 100; s.Width = 16; s.Left = 0; }), false},
      {"period at the lower limit", k587Limits,
       with([](auto& s) { s.LinePeriod = 4000; s.LenLine = 200; s.Width = 100; s.Left = 0; }), true},
      {"period at the upper limit", k587Limits, with([](auto& s) { s.LinePeriod = 84000; }), true},
      {"clock exactly 4 MHz", k587Limits, with([](auto& s) { s.LenLine = 256; s.Width = 200; s.Left = 10; }), true},
      {"clock below 4 MHz", k587Limits, with([](auto& s) { s.LenLine = 255; s.Width = 200; s.Left = 10; }), false},
      {"clock exactly 64 MHz", k587Limits,
       with([](auto& s) { s.LinePeriod = 4000; s.LenLine = 256; s.Width = 200; s.Left = 0; }), true},
      {"clock above 64 MHz", k587Limits,
       with([](auto& s) { s.LinePeriod = 4000; s.LenLine = 257; s.Width = 200; s.Left = 0; }), false},
      {"lines: height + 2 x top fits exactly", k587Limits, with([](auto& s) { s.LinesPerFrame = 620; }), true},
      {"lines: one short", k587Limits, with([](auto& s) { s.LinesPerFrame = 619; }), false},
      {"lines: progressive counts top once", k587Limits,
       with([](auto& s) { s.Interlace = 0; s.LinesPerFrame = 598; }), true},
      {"lines: progressive one short", k587Limits,
       with([](auto& s) { s.Interlace = 0; s.LinesPerFrame = 597; }), false},
      {"height at the minimum", k587Limits, with([](auto& s) { s.Height = 2; }), true},
      {"height below the minimum", k587Limits, with([](auto& s) { s.Height = 1; }), false},
      {"height above the maximum", k587Limits,
       with([](auto& s) { s.Height = 2049; s.LinesPerFrame = 3000; }), false},
      {"width below the minimum", k587Limits, with([](auto& s) { s.Width = 15; }), false},
      {"width above the maximum", k587Limits,
       with([](auto& s) { s.Width = 2049; s.LenLine = 2400; s.Left = 0; s.LinePeriod = 80000; }), false},
      {"left + width = line", k587Limits, with([](auto& s) { s.Left = 176; }), true},
      {"left + width past the line", k587Limits, with([](auto& s) { s.Left = 177; }), false},
      {"negative left and top are not tested", k587Limits, with([](auto& s) { s.Left = -10; s.Top = -5; }), true},
      // Guarded quotients and overflows.
      {"zero period with zero limits", kZeroLimits, TTvSignal{}, false},
      {"zero period, default signal, zero limits", kZeroLimits, with([](auto& s) { s.LinePeriod = 0; }), false},
      {"zero period within wide limits", kWideLimits, with([](auto& s) { s.LinePeriod = 0; }), false},
      {"no samples per line", kWideLimits, with([](auto& s) { s.LenLine = 0; s.Width = 0; s.Left = 0; }), false},
      {"negative samples per line", kWideLimits,
       with([](auto& s) { s.LenLine = -944; s.Width = 0; s.Left = -944; }), false},
      {"clock beyond 32 bits is not wrapped into range", kWideLimits,
       with([](auto& s) { s.LinePeriod = 1; s.LenLine = kMax32; }), false},
      {"left + width overflows 32 bits", k587Limits, with([](auto& s) { s.Left = kMax32; s.Width = 16; }), false},
      {"height + 2 x top overflows 32 bits", kWideLimits,
       with([](auto& s) { s.Height = kMax32; s.Top = kMax32; s.LinesPerFrame = kMax32; }), false},
  };
  // An interlaced frame must hold Height + 2 x Top = 576 + 44 = 620 lines, a progressive one 576 +
  // 22 = 598. Left 176 + Width 768 = 944 fills the line exactly. Left kMax32 + 16, or kMax32 + 2 x
  // kMax32, would wrap negative in 32 bits and must still be refused. 2^31 - 1 samples per 1 ns,
  // about 2.1e18 Hz, is under the wide FreqMax of 1e30 yet is expected to be refused.
  for (const auto& c : cases) {
    TZq5xxDevice dev;
    Equip(dev, c.limits, kZeroLimits);
    // Each case gets a fresh device with the case limits as input limits, and IsOut 0 selects that
    // input set.
    EXPECT_EQ(dev.CheckSignalFields(c.signal, 0), c.accepted) << c.what << " " << Describe(c.signal);
  }
}

TEST(SignalCheck, ClockRoundsHalfToEven) {
  // 8000001 samples in 2 s: 4000000.5 Hz, which rounds to 4000000.
  TSignalLimits limits = kWideLimits;
  limits.FreqMin = 1e6f;
  limits.FreqMax = 4e6f;
  // A progressive frame of 100 lines with a 16 x 10 window at the origin, so with the wide limits
  // only the clock bound can refuse it.
  TTvSignal s{0, 2'000'000'000u, 8'000'001, 100, 16, 10, 0, 0, 0, 0};
  TZq5xxDevice dev;
  Equip(dev, limits, kZeroLimits);
  EXPECT_TRUE(dev.CheckSignalFields(s, 0));
  s.LenLine = 8'000'003;  // 4000001.5 Hz: 4000002, too fast
  EXPECT_FALSE(dev.CheckSignalFields(s, 0));
}

TEST(SignalCheck, AnyNonZeroIsOutSelectsTheOutputLimits) {
  TSignalLimits slowOut = k587Limits;
  slowOut.FreqMax = 10e6f;  // the default signal's 14.75 MHz is too fast here
  TZq5xxDevice dev;
  Equip(dev, k587Limits, slowOut);
  EXPECT_TRUE(dev.CheckSignalFields(kDefaultSignal, 0));
  // Every non-zero IsOut must pick the output set, including negatives and the int32 minimum; only
  // 0 picks the input set.
  for (const std::int32_t isOut : {1, 7, -1, kMin32}) EXPECT_FALSE(dev.CheckSignalFields(kDefaultSignal, isOut)) << isOut;
  // Swapping the two sets swaps both outcomes, so the choice follows IsOut and not a fixed set.
  Equip(dev, slowOut, k587Limits);
  EXPECT_FALSE(dev.CheckSignalFields(kDefaultSignal, 0));
  EXPECT_TRUE(dev.CheckSignalFields(kDefaultSignal, 1));
}

// --- SetInSignal / SetOutSignal ----------------------------------------------------

TEST(SignalSet, DefaultSignalOnThe587) {
  SpyDevice dev;
  Equip(dev, k587Limits, k587Limits);
  // A marker in the output window shows that SetInSignal leaves it alone.
  dev.OutWindow.Left = 99;
  ASSERT_TRUE(dev.SetInSignal(kDefaultSignal));

  EXPECT_EQ(dev.LenLineBandMin, 755);  // Round(0.8 x 944)
  EXPECT_EQ(dev.LenLineBandMax, 1133);  // Round(1.2 x 944)
  EXPECT_EQ(dev.LenLineMax(), 1133);
  // LenLineMin is the window width plus the horizontal margin on both sides: 768 + 2 x 4 = 776.
  EXPECT_EQ(dev.LenLineMin(), 2 * 4 + 768);
  // HeightMin is taken from the board's HeightMin of 2 for both capture and strobe.
  EXPECT_EQ(dev.InLimits.HeightMin, 2);
  EXPECT_EQ(dev.StbLimits.HeightMin, 2);
  EXPECT_EQ(dev.InLimits.HeightMax, 620);  // 625 - 2 x 2, made even
  EXPECT_EQ(dev.StbLimits.HeightMax, 620);
  // The input signal, capture window and strobe window all start as exact copies of the accepted
  // signal.
  EXPECT_TRUE(Identical(dev.InSignal, kDefaultSignal));
  EXPECT_TRUE(Identical(dev.InWindow, kDefaultSignal));
  EXPECT_TRUE(Identical(dev.StbWindow, kDefaultSignal));
  // An interlaced signal, Interlace -1, counts two fields.
  EXPECT_EQ(dev.InFields, 2);
  // Bit 0 marks an accepted input signal; OutputSignal shows bit 1 for the output.
  EXPECT_EQ(dev.SignalFlags, 1u);
  EXPECT_EQ(dev.OutWindow.Left, 99) << "the output is not touched";
  EXPECT_EQ(dev.OutFields, 0);
  // A tolerance of 20 is within 50, so it is kept as set.
  EXPECT_EQ(dev.LenLineTolerance, 20);

  // 64000 ns x 625 lines = 0.04 s, or 25 Hz. 944 samples per 64 us give 14.75 MHz, and 944 / 944
  // gives scale 1. Because the windows equal the signal, every host position is 0.
  EXPECT_FLOAT_EQ(dev.TimeFrame(), 0.04f);
  EXPECT_FLOAT_EQ(dev.FreqFrame(), 25.0f);
  EXPECT_FLOAT_EQ(dev.FreqPixel(), 14.75e6f);
  EXPECT_DOUBLE_EQ(dev.InScale(), 1.0);
  EXPECT_EQ(dev.Left(), 0);
  EXPECT_EQ(dev.Top(), 0);
  EXPECT_EQ(dev.LeftStb(), 0);

  // Capture first, then strobe; both already see the new signal.
  EXPECT_EQ(dev.calls, Calls({{Hook::In, wcAll}, {Hook::Stb, wcAll}}));
  for (const auto& c : dev.calls) EXPECT_TRUE(Identical(c.window, kDefaultSignal)) << c;

  TTvSignal got{};
  // GetInSignal copies the record out; the null call is part of the test and only has to return.
  dev.GetInSignal(&got);
  EXPECT_TRUE(Identical(got, kDefaultSignal));
  dev.GetInSignal(nullptr);
}

TEST(SignalSet, LineLengthBand) {
  struct Case {
    const char* what;
    TSignalLimits limits;
    std::int32_t tolerance;
    TTvSignal signal;
    std::int32_t bandMin, bandMax, toleranceAfter;
  };
  const TTvSignal d = kDefaultSignal;
  // The band is LenLine x (100 -+ tolerance) / 100, rounded half to even, then narrowed by the
  // samples the clock limits allow in one period and by the board's shortest line. At 20000 ns and
  // 64 MHz a line holds 1280 samples, under 1.5 x 1000. At 4000 ns the board's 128 beats both 100
  // and the 16 that 4 MHz gives, and the top of 300 is cut to 256.
  const Case cases[] = {
      {"tolerance 20", k587Limits, 20, d, 755, 1133, 20},
      {"tolerance 0", k587Limits, 0, d, 944, 944, 0},
      {"tolerance 70 becomes 50", k587Limits, 70, d, 472, 1416, 50},
      {"halves of the tolerance band go to even", k587Limits, 50,
       TTvSignal{-1, 64000, 945, 625, 768, 576, 158, 22, 0, 0}, 472, 1418, 50},  // 472.5, 1417.5
      {"the clock range limits the top", k587Limits, 50,
       TTvSignal{-1, 20000, 1000, 625, 768, 576, 158, 22, 0, 0}, 500, 1280, 50},
      {"the board's shortest line limits the bottom", k587Limits, 50,
       TTvSignal{0, 4000, 200, 300, 100, 200, 10, 10, 0, 0}, 128, 256, 50},
      // 4125 ns at 4 MHz is 16.5 samples: the bottom of the band is 16.
      {"halves of the clock band go to even", TSignalLimits{4e6f, 64e6f, 1, 100000, 0, 2048, 0, 2048, 0, 2048, 0, 0},
       50, TTvSignal{0, 4125, 20, 300, 10, 200, 0, 10, 0, 0}, 16, 30, 50},
      {"negative tolerance is kept", k587Limits, -10, d, 1038, 850, -10},
  };
  // A tolerance above 50 is stored back as 50. A negative tolerance is kept: -10 gives 1.1 x 944 =
  // 1038.4 -> 1038 as the minimum and 0.9 x 944 = 849.6 -> 850 as the maximum.
  for (const auto& c : cases) {
    TZq5xxDevice dev;
    Equip(dev, c.limits, c.limits);
    for (const bool out : {false, true}) {
      // The tolerance is reset before each call because an accepted signal writes the clamped
      // value back.
      dev.LenLineTolerance = c.tolerance;
      ASSERT_TRUE(out ? dev.SetOutSignal(c.signal) : dev.SetInSignal(c.signal)) << c.what;
      EXPECT_EQ(out ? dev.LenLineBandMinOut : dev.LenLineBandMin, c.bandMin) << c.what << (out ? " out" : " in");
      EXPECT_EQ(out ? dev.LenLineBandMaxOut : dev.LenLineBandMax, c.bandMax) << c.what << (out ? " out" : " in");
      // LenLineMax and LenLineMaxOut report the top of the stored band.
      EXPECT_EQ(out ? dev.LenLineMaxOut() : dev.LenLineMax(), c.bandMax) << c.what;
      EXPECT_EQ(dev.LenLineTolerance, c.toleranceAfter) << c.what;
    }
  }
}

TEST(SignalSet, HeightLimitsFromTheFrame) {
  struct Case {
    std::int32_t linesPerFrame, vMargin, heightMin, heightMax;
  };
  // A frame shorter than its margins and the lowest window is refused (its
  // height band would lie below zero) and leaves the limits as they were.
  const Case cases[] = {
      {625, 2, 2, 620}, {626, 2, 2, 622}, {627, 3, 5, 620}, {525, 0, 7, 524}, {625, 400, 2, 0},
  };
  // HeightMax is LinesPerFrame - 2 x VMargin rounded down to even: 625 - 4 = 621 -> 620, 627 - 6 =
  // 621 -> 620, and 525 -> 524. 625 - 800 is below the HeightMin of 2, so both setters refuse.
  for (const auto& c : cases) {
    TSignalLimits limits = kWideLimits;
    limits.VMargin = c.vMargin;
    limits.HeightMin = c.heightMin;
    TZq5xxDevice dev;
    Equip(dev, limits, limits);
    TTvSignal s = kDefaultSignal;
    s.LinesPerFrame = c.linesPerFrame;
    // A height of 480 with the default Top of 22 needs 524 lines, which every frame here holds, so
    // only the height band decides.
    s.Height = 480;
    const bool accepted = c.linesPerFrame - 2 * c.vMargin >= c.heightMin;
    EXPECT_EQ(dev.SetInSignal(s), accepted) << c.linesPerFrame << "/" << c.vMargin;
    EXPECT_EQ(dev.SetOutSignal(s), accepted) << c.linesPerFrame << "/" << c.vMargin;
    for (const TWindowLimits* l : {&dev.InLimits, &dev.StbLimits, &dev.OutLimits}) {
      // A refused signal leaves every limit at its initial 0, which is why the refused row lists a
      // HeightMax of 0.
      EXPECT_EQ(l->HeightMin, accepted ? c.heightMin : 0) << c.linesPerFrame << "/" << c.vMargin;
      EXPECT_EQ(l->HeightMax, c.heightMax) << c.linesPerFrame << "/" << c.vMargin;
    }
    EXPECT_EQ(dev.HeightMax(), c.heightMax);
    EXPECT_EQ(dev.HeightMaxStb(), c.heightMax);
    EXPECT_EQ(dev.HeightMaxOut(), c.heightMax);
  }
}

TEST(SignalSet, OutputSignal) {
  SpyDevice dev;
  TSignalLimits out = k587Limits;
  // Output margins and minimum differ from the input ones, so the test can tell OutLimits apart
  // from the input set.
  out.VMargin = 10;
  out.HeightMin = 4;
  out.HMargin = 7;
  Equip(dev, k587Limits, out);
  dev.FieldsShowMode = 2;
  TTvSignal s = kDefaultSignal;
  // With Interlace 0 the output counts one field.
  s.Interlace = 0;  // progressive: no fields-show change on the output
  s.LinesPerFrame = 700;
  ASSERT_TRUE(dev.SetOutSignal(s));

  EXPECT_TRUE(Identical(dev.OutSignal, s));
  EXPECT_TRUE(Identical(dev.OutWindow, s));
  EXPECT_TRUE(Identical(dev.InWindow, TTvSignal{})) << "the input is not touched";
  EXPECT_TRUE(Identical(dev.StbWindow, TTvSignal{}));
  EXPECT_EQ(dev.InLimits.HeightMax, 0);
  EXPECT_EQ(dev.StbLimits.HeightMin, 0);
  EXPECT_EQ(dev.OutFields, 1);
  EXPECT_EQ(dev.OutLimits.HeightMin, 4);
  // 700 - 2 x 10 = 680, already even.
  EXPECT_EQ(dev.OutLimits.HeightMax, 680);
  // Width 768 plus the output margin of 7 on both sides.
  EXPECT_EQ(dev.LenLineMinOut(), 2 * 7 + 768);
  // The input band stays at its initial 0, since only the output signal was set.
  EXPECT_EQ(dev.LenLineBandMin, 0);
  EXPECT_EQ(dev.SignalFlags, 2u);
  EXPECT_EQ(dev.FieldsShowMode, 2);
  // 64000 ns x 700 lines = 44.8 ms.
  EXPECT_FLOAT_EQ(dev.TimeFrameOut(), 64000e-9f * 700);
  EXPECT_FLOAT_EQ(dev.FreqFrameOut(), 1.0f / (64000e-9f * 700));
  EXPECT_FLOAT_EQ(dev.FreqPixelOut(), 14.75e6f);
  EXPECT_EQ(dev.TimeFrame(), 0.0f);
  EXPECT_EQ(dev.calls, Calls({{Hook::Out, wcAll}}));
  EXPECT_TRUE(Identical(dev.calls[0].window, s));

  // The flags combine: 1 | 2 = 3 once both signals are accepted.
  ASSERT_TRUE(dev.SetInSignal(kDefaultSignal));
  EXPECT_EQ(dev.SignalFlags, 3u);
  TTvSignal got{};
  dev.GetOutSignal(&got);
  EXPECT_TRUE(Identical(got, s));
  dev.GetOutSignal(nullptr);
}

TEST(SignalSet, ProgressiveInputResetsTheFieldsShowMode) {
  struct Case {
    std::int32_t interlace;
    std::int32_t fieldsAfter;
    bool called;
  };
  const Case cases[] = {{0, 0, true}, {-1, 3, false}, {1, 3, false}};
  for (const auto& c : cases) {
    SpyDevice dev;
    Equip(dev, k587Limits, k587Limits);
    // The current input is made interlaced before mode 3 is set, and the log is cleared so only
    // SetInSignal's calls remain.
    dev.InSignal.Interlace = -1;
    ASSERT_TRUE(dev.SetFieldsShowMode(3));
    dev.calls.clear();
    TTvSignal s = kDefaultSignal;
    s.Interlace = c.interlace;
    ASSERT_TRUE(dev.SetInSignal(s));
    EXPECT_EQ(dev.FieldsShowMode, c.fieldsAfter) << c.interlace;
    // SerialOrderFrames is expected true exactly while the mode is still 3.
    EXPECT_EQ(dev.SerialOrderFrames, c.fieldsAfter == 3) << c.interlace;
    // The field count follows the new signal: 2 when interlaced, 1 when progressive.
    EXPECT_EQ(dev.InFields, c.interlace != 0 ? 2 : 1);
    auto expected = Calls({{Hook::In, wcAll}, {Hook::Stb, wcAll}});
    if (c.called) expected.push_back({Hook::FieldsShow, 0, {}});  // after the hooks
    EXPECT_EQ(dev.calls, expected) << c.interlace;
  }
}

TEST(SignalSet, RefusedSignalChangesNothing) {
  for (const bool out : {false, true}) {
    SpyDevice dev;
    Equip(dev, k587Limits, kZeroLimits);
    ASSERT_TRUE(dev.SetInSignal(kDefaultSignal));
    // A tolerance above 50 is planted to show that a refusal does not store the clamped value.
    dev.LenLineTolerance = 70;
    dev.calls.clear();
    // A zero LinePeriod fails the input check. The output path reuses kDefaultSignal, which the
    // all-zero output limits refuse.
    TTvSignal bad = kDefaultSignal;
    bad.LinePeriod = 0;
    bad.Interlace = 0;
    EXPECT_FALSE(out ? dev.SetOutSignal(kDefaultSignal) : dev.SetInSignal(bad));  // zero output limits refuse all
    // A refused signal reaches no hook.
    EXPECT_TRUE(dev.calls.empty());
    EXPECT_TRUE(Identical(dev.InSignal, kDefaultSignal));
    EXPECT_TRUE(Identical(dev.OutSignal, TTvSignal{}));
    EXPECT_EQ(dev.LenLineBandMax, 1133);
    EXPECT_EQ(dev.LenLineBandMaxOut, 0);
    EXPECT_EQ(dev.LenLineTolerance, 70) << "only an accepted signal reduces the tolerance";
    EXPECT_EQ(dev.SignalFlags, 1u);
    EXPECT_FLOAT_EQ(dev.TimeFrame(), 0.04f);
    EXPECT_EQ(dev.TimeFrameOut(), 0.0f);
  }
}

class CheckOverride : public SpyDevice {
 public:
  std::vector<std::int32_t> asked;
  bool answer = false;
  // Logs the IsOut each setter passes and returns a fixed answer, so the test sees that both
  // setters call the virtual check.
  bool CheckSignalFields(const TTvSignal&, std::int32_t IsOut) override {
    asked.push_back(IsOut);
    return answer;
  }
};

TEST(SignalSet, TheCheckIsTheBoardsOwn) {
  CheckOverride dev;
  Equip(dev, k587Limits, k587Limits);
  EXPECT_FALSE(dev.SetInSignal(kDefaultSignal));
  EXPECT_FALSE(dev.SetOutSignal(kDefaultSignal));
  ASSERT_EQ(dev.asked.size(), 2u);
  EXPECT_EQ(dev.asked[0], 0);
  EXPECT_NE(dev.asked[1], 0);
  // Neither refused setter sets a flag bit.
  EXPECT_EQ(dev.SignalFlags, 0u);

  // A board that accepts what the base would refuse.
  dev.answer = true;
  TTvSignal wide = kDefaultSignal;
  // A width of 4000 is above the board's WidthMax of 2048, yet the override's yes is final.
  wide.Width = 4000;
  wide.LenLine = 5000;
  EXPECT_TRUE(dev.SetInSignal(wide));
  EXPECT_EQ(dev.InWindow.Width, 4000);
}

TEST(SignalSet, FrameTimeUsesASixtyFourBitProduct) {
  TZq5xxDevice dev;
  Equip(dev, kWideLimits, kWideLimits);
  // 3 s lines, 1000 lines: the ns product does not fit 32 bits.
  const TTvSignal slow{0, 3'000'000'000u, 100, 1000, 10, 100, 0, 0, 0, 0};
  ASSERT_TRUE(dev.SetInSignal(slow));
  ASSERT_TRUE(dev.SetOutSignal(slow));
  EXPECT_FLOAT_EQ(dev.TimeFrame(), 3000.0f);
  EXPECT_FLOAT_EQ(dev.TimeFrameOut(), 3000.0f);
  EXPECT_FLOAT_EQ(dev.FreqFrame(), 1.0f / 3000.0f);
  // 100 samples per 3 s line.
  EXPECT_FLOAT_EQ(dev.FreqPixel(), 100.0f / 3.0f);
}

// --- Rates ------------------------------------------------------------------------

TEST(SignalRates, GuardedQuotients) {
  struct Case {
    double frameTime;
    float freqFrame;
  };
  // FreqFrame is 1 / frame time with guards. Zero and negative times give 0, and so does 5e-11 s,
  // whose inverse would be 2e10 Hz. 2e-10 s still gives 5e9 Hz.
  const Case cases[] = {{0.04, 25.0f}, {0.0, 0.0f}, {5e-11, 0.0f}, {-0.04, 0.0f}, {2e-10, 5e9f}};
  for (const auto& c : cases) {
    TZq5xxDevice dev;
    dev.FTimeFrame = c.frameTime;
    dev.FTimeFrameOut = c.frameTime;
    EXPECT_FLOAT_EQ(dev.FreqFrame(), c.freqFrame) << c.frameTime;
    EXPECT_FLOAT_EQ(dev.FreqFrameOut(), c.freqFrame) << c.frameTime;
  }
  // FreqPixel is LenLine over LinePeriod in ns: 944 / 64000 ns = 14.75 MHz and 944 / 32000 ns =
  // 29.5 MHz. A zero period gives 0 instead of dividing.
  TZq5xxDevice dev;
  dev.InWindow.LenLine = 944;
  dev.OutWindow.LenLine = 944;
  EXPECT_EQ(dev.FreqPixel(), 0.0f) << "no line period";
  EXPECT_EQ(dev.FreqPixelOut(), 0.0f);
  dev.InWindow.LinePeriod = 64000;
  dev.OutWindow.LinePeriod = 32000;
  EXPECT_FLOAT_EQ(dev.FreqPixel(), 14.75e6f);
  EXPECT_FLOAT_EQ(dev.FreqPixelOut(), 29.5e6f);
}

// --- Window conversions --------------------------------------------------------------

using Setter = void (TZq5xxDevice::*)(std::int32_t);
using Getter = std::int32_t (TZq5xxDevice::*)();

// One window channel: its record, the records it converts with, its
// operations and its hook.
struct Channel {
  const char* name;
  // The window this channel's setters write and its getters read.
  TTvSignal TZq5xxDevice::*window;
  TTvSignal TZq5xxDevice::*scaleWindow;  // whose LenLine gives the scale
  // The signal whose Left and Top are the origin of host coordinates and whose LenLine is the
  // scale's denominator.
  TTvSignal TZq5xxDevice::*signal;
  // The field count that divides host Top on the way in and multiplies it on the way out.
  std::int32_t TZq5xxDevice::*fields;
  // The raw limits that the Min/Max getters convert to host coordinates.
  TWindowLimits TZq5xxDevice::*limits;
  Setter setLeft, setTop, setWidth, setHeight;
  Getter left, leftMin, leftMax, top, topMin, topMax, width, widthMin, widthMax, height, heightMin, heightMax;
  // The hook each setter of this channel is expected to call.
  Hook hook;
};

// The strobe channel converts with the capture window's LenLine and the input signal and fields,
// while the output channel uses only its own records.
const Channel kChannels[] = {
    {"capture", &TZq5xxDevice::InWindow, &TZq5xxDevice::InWindow, &TZq5xxDevice::InSignal, &TZq5xxDevice::InFields,
     &TZq5xxDevice::InLimits, &TZq5xxDevice::SetLeft, &TZq5xxDevice::SetTop, &TZq5xxDevice::SetWidth,
     &TZq5xxDevice::SetHeight, &TZq5xxDevice::Left, &TZq5xxDevice::LeftMin, &TZq5xxDevice::LeftMax,
     &TZq5xxDevice::Top, &TZq5xxDevice::TopMin, &TZq5xxDevice::TopMax, &TZq5xxDevice::Width,
     &TZq5xxDevice::WidthMin, &TZq5xxDevice::WidthMax, &TZq5xxDevice::Height, &TZq5xxDevice::HeightMin,
     &TZq5xxDevice::HeightMax, Hook::In},
    {"strobe", &TZq5xxDevice::StbWindow, &TZq5xxDevice::InWindow, &TZq5xxDevice::InSignal, &TZq5xxDevice::InFields,
     &TZq5xxDevice::StbLimits, &TZq5xxDevice::SetLeftStb, &TZq5xxDevice::SetTopStb, &TZq5xxDevice::SetWidthStb,
     &TZq5xxDevice::SetHeightStb, &TZq5xxDevice::LeftStb, &TZq5xxDevice::LeftMinStb, &TZq5xxDevice::LeftMaxStb,
     &TZq5xxDevice::TopStb, &TZq5xxDevice::TopMinStb, &TZq5xxDevice::TopMaxStb, &TZq5xxDevice::WidthStb,
     &TZq5xxDevice::WidthMinStb, &TZq5xxDevice::WidthMaxStb, &TZq5xxDevice::HeightStb, &TZq5xxDevice::HeightMinStb,
     &TZq5xxDevice::HeightMaxStb, Hook::Stb},
    {"output", &TZq5xxDevice::OutWindow, &TZq5xxDevice::OutWindow, &TZq5xxDevice::OutSignal,
     &TZq5xxDevice::OutFields, &TZq5xxDevice::OutLimits, &TZq5xxDevice::SetLeftOut, &TZq5xxDevice::SetTopOut,
     &TZq5xxDevice::SetWidthOut, &TZq5xxDevice::SetHeightOut, &TZq5xxDevice::LeftOut, &TZq5xxDevice::LeftMinOut,
     &TZq5xxDevice::LeftMaxOut, &TZq5xxDevice::TopOut, &TZq5xxDevice::TopMinOut, &TZq5xxDevice::TopMaxOut,
     &TZq5xxDevice::WidthOut, &TZq5xxDevice::WidthMinOut, &TZq5xxDevice::WidthMaxOut, &TZq5xxDevice::HeightOut,
     &TZq5xxDevice::HeightMinOut, &TZq5xxDevice::HeightMaxOut, Hook::Out},
};

// Every record starts with decoy values, so a channel that converts with
// another channel's records shows.
void Decoys(TZq5xxDevice& dev) {
  // Decoy values differ from every case value, so a conversion that read the wrong record would
  // give a different result.
  const TTvSignal decoy{0, 50000, 1000, 500, 640, 480, 333, 77, 0, 0};
  dev.InSignal = dev.InWindow = dev.StbWindow = dev.OutSignal = dev.OutWindow = decoy;
  // Both field counts are 1, so any path that divides by a count has a non-zero divisor even when
  // a case does not set it.
  dev.InFields = dev.OutFields = 1;
  dev.StbWindow.LenLine = 3;  // never a scale
}

TEST(SignalWindow, LeftConversionsWithOddScales) {
  struct Case {
    std::int32_t windowLen, signalLen, signalLeft;
    std::int32_t host;
    std::int32_t raw;  // host + Round(windowLen x signalLeft / signalLen)
  };
  const Case cases[] = {
      {944, 944, 158, 10, 168},
      {1416, 944, 158, 10, 247},   // x 1.5: 237
      {472, 944, 157, 10, 88},     // x 0.5: 78.5 -> 78
      {472, 944, 159, 10, 90},     // 79.5 -> 80
      {472, 944, 157, -20, 58},
      {945, 944, 158, 0, 158},     // 158.167
      {3, 10, 5, 0, 2},            // 1.5 -> 2
      {5, 10, 5, 0, 2},            // 2.5 -> 2
      {7, 10, 5, 0, 4},            // 3.5 -> 4
      {1, 6, 3, 0, 0},             // 0.5 -> 0, a scale with no exact binary form
      {1000, 3, 1, 7, 340},        // 333.33
      {944, 944, -158, 0, -158},
      {-944, 944, 158, 0, -158},   // negative window line: a negative scale, still no trap
  };
  // Every case runs on every channel. Only the channel's own signal and scale window are set over
  // the decoys.
  for (const auto& ch : kChannels) {
    for (const auto& c : cases) {
      SpyDevice dev;
      Decoys(dev);
      (dev.*ch.signal).LenLine = c.signalLen;
      (dev.*ch.signal).Left = c.signalLeft;
      (dev.*ch.scaleWindow).LenLine = c.windowLen;
      const std::string at = std::string(ch.name) + " " + std::to_string(c.windowLen) + "/" +
                             std::to_string(c.signalLen) + " left " + std::to_string(c.signalLeft);
      (dev.*ch.setLeft)(c.host);
      // The raw Left is the host value plus the signal's Left scaled by window line over signal
      // line and rounded half to even.
      EXPECT_EQ((dev.*ch.window).Left, c.raw) << at;
      // Reading back subtracts the same rounded offset, so the host value returns exactly.
      EXPECT_EQ((dev.*ch.left)(), c.host) << at;
      EXPECT_EQ(dev.calls, Calls({{ch.hook, wcLeft}})) << at;

      // LeftMin and LeftMax are the raw limits shifted by that offset, e.g. 100 - 158 = -58 for
      // the first case.
      const std::int32_t offset = c.raw - c.host;
      (dev.*ch.limits).LeftMin = 100;
      (dev.*ch.limits).LeftMax = 900;
      EXPECT_EQ((dev.*ch.leftMin)(), 100 - offset) << at;
      EXPECT_EQ((dev.*ch.leftMax)(), 900 - offset) << at;
    }
  }
}

TEST(SignalWindow, TopConversions) {
  struct Case {
    std::int32_t fields, signalTop;
    std::int32_t host, raw, hostBack;
  };
  // The raw Top is signal Top + host / fields with C++ truncating division. Reading back
  // multiplies (raw - signal Top) by fields, so an odd host value loses its low bit with two
  // fields: 23 -> 11 -> 22, and -3 -> -1 -> -2.
  const Case cases[] = {
      {2, 22, 23, 33, 22},   // 23 div 2 = 11
      {2, 22, -3, 21, -2},   // -3 div 2 = -1 (toward zero)
      {2, 22, -4, 20, -4},
      {2, 22, 0, 22, 0},
      {1, 22, 23, 45, 23},
      {1, 22, -3, 19, -3},
      {2, -5, 7, -2, 6},
  };
  for (const auto& ch : kChannels) {
    for (const auto& c : cases) {
      SpyDevice dev;
      Decoys(dev);
      dev.*ch.fields = c.fields;
      (dev.*ch.signal).Top = c.signalTop;
      const std::string at = std::string(ch.name) + " fields " + std::to_string(c.fields) + " host " +
                             std::to_string(c.host);
      (dev.*ch.setTop)(c.host);
      EXPECT_EQ((dev.*ch.window).Top, c.raw) << at;
      EXPECT_EQ((dev.*ch.top)(), c.hostBack) << at;
      EXPECT_EQ(dev.calls, Calls({{ch.hook, wcTop}})) << at;

      (dev.*ch.limits).TopMin = c.signalTop + 3;
      (dev.*ch.limits).TopMax = c.signalTop + 200;
      // TopMin and TopMax are the raw limits minus signal Top, times the field count: 3 x fields
      // and 200 x fields.
      EXPECT_EQ((dev.*ch.topMin)(), 3 * c.fields) << at;
      EXPECT_EQ((dev.*ch.topMax)(), 200 * c.fields) << at;
    }
  }
}

TEST(SignalWindow, WidthAndHeightAreRaw) {
  for (const auto& ch : kChannels) {
    SpyDevice dev;
    Decoys(dev);
    // The width and height bounds come back from the getters unchanged, since no scale or field
    // count applies to them.
    dev.*ch.limits = TWindowLimits{1, 2, 16, 4, 5, 6, 2048, 1024};
    (dev.*ch.setWidth)(701);
    (dev.*ch.setHeight)(-3);  // the base stores what it is given
    EXPECT_EQ((dev.*ch.window).Width, 701) << ch.name;
    EXPECT_EQ((dev.*ch.window).Height, -3) << ch.name;
    EXPECT_EQ((dev.*ch.width)(), 701) << ch.name;
    EXPECT_EQ((dev.*ch.height)(), -3) << ch.name;
    EXPECT_EQ((dev.*ch.widthMin)(), 16) << ch.name;
    EXPECT_EQ((dev.*ch.widthMax)(), 2048) << ch.name;
    EXPECT_EQ((dev.*ch.heightMin)(), 4) << ch.name;
    EXPECT_EQ((dev.*ch.heightMax)(), 1024) << ch.name;
    // Width and height each reach the hook once, in call order.
    EXPECT_EQ(dev.calls, Calls({{ch.hook, wcWidth}, {ch.hook, wcHeight}})) << ch.name;
    // The logged window already holds the new value when the hook runs.
    for (const auto& c : dev.calls) EXPECT_EQ(c.what == wcWidth ? c.window.Width : c.window.Height,
                                              c.what == wcWidth ? 701 : -3) << ch.name << " hook sees the value";
  }
}

TEST(SignalWindow, HooksTakeBoardClamping) {
  // A board that keeps the capture Left within its limits: the getter shows
  // the clamped value in host coordinates.
  SpyDevice dev;
  Equip(dev, k587Limits, k587Limits);
  dev.board = [](SpyDevice& d, Hook h, TWindowChange w) {
    if (h == Hook::In && w == wcLeft) d.InWindow.Left = std::clamp(d.InWindow.Left, 150, 200);
  };
  ASSERT_TRUE(dev.SetInSignal(kDefaultSignal));
  dev.SetLeft(100);  // raw 258
  EXPECT_EQ(dev.InWindow.Left, 200);
  // The getter subtracts the signal's 158 from the clamped raw 200.
  EXPECT_EQ(dev.Left(), 42);
  dev.SetLeft(-30);  // raw 128
  // Raw 128 is clamped up to 150, and 150 - 158 = -8.
  EXPECT_EQ(dev.Left(), -8);
}

TEST(SignalWindow, LineLengthMinimumFollowsTheWidth) {
  TZq5xxDevice dev;
  dev.DeviceInfo.InSignalLimits.HMargin = 4;
  dev.DeviceInfo.OutSignalLimits.HMargin = 9;
  dev.InWindow.Width = 700;
  dev.OutWindow.Width = 300;
  dev.LenLineBandMax = 1133;
  dev.LenLineBandMaxOut = 999;
  // 700 + 2 x 4 and 300 + 2 x 9; the maxima are the stored band tops.
  EXPECT_EQ(dev.LenLineMin(), 708);
  EXPECT_EQ(dev.LenLineMinOut(), 318);
  EXPECT_EQ(dev.LenLineMax(), 1133);
  EXPECT_EQ(dev.LenLineMaxOut(), 999);
  // kMax32 + 2 x kMax32 is far above the int32 range.
  dev.InWindow.Width = kMax32;
  dev.DeviceInfo.InSignalLimits.HMargin = kMax32;
  EXPECT_EQ(dev.LenLineMin(), kMax32) << "saturates";
}

// --- SetLenLine ---------------------------------------------------------------------

TEST(SignalLenLine, KeepsTheWindowsAtTheSameTime) {
  struct Case {
    std::int32_t from, to;
    std::int32_t left, stbLeft;
    std::int32_t leftAfter, stbLeftAfter;
  };
  const Case cases[] = {
      {944, 1888, 100, 50, 200, 100},  // twice the line: twice the Left
      {944, 945, 158, 472, 158, 472},  // 158.17; 472.5 -> 472
      {944, 1416, 3, 5, 4, 8},         // 4.5 -> 4, 7.5 -> 8
      {944, 472, 157, 159, 78, 80},    // 78.5 -> 78, 79.5 -> 80
      {944, 944, 31, 32, 31, 32},
      {944, 0, 31, 32, 0, 0},          // a zero line collapses the positions
  };
  for (const auto& c : cases) {
    SpyDevice dev;
    Equip(dev, k587Limits, k587Limits);
    TTvSignal s = kDefaultSignal;
    s.LenLine = c.from;
    // The signal and both input windows start with the same line length, so both Lefts scale by
    // to/from.
    dev.InSignal = dev.InWindow = dev.StbWindow = s;
    dev.InWindow.Left = c.left;
    dev.StbWindow.Left = c.stbLeft;
    dev.SetLenLine(c.to);
    const std::string at = std::to_string(c.from) + " -> " + std::to_string(c.to);
    EXPECT_EQ(dev.InWindow.LenLine, c.to) << at;
    EXPECT_EQ(dev.LenLine(), c.to) << at;
    EXPECT_EQ(dev.InWindow.Left, c.leftAfter) << at;
    EXPECT_EQ(dev.StbWindow.Left, c.stbLeftAfter) << at;
    // The line-length hook runs first with the old Left. Then the capture and strobe Lefts are
    // rescaled, and each goes to its hook.
    ASSERT_EQ(dev.calls, Calls({{Hook::In, wcLenLine}, {Hook::In, wcLeft}, {Hook::Stb, wcLeft}})) << at;
    EXPECT_EQ(dev.calls[0].window.LenLine, c.to) << at;
    EXPECT_EQ(dev.calls[0].window.Left, c.left) << at << ": rescaled only after the line hook";
    EXPECT_EQ(dev.calls[1].window.Left, c.leftAfter) << at;
    EXPECT_EQ(dev.calls[2].window.Left, c.stbLeftAfter) << at;
  }
}

TEST(SignalLenLine, RescalesByTheLengthTheBoardKept) {
  SpyDevice dev;
  Equip(dev, k587Limits, k587Limits);
  dev.board = [](SpyDevice& d, Hook h, TWindowChange w) {
    if (h == Hook::In && w == wcLenLine) d.InWindow.LenLine = std::clamp(d.InWindow.LenLine, 755, 1133);
    if (h == Hook::Out && w == wcLenLine) d.OutWindow.LenLine = std::clamp(d.OutWindow.LenLine, 755, 1133);
  };
  ASSERT_TRUE(dev.SetInSignal(kDefaultSignal));
  ASSERT_TRUE(dev.SetOutSignal(kDefaultSignal));
  // 2000 is clamped to 1133, and both Lefts scale by what the board kept: 158 x 1133 / 944.
  dev.SetLenLine(2000);
  EXPECT_EQ(dev.InWindow.LenLine, 1133);
  EXPECT_EQ(dev.InWindow.Left, 190);  // 158 x 1133 / 944 = 189.6
  EXPECT_EQ(dev.StbWindow.Left, 190);
  EXPECT_EQ(dev.Left(), 0) << "the window stays on the active area's start";
  EXPECT_EQ(dev.LeftStb(), 0);
  dev.calls.clear();
  dev.SetLenLineOut(100);
  // 100 is clamped up to 755, the bottom of the board's range.
  EXPECT_EQ(dev.OutWindow.LenLine, 755);
  EXPECT_EQ(dev.OutWindow.Left, 126);  // 158 x 755 / 944 = 126.4
  EXPECT_EQ(dev.LeftOut(), 0);
  EXPECT_EQ(dev.InWindow.Left, 190) << "the output line leaves the input alone";
  EXPECT_EQ(dev.calls, Calls({{Hook::Out, wcLenLine}, {Hook::Out, wcLeft}}));
}

TEST(SignalLenLine, OutputTable) {
  struct Case {
    std::int32_t from, to, left, leftAfter;
  };
  // The ratios match the capture table: x2; x945/944 with 472.5 -> 472; x1.5 with 7.5 -> 8; and
  // x0.5 with 79.5 -> 80.
  const Case cases[] = {{944, 1888, 100, 200}, {944, 945, 472, 472}, {944, 1416, 5, 8}, {944, 472, 159, 80}};
  for (const auto& c : cases) {
    SpyDevice dev;
    Decoys(dev);
    TTvSignal s = kDefaultSignal;
    s.LenLine = c.from;
    dev.OutSignal = dev.OutWindow = s;
    dev.OutWindow.Left = c.left;
    // Snapshots of the input windows show that the output line changes neither of them.
    const TTvSignal inBefore = dev.InWindow, stbBefore = dev.StbWindow;
    dev.SetLenLineOut(c.to);
    EXPECT_EQ(dev.LenLineOut(), c.to);
    EXPECT_EQ(dev.OutWindow.Left, c.leftAfter) << c.from << " -> " << c.to;
    EXPECT_TRUE(Identical(dev.InWindow, inBefore));
    EXPECT_TRUE(Identical(dev.StbWindow, stbBefore));
    EXPECT_EQ(dev.calls, Calls({{Hook::Out, wcLenLine}, {Hook::Out, wcLeft}}));
  }
}

TEST(SignalLenLine, FromAZeroLineTheLeftStays) {
  // A window line of 0 has no scale to divide by: the positions stay as they
  // are (they would otherwise become garbage from 0/0).
  SpyDevice dev;
  dev.InSignal = dev.InWindow = dev.StbWindow = dev.OutSignal = dev.OutWindow = kDefaultSignal;
  dev.InWindow.LenLine = 0;
  dev.OutWindow.LenLine = 0;
  dev.InWindow.Left = 100;
  dev.StbWindow.Left = 60;
  dev.OutWindow.Left = 40;
  dev.SetLenLine(944);
  dev.SetLenLineOut(944);
  EXPECT_EQ(dev.InWindow.Left, 100);
  EXPECT_EQ(dev.StbWindow.Left, 60);
  EXPECT_EQ(dev.OutWindow.Left, 40);
  // The hooks still run in the usual order even though no Left moved.
  EXPECT_EQ(dev.calls, Calls({{Hook::In, wcLenLine},
                              {Hook::In, wcLeft},
                              {Hook::Stb, wcLeft},
                              {Hook::Out, wcLenLine},
                              {Hook::Out, wcLeft}}));
}

// --- Before any signal, and records with zero divisors --------------------------------

TEST(SignalGuards, WindowsWithoutASignalReadAndWriteRaw) {
  for (const auto& ch : kChannels) {
    SpyDevice dev;  // no signal: line lengths 0, fields 0
    (dev.*ch.setLeft)(17);
    (dev.*ch.setTop)(23);
    EXPECT_EQ((dev.*ch.window).Left, 17) << ch.name;
    EXPECT_EQ((dev.*ch.window).Top, 23) << ch.name;
    EXPECT_EQ((dev.*ch.left)(), 17) << ch.name;
    EXPECT_EQ((dev.*ch.top)(), 23) << ch.name;
    (dev.*ch.limits).TopMax = 9;
    // The top limit also comes back unchanged, with no field count to multiply by.
    EXPECT_EQ((dev.*ch.topMax)(), 9) << ch.name;
  }
  TZq5xxDevice dev;
  EXPECT_EQ(dev.InScale(), 0.0);
  EXPECT_EQ(dev.OutScale(), 0.0);
  EXPECT_EQ(dev.FreqPixel(), 0.0f);
  EXPECT_EQ(dev.FreqFrame(), 0.0f);
  EXPECT_EQ(dev.FreqFrameOut(), 0.0f);
  dev.SetLenLine(944);
  dev.SetLenLineOut(944);
  dev.InWindow.Width = 101;
  // With no signal the centring subtracts the window size from a zero area.
  dev.WinToCentre();
  dev.WinStbToCentre();
  dev.WinOutToCentre();
  EXPECT_EQ(dev.Left(), -50) << "Round(-101 / 2) with no scale";
  // A window height of 0 against a signal height of 0 gives Top 0.
  EXPECT_EQ(dev.InWindow.Top, 0);
}

TEST(SignalGuards, SignalLineOfZeroGivesNoScale) {
  // A board may store a signal record of its own; a line length of 0 there
  // must not reach a division.
  TZq5xxDevice dev;
  dev.InSignal = dev.OutSignal = TTvSignal{-1, 64000, 0, 625, 0, 576, 158, 22, 0, 0};
  dev.InWindow = dev.OutWindow = kDefaultSignal;
  dev.InFields = dev.OutFields = 2;
  EXPECT_EQ(dev.InScale(), 0.0);
  EXPECT_EQ(dev.OutScale(), 0.0);
  dev.SetLeft(5);
  dev.SetLeftOut(6);
  dev.SetLeftStb(7);
  // With scale 0 the offset is 0, so each given Left is stored as the raw value.
  EXPECT_EQ(dev.InWindow.Left, 5);
  EXPECT_EQ(dev.OutWindow.Left, 6);
  EXPECT_EQ(dev.StbWindow.Left, 7);
  dev.SetLenLine(1000);  // old scale 0: the Left stays
  EXPECT_EQ(dev.InWindow.Left, 5);
  dev.WinToCentre();
  EXPECT_EQ(dev.Left(), -384);  // Round((0 - 768) / 2)
}

TEST(SignalGuards, ExtremeRecordsSaturate) {
  TZq5xxDevice dev;
  dev.InSignal = TTvSignal{0, 1, 1, 0, 0, 0, kMax32, kMin32, 0, 0};
  dev.InWindow.LenLine = kMax32;  // offset about 2^62
  dev.InFields = 2;
  dev.SetLeft(0);
  // The raw value 0 + about 2^62 is clamped to the int32 maximum.
  EXPECT_EQ(dev.InWindow.Left, kMax32);
  // kMax32 - 2^62 saturates to kMin32.
  EXPECT_EQ(dev.Left(), kMin32);
  dev.SetTop(kMax32);
  // kMax32 / 2 = 1073741823 added to kMin32 gives -1073741825, which fits in int32.
  EXPECT_EQ(dev.InWindow.Top, kMax32 / 2 + kMin32);
  dev.InWindow.Top = kMax32;
  // (kMax32 - kMin32) x 2 is about 2^33 and saturates to kMax32.
  EXPECT_EQ(dev.Top(), kMax32);
  dev.InWindow.Left = kMax32;
  dev.SetLenLine(kMin32);  // scale from +2^31 - 1 to -2^31
  // kMax32 x kMin32 / kMax32 is exactly kMin32.
  EXPECT_EQ(dev.InWindow.Left, kMin32);
}

// --- Centring -----------------------------------------------------------------------

class CentreSpy : public SpyDevice {
 public:
  // Logs each position setter call with its value before passing it to the base, so the test sees
  // that centring goes through the virtual setters.
  std::vector<std::pair<std::string, std::int32_t>> set;
  void SetLeft(std::int32_t V) override {
    Note("Left", V);
    TZq5xxDevice::SetLeft(V);
  }
  void SetTop(std::int32_t V) override {
    Note("Top", V);
    TZq5xxDevice::SetTop(V);
  }
  void SetLeftStb(std::int32_t V) override {
    Note("LeftStb", V);
    TZq5xxDevice::SetLeftStb(V);
  }
  void SetTopStb(std::int32_t V) override {
    Note("TopStb", V);
    TZq5xxDevice::SetTopStb(V);
  }
  void SetLeftOut(std::int32_t V) override {
    Note("LeftOut", V);
    TZq5xxDevice::SetLeftOut(V);
  }
  void SetTopOut(std::int32_t V) override {
    Note("TopOut", V);
    TZq5xxDevice::SetTopOut(V);
  }

 private:
  void Note(const char* what, std::int32_t v) { set.emplace_back(what, v); }
};

TEST(SignalCentre, CentresThroughTheVirtualSetters) {
  struct Case {
    std::int32_t windowLen, signalLen, signalWidth, width;
    std::int32_t signalHeight, height;
    std::int32_t left, top;  // what the setters are called with
  };
  // The host Left is Round((signal Width x window line / signal line - window Width) / 2), half to
  // even. The host Top is (signal Height - window Height) / 2, truncated toward zero. For example,
  // (768 - 640) / 2 = 64 and (576 - 480) / 2 = 48.
  const Case cases[] = {
      {944, 944, 768, 640, 576, 480, 64, 48},
      {472, 944, 768, 301, 576, 301, 42, 137},   // (384 - 301) / 2 = 41.5 -> 42
      {472, 944, 768, 299, 576, 299, 42, 138},   // 42.5 -> 42
      {945, 944, 768, 768, 576, 576, 0, 0},      // 0.41 -> 0
      {944, 944, 768, 801, 576, 581, -16, -2},   // -16.5 -> -16; -5 div 2 = -2
      {944, 944, 768, 803, 576, 583, -18, -3},   // -17.5 -> -18
      {1000, 3, 1, 0, 10, 0, 167, 5},            // 333.3 / 2 = 166.7
  };
  struct Target {
    const char* name;
    void (TZq5xxDevice::*centre)();
    TTvSignal TZq5xxDevice::*sized;  // the window whose size is centred
    TTvSignal TZq5xxDevice::*scaleWindow;
    TTvSignal TZq5xxDevice::*signal;
    const char *leftName, *topName;
    Hook hook;
  };
  const Target targets[] = {
      {"capture", &TZq5xxDevice::WinToCentre, &TZq5xxDevice::InWindow, &TZq5xxDevice::InWindow,
       &TZq5xxDevice::InSignal, "Left", "Top", Hook::In},
      {"strobe", &TZq5xxDevice::WinStbToCentre, &TZq5xxDevice::StbWindow, &TZq5xxDevice::InWindow,
       &TZq5xxDevice::InSignal, "LeftStb", "TopStb", Hook::Stb},
      {"output", &TZq5xxDevice::WinOutToCentre, &TZq5xxDevice::OutWindow, &TZq5xxDevice::OutWindow,
       &TZq5xxDevice::OutSignal, "LeftOut", "TopOut", Hook::Out},
  };
  // Each target sizes its own window. The strobe target takes its scale and area from the input
  // records.
  for (const auto& t : targets) {
    for (const auto& c : cases) {
      CentreSpy dev;
      Decoys(dev);
      (dev.*t.signal).LenLine = c.signalLen;
      (dev.*t.signal).Width = c.signalWidth;
      (dev.*t.signal).Height = c.signalHeight;
      (dev.*t.scaleWindow).LenLine = c.windowLen;
      (dev.*t.sized).Width = c.width;
      (dev.*t.sized).Height = c.height;
      (dev.*t.centre)();
      const std::string at = std::string(t.name) + " width " + std::to_string(c.width);
      // Exactly two setter calls are expected, Left first and then Top.
      ASSERT_EQ(dev.set.size(), 2u) << at;
      EXPECT_EQ(dev.set[0], std::make_pair(std::string(t.leftName), c.left)) << at;
      EXPECT_EQ(dev.set[1], std::make_pair(std::string(t.topName), c.top)) << at;
      EXPECT_EQ(dev.calls, Calls({{t.hook, wcLeft}, {t.hook, wcTop}})) << at;
    }
  }
}

TEST(SignalCentre, BoardClampingAppliesAndTopSeesTheClampedWindow) {
  // The board shrinks the window when its Left moves: the Top centring
  // uses the height the board left.
  SpyDevice dev;
  Equip(dev, k587Limits, k587Limits);
  ASSERT_TRUE(dev.SetInSignal(kDefaultSignal));
  dev.InWindow.Width = 640;
  dev.InWindow.Height = 480;
  dev.board = [](SpyDevice& d, Hook h, TWindowChange w) {
    if (h == Hook::In && w == wcLeft) {
      d.InWindow.Left = std::min(d.InWindow.Left, 200);
      d.InWindow.Height = 400;
    }
  };
  // WinToCentre sets Left first. The board cuts the raw 222 to 200 and shrinks the height to 400
  // before Top is computed.
  dev.WinToCentre();
  EXPECT_EQ(dev.InWindow.Left, 200);  // 158 + 64 clamped
  EXPECT_EQ(dev.Left(), 42);
  EXPECT_EQ(dev.Top(), 88);  // (576 - 400) div 2 = 88: raw 44 + 22
  EXPECT_EQ(dev.InWindow.Top, 66);
}

TEST(SignalCentre, DefaultSignalRoundTrip) {
  TZq5xxDevice dev;
  Equip(dev, k587Limits, k587Limits);
  ASSERT_TRUE(dev.SetInSignal(kDefaultSignal));
  ASSERT_TRUE(dev.SetOutSignal(kDefaultSignal));
  // Centring on the default signal, with scale 1, a 768 x 576 area at 158/22 and two fields, puts
  // each window at half the spare space.
  dev.SetWidth(640);
  dev.SetHeight(480);
  dev.SetWidthStb(100);
  dev.SetHeightStb(51);
  dev.SetWidthOut(700);
  dev.SetHeightOut(500);
  dev.WinToCentre();
  dev.WinStbToCentre();
  dev.WinOutToCentre();
  // (768 - 640) / 2 = 64 and (576 - 480) / 2 = 48, which is 24 in raw lines with two fields.
  EXPECT_EQ(dev.InWindow.Left, 158 + 64);
  EXPECT_EQ(dev.InWindow.Top, 22 + 24);
  // (768 - 100) / 2 = 334.
  EXPECT_EQ(dev.StbWindow.Left, 158 + 334);
  EXPECT_EQ(dev.StbWindow.Top, 22 + 131);  // 262 div 2
  EXPECT_EQ(dev.OutWindow.Left, 158 + 34);
  // The output has (768 - 700) / 2 = 34 and (576 - 500) / 2 = 38, so its raw Top is 22 + 38 / 2 =
  // 41.
  EXPECT_EQ(dev.OutWindow.Top, 22 + 19);
  EXPECT_EQ(dev.Left(), 64);
  EXPECT_EQ(dev.TopStb(), 262);
  EXPECT_EQ(dev.TopOut(), 38);
}

}  // namespace
}  // namespace zq
