// Configuration blocks: checksum, header, the base body and the order in
// which a block reaches the board's setters.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cfgblock.h"
#include "core/zq5xxclass.h"
#include "core/zq5xxunit.h"

namespace zq {
namespace {

// Model and revision that SpyBoard reports and that MakeBlock writes by default, so blocks built
// here match the spy's device record unless a test changes one of the two words.
constexpr std::int32_t kModel = 587;
constexpr std::int32_t kRevision = 2;

using Block = std::vector<std::uint8_t>;

// --- Checksum ------------------------------------------------------------------

TEST(CfgChecksum, WorkedValues) {
  // One expected CfgChecksum result per byte sequence; the trailing comments on the cases state
  // the byte-pairing rules that the values pin down.
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sum;
  };
  const Case cases[] = {
      {{'a', 'b', 'c'}, 0xC326},
      {{0xFF, 0xFF}, 0xFFFE},
      {std::vector<std::uint8_t>(800, 0), 0},
      {{0xFF}, 0x00FF},               // the last byte never reaches the high sum
      {{0x80, 0x80, 0x01}, 0x0101},   // the carry of the second byte goes high
      {{0x01, 0xFF, 0x01, 0x05}, 0x0206},
  };
  for (const auto& c : cases) {
    // The size is streamed on failure because it is the only label that tells the cases apart.
    EXPECT_EQ(CfgChecksum(static_cast<std::uint32_t>(c.bytes.size()), c.bytes.data()), c.sum) << c.bytes.size();
  }
}

TEST(CfgChecksum, UpperHalfIsZeroForAnyBody) {
  std::vector<std::uint8_t> bytes(800);
  // Bytes cycle from 0xFF down to 0xF9, so every byte is large and an 800-byte sum would spill
  // past 16 bits if the result were not kept to its low half.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xFF - (i % 7));
  EXPECT_EQ(CfgChecksum(800, bytes.data()) >> 16, 0u);
}

// --- Header ---------------------------------------------------------------------

std::uint32_t Word(const Block& b, std::size_t at) {
  // memcpy reads the word in host byte order, the same order PutWord writes, and avoids an
  // unaligned or type-punned load from the byte vector.
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void PutWord(Block& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A block built the way a stored file lays it out, independent of the code
// under test (only the checksum, tested above, is shared).
Block MakeBlock(const void* body, std::uint32_t bodySize, std::int32_t model = kModel,
                std::int32_t revision = kRevision) {
  Block b(40 + bodySize, 0);
  // Layout: magic at 0..7, model at 8, revision at 12, body checksum at 16, body size at 20,
  // header size at 24, then the body from offset 40.
  std::memcpy(b.data(), "ZQxxxCFG", 8);
  PutWord(b, 8, static_cast<std::uint32_t>(model));
  PutWord(b, 12, static_cast<std::uint32_t>(revision));
  std::memcpy(b.data() + 40, body, bodySize);
  // The checksum is taken only after the body is copied in, so it covers the final body bytes and
  // never the header.
  PutWord(b, 16, CfgChecksum(bodySize, b.data() + 40));
  PutWord(b, 20, bodySize);
  PutWord(b, 24, 40);
  return b;
}

// Recomputes the checksum over everything after the 40-byte header, so a spoiled body field passes
// the checksum test and is judged on its own value.
void FixChecksum(Block& b) { PutWord(b, 16, CfgChecksum(static_cast<std::uint32_t>(b.size() - 40), b.data() + 40)); }

TEST(CfgHeader, BuildLaysOutTheStoredHeader) {
  std::array<std::uint8_t, 180> body{};
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 1);
  Block built(40 + body.size(), 0xAA);  // stale bytes where the header goes
  std::memcpy(built.data() + 40, body.data(), body.size());
  // Model 6470 and revision -3 differ from the defaults, so the equality shows that both words
  // come from the arguments; the cast stores -3 as its 32-bit two's-complement word.
  BuildCfgHeader(built.data(), 6470, -3, 180);
  // Equality with the independently built block proves that every header byte, including the
  // header-size word and the reserved bytes, is overwritten and none of the 0xAA filler survives.
  EXPECT_EQ(built, MakeBlock(body.data(), 180, 6470, -3));
  EXPECT_TRUE(CheckCfgHeader(built.data(), 6470, -3, 180));
  // The test only requires that a null destination returns without touching memory or crashing.
  BuildCfgHeader(nullptr, 1, 1, 180);  // ignored
}

// Each case alters exactly one thing in a copy of a known-good block, so a refusal can be blamed
// on that field alone.
TEST(CfgHeader, CheckRefusesEachWrongField) {
  std::array<std::uint8_t, 180> body{};
  body[7] = 9;
  const Block good = MakeBlock(body.data(), 180);
  struct Case {
    const char* name;
    std::function<void(Block&)> spoil;
  };
  const Case cases[] = {
      {"magic case", [](Block& b) { b[0] = 'z'; }},
      {"magic last", [](Block& b) { b[7] = 'g'; }},
      {"model", [](Block& b) { PutWord(b, 8, kModel + 1); }},
      {"revision", [](Block& b) { PutWord(b, 12, kRevision + 1); }},
      {"checksum", [](Block& b) { PutWord(b, 16, Word(b, 16) + 1); }},
      {"checksum upper half", [](Block& b) { PutWord(b, 16, Word(b, 16) | 0x10000); }},
      {"body size", [](Block& b) { PutWord(b, 20, 800); }},
      {"body byte", [](Block& b) { b[40 + 100] ^= 1; }},
  };
  // The unspoiled block is checked first, so each later refusal is known to come from its spoil
  // and not from the base block.
  EXPECT_TRUE(CheckCfgHeader(good.data(), kModel, kRevision, 180));
  for (const auto& c : cases) {
    Block b = good;
    c.spoil(b);
    // The "checksum upper half" case shows that the whole 32-bit word is compared, not only its
    // low 16 bits, and "body byte" shows that the body is re-summed.
    EXPECT_FALSE(CheckCfgHeader(b.data(), kModel, kRevision, 180)) << c.name;
  }
  EXPECT_FALSE(CheckCfgHeader(nullptr, kModel, kRevision, 180));
}

// Header-size word 0 and reserved filler must still be accepted, so a check that grew to compare
// them would fail here.
TEST(CfgHeader, HeaderSizeAndReservedBytesAreNotCompared) {
  std::array<std::uint8_t, 180> body{};
  Block b = MakeBlock(body.data(), 180);
  PutWord(b, 24, 0);
  for (int i = 28; i < 40; ++i) b[i] = 0x5A;
  EXPECT_TRUE(CheckCfgHeader(b.data(), kModel, kRevision, 180));
}

// --- A board that records what reaches it ------------------------------------------

// Stores every value as given and logs each setter call, so a block's way
// through SetCfg can be read off the log and read back through GetCfg.
class SpyBoard : public TZq5xxDevice {
 public:
  // Each entry is "Name=value", in call order; tests compare the whole list or look up positions
  // in it.
  std::vector<std::string> Calls;
  bool Accept = true;  // result of every setter
  struct Win {
    std::int32_t LenLine = 0, Width = 0, Height = 0, Left = 0, Top = 0;
  } In, Stb, Out;
  std::int32_t Frames = 0, FramesStb = 0, Statistics = 0;
  bool Histogram = false;

  // Model and revision match kModel and kRevision so MakeBlock's blocks pass the header check; the
  // input count sets how many inputs a block may select.
  explicit SpyBoard(std::int32_t inputs = 4) {
    DeviceInfo.Model = kModel;
    DeviceInfo.Revision = kRevision;
    DeviceInfo.VideoInputs = inputs;
  }

  // Returns Accept so the bool setters report the configured result; the void window setters drop
  // it.
  bool Log(const std::string& name, std::int64_t v) {
    Calls.push_back(name + "=" + std::to_string(v));
    return Accept;
  }
  // Logs only line length and width, for example Signal(800, 640, 480) gives "800x640".
  static std::string Sig(const TTvSignal& s) { return std::to_string(s.LenLine) + "x" + std::to_string(s.Width); }

  bool SetInSignal(const TTvSignal& S) override {
    InSignal = S;
    Calls.push_back("SetInSignal=" + Sig(S));
    return Accept;
  }
  bool SetOutSignal(const TTvSignal& S) override {
    OutSignal = S;
    Calls.push_back("SetOutSignal=" + Sig(S));
    return Accept;
  }
  // The current VideoIn is logged before it is assigned, so "SetVideoIn=3 current 3" shows that
  // the field already held 3 when the setter ran, although the test set it to 1 beforehand.
  bool SetVideoIn(std::int32_t V) override {
    Calls.push_back("SetVideoIn=" + std::to_string(V) + " current " + std::to_string(VideoIn));
    VideoIn = V;
    return Accept;
  }

// Each window setter assigns and logs in one comma expression and ignores Log's result because
// these setters return nothing; the getters return the stored field so GetCfg sees what SetCfg
// set.
#define ZQ_SPY_WINDOW(Suffix, W)                                                                         \
  void SetWidth##Suffix(std::int32_t V) override { W.Width = V, Log("SetWidth" #Suffix, V); }            \
  void SetHeight##Suffix(std::int32_t V) override { W.Height = V, Log("SetHeight" #Suffix, V); }         \
  void SetLeft##Suffix(std::int32_t V) override { W.Left = V, Log("SetLeft" #Suffix, V); }               \
  void SetTop##Suffix(std::int32_t V) override { W.Top = V, Log("SetTop" #Suffix, V); }                  \
  std::int32_t Width##Suffix() override { return W.Width; }                                              \
  std::int32_t Height##Suffix() override { return W.Height; }                                            \
  std::int32_t Left##Suffix() override { return W.Left; }                                                \
  std::int32_t Top##Suffix() override { return W.Top; }
  // An empty suffix gives the input window's plain names such as SetWidth and Width.
  ZQ_SPY_WINDOW(, In)
  ZQ_SPY_WINDOW(Stb, Stb)
  ZQ_SPY_WINDOW(Out, Out)
#undef ZQ_SPY_WINDOW
  void SetLenLine(std::int32_t V) override { In.LenLine = V, Log("SetLenLine", V); }
  void SetLenLineOut(std::int32_t V) override { Out.LenLine = V, Log("SetLenLineOut", V); }
  std::int32_t LenLine() override { return In.LenLine; }
  std::int32_t LenLineOut() override { return Out.LenLine; }

// Each generated setter writes the named field, whether the base's or the spy's own, and returns
// Accept through Log; a std::uint8_t argument is logged as a number.
#define ZQ_SPY_SETTER(Name, Type, Field) \
  bool Name(Type V) override {           \
    Field = V;                           \
    return Log(#Name, V);                \
  }
  ZQ_SPY_SETTER(SetBrightness, std::int32_t, Brightness)
  ZQ_SPY_SETTER(SetContrast, std::int32_t, Contrast)
  ZQ_SPY_SETTER(SetOffsetBlack, std::int32_t, OffsetBlack)
  ZQ_SPY_SETTER(SetCaptureRange, std::int32_t, CaptureRange)
  ZQ_SPY_SETTER(SetExternalSyncMode, std::int32_t, ExternalSyncMode)
  ZQ_SPY_SETTER(SetAccumMethod, std::int32_t, AccumMethod)
  ZQ_SPY_SETTER(SetAccumMethodStb, std::int32_t, AccumMethodStb)
  ZQ_SPY_SETTER(SetAccumValue, std::int32_t, Frames)
  ZQ_SPY_SETTER(SetAccumValueStb, std::int32_t, FramesStb)
  ZQ_SPY_SETTER(SetDspOperation, std::uint8_t, DspOperation)
  ZQ_SPY_SETTER(SetDspOperationStb, std::uint8_t, DspOperationStb)
  ZQ_SPY_SETTER(SetDspLevel, std::int32_t, DspLevel)
  ZQ_SPY_SETTER(SetDspLevelStb, std::int32_t, DspLevelStb)
  ZQ_SPY_SETTER(SetContrastMul, std::int32_t, ContrastMul)
  ZQ_SPY_SETTER(SetContrastOfs, std::int32_t, ContrastOfs)
  ZQ_SPY_SETTER(SetContrastMulStb, std::int32_t, ContrastMulStb)
  ZQ_SPY_SETTER(SetContrastOfsStb, std::int32_t, ContrastOfsStb)
  ZQ_SPY_SETTER(SetFilterMode, std::int32_t, FilterMode)
  ZQ_SPY_SETTER(SetStatisticsChanel, std::int32_t, Statistics)
  ZQ_SPY_SETTER(SetHistogramMode, std::uint8_t, Histogram)
  ZQ_SPY_SETTER(SetShowOut, std::uint8_t, ShowOut)
  ZQ_SPY_SETTER(SetOneFieldMode, std::uint8_t, OneFieldMode)
  ZQ_SPY_SETTER(SetSyncInOutSignals, std::uint8_t, SyncInOutSignals)
  ZQ_SPY_SETTER(SetShowStrobeRect, std::uint8_t, ShowStrobeRect)
#undef ZQ_SPY_SETTER
  std::int32_t AccumValue() override { return Frames; }
  std::int32_t AccumValueStb() override { return FramesStb; }
  std::int32_t StatisticsChanel() override { return Statistics; }
  bool HistogramMode() override { return Histogram; }
};

// The 0xCC filler makes any byte that GetCfg fails to write show up as a mismatch.
Block GetCfgOf(TZq5xxDevice& dev) {
  Block b(static_cast<std::size_t>(dev.GetCfgBlockSize()), 0xCC);
  dev.GetCfg(b.data());
  return b;
}

TTvSignal Signal(std::int32_t lenLine, std::int32_t width, std::int32_t height) {
  return TTvSignal{0, 52000, lenLine, 525, width, height, 90, 20, 0, 0};
}

// A body whose every byte is set, reserved bytes included; Booleans 0 or 1.
TCfgBody PatternBody(std::int32_t videoIn, std::uint32_t seed = 1) {
  TCfgBody b;
  // Writing through a byte pointer sets padding and reserved bytes too, so a round trip must
  // preserve bytes that no field owns.
  auto* bytes = reinterpret_cast<std::uint8_t*>(&b);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < sizeof b; ++i) {
    // A linear congruential step; bits 16..23 of each state become the byte, and the seed picks
    // the sequence.
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(x >> 16);
  }
  b.VideoIn = videoIn;
  // Boolean fields are forced to 0 or 1 because a value such as 0x5A would come back as 1 through
  // a bool field like Histogram and break byte-for-byte equality.
  b.HistogramMode = 1;
  b.ShowOut = 0;
  b.OneFieldMode = 1;
  b.SyncInOutSignals = 0;
  b.ShowStrobeRect = 1;
  return b;
}

Block BlockOf(const TCfgBody& body, std::int32_t model = kModel, std::int32_t revision = kRevision) {
  return MakeBlock(&body, sizeof body, model, revision);
}

// Skips the 40-byte header and copies exactly one body.
TCfgBody BodyOf(const Block& b) {
  TCfgBody body;
  std::memcpy(&body, b.data() + 40, sizeof body);
  return body;
}

// --- GetCfg / SetCfg --------------------------------------------------------------

TEST(CfgBlock, BlockSizeIsHeaderAndBody) {
  TZq5xxDevice dev;
  EXPECT_EQ(dev.GetCfgBlockSize(), 840);
  SpyBoard spy;
  Block b(900, 0xCC);
  spy.GetCfg(b.data());
  // Bytes past 840 must keep the 0xCC filler, so GetCfg writes exactly one block.
  for (std::size_t i = 840; i < b.size(); ++i) ASSERT_EQ(b[i], 0xCC) << "GetCfg wrote past the block at " << i;
  // A null destination must return without writing anywhere.
  spy.GetCfg(nullptr);
}

TEST(CfgBlock, AcceptedBlockComesBackByteForByte) {
  // Every field reaches its setter and comes back through its getter; the
  // other inputs' entries and the reserved bytes are kept as the block had them.
  for (std::int32_t input = 1; input <= 4; ++input) {
    SpyBoard spy;
    const Block a = BlockOf(PatternBody(input, 7 + input));
    // The block is placed at offset 1 so SetCfg must cope with a block that is not word-aligned.
    Block unaligned(a.size() + 1);
    std::memcpy(unaligned.data() + 1, a.data(), a.size());
    ASSERT_TRUE(spy.SetCfg(unaligned.data() + 1)) << input;
    EXPECT_EQ(spy.VideoIn, input);
    // Equality with the source block means every input's entries and all reserved bytes come back,
    // not only the current input's fields.
    EXPECT_EQ(GetCfgOf(spy), a) << input;
  }
}

TEST(CfgBlock, GetCfgThenSetCfgChangesNothing) {
  SpyBoard spy;
  ASSERT_TRUE(spy.SetCfg(BlockOf(PatternBody(3, 99)).data()));
  // These live values differ from the accepted block; GetCfg must pick them up, and SetCfg of that
  // block must leave them unchanged.
  spy.Brightness = 17;  // live state that differs from the accepted block
  spy.In.Width = 321;
  spy.PanelTop = -5;
  const Block before = GetCfgOf(spy);
  ASSERT_TRUE(spy.SetCfg(before.data()));
  EXPECT_EQ(GetCfgOf(spy), before);
  EXPECT_EQ(spy.Brightness, 17);
  EXPECT_EQ(spy.In.Width, 321);
  EXPECT_EQ(spy.PanelTop, -5);
}

TEST(CfgBlock, BaseDeviceRoundTripAfterDefaults) {
  TZq5xxDevice dev;
  dev.DeviceInfo.Model = kModel;
  dev.DeviceInfo.Revision = kRevision;
  dev.DeviceInfo.VideoInputs = 4;
  ASSERT_TRUE(dev.SetCfgDefault());
  const Block before = GetCfgOf(dev);
  // Snapshots taken before SetCfg, compared bytewise afterwards so that padding inside TTvSignal
  // counts too.
  const TTvSignal in = dev.InSignal, out = dev.OutSignal, win = dev.InWindow, stb = dev.StbWindow,
                  outWin = dev.OutWindow;
  ASSERT_TRUE(dev.SetCfg(before.data()));
  EXPECT_EQ(GetCfgOf(dev), before);
  EXPECT_EQ(std::memcmp(&in, &dev.InSignal, sizeof in), 0);
  EXPECT_EQ(std::memcmp(&out, &dev.OutSignal, sizeof out), 0);
  EXPECT_EQ(std::memcmp(&win, &dev.InWindow, sizeof win), 0);
  EXPECT_EQ(std::memcmp(&stb, &dev.StbWindow, sizeof stb), 0);
  EXPECT_EQ(std::memcmp(&outWin, &dev.OutWindow, sizeof outWin), 0);
}

TEST(CfgBlock, SetCfgCallsTheSettersInOrder) {
  TCfgBody b{};
  // Every input's entries get values 1000+n so a setter fed from the wrong entry shows up in the
  // log.
  for (int n = 0; n < 4; ++n) {  // decoys: only input 3 may be applied
    b.Brightness[n] = b.Contrast[n] = b.OffsetBlack[n] = 1000 + n;
    b.InSignal[n] = Signal(1100 + n, 1000 + n, 900);
    b.LenLine[n] = b.Width[n] = b.Height[n] = b.Left[n] = b.Top[n] = 1000 + n;
    b.WidthStb[n] = b.HeightStb[n] = b.LeftStb[n] = b.TopStb[n] = 1000 + n;
    b.CaptureRange[n] = b.ExternalSyncMode[n] = 1000 + n;
  }
  b.VideoIn = 3;
  // VideoIn 3 selects entry 2: the input number counts from 1 and the arrays from 0.
  const int n = 2;
  b.Brightness[n] = 31, b.Contrast[n] = 32, b.OffsetBlack[n] = 33;
  b.InSignal[n] = Signal(800, 640, 480);
  b.LenLine[n] = 700, b.Width[n] = 600, b.Height[n] = 400, b.Left[n] = 10, b.Top[n] = 11;
  b.WidthStb[n] = 120, b.HeightStb[n] = 90, b.LeftStb[n] = 12, b.TopStb[n] = 13;
  b.CaptureRange[n] = 2, b.ExternalSyncMode[n] = 1;
  b.OutSignal = Signal(900, 720, 576);
  b.LenLineOut = 950, b.WidthOut = 700, b.HeightOut = 500, b.LeftOut = 14, b.TopOut = 15;
  b.AccumMethod = 1, b.AccumMethodStb = 2, b.AccumValue = 8, b.AccumValueStb = 4;
  b.DspOperation = 3, b.DspOperationStb = 4, b.DspLevel = 50, b.DspLevelStb = 60;
  b.ContrastMul = 2, b.ContrastOfs = 100, b.ContrastMulStb = 3, b.ContrastOfsStb = 200;
  b.FilterMode = 5, b.StatisticsChanel = 1, b.HistogramMode = 1, b.ShowOut = 0;
  b.OneFieldMode = 1, b.SyncInOutSignals = 1, b.ShowStrobeRect = 1;
  b.PanelLeft = 300, b.PanelTop = 400;

  SpyBoard spy;
  spy.VideoIn = 1;
  ASSERT_TRUE(spy.SetCfg(BlockOf(b).data()));
  // Order: the input signal, the input and strobe windows, the image settings, the input choice,
  // then the output signal and window, then the global settings; 41 calls in all.
  const std::vector<std::string> expected = {
      "SetInSignal=800x640", "SetWidth=600", "SetLenLine=700", "SetHeight=400", "SetLeft=10", "SetTop=11",
      "SetWidthStb=120", "SetHeightStb=90", "SetLeftStb=12", "SetTopStb=13", "SetBrightness=31",
      "SetContrast=32", "SetOffsetBlack=33", "SetCaptureRange=2", "SetExternalSyncMode=1",
      "SetVideoIn=3 current 3", "SetOutSignal=900x720", "SetLenLineOut=950", "SetWidthOut=700",
      "SetHeightOut=500", "SetLeftOut=14", "SetTopOut=15", "SetAccumMethod=1", "SetAccumMethodStb=2",
      "SetAccumValue=8", "SetAccumValueStb=4", "SetDspOperation=3", "SetDspOperationStb=4", "SetDspLevel=50",
      "SetDspLevelStb=60", "SetContrastMul=2", "SetContrastOfs=100", "SetContrastMulStb=3",
      "SetContrastOfsStb=200", "SetFilterMode=5", "SetStatisticsChanel=1", "SetHistogramMode=1",
      "SetShowOut=0", "SetOneFieldMode=1", "SetSyncInOutSignals=1", "SetShowStrobeRect=1"};
  EXPECT_EQ(spy.Calls, expected);
  // The panel position is copied into the fields directly, without any setter, so it appears only
  // here and not in the log.
  EXPECT_EQ(spy.PanelLeft, 300);
  EXPECT_EQ(spy.PanelTop, 400);
  // After acceptance the staging body holds the block's body exactly.
  EXPECT_EQ(std::memcmp(&spy.CfgBody, &b, sizeof b), 0);
}

// The window is narrowed before a shorter line is set, and the line
// lengthened before a wider window, against the line of the signal just set.
TEST(CfgBlock, WidthAndLineLengthOrderFollowsTheNewSignal) {
  struct Case {
    std::int32_t signalLenLine, lenLine;
    bool widthFirst;
  };
  // Worked cases: with a signal line of 800, LenLine 799 or -5 sets the width first; 800 or 801
  // sets the line first; the output follows the same rule.
  const Case cases[] = {{800, 799, true}, {800, 800, false}, {800, 801, false}, {800, -5, true}};
  for (const auto& c : cases) {
    TCfgBody b = PatternBody(1);
    b.InSignal[0] = Signal(c.signalLenLine, 100, 100);
    b.LenLine[0] = c.lenLine;
    b.OutSignal = Signal(c.signalLenLine, 100, 100);
    b.LenLineOut = c.lenLine;
    SpyBoard spy;
    ASSERT_TRUE(spy.SetCfg(BlockOf(b).data()));
    // Finds the first call whose name is exactly the prefix, because the "=" keeps "SetWidth" from
    // matching "SetWidthStb"; returns Calls.size() if absent.
    const auto at = [&](const std::string& prefix) {
      for (std::size_t i = 0; i < spy.Calls.size(); ++i)
        if (spy.Calls[i].rfind(prefix + "=", 0) == 0) return i;
      return spy.Calls.size();
    };
    EXPECT_EQ(at("SetWidth") < at("SetLenLine"), c.widthFirst) << c.lenLine;
    EXPECT_EQ(at("SetWidthOut") < at("SetLenLineOut"), c.widthFirst) << c.lenLine;
    // Confirms the output call happened, so the order checks above never compare against the
    // not-found value.
    EXPECT_LT(at("SetLenLineOut"), spy.Calls.size());
  }
}

// Every setter reports failure, yet SetCfg returns true and all 41 calls still happen.
TEST(CfgBlock, SetterResultsDoNotStopTheBlock) {
  SpyBoard spy;
  spy.Accept = false;
  EXPECT_TRUE(spy.SetCfg(BlockOf(PatternBody(2)).data()));
  EXPECT_EQ(spy.Calls.size(), 41u);
}

// Every refused block leaves the board, its staging body and its live state
// exactly as they were, and reaches no setter.
TEST(CfgBlock, RefusedBlocksChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Block&)> spoil;
  };
  // Writes the first body word, which these tests treat as the input number, then recomputes the
  // checksum so only the input value can cause the refusal.
  const auto videoIn = [](std::int32_t v) {
    return [v](Block& b) {
      PutWord(b, 40, static_cast<std::uint32_t>(v));
      FixChecksum(b);  // refused for the input alone
    };
  };
  // The model 589 differs from kModel; 180 and 801 are wrong body sizes; the last six cases are
  // out of range for a two-input device.
  const Case cases[] = {
      {"magic", [](Block& b) { std::memcpy(b.data(), "ZQXXXCFG", 8); }},
      {"magic of another family", [](Block& b) { std::memcpy(b.data(), "ZQxxxCFH", 8); }},
      {"model", [](Block& b) { PutWord(b, 8, 589); }},
      {"revision", [](Block& b) { PutWord(b, 12, kRevision - 1); }},
      {"camera body size", [](Block& b) { PutWord(b, 20, 180); }},
      {"body size one more", [](Block& b) { PutWord(b, 20, 801); }},
      {"checksum", [](Block& b) { PutWord(b, 16, Word(b, 16) ^ 0x0100); }},
      {"body byte without checksum", [](Block& b) { b[40 + 0x300] ^= 0x40; }},
      {"last body byte without checksum", [](Block& b) { b.back() ^= 0x01; }},
      {"input 0", videoIn(0)},
      {"input 5", videoIn(5)},
      {"input -1", videoIn(-1)},
      {"input huge", videoIn(0x7FFFFFFF)},
      {"input minimum", videoIn(INT32_MIN)},
      {"input 3 of 2", videoIn(3)},
  };
  for (const auto& c : cases) {
    SpyBoard spy(2);
    // A first accepted block on input 2 gives the board a known, non-default state to compare
    // against.
    ASSERT_TRUE(spy.SetCfg(BlockOf(PatternBody(2, 5)).data()));
    spy.Calls.clear();
    const TCfgBody staging = spy.CfgBody;
    const Block before = GetCfgOf(spy);
    // This copy is taken after GetCfg, so refusal is measured against whatever GetCfg leaves in
    // the staging body.
    const TCfgBody stagingAfterGet = spy.CfgBody;

    // A different seed and input 1, so an accepted block would visibly change the state.
    Block b = BlockOf(PatternBody(1, 6));
    c.spoil(b);
    EXPECT_FALSE(spy.SetCfg(b.data())) << c.name;
    EXPECT_TRUE(spy.Calls.empty()) << c.name;
    EXPECT_EQ(std::memcmp(&spy.CfgBody, &stagingAfterGet, sizeof staging), 0) << c.name;
    EXPECT_EQ(GetCfgOf(spy), before) << c.name;
    EXPECT_EQ(spy.VideoIn, 2) << c.name;
  }
  SpyBoard spy;
  EXPECT_FALSE(spy.SetCfg(nullptr));
  EXPECT_TRUE(spy.Calls.empty());
}

TEST(CfgBlock, InputLimitFollowsTheDevice) {
  struct Case {
    std::int32_t inputs, videoIn;
    bool accepted;
  };
  // Worked limit: the highest input accepted is the device's input count, at least 1 and at most
  // 4, so a count of 0 still accepts 1 and a count of 9 accepts 4 but not 5.
  const Case cases[] = {
      {4, 4, true}, {1, 1, true}, {1, 2, false},  // the line build has one input
      {0, 1, true}, {0, 2, false},               // a record that names none still has input 1
      {9, 4, true}, {9, 5, false},               // the body holds four
  };
  for (const auto& c : cases) {
    SpyBoard spy(c.inputs);
    EXPECT_EQ(spy.SetCfg(BlockOf(PatternBody(c.videoIn)).data()), c.accepted) << c.inputs << " " << c.videoIn;
  }
}

TEST(CfgBlock, RevisionOfTheDeviceRecordIsCompared) {
  // The 563 builds hold two classes that differ only in the revision word.
  SpyBoard rev1, rev2;
  // rev2 keeps kRevision (2), so the two boards differ only in the revision word.
  rev1.DeviceInfo.Revision = 1;
  // Taken before any defaults, yet the block must still carry the device's revision in word 12.
  const Block fromRev2 = GetCfgOf(rev2);
  ASSERT_TRUE(rev2.SetCfgDefault());
  const Block defaults = GetCfgOf(rev2);
  EXPECT_TRUE(rev2.SetCfg(defaults.data()));
  // Another device record's revision refuses the same block.
  EXPECT_FALSE(rev1.SetCfg(defaults.data()));
  EXPECT_EQ(Word(fromRev2, 12), static_cast<std::uint32_t>(kRevision));
}

// Before the first SetCfgDefault the device has no current input: GetCfg
// touches no input's entries, and the block it makes comes back (true)
// without reaching any input's settings.
TEST(CfgBlock, GetCfgWithoutCurrentInput) {
  SpyBoard spy;
  spy.Brightness = 55;
  const Block b = GetCfgOf(spy);
  const TCfgBody body = BodyOf(b);
  // The block records input 0 and leaves every Brightness entry zero, although the live Brightness
  // is 55.
  EXPECT_EQ(body.VideoIn, 0);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(body.Brightness[n], 0);
  EXPECT_TRUE(CheckCfgHeader(b.data(), kModel, kRevision, 800));
  // An input number outside the device's inputs is accepted here only because it equals the
  // device's current VideoIn; then no per-input setter or SetVideoIn runs.
  ASSERT_TRUE(spy.SetCfg(b.data()));
  EXPECT_EQ(spy.VideoIn, 0);
  EXPECT_EQ(spy.Brightness, 55);
  for (const std::string& call : spy.Calls) {
    EXPECT_EQ(call.find("SetVideoIn"), std::string::npos) << call;
    EXPECT_EQ(call.find("SetInSignal"), std::string::npos) << call;
    EXPECT_EQ(call.find("SetBrightness"), std::string::npos) << call;
  }
  EXPECT_EQ(GetCfgOf(spy), b);
  // GetCfg must write 77 as the input without indexing the per-input arrays, so their entries stay
  // zero.
  spy.VideoIn = 77;  // a value no setter would leave; still no out-of-range access
  const Block odd = GetCfgOf(spy);
  EXPECT_EQ(BodyOf(odd).VideoIn, 77);
  for (int n = 0; n < 4; ++n) EXPECT_EQ(BodyOf(odd).Brightness[n], 0);
  EXPECT_TRUE(spy.SetCfg(odd.data()));
  EXPECT_EQ(spy.VideoIn, 77);
}

// A device without a current input still refuses a number outside its
// inputs that it did not write itself: it would index the per-input arrays.
TEST(CfgBlock, InputOutsideTheDeviceIsRefused) {
  struct Case {
    std::int32_t deviceInput;
    std::int32_t blockInput;
  };
  // In each case the block's input is out of range and differs from the device's current one; {1,
  // 0} shows that 0 is refused once the device has a real input.
  const Case cases[] = {{0, 5}, {0, -1}, {0, 77}, {1, 0}};
  for (const Case& c : cases) {
    SpyBoard spy;
    spy.VideoIn = c.deviceInput;
    const Block b = BlockOf(PatternBody(c.blockInput));
    EXPECT_FALSE(spy.SetCfg(b.data())) << c.deviceInput << " " << c.blockInput;
    EXPECT_TRUE(spy.Calls.empty()) << c.deviceInput << " " << c.blockInput;
    EXPECT_EQ(spy.VideoIn, c.deviceInput);
  }
}

// --- SetCfgDefault -------------------------------------------------------------------

TEST(CfgDefault, CallsTheSettersInOrder) {
  SpyBoard spy;
  // DefaultSignal feeds both the input and output signal setters.
  spy.DefaultSignal = Signal(1000, 800, 600);
  spy.OffsetBlack = 77;
  spy.PanelLeft = 5;
  spy.PanelTop = 6;
  EXPECT_TRUE(spy.SetCfgDefault());
  // Defaults call no window setters; brightness and contrast become 128, OffsetBlack is passed its
  // live value (77) unchanged, the input becomes 1, and ShowOut is the only flag set to 1.
  const std::vector<std::string> expected = {
      "SetInSignal=1000x800", "SetCaptureRange=0", "SetExternalSyncMode=0", "SetOutSignal=1000x800",
      "SetBrightness=128", "SetContrast=128", "SetOffsetBlack=77", "SetVideoIn=1 current 1",
      "SetAccumMethod=0", "SetAccumMethodStb=0", "SetAccumValue=0", "SetAccumValueStb=0", "SetDspOperation=0",
      "SetDspOperationStb=0", "SetDspLevel=0", "SetDspLevelStb=0", "SetContrastMul=0", "SetContrastOfs=0",
      "SetContrastMulStb=0", "SetContrastOfsStb=0", "SetFilterMode=0", "SetStatisticsChanel=0",
      "SetHistogramMode=0", "SetShowOut=1", "SetOneFieldMode=0", "SetSyncInOutSignals=0", "SetShowStrobeRect=0"};
  EXPECT_EQ(spy.Calls, expected);
  // The panel position is reset to zero directly, without a setter.
  EXPECT_EQ(spy.PanelLeft, 0);
  EXPECT_EQ(spy.PanelTop, 0);
  EXPECT_EQ(spy.VideoIn, 1);
}

TEST(CfgDefault, OtherInputsHoldDefaultsAndGetCfgRefreshesOnlyInputOne) {
  SpyBoard spy;
  ASSERT_TRUE(spy.SetCfg(BlockOf(PatternBody(4, 3)).data()));  // every entry non-default
  const TCfgBody old = spy.CfgBody;
  spy.DefaultSignal = Signal(1000, 800, 600);
  spy.OffsetBlack = 77;
  ASSERT_TRUE(spy.SetCfgDefault());
  // Stands for the window a board's signal hooks would leave: LenLine 990, Width 700, Height 500,
  // Left 3, Top 4.
  spy.In = {990, 700, 500, 3, 4};  // what a board's hooks would leave
  const TCfgBody body = BodyOf(GetCfgOf(spy));

  EXPECT_EQ(body.VideoIn, 1);
  for (int n = 1; n < 4; ++n) {
    EXPECT_EQ(body.Brightness[n], 128) << n;
    EXPECT_EQ(body.Contrast[n], 128) << n;
    EXPECT_EQ(body.OffsetBlack[n], 77) << n;
    EXPECT_EQ(std::memcmp(&body.InSignal[n], &spy.DefaultSignal, sizeof(TTvSignal)), 0) << n;
    EXPECT_EQ(body.LenLine[n], 1000) << n;
    EXPECT_EQ(body.Width[n], 800) << n;
    EXPECT_EQ(body.Height[n], 600) << n;
    EXPECT_EQ(body.Left[n], 0) << n;
    EXPECT_EQ(body.Top[n], 0) << n;
    EXPECT_EQ(body.WidthStb[n], 800) << n;
    EXPECT_EQ(body.HeightStb[n], 600) << n;
    EXPECT_EQ(body.LeftStb[n], 0) << n;
    EXPECT_EQ(body.TopStb[n], 0) << n;
    EXPECT_EQ(body.CaptureRange[n], 0) << n;
    EXPECT_EQ(body.ExternalSyncMode[n], 0) << n;
  }
  // Entry 0 is input 1, the current input, so GetCfg fills it from the live window instead of the
  // defaults.
  EXPECT_EQ(body.LenLine[0], 990);
  EXPECT_EQ(body.Width[0], 700);
  EXPECT_EQ(body.Left[0], 3);
  EXPECT_EQ(body.Brightness[0], 128);
  EXPECT_EQ(body.ShowOut, 1);
  EXPECT_EQ(body.PanelLeft, 0);
  // Bytes nothing writes keep what the last block carried.
  EXPECT_EQ(std::memcmp(body.Reserved238, old.Reserved238, sizeof old.Reserved238), 0);
  EXPECT_EQ(std::memcmp(body.Reserved184, old.Reserved184, sizeof old.Reserved184), 0);
}

// Same model and revision, so one board's defaults pass the other's check and GetCfg reproduces
// the block unchanged.
TEST(CfgDefault, DefaultsOfOneDeviceAreAcceptedByAnother) {
  SpyBoard a, b;
  ASSERT_TRUE(a.SetCfgDefault());
  const Block block = GetCfgOf(a);
  ASSERT_TRUE(b.SetCfg(block.data()));
  EXPECT_EQ(GetCfgOf(b), block);
}

}  // namespace
}  // namespace zq
