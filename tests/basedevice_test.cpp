// Base behaviour of TZq5xxDevice: what a board shows for every operation it
// does not override.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/irqthread.h"
#include "core/zq5xxclass.h"
#include "core/zq5xxunit.h"

namespace zq {
namespace {

// A shared-variable area large enough for every word the base class touches.
struct FakeVarArea {
  // Each array element is one 32-bit word, and the 128 words give 512 bytes, so byte offsets up to
  // 508 are in range. The 8-byte alignment puts the word pairs at offsets 272, 280 and 400, which
  // hold low and high halves of 64-bit stamps, on 8-byte boundaries.
  alignas(8) std::array<std::uint32_t, 128> words{};

  void* data() { return words.data(); }
  // Takes a byte offset, as the device uses, and divides it by 4. For example, offset 304 selects
  // words[76]. There is no bounds check, so offsets must stay below 512.
  std::uint32_t& at(std::uint32_t offset) { return words[offset / 4]; }
};

// Compares the raw bytes of the two records, so every byte must match, padding included, for the
// signals to count as equal.
bool SameSignal(const TTvSignal& a, const TTvSignal& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every member checked here is the state a board inherits before it is opened or configured.
TEST(BaseDevice, FreshObject) {
  TZq5xxDevice dev;
  EXPECT_EQ(dev.FreqDivider, 1);
  EXPECT_EQ(dev.MirrorMode, 0);
  EXPECT_EQ(dev.LenLineTolerance, 20);
  // The braced list follows the field order of TTvSignal, so the record is checked in full, not
  // field by field.
  EXPECT_TRUE(SameSignal(dev.DefaultSignal, TTvSignal{-1, 64000, 944, 625, 768, 576, 158, 22, 0, 0}));
  EXPECT_EQ(dev.CaptureMode(), 0);
  EXPECT_FALSE(dev.Opened);
  // Driver and InterruptThread are tested in a boolean context, so each must hold nothing on a
  // fresh object.
  EXPECT_FALSE(dev.Driver);
  EXPECT_FALSE(dev.InterruptThread);
  // VarArea is read with load(), so the shared-variable pointer is an atomic and starts null. The
  // tests below that depend on it set it by hand.
  EXPECT_EQ(dev.VarArea.load(), nullptr);
  EXPECT_EQ(dev.CaptureCallback.Get(), nullptr);
  EXPECT_TRUE(SameSignal(dev.InSignal, TTvSignal{}));
  // Only the first dword of DeviceInfo is checked, through the Dword accessor.
  EXPECT_EQ(dev.DeviceInfo.Dword(0), 0u);
  EXPECT_TRUE(dev.HistBuffer.empty());
}

// A single device is reused for all cases, so a rejected value arriving after the accepted 1 shows
// that FreqDivider stays 1 in both directions.
TEST(BaseDevice, SetFreqDividerAcceptsOnlyOneAndNeverStores) {
  struct Case {
    std::int32_t value;
    bool result;
  };
  // Zero and a negative divider are rejected along with 2; only the exact value 1 returns true.
  const Case cases[] = {{1, true}, {2, false}, {0, false}, {-1, false}};
  TZq5xxDevice dev;
  for (const auto& c : cases) {
    EXPECT_EQ(dev.SetFreqDivider(c.value), c.result) << c.value;
    EXPECT_EQ(dev.FreqDivider, 1) << c.value;
  }
}

// Open reports orOpened whatever names it gets, and Close clears Opened again.
TEST(BaseDevice, OpenAndCloseToggleOpened) {
  TZq5xxDevice dev;
  EXPECT_EQ(dev.Open("any", ""), orOpened);
  EXPECT_TRUE(dev.Opened);
  dev.Close();
  EXPECT_FALSE(dev.Opened);
  // Reopening after Close with null arguments still succeeds, so the base Open never reads its two
  // arguments as strings.
  EXPECT_EQ(dev.Open(nullptr, nullptr), orOpened);
}

// The record is 512 bytes long. Offset 508 is its last dword, so writing there and comparing 512
// bytes checks that the copy reaches the very end.
TEST(BaseDevice, GetDeviceInfoCopiesTheWholeRecord) {
  TZq5xxDevice dev;
  std::memcpy(dev.DeviceInfo.DeviceName, "ZQ587VP", 7);
  dev.DeviceInfo.Model = 587;
  dev.DeviceInfo.SetDword(508, 0x12345678u);
  // The output is 8 bytes longer than the record and pre-filled with 0xCC, so out[512] shows
  // whether anything was written past the record.
  std::array<std::uint8_t, 520> out;
  out.fill(0xCC);
  dev.GetDeviceInfo(out.data());
  EXPECT_EQ(std::memcmp(out.data(), &dev.DeviceInfo, 512), 0);
  EXPECT_EQ(out[512], 0xCC);
  // A null destination must be ignored rather than written through.
  dev.GetDeviceInfo(nullptr);
}

// Modes with bit 0 set are rejected. Accepted modes keep only bit 1: 4 stores 0, 6 stores 2, and
// 0xFE stores 2.
TEST(BaseDevice, MirrorModeAcceptsOnlyTheVerticalBit) {
  struct Case {
    std::uint8_t mode;
    bool result;
    std::int32_t mirror;  // when accepted
  };
  const Case cases[] = {{0, true, 0},  {2, true, 2},  {4, true, 0},  {6, true, 2},  {0xFE, true, 2},
                        {1, false, 0}, {3, false, 0}, {5, false, 0}, {7, false, 0}, {0xFF, false, 0}};
  // Both starting states are run, so a rejected mode is seen to leave either 0 or 2 in place,
  // together with the matching InverseOrderLines.
  for (const std::int32_t start : {0, 2}) {
    for (const auto& c : cases) {
      TZq5xxDevice dev;
      dev.MirrorMode = start;
      dev.InverseOrderLines = start == 2;
      EXPECT_EQ(dev.SetMirrorMode(c.mode), c.result) << "mode " << int(c.mode);
      // The expected mirror is the case's value when accepted, otherwise the start value
      // unchanged.
      const std::int32_t mirror = c.result ? c.mirror : start;
      EXPECT_EQ(dev.MirrorMode, mirror) << "mode " << int(c.mode) << " from " << start;
      // InverseOrderLines must track MirrorMode == 2 after every call, whether or not it was
      // accepted.
      EXPECT_EQ(dev.InverseOrderLines, mirror == 2) << "mode " << int(c.mode) << " from " << start;
    }
  }
}

// With Interlace -1, modes 0 to 3 are stored as given, and only mode 3 sets SerialOrderFrames.
// With Interlace 0, the same modes are accepted but 0 is stored; for example, mode 3 returns true,
// yet FieldsShowMode becomes 0 and SerialOrderFrames stays false.
TEST(BaseDevice, FieldsShowModeDependsOnInterlace) {
  struct Case {
    std::int32_t interlace;
    std::int32_t mode;
    bool result;
    std::int32_t stored;
    bool serial;
  };
  // Start state: mode 1 (only an interlaced signal could have set it).
  const Case cases[] = {
      {-1, 3, true, 3, true},  {-1, 2, true, 2, false}, {1, 0, true, 0, false}, {-1, 1, true, 1, false},
      {0, 3, true, 0, false},  {0, 2, true, 0, false},  {-1, 4, false, 1, false}, {-1, -1, false, 1, false},
      {0, 4, false, 1, false}, {0, INT32_MIN, false, 1, false},
  };
  // Each case uses a fresh device, so SerialOrderFrames starts false and any true value comes from
  // this call alone.
  for (const auto& c : cases) {
    TZq5xxDevice dev;
    dev.InSignal.Interlace = c.interlace;
    // Starting from 1 lets a rejected mode such as 4, -1 or INT32_MIN be seen as leaving the old
    // value.
    dev.FieldsShowMode = 1;
    EXPECT_EQ(dev.SetFieldsShowMode(c.mode), c.result) << "interlace " << c.interlace << " mode " << c.mode;
    EXPECT_EQ(dev.FieldsShowMode, c.stored) << "interlace " << c.interlace << " mode " << c.mode;
    EXPECT_EQ(dev.SerialOrderFrames, c.serial) << "interlace " << c.interlace << " mode " << c.mode;
  }
}

// Only the byte 1 turns into field mode 3; every other byte, including 2 and 0xFF, gives mode 0,
// and both setters always return true.
TEST(BaseDevice, SerialOrderFramesMapsTheRawByteOneToModeThree) {
  struct Case {
    std::uint8_t value;
    std::int32_t mode;
  };
  const Case cases[] = {{1, 3}, {0, 0}, {2, 0}, {0xFF, 0}};
  for (const auto& c : cases) {
    // SetSerialOrderFields and SetSerialOrderFrames must behave the same, so each value is run
    // through both.
    for (const bool fields : {false, true}) {
      TZq5xxDevice dev;
      // The signal is made interlaced and the start mode is 2, so a stored 0 can only come from
      // the setter, not from the non-interlaced rule.
      dev.InSignal.Interlace = -1;
      dev.FieldsShowMode = 2;
      EXPECT_TRUE(fields ? dev.SetSerialOrderFields(c.value) : dev.SetSerialOrderFrames(c.value));
      EXPECT_EQ(dev.FieldsShowMode, c.mode) << int(c.value);
      EXPECT_EQ(dev.SerialOrderFrames, c.mode == 3) << int(c.value);
    }
  }
}

// The base SetInverseOrderLines goes through SetMirrorMode, so both MirrorMode and
// InverseOrderLines change together.
TEST(BaseDevice, InverseOrderLinesThroughMirrorMode) {
  TZq5xxDevice dev;
  EXPECT_TRUE(dev.SetInverseOrderLines(1));
  EXPECT_EQ(dev.MirrorMode, 2);
  EXPECT_TRUE(dev.InverseOrderLines);
  EXPECT_TRUE(dev.SetInverseOrderLines(2));  // not the byte 1
  // The value 2 counts as off, so it clears the vertical bit instead of setting it.
  EXPECT_EQ(dev.MirrorMode, 0);
  EXPECT_FALSE(dev.InverseOrderLines);
}

// Records how the base operations reach the overridable ones.
class SpyDevice : public TZq5xxDevice {
 public:
  // Each overridden call appends its name and arguments in call order, so a test can compare the
  // whole sequence with one vector.
  std::vector<std::string> calls;
  // Returned by SetMirrorMode; it defaults to false, which lets a test see whether a caller passes
  // that result on.
  bool mirrorResult = false;
  // When false, the accumulation setters defer to the base ones, which accept only mode 0. When
  // true, any mode is stored and accepted.
  bool acceptAnyAccumMode = false;
  // Returned by TimeFrame, so the capture-time tests control the frame period directly.
  float frameTime = 0.0f;

  // Records the call without touching MirrorMode or InverseOrderLines.
  bool SetMirrorMode(std::uint8_t Mode) override {
    calls.push_back("SetMirrorMode(" + std::to_string(Mode) + ")");
    return mirrorResult;
  }
  bool SetFieldsShowMode(std::int32_t Mode) override {
    calls.push_back("SetFieldsShowMode(" + std::to_string(Mode) + ")");
    // Always failing shows whether a delegating caller forwards this result or returns its own.
    return false;
  }
  bool SetSerialOrderFrames(std::uint8_t Value) override {
    calls.push_back("SetSerialOrderFrames(" + std::to_string(Value) + ")");
    // Only 7 succeeds, so a caller's result shows plainly whether it came from here.
    return Value == 7;
  }
  bool SetSerialOrderFramesOut(std::uint8_t Value) override {
    calls.push_back("SetSerialOrderFramesOut(" + std::to_string(Value) + ")");
    return Value == 7;
  }
  bool SetAccumMode(std::uint8_t Mode) override {
    calls.push_back("SetAccumMode(" + std::to_string(Mode) + ")");
    // Calls the base setter explicitly, because a plain call would dispatch back to this override.
    if (!acceptAnyAccumMode) return TZq5xxDevice::SetAccumMode(Mode);
    AccumMode = Mode;
    return true;
  }
  bool SetAccumModeStb(std::uint8_t Mode) override {
    calls.push_back("SetAccumModeStb(" + std::to_string(Mode) + ")");
    if (!acceptAnyAccumMode) return TZq5xxDevice::SetAccumModeStb(Mode);
    AccumModeStb = Mode;
    return true;
  }
  bool WriteDspOperandEx(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder, std::uint8_t Reserved,
                         bool Stb) override {
    // The source pointer is reduced to src or nil, and Stb to stb or in, so the expected strings
    // do not depend on addresses.
    calls.push_back(std::string("WriteDspOperandEx(") + (Src ? "src" : "nil") + "," + std::to_string(SrcBits) + "," +
                    std::to_string(LineOrder) + "," + std::to_string(Reserved) + "," + (Stb ? "stb" : "in") + ")");
    return true;
  }
  // Replaces the frame period that TimeCapture and TimeCaptureStb multiply.
  float TimeFrame() override { return frameTime; }
};

// The new mode keeps bit 0 of the current MirrorMode and adds bit 1 only for the byte 1. For
// example, mirror 1 with value 1 calls SetMirrorMode(3), and mirror 3 with value 0 calls
// SetMirrorMode(1).
TEST(BaseDevice, InverseOrderLinesKeepsTheHorizontalBitAndIgnoresTheResult) {
  struct Case {
    std::int32_t mirror;
    std::uint8_t value;
    const char* call;
  };
  const Case cases[] = {
      {0, 1, "SetMirrorMode(2)"}, {0, 0, "SetMirrorMode(0)"}, {0, 2, "SetMirrorMode(0)"},
      {1, 1, "SetMirrorMode(3)"}, {1, 0, "SetMirrorMode(1)"}, {3, 0, "SetMirrorMode(1)"},
  };
  for (const auto& c : cases) {
    SpyDevice dev;
    dev.MirrorMode = c.mirror;
    // The spy's SetMirrorMode returns false here, yet SetInverseOrderLines still reports true.
    EXPECT_TRUE(dev.SetInverseOrderLines(c.value));
    // Exactly one call is expected, so the mode is computed and passed in a single step.
    EXPECT_EQ(dev.calls, std::vector<std::string>{c.call}) << "mirror " << c.mirror << " value " << int(c.value);
  }
}

// SetSerialOrderFrames(1) turns into SetFieldsShowMode(3) but returns true although the spy
// returned false. The Fields variants forward the byte to the Frames variants and return their
// result.
TEST(BaseDevice, DelegatingSlotsCallTheOverridableOnes) {
  struct Case {
    const char* what;
    std::function<bool(SpyDevice&)> op;
    bool result;
    std::vector<std::string> calls;
  };
  // Only the operand's non-null address matters, because the spy prints src for any non-null
  // pointer.
  const std::uint8_t operand[4] = {};
  // The frame counts map to accumulation modes: 1 gives 0, 2 gives 1, 6 gives 2, and 1000 gives 9.
  // The results come from the base setters, which accept only mode 0. The DSP operand writers pass
  // their arguments on with the matching strobe flag, and the Clear forms send nil with 8 bits and
  // zero order and reserved bytes.
  const std::vector<Case> cases = {
      {"SerialOrderFrames", [](SpyDevice& d) { return d.TZq5xxDevice::SetSerialOrderFrames(1); }, true,
       {"SetFieldsShowMode(3)"}},
      {"SerialOrderFields", [](SpyDevice& d) { return d.SetSerialOrderFields(7); }, true,
       {"SetSerialOrderFrames(7)"}},
      {"SerialOrderFields false", [](SpyDevice& d) { return d.SetSerialOrderFields(1); }, false,
       {"SetSerialOrderFrames(1)"}},
      {"SerialOrderFieldsOut", [](SpyDevice& d) { return d.SetSerialOrderFieldsOut(2); }, false,
       {"SetSerialOrderFramesOut(2)"}},
      {"AccumValue 1", [](SpyDevice& d) { return d.SetAccumValue(1); }, true, {"SetAccumMode(0)"}},
      {"AccumValue 2", [](SpyDevice& d) { return d.SetAccumValue(2); }, false, {"SetAccumMode(1)"}},
      {"AccumValue 1000", [](SpyDevice& d) { return d.SetAccumValue(1000); }, false, {"SetAccumMode(9)"}},
      {"AccumValueStb 0", [](SpyDevice& d) { return d.SetAccumValueStb(0); }, true, {"SetAccumModeStb(0)"}},
      {"AccumValueStb 6", [](SpyDevice& d) { return d.SetAccumValueStb(6); }, false, {"SetAccumModeStb(2)"}},
      {"WriteDspOperand", [&](SpyDevice& d) { return d.WriteDspOperand(operand, 12, 1, 9); }, true,
       {"WriteDspOperandEx(src,12,1,9,in)"}},
      {"ClearDspOperand", [](SpyDevice& d) { return d.ClearDspOperand(); }, true,
       {"WriteDspOperandEx(nil,8,0,0,in)"}},
      {"WriteDspOperandStb", [&](SpyDevice& d) { return d.WriteDspOperandStb(operand, 10, 0, 3); }, true,
       {"WriteDspOperandEx(src,10,0,3,stb)"}},
      {"ClearDspOperandStb", [](SpyDevice& d) { return d.ClearDspOperandStb(); }, true,
       {"WriteDspOperandEx(nil,8,0,0,stb)"}},
  };
  // A fresh spy per case keeps calls limited to the one operation under test.
  for (const auto& c : cases) {
    SpyDevice dev;
    EXPECT_EQ(c.op(dev), c.result) << c.what;
    EXPECT_EQ(dev.calls, c.calls) << c.what;
  }
}

// On the base class, 1 frame maps to mode 0 and is accepted, while 8 frames map to mode 3. That
// mode is rejected and AccumMode stays 0.
TEST(BaseDevice, AccumValueFollowsTheAcceptedMode) {
  TZq5xxDevice base;
  EXPECT_TRUE(base.SetAccumValue(1));
  EXPECT_EQ(base.AccumMode, 0);
  EXPECT_EQ(base.AccumValue(), 0);
  EXPECT_FALSE(base.SetAccumValue(8));
  EXPECT_EQ(base.AccumMode, 0);
  EXPECT_EQ(base.AccumValue(), 0);

  struct Case {
    std::int32_t frames;
    std::int32_t value;
  };
  // The spy accepts every mode, so the value read back follows the mode chosen. For example, 5
  // frames give mode 2 and a value of 4, and 600 frames give mode 9 and 512. Mode 0 reads back as
  // 0, not 1.
  const Case cases[] = {{5, 4}, {8, 8}, {512, 512}, {600, 512}, {1, 0}};
  for (const auto& c : cases) {
    SpyDevice dev;
    dev.acceptAnyAccumMode = true;
    EXPECT_TRUE(dev.SetAccumValue(c.frames));
    EXPECT_EQ(dev.AccumValue(), c.value) << c.frames;
    EXPECT_TRUE(dev.SetAccumValueStb(c.frames));
    EXPECT_EQ(dev.AccumValueStb(), c.value) << c.frames;
  }
}

// The time is TimeFrame times 2 to the AccumMode only when AccumMethod is 0; methods 1 and 2 use
// the bare frame time. Mode 0 gives factor 1, even though AccumValue reports 0 for that mode.
TEST(BaseDevice, TimeCaptureMultipliesOnlyForAveraging) {
  struct Case {
    std::int32_t method;
    std::uint8_t mode;
    float factor;
  };
  const Case cases[] = {{0, 0, 1.0f}, {0, 3, 8.0f}, {0, 9, 512.0f}, {1, 3, 1.0f}, {2, 0, 1.0f}};
  for (const auto& c : cases) {
    SpyDevice dev;
    dev.frameTime = 0.04f;
    dev.AccumMethod = c.method;
    dev.AccumMode = c.mode;
    dev.AccumMethodStb = c.method;
    dev.AccumModeStb = c.mode;
    EXPECT_FLOAT_EQ(dev.TimeCapture(), 0.04f * c.factor) << c.method << "/" << int(c.mode);
    EXPECT_FLOAT_EQ(dev.TimeCaptureStb(), 0.04f * c.factor) << c.method << "/" << int(c.mode);
  }
  // The strobe time takes the strobe's own accumulation.
  SpyDevice dev;
  dev.frameTime = 0.02f;
  dev.AccumMode = 3;
  dev.AccumModeStb = 1;
  // 0.02 times 2 to the 3 is 0.16 for the input, while the strobe uses its own mode 1: 0.02 times
  // 2 is 0.04.
  EXPECT_FLOAT_EQ(dev.TimeCapture(), 0.16f);
  EXPECT_FLOAT_EQ(dev.TimeCaptureStb(), 0.04f);
}

TEST(BaseDevice, TimeCaptureOfTheBaseUsesTheFrameTime) {
  TZq5xxDevice dev;
  // The base TimeFrame is fed from FTimeFrame: 0.04 times 8 for mode 3 gives 0.32.
  dev.FTimeFrame = 0.04;
  dev.AccumMode = 3;
  EXPECT_FLOAT_EQ(dev.TimeCapture(), 0.32f);
}

// GetLUT writes 2 to the ADCMax entries, each equal to its index. ADCMax 0 writes the single entry
// 0, while 17, 40 and -1 write nothing.
TEST(BaseDevice, GetLutWritesTheIdentityTable) {
  struct Case {
    std::int32_t adcMax;
    std::size_t written;
  };
  const Case cases[] = {{10, 1024}, {8, 256}, {12, 4096}, {0, 1}, {17, 0}, {-1, 0}, {40, 0}};
  for (const auto& c : cases) {
    TZq5xxDevice dev;
    dev.DeviceInfo.ADCMax = c.adcMax;
    // There are 4100 entries, so 4096 entries for 12 bits still leave room for the sentinel 0xBEEF
    // right after them.
    std::vector<std::uint16_t> lut(4100, 0xBEEF);
    dev.GetLUT(lut.data());
    // ASSERT stops at the first wrong entry instead of reporting thousands of failures.
    for (std::size_t i = 0; i < c.written; ++i) ASSERT_EQ(lut[i], static_cast<std::uint16_t>(i)) << c.adcMax;
    EXPECT_EQ(lut[c.written], 0xBEEF) << c.adcMax;
    // A null table must be ignored for every ADCMax.
    dev.GetLUT(nullptr);
  }
}

// Without a shared-variable area, CountFrames reports -1 and SetCountFrames fails. A stored -1
// therefore reads back the same as the no-area result.
TEST(BaseDevice, CountFramesNeedsTheSharedVariables) {
  TZq5xxDevice dev;
  EXPECT_EQ(dev.CountFrames(), -1);
  EXPECT_FALSE(dev.SetCountFrames(5));

  FakeVarArea vars;
  dev.VarArea = vars.data();
  EXPECT_TRUE(dev.SetCountFrames(77));
  // The count lives in the word at byte offset 304.
  EXPECT_EQ(vars.at(304), 77u);
  EXPECT_EQ(dev.CountFrames(), 77);
  vars.at(304) = 0xFFFFFFFEu;
  // The word is read back as signed: 0xFFFFFFFE becomes -2.
  EXPECT_EQ(dev.CountFrames(), -2);
  EXPECT_TRUE(dev.SetCountFrames(-1));
  EXPECT_EQ(vars.at(304), 0xFFFFFFFFu);
  // The neighbouring words at 300 and 308 stay zero, so only the one word is written.
  EXPECT_EQ(vars.at(300), 0u);
  EXPECT_EQ(vars.at(308), 0u);
}

// Without VarArea, every stamp reads as 0.
TEST(BaseDevice, CpuCountsReadTheSixtyFourBitStamps) {
  TZq5xxDevice dev;
  EXPECT_EQ(dev.CpuCount(), 0u);
  EXPECT_EQ(dev.CpuCountStb(), 0u);
  EXPECT_EQ(dev.CpuCountOf(0), 0u);
  EXPECT_EQ(dev.CpuCountOf(1), 0u);

  FakeVarArea vars;
  // Each stamp is a low word followed by its high word. For example, 0x11111111 at 272 and 0x22 at
  // 276 combine into 0x2211111111.
  vars.at(272) = 0x11111111u;
  vars.at(276) = 0x00000022u;
  vars.at(280) = 0x33333333u;
  vars.at(284) = 0x00000044u;
  vars.at(400) = 0x55555555u;
  vars.at(404) = 0x00000066u;
  dev.VarArea = vars.data();
  struct Case {
    std::int32_t channel;
    std::uint64_t stamp;
  };
  // Channel 0 reads offsets 272/276 and channel 1 reads 400/404. Any other channel, negative or
  // large, gives 0.
  const Case cases[] = {{0, 0x2211111111ull}, {1, 0x6655555555ull}, {2, 0}, {-1, 0}, {0x7FFFFFFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(dev.CpuCountOf(c.channel), c.stamp) << c.channel;
  EXPECT_EQ(dev.CpuCount(), 0x2211111111ull);
  // CpuCountStb reads offsets 280/284, not the channel 1 stamp that CpuCountOf(1) returns.
  EXPECT_EQ(dev.CpuCountStb(), 0x4433333333ull);
}

TEST(BaseDevice, OutSyncPulseWritesTheLineWords) {
  constexpr std::uint32_t kUntouched = 0xAAAAAAAAu;
  struct Case {
    std::int32_t ioDirection;
    std::int32_t line;
    std::int32_t mode;
    bool result;
    std::array<std::uint32_t, 3> words;  // 308, 312, 316
  };
  const std::array<std::uint32_t, 3> none{kUntouched, kUntouched, kUntouched};
  // A line outside 1 to 4 or a mode outside 0 to 2 is rejected before anything is written, even
  // with all directions set.
  const Case cases[] = {
      {4, 3, 1, true, {4, 0, 11}},   {0, 3, 1, false, none},         {0, 3, 0, true, {0, 0, 15}},
      {4, 3, 2, true, {4, 4, 11}},   {0, 3, 2, false, none},         {15, 1, 2, true, {1, 1, 14}},
      {15, 4, 1, true, {8, 0, 7}},   {8, 4, 0, true, {0, 0, 15}},    {7, 4, 1, false, none},
      {15, 0, 1, false, none},       {15, 5, 0, false, none},        {15, -1, 0, false, none},
      {15, 1, 3, false, none},       {15, 1, -1, false, none},       {15, INT32_MIN, 1, false, none},
  };
  for (const auto& c : cases) {
    TZq5xxDevice dev;
    FakeVarArea vars;
    // Presetting the three words shows that a rejected call writes none of them.
    for (const std::uint32_t off : {308u, 312u, 316u}) vars.at(off) = kUntouched;
    dev.VarArea = vars.data();
    dev.IoDirection = c.ioDirection;
    EXPECT_EQ(dev.OutSyncPulse(c.line, c.mode), c.result) << c.ioDirection << "/" << c.line << "/" << c.mode;
    const std::array<std::uint32_t, 3> words{vars.at(308), vars.at(312), vars.at(316)};
    EXPECT_EQ(words, c.words) << c.ioDirection << "/" << c.line << "/" << c.mode;
  }
  // With no shared-variable area the call fails even though every direction bit is set.
  TZq5xxDevice closed;
  closed.IoDirection = 15;
  EXPECT_FALSE(closed.OutSyncPulse(1, 0));
}

// Without an interrupt thread the setter fails and the priority reads as 3.
TEST(BaseDevice, CapturePriorityWithoutThread) {
  TZq5xxDevice dev;
  EXPECT_FALSE(dev.SetCapturePriority(4));
  EXPECT_EQ(dev.CapturePriority(), 3);
}

// With a thread, priorities 0 to 5 are stored and read back, while 7 is refused and leaves the
// previous value.
TEST(BaseDevice, CapturePriorityGoesToTheThread) {
  TZq5xxDevice dev;
  dev.InterruptThread = std::make_unique<TIrqThread>();
  EXPECT_TRUE(dev.SetCapturePriority(5));
  EXPECT_EQ(dev.CapturePriority(), 5);
  EXPECT_TRUE(dev.SetCapturePriority(0));
  EXPECT_EQ(dev.CapturePriority(), 0);
  EXPECT_FALSE(dev.SetCapturePriority(7));  // no such priority class
  EXPECT_EQ(dev.CapturePriority(), 0);
  // Stops the thread explicitly before the device owning it is destroyed at the end of the scope.
  dev.InterruptThread->Stop();
}

// With no interrupt thread, the method runs at once on the calling thread, exactly once.
TEST(BaseDevice, SynchronizeCallWithoutThreadRunsTheMethod) {
  TZq5xxDevice dev;
  int runs = 0;
  dev.SynchronizeCall([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  // Invoking an empty std::function would throw std::bad_function_call, so this only passes if
  // SynchronizeCall checks for an empty method first.
  dev.SynchronizeCall(std::function<void()>());
}

// Setters that only accept their neutral value and leave it in their field.
TEST(BaseDevice, NeutralSetters) {
  struct Case {
    const char* name;
    // Calls the setter under test and returns its result.
    std::function<bool(TZq5xxDevice&, std::int32_t)> set;
    // Stores into the field (9) and reads it back; plain or atomic fields.
    std::function<void(TZq5xxDevice&, std::int32_t)> put;
    std::function<std::int32_t(TZq5xxDevice&)> get;
  };
// Expands to two arguments at once, the put and get lambdas for field F. The cast in get lets
// plain integer fields and atomics be read the same way.
#define ZQ_FIELD(F)                                            \
  [](TZq5xxDevice& d, std::int32_t v) { d.F = v; },          \
      [](TZq5xxDevice& d) { return static_cast<std::int32_t>(d.F); }
  const std::vector<Case> cases = {
      {"CaptureRange", [](TZq5xxDevice& d, std::int32_t v) { return d.SetCaptureRange(v); },
       ZQ_FIELD(CaptureRange)},
      {"ExternalSyncMode", [](TZq5xxDevice& d, std::int32_t v) { return d.SetExternalSyncMode(v); },
       ZQ_FIELD(ExternalSyncMode)},
      {"ContrastMul", [](TZq5xxDevice& d, std::int32_t v) { return d.SetContrastMul(v); },
       ZQ_FIELD(ContrastMul)},
      {"ContrastOfs", [](TZq5xxDevice& d, std::int32_t v) { return d.SetContrastOfs(v); },
       ZQ_FIELD(ContrastOfs)},
      {"ContrastMulStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetContrastMulStb(v); },
       ZQ_FIELD(ContrastMulStb)},
      {"ContrastOfsStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetContrastOfsStb(v); },
       ZQ_FIELD(ContrastOfsStb)},
      {"FilterMode", [](TZq5xxDevice& d, std::int32_t v) { return d.SetFilterMode(v); },
       ZQ_FIELD(FilterMode)},
      {"AccumMethod", [](TZq5xxDevice& d, std::int32_t v) { return d.SetAccumMethod(v); },
       ZQ_FIELD(AccumMethod)},
      {"AccumMethodStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetAccumMethodStb(v); },
       ZQ_FIELD(AccumMethodStb)},
      {"DspLevel", [](TZq5xxDevice& d, std::int32_t v) { return d.SetDspLevel(v); },
       ZQ_FIELD(DspLevel)},
      {"DspLevelStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetDspLevelStb(v); },
       ZQ_FIELD(DspLevelStb)},
      {"RecurseIndex", [](TZq5xxDevice& d, std::int32_t v) { return d.SetRecurseIndex(v); },
       ZQ_FIELD(RecurseIndex)},
      {"RecurseIndexStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetRecurseIndexStb(v); },
       ZQ_FIELD(RecurseIndexStb)},
      {"DspWeight", [](TZq5xxDevice& d, std::int32_t v) { return d.SetDspWeight(v); },
       ZQ_FIELD(DspWeight)},
      {"DspWeightStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetDspWeightStb(v); },
       ZQ_FIELD(DspWeightStb)},
      {"StatisticsChanel", [](TZq5xxDevice& d, std::int32_t v) { return d.SetStatisticsChanel(v); },
       ZQ_FIELD(FStatisticsChanel)},
  };
#undef ZQ_FIELD
  // Each field starts at 9. Only 0 is accepted, yet the field ends at 0 for every value, so
  // rejected values also reset it.
  for (const auto& c : cases) {
    for (const std::int32_t value : {0, 1, -1, 128}) {
      TZq5xxDevice dev;
      c.put(dev, 9);
      EXPECT_EQ(c.set(dev, value), value == 0) << c.name << " " << value;
      EXPECT_EQ(c.get(dev), 0) << c.name << " " << value;
    }
  }
}

TEST(BaseDevice, NeutralByteSettersJudgeTheByte) {
  // The accumulation modes are shared with the interrupt thread (atomics);
  // both kinds are reached through a put and a get.
  struct Case {
    const char* name;
    std::function<bool(TZq5xxDevice&, std::uint8_t)> set;
    std::function<void(TZq5xxDevice&, std::uint8_t)> put;
    std::function<std::uint8_t(TZq5xxDevice&)> get;
  };
  // The two accumulation modes are atomics, read with load(); the DSP operations are plain bytes.
  const std::vector<Case> cases = {
      {"AccumMode", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetAccumMode(v); },
       [](TZq5xxDevice& d, std::uint8_t v) { d.AccumMode = v; }, [](TZq5xxDevice& d) { return d.AccumMode.load(); }},
      {"AccumModeStb", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetAccumModeStb(v); },
       [](TZq5xxDevice& d, std::uint8_t v) { d.AccumModeStb = v; },
       [](TZq5xxDevice& d) { return d.AccumModeStb.load(); }},
      {"DspOperation", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetDspOperation(v); },
       [](TZq5xxDevice& d, std::uint8_t v) { d.DspOperation = v; }, [](TZq5xxDevice& d) { return d.DspOperation; }},
      {"DspOperationStb", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetDspOperationStb(v); },
       [](TZq5xxDevice& d, std::uint8_t v) { d.DspOperationStb = v; },
       [](TZq5xxDevice& d) { return d.DspOperationStb; }},
  };
  // The byte 0 is accepted, and 1 and 255 are refused. In every case the field, seeded with 3,
  // ends at 0.
  for (const auto& c : cases) {
    for (const std::uint8_t value : {0, 1, 255}) {
      TZq5xxDevice dev;
      c.put(dev, 3);
      EXPECT_EQ(c.set(dev, value), value == 0) << c.name << " " << int(value);
      EXPECT_EQ(c.get(dev), 0) << c.name << " " << int(value);
    }
  }
}

// Only mode 0 is accepted, and after any call CaptureMode reads 0, even though FCaptureMode was
// seeded with 4.
TEST(BaseDevice, CaptureModeStaysStopped) {
  for (const std::int32_t mode : {0, 1, 8, 17}) {
    TZq5xxDevice dev;
    dev.FCaptureMode = 4;
    EXPECT_EQ(dev.SetCaptureMode(mode), mode == 0) << mode;
    EXPECT_EQ(dev.CaptureMode(), 0) << mode;
  }
}

// Each depth accepts only 8 and reads 8 afterwards, whatever was asked.
TEST(BaseDevice, SampleDepthsStayAtEightBits) {
  struct Case {
    const char* name;
    std::function<bool(TZq5xxDevice&, std::int32_t)> set;
    std::function<std::int32_t(TZq5xxDevice&)> get;
  };
  const std::vector<Case> cases = {
      {"ADCBits", [](TZq5xxDevice& d, std::int32_t v) { return d.SetADCBits(v); },
       [](TZq5xxDevice& d) { return d.ADCBits(); }},
      {"ADCBitsStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetADCBitsStb(v); },
       [](TZq5xxDevice& d) { return d.ADCBitsStb(); }},
      {"DACBits", [](TZq5xxDevice& d, std::int32_t v) { return d.SetDACBits(v); },
       [](TZq5xxDevice& d) { return d.DACBits(); }},
      {"ImageBits", [](TZq5xxDevice& d, std::int32_t v) { return d.SetImageBits(v); },
       [](TZq5xxDevice& d) { return d.ImageBits(); }},
      {"ImageBitsStb", [](TZq5xxDevice& d, std::int32_t v) { return d.SetImageBitsStb(v); },
       [](TZq5xxDevice& d) { return d.ImageBitsStb(); }},
      {"ImageBitsOut", [](TZq5xxDevice& d, std::int32_t v) { return d.SetImageBitsOut(v); },
       [](TZq5xxDevice& d) { return d.ImageBitsOut(); }},
  };
  for (const auto& c : cases) {
    for (const std::int32_t bits : {8, 10, 12, 16, 0}) {
      TZq5xxDevice dev;
      EXPECT_EQ(c.set(dev, bits), bits == 8) << c.name << " " << bits;
      EXPECT_EQ(c.get(dev), 8) << c.name << " " << bits;
    }
  }
}

TEST(BaseDevice, UnsupportedFlagsAndLevels) {
  TZq5xxDevice dev;
  // Everything starts set, so the reset each setter makes is visible.
  dev.ShowOut = dev.SyncInOutSignals = dev.ShowStrobeRect = dev.OneFieldMode = true;
  dev.Brightness = dev.Contrast = dev.BrightnessOut = dev.ContrastOut = dev.OffsetBlack = 7;
  EXPECT_FALSE(dev.SetShowOut(1));
  EXPECT_FALSE(dev.SetSyncInOutSignals(1));
  EXPECT_FALSE(dev.SetShowStrobeRect(1));
  // SetOneFieldMode fails too but, unlike the other three flags, leaves its field untouched.
  EXPECT_FALSE(dev.SetOneFieldMode(0));
  EXPECT_FALSE(dev.ShowOut);
  EXPECT_FALSE(dev.SyncInOutSignals);
  EXPECT_FALSE(dev.ShowStrobeRect);
  EXPECT_TRUE(dev.OneFieldMode);  // left as it was
  EXPECT_FALSE(dev.SetBrightness(0));
  EXPECT_FALSE(dev.SetContrast(128));
  EXPECT_FALSE(dev.SetBrightnessOut(0));
  EXPECT_FALSE(dev.SetContrastOut(1));
  EXPECT_FALSE(dev.SetOffsetBlack(0));
  // The five levels are checked together through their sum after each setter refused its value.
  EXPECT_EQ(dev.Brightness + dev.Contrast + dev.BrightnessOut + dev.ContrastOut + dev.OffsetBlack, 0);
}

TEST(BaseDevice, AcceptedFlags) {
  TZq5xxDevice dev;
  EXPECT_TRUE(dev.SetPersonalMode(1));
  EXPECT_TRUE(dev.PersonalMode);
  // SetInverseOrderLinesOut stores into InverseOrderLinesOut, the output-side flag, not through
  // MirrorMode.
  EXPECT_TRUE(dev.SetInverseOrderLinesOut(1));
  EXPECT_TRUE(dev.InverseOrderLinesOut);
  // SetSerialOrderFieldsOut writes SerialOrderFramesOut; no separate fields flag exists.
  EXPECT_TRUE(dev.SetSerialOrderFieldsOut(1));
  EXPECT_TRUE(dev.SerialOrderFramesOut);
  EXPECT_TRUE(dev.SetScalingMode(1));
  EXPECT_TRUE(dev.ScalingMode);
  EXPECT_TRUE(dev.SetHistogramMode(1));
  EXPECT_TRUE(dev.HistogramMode());
  EXPECT_TRUE(dev.SetHistogramMode(0));
  EXPECT_FALSE(dev.HistogramMode());
  EXPECT_TRUE(dev.SetVideoIn(3));
  // SetVideoIn accepts input 3 yet stores 1.
  EXPECT_EQ(dev.VideoIn, 1);
}

// The Boolean byte setters keep the byte as the host passed it.
TEST(BaseDevice, ByteSettersStoreTheByteAsPassed) {
  struct Case {
    const char* name;
    std::function<bool(TZq5xxDevice&, std::uint8_t)> set;
    std::function<std::uint8_t(TZq5xxDevice&)> field;
  };
  const std::vector<Case> cases = {
      {"PersonalMode", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetPersonalMode(v); },
       [](TZq5xxDevice& d) { return d.PersonalMode; }},
      {"InverseOrderLinesOut", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetInverseOrderLinesOut(v); },
       [](TZq5xxDevice& d) { return d.InverseOrderLinesOut; }},
      {"SerialOrderFramesOut", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetSerialOrderFramesOut(v); },
       [](TZq5xxDevice& d) { return d.SerialOrderFramesOut; }},
      {"SerialOrderFieldsOut", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetSerialOrderFieldsOut(v); },
       [](TZq5xxDevice& d) { return d.SerialOrderFramesOut; }},
      {"ScalingMode", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetScalingMode(v); },
       [](TZq5xxDevice& d) { return d.ScalingMode; }},
      {"HistogramMode", [](TZq5xxDevice& d, std::uint8_t v) { return d.SetHistogramMode(v); },
       [](TZq5xxDevice& d) { return d.FHistogramMode; }},
  };
  for (const auto& c : cases) {
    // Bytes such as 2, 5 and 255 are stored as passed, not normalised to 1.
    for (const std::uint8_t value : {0, 1, 2, 5, 255}) {
      TZq5xxDevice dev;
      EXPECT_TRUE(c.set(dev, value)) << c.name << " " << int(value);
      EXPECT_EQ(c.field(dev), value) << c.name << " " << int(value);
    }
  }
  // HistogramMode treats any nonzero byte as on, so 2 reads as true.
  TZq5xxDevice dev;
  dev.SetHistogramMode(2);
  EXPECT_TRUE(dev.HistogramMode());
}

TEST(BaseDevice, OutputsThroughPointersTolerateNil) {
  TZq5xxDevice dev;
  dev.MinValue = 12;
  dev.MaxValue = 250;
  std::int32_t lo = -1, hi = -1;
  // Copies MinValue and MaxValue into the outputs; each null pointer is skipped on its own.
  dev.GetMinMax(&lo, &hi);
  EXPECT_EQ(lo, 12);
  EXPECT_EQ(hi, 250);
  dev.GetMinMax(nullptr, &hi);
  dev.GetMinMax(&lo, nullptr);

  int token = 0;
  void* buffer = &token;
  std::int32_t entries = 5, bits = 5;
  // Fails but still clears all three outputs: the buffer to null and the counts to 0.
  EXPECT_FALSE(dev.GetHistogram(&buffer, &entries, &bits));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(entries, 0);
  EXPECT_EQ(bits, 0);
  EXPECT_FALSE(dev.GetHardHistogram(nullptr, nullptr, nullptr));

  std::int32_t a = 1, b = 2, c = 3;
  // Returns 1 and zeroes every output it is given; null outputs are tolerated.
  EXPECT_EQ(dev.CreateMemoryBuffer(&a, &b, &c), 1);
  EXPECT_EQ(a + b + c, 0);
  EXPECT_EQ(dev.CreateMemoryBuffer(nullptr, nullptr, nullptr), 1);

  std::int32_t left = 4, top = 5;
  // Fails and leaves both outputs as they were.
  EXPECT_FALSE(dev.GetControlPanelPos(&left, &top));
  EXPECT_EQ(left, 4);
  EXPECT_EQ(top, 5);
  EXPECT_FALSE(dev.GetControlPanelPos(nullptr, nullptr));
  EXPECT_FALSE(dev.GetTime(nullptr));
  EXPECT_FALSE(dev.GetTimeBeginCapture(nullptr));
}

// DmaBufferPtr returns the buffer at DmaIndex when the index is valid, and null for -1, 4 or 1000.
TEST(BaseDevice, DmaBufferOfTheCurrentIndex) {
  TZq5xxDevice dev;
  std::uint8_t buffers[2][16];
  dev.DmaBuffer[0] = buffers[0];
  dev.DmaBuffer[1] = buffers[1];
  dev.DmaIndex = 1;
  EXPECT_EQ(dev.DmaBufferPtr(), buffers[1]);
  dev.DmaIndex = 0;
  EXPECT_EQ(dev.DmaBufferPtr(), buffers[0]);
  for (const std::int32_t bad : {-1, 4, 1000}) {
    dev.DmaIndex = bad;
    EXPECT_EQ(dev.DmaBufferPtr(), nullptr) << bad;
  }
  // The strobe buffer is null on the base class.
  EXPECT_EQ(dev.DmaBufferPtrStb(), nullptr);
  EXPECT_FALSE(dev.DmaSequenceMode());
  dev.DmaToggle = 1;
  // Sequence mode follows DmaToggle: 0 reads false and 1 reads true.
  EXPECT_TRUE(dev.DmaSequenceMode());
}

// Every hardware operation fails without a driver. The bool calls return false, the ROM, firmware
// and config calls return 1, and GetRomSize and SetLUT return 0.
TEST(BaseDevice, HardwareOperationsReportFailure) {
  TZq5xxDevice dev;
  std::uint8_t buf[64] = {};
  EXPECT_FALSE(dev.StartCaptureFrame(nullptr));
  EXPECT_FALSE(dev.CaptureFrame(buf, 0));
  EXPECT_FALSE(dev.OutFrame(buf));
  EXPECT_FALSE(dev.WriteBank(buf, 0, 0, 64));
  EXPECT_FALSE(dev.ReadBank(buf, 0, 0, 64));
  EXPECT_FALSE(dev.ClearBank(0, 0, 64, 0));
  EXPECT_FALSE(dev.WaitPulse(1, 1, 10, 0, nullptr));
  EXPECT_FALSE(dev.SetIoDirection(15));
  // The refused SetIoDirection leaves IoDirection at its initial 0.
  EXPECT_EQ(dev.IoDirection, 0);
  EXPECT_EQ(dev.GetRomSize(), 0);
  EXPECT_EQ(dev.UpdateFirmware(buf, 64, nullptr, 100), 1);
  EXPECT_EQ(dev.ReadRom(buf, 0, 64, nullptr, 100), 1);
  EXPECT_EQ(dev.LoadCfg(), 1);
  EXPECT_EQ(dev.SaveCfg(), 1);
  EXPECT_EQ(dev.SetLUT(buf), 0);
  EXPECT_FALSE(dev.SetTime(TBoardTime{}));
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
// The slot table is the contract with the boards; check the declaration
// order through the Itanium representation of virtual member pointers.
template <class F>
std::ptrdiff_t VtableIndex(F f) {
  // Under the Itanium C++ ABI, a pointer to a virtual member function holds 1 plus the byte offset
  // of its vtable slot in ptr, with the this adjustment in adj.
  struct Repr {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  // Guards the reinterpretation: the member pointer must be exactly two words for the memcpy to
  // read both fields.
  static_assert(sizeof(F) == sizeof(Repr));
  Repr r;
  std::memcpy(&r, &f, sizeof r);
  // Subtracting 1 and dividing by the pointer size turns the byte offset into a slot number; for
  // example, a ptr of 17 on a 64-bit target gives slot 2.
  return static_cast<std::ptrdiff_t>((r.ptr - 1) / sizeof(void*));
}

TEST(BaseDevice, SlotOrder) {
  using D = TZq5xxDevice;
  // Slots are counted from LoadInTiming, so it is slot 0 and any vtable entries before it cancel
  // out.
  const std::ptrdiff_t base = VtableIndex(&D::LoadInTiming);
  struct Case {
    int slot;
    std::ptrdiff_t index;
  };
  const Case cases[] = {
      {3, VtableIndex(&D::ApplyInWindow)},      {14, VtableIndex(&D::HandleInterrupt)},
      {16, VtableIndex(&D::Open)},              {19, VtableIndex(&D::CheckSignalFields)},
      {36, VtableIndex(&D::GetLUT)},            {58, VtableIndex(&D::SetMirrorMode)},
      {67, VtableIndex(&D::SynchronizeCall)},   {76, VtableIndex(&D::CpuCount)},
      {84, VtableIndex(&D::TimeCaptureStb)},    {85, VtableIndex(&D::FreqPixel)},
      {107, VtableIndex(&D::SetLenLine)},       {127, VtableIndex(&D::SetLenLineOut)},
      {131, VtableIndex(&D::SetLeftStb)},       {146, VtableIndex(&D::HeightMaxStb)},
      {147, VtableIndex(&D::SetAccumMode)},     {173, VtableIndex(&D::GetMinMax)},
      {176, VtableIndex(&D::GetCfgBlockSize)},  {179, VtableIndex(&D::SetCfgDefault)},
      {190, VtableIndex(&D::OutSyncPulse)},     {199, VtableIndex(&D::UpdateFirmware)},
      {204, VtableIndex(&D::SetFreqDivider)},
  };
  // Each declared method must sit at its listed distance from LoadInTiming; for example,
  // SetMirrorMode must be 58 slots after it.
  for (const auto& c : cases) EXPECT_EQ(c.index - base, c.slot);
}
#endif

}  // namespace
}  // namespace zq
