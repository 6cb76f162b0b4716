// The 5xx board frame: Open with the PCI identity, revision window and
// failure code of each build, the device information per class, the
// registers Open sets, Close, and the device lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

using vp5xx::TVp5xxTraits;

// Runs once per entry of kAllBuilds; T() is the traits of the build under test.
class Vp5xxEveryBuild : public Vp5xxTest, public ::testing::WithParamInterface<const TVp5xxTraits*> {
 protected:
  const TVp5xxTraits& T() const { return *GetParam(); }
};

// Device record names are 16-byte fields that may lack a terminator; strnlen stops at 16, so a
// full field still yields 16 characters and the read never runs past the field.
std::string Text16(const char* field) { return std::string(field, strnlen(field, 16)); }

// The accumulation control register, which the last test writes and reads back.
constexpr std::uint32_t reg94 = vp5xx::reg::kAccumControl;

TEST_P(Vp5xxEveryBuild, OpensItsBoardAndFillsItsRecord) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, T());
  EXPECT_TRUE(d.Opened);
  EXPECT_EQ(b.board->OpenHandles(), 1u);
  TDeviceInfo info{};
  d.GetDeviceInfo(&info);
  // RawInfo marks the class whose record is copied from its template, as the test after the
  // identity table confirms.
  if (T().RawInfo) {
    // The revision-1 class reports its template as stored: no names, model 0.
    EXPECT_EQ(Text16(info.DeviceName), "");
    EXPECT_EQ(info.Model, 0);
    EXPECT_EQ(info.Revision, 0);
  } else {
    EXPECT_EQ(Text16(info.DeviceName), T().TypeName);
    EXPECT_EQ(Text16(info.KernelName), T().KernelName);
    EXPECT_EQ(info.Model, T().Model);
    EXPECT_EQ(info.Revision, T().Revision);
  }
  EXPECT_EQ(info.MaxImageBytes, T().Template->MaxImageBytes);
  EXPECT_EQ(info.ADCMax, T().Template->ADCMax);
  EXPECT_EQ(d.StatisticsChanel(), T().StatisticsChanel);
  EXPECT_EQ(d.LenLineTolerance, T().LenLineTolerance);
  // Entry 0 of the accumulation limits is 4 on every build; only entry 2 varies with the traits.
  EXPECT_EQ(d.AccumModeLimits[0], 4);
  EXPECT_EQ(d.AccumModeLimits[2], T().AccumLimit2);
  EXPECT_EQ(d.ADCBits(), 8);
  EXPECT_EQ(d.DACBits(), 8);
  EXPECT_EQ(d.CaptureMode(), kCaptureStopped);
  // The histogram holds 4 << ADCMax entries, so an ADCMax of 8 would give 1024.
  EXPECT_EQ(d.HistBuffer.size(), std::size_t{4} << T().Template->ADCMax);
  d.Close();
  EXPECT_FALSE(d.Opened);
  // Close must release the one handle Open took.
  EXPECT_EQ(b.board->OpenHandles(), 0u);
}

TEST_P(Vp5xxEveryBuild, NamesThatNameNoBoard) {
  auto b = PlugVp5xx(T());
  // Make builds an unopened device for the traits, so each name below is the first Open it sees.
  auto& d = Make(T());
  // A last character that is not a digit is a name like any other wrong one.
  for (const char* name : {"", "ZQ563VPx", "ZQ563VP ", "ZQ563VP0\xff", "0x"}) {
    EXPECT_EQ(d.Open(name, ""), orNoDevice) << '"' << name << '"';
    EXPECT_FALSE(d.Opened);
  }
  // A null name and a null second argument are refused like a wrong name.
  EXPECT_EQ(d.Open(nullptr, nullptr), orNoDevice);
  // Board number 5 names nothing that is plugged, so it is refused too; no case leaves a handle
  // open.
  EXPECT_EQ(d.Open(BoardName(T(), 5).c_str(), ""), orNoDevice);
  EXPECT_EQ(b.board->OpenHandles(), 0u);
}

TEST_P(Vp5xxEveryBuild, BuffersThatDoNotFitTheBoard) {
  struct Case {
    std::uint32_t buffers;
    std::uint32_t size;
  };
  // Picks the one of the two buffer sizes that this build's template does not use: 2097152 when it
  // uses 4194304, otherwise 4194304.
  const std::uint32_t other = T().Template->MaxImageBytes == 4194304 ? 2097152 : 4194304;
  // A board with no buffers and one with two buffers of the other size must both give
  // orBufferMismatch.
  for (const Case c : {Case{0, 0}, Case{2, other}}) {
    auto b = PlugVp5xx(T(), 0, c.buffers, c.size);
    auto& d = Make(T());
    EXPECT_EQ(d.Open(BoardName(T()).c_str(), ""), orBufferMismatch) << c.buffers << " x " << c.size;
    EXPECT_EQ(b.board->OpenHandles(), 0u);
    // Unplugging each board lets the next iteration plug a fresh one under the same name.
    emu::UnplugAll();
  }
}

TEST_P(Vp5xxEveryBuild, OneBufferServesCaptureAndOutput) {
  auto b = PlugVp5xx(T(), 0, 1);
  auto& d = Make(T());
  // Setting the output index to 3 beforehand shows that Open rewrites it: with one buffer, capture
  // and output both land on buffer 0.
  d.DmaIndexOut.store(3);
  ASSERT_EQ(d.Open(BoardName(T()).c_str(), ""), orOpened);
  EXPECT_EQ(d.DmaIndex.load(), 0);
  EXPECT_EQ(d.DmaIndexOut.load(), 0);
}

TEST_P(Vp5xxEveryBuild, RegistersOfOpen) {
  auto b = PlugVp5xx(T());
  auto& d = Make(T());
  ASSERT_EQ(d.Open(BoardName(T()).c_str(), ""), orOpened);
  // The reset at once, in its order, before anything else reaches the board.
  std::vector<std::uint32_t> order;
  for (const emu::RegAccess& a : b.board->WriteLog()) order.push_back(a.offset);
  std::vector<std::uint32_t> reset = {0x34, 0x00, 0x3C, 0x38, 0x04, 0x40};
  // Builds whose black offset lives in a register get one more reset write, to 0x98, after the
  // fixed six.
  if (T().Black == vp5xx::TBlackOffset::Register) reset.push_back(0x98);
  ASSERT_GE(order.size(), reset.size());
  EXPECT_EQ(std::vector<std::uint32_t>(order.begin(), order.begin() + reset.size()), reset);
  EXPECT_EQ(WritesTo(*b.board, 0x04).front(), 8u);
  EXPECT_EQ(WritesTo(*b.board, 0x40).front(), 0x20u);
  if (T().Black == vp5xx::TBlackOffset::Register) {
    EXPECT_EQ(WritesTo(*b.board, 0x98).front(), 0x60u);
    // The value written to 0x98 is also kept in OffsetBlack.
    EXPECT_EQ(d.OffsetBlack, 0x60);
  }
  // The interrupt thread wakes every 110 ms when nothing arrives; the auto tests step their clock
  // by the same amount.
  EXPECT_EQ(d.InterruptThread->Timeout(), 110u);
}

INSTANTIATE_TEST_SUITE_P(Builds, Vp5xxEveryBuild, ::testing::ValuesIn(vp5xx::kAllBuilds),
                         [](const auto& info) {
                           // The class number is part of the name because one library name can
                           // serve several classes. Characters other than letters and digits
                           // become underscores so that gtest accepts the name.
                           std::string n = std::string(info.param->LibraryName) + "_" +
                                           std::to_string(static_cast<int>(info.param->Class));
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// --- PCI identity ----------------------------------------------------------------------

struct IdentityCase {
  const TVp5xxTraits* build;
  std::uint16_t vendor;
  std::uint16_t device;
  std::uint8_t revision;
  TOpenResult result;
};

class Vp5xxIdentity : public Vp5xxTest, public ::testing::WithParamInterface<IdentityCase> {};

// The identity is set before Open reads it. Opened and the handle count must agree with the
// expected result.
TEST_P(Vp5xxIdentity, OpenChecksTheBoardsIdentity) {
  const IdentityCase& c = GetParam();
  auto b = PlugVp5xx(*c.build);
  b.board->SetPciIdentity(c.vendor, c.device, c.revision);
  auto& d = Make(*c.build);
  EXPECT_EQ(d.Open(BoardName(*c.build).c_str(), ""), c.result);
  EXPECT_EQ(d.Opened, c.result == orOpened);
  EXPECT_EQ(b.board->OpenHandles(), c.result == orOpened ? 1u : 0u);
}

// The rev1 build needs PCI revision 1 and kZq563vp needs 2. A mismatch on a 563 build gives
// orWrongBoard, while the 519 and 512 builds answer orNoDevice. kZq512vp takes revisions 0 to 2
// but kZq512r2vp only 2. kZq517vp and kZq514vp open with any identity.
INSTANTIATE_TEST_SUITE_P(
    Table, Vp5xxIdentity,
    ::testing::Values(
        IdentityCase{&vp5xx::kZq563vpRev1, 0x5A51, 0x0563, 1, orOpened},
        IdentityCase{&vp5xx::kZq563vpRev1, 0x5A51, 0x0563, 2, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vpRev1, 0x5A51, 0x0563, 0, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vp, 0x5A51, 0x0563, 2, orOpened},
        IdentityCase{&vp5xx::kZq563vp, 0x5A51, 0x0563, 1, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vp, 0x5A51, 0x0563, 3, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vp, 0x5A52, 0x0563, 2, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vp, 0x5A51, 0x0519, 2, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vp32, 0x5A51, 0x0563, 1, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vpLine, 0x5A51, 0x0563, 1, orWrongBoard},
        IdentityCase{&vp5xx::kZq563vpAstro, 0x5A51, 0x0563, 2, orOpened},
        IdentityCase{&vp5xx::kZq519vp, 0x5A51, 0x0519, 1, orOpened},
        IdentityCase{&vp5xx::kZq519vp, 0x5A51, 0x0519, 2, orNoDevice},
        IdentityCase{&vp5xx::kZq519vp, 0x5A51, 0x0563, 1, orNoDevice},
        IdentityCase{&vp5xx::kZq512vp, 0x5A51, 0x0512, 0, orOpened},
        IdentityCase{&vp5xx::kZq512vp, 0x5A51, 0x0512, 1, orOpened},
        IdentityCase{&vp5xx::kZq512vp, 0x5A51, 0x0512, 2, orOpened},
        IdentityCase{&vp5xx::kZq512vp, 0x5A51, 0x0512, 3, orNoDevice},
        IdentityCase{&vp5xx::kZq512r2vp, 0x5A51, 0x0512, 2, orOpened},
        IdentityCase{&vp5xx::kZq512r2vp, 0x5A51, 0x0512, 1, orNoDevice},
        IdentityCase{&vp5xx::kZq512r2vp, 0x1234, 0x0512, 2, orNoDevice},
        IdentityCase{&vp5xx::kZq517vp, 0x1234, 0x9999, 7, orOpened},
        IdentityCase{&vp5xx::kZq514vp, 0x0000, 0x0000, 0, orOpened}));

// --- Device information per class --------------------------------------------------------

TEST_F(Vp5xxTest, RevisionOneClassReportsItsTemplateEvenBeforeOpen) {
  auto& d = Make(vp5xx::kZq563vpRev1);
  TDeviceInfo info{};
  d.GetDeviceInfo(&info);
  // Before Open the record equals the revision-1 template byte for byte, compared over the whole
  // TDeviceInfo.
  EXPECT_EQ(std::memcmp(&info, vp5xx::kZq563vpRev1.Template, sizeof info), 0);
  EXPECT_EQ(info.InSignalLimits.LinePeriodMin, 60000u);
  // Every other build's new object reports zeros.
  auto& other = Make(vp5xx::kZq563vp);
  // A new kZq563vp object fills its record only in Open, so model and buffer size read 0 here.
  other.GetDeviceInfo(&info);
  EXPECT_EQ(info.Model, 0);
  EXPECT_EQ(info.MaxImageBytes, 0u);
}

TEST_F(Vp5xxTest, ConfigurationBlocksCarryTheReportedModel) {
  struct Case {
    const TVp5xxTraits* build;
    std::int32_t model, revision;
  };
  // The revision-1 class writes model 0 and revision 0 into its block, and kZq563vp writes 563 and
  // 2.
  for (const Case c : {Case{&vp5xx::kZq563vpRev1, 0, 0}, Case{&vp5xx::kZq563vp, 563, 2}}) {
    SCOPED_TRACE(c.build->LibraryName);
    Vp5xxBoard b;
    auto& d = OpenOn(b, *c.build);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(d.GetCfgBlockSize()));
    d.GetCfg(block.data());
    TCfgHeader header{};
    std::memcpy(&header, block.data(), sizeof header);
    EXPECT_EQ(header.Model, c.model);
    EXPECT_EQ(header.Revision, c.revision);
    EXPECT_TRUE(d.SetCfg(block.data()));
    // A block of the other class is not this board's.
    header.Model = c.model == 0 ? 563 : 0;
    header.Revision = c.revision == 0 ? 2 : 0;
    std::memcpy(block.data(), &header, sizeof header);
    // The header swapped to the other class's values makes SetCfg refuse a block that was
    // otherwise accepted.
    EXPECT_FALSE(d.SetCfg(block.data()));
    emu::UnplugAll();
  }
}

TEST_F(Vp5xxTest, ExternalSyncShowsInTheReportedRecordOnly) {
  for (const TVp5xxTraits* t : {&vp5xx::kZq563vp, &vp5xx::kZq563vp32, &vp5xx::kZq563vpAstro}) {
    Vp5xxBoard b;
    auto& d = OpenOn(b, *t);
    const bool sync = t->Timing->ExternalSync;
    // Only builds whose timing has ExternalSync accept sync mode 1.
    EXPECT_EQ(d.SetExternalSyncMode(1), sync) << t->LibraryName;
    TDeviceInfo info{};
    d.GetDeviceInfo(&info);
    // Words 180 and 184 of the reported record become 2 under external sync and stay 15 otherwise,
    // while the device's own DeviceInfo keeps 15. The change appears only in the copy
    // GetDeviceInfo fills.
    EXPECT_EQ(info.Dword(180), sync ? 2u : 15u) << t->LibraryName;
    EXPECT_EQ(info.Dword(184), sync ? 2u : 15u) << t->LibraryName;
    EXPECT_EQ(d.DeviceInfo.Dword(180), 15u);
    d.SetExternalSyncMode(0);
    d.GetDeviceInfo(&info);
    EXPECT_EQ(info.Dword(180), 15u);
    emu::UnplugAll();
  }
}

TEST_F(Vp5xxTest, TemplatesDifferWhereTheBuildsDo) {
  struct Case {
    const TVp5xxTraits* build;
    std::int32_t inputs;
    std::uint32_t adcMask, dacMask;
    float freqMax;
    std::uint32_t periodMin, periodMax;
    std::int32_t widthMax, heightMax;
    std::uint32_t word180, word184, word192;
    std::uint16_t recurse, weights;
    std::uint32_t word392;
  };
  // The columns follow the fields of Case in order. Each row pins the template values in which the
  // builds differ, such as the ADC and DAC depth masks, the line period window and the capture
  // capabilities.
  const Case cases[] = {
      {&vp5xx::kZq563vpRev1, 4, 5, 1, 40e6f, 60000, 70000, 2048, 1024, 15, 15, 255, 0, 0, 1},
      {&vp5xx::kZq563vp, 4, 5, 1, 40e6f, 60000, 70000, 2048, 1024, 15, 15, 4095, 0x1F, 32, 1},
      {&vp5xx::kZq519vp, 4, 5, 3, 80e6f, 4000, 84000, 2048, 2048, 15, 15, 255, 0x1F, 32, 0},
      {&vp5xx::kZq563vp32, 4, 5, 1, 40e6f, 30000, 70000, 2048, 1024, 15, 15, 4095, 0x1F, 32, 1},
      {&vp5xx::kZq512vp, 4, 3, 3, 65e6f, 4000, 84000, 2048, 1024, 3, 12, 255, 0, 0, 0},
      {&vp5xx::kZq514vp, 4, 1, 1, 32e6f, 62000, 66000, 1024, 1024, 15, 15, 255, 0, 0, 0},
      {&vp5xx::kZq563vpLine, 1, 5, 1, 40e6f, 60000, 1000000, 8192, 128, 0, 0, 4095, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TDeviceInfo& i = *c.build->Template;
    SCOPED_TRACE(c.build->LibraryName);
    EXPECT_EQ(i.VideoInputs, c.inputs);
    EXPECT_EQ(i.AdcDepthMask, c.adcMask);
    EXPECT_EQ(i.DacDepthMask, c.dacMask);
    EXPECT_EQ(i.InSignalLimits.FreqMax, c.freqMax);
    EXPECT_EQ(i.InSignalLimits.LinePeriodMin, c.periodMin);
    EXPECT_EQ(i.InSignalLimits.LinePeriodMax, c.periodMax);
    EXPECT_EQ(i.InSignalLimits.WidthMax, c.widthMax);
    EXPECT_EQ(i.InSignalLimits.HeightMax, c.heightMax);
    EXPECT_EQ(i.Dword(180), c.word180);
    EXPECT_EQ(i.Dword(184), c.word184);
    EXPECT_EQ(i.Dword(192), c.word192);
    EXPECT_EQ(i.CaptureCaps.RecurseMask, c.recurse);
    EXPECT_EQ(i.CaptureCaps.WeightSteps, c.weights);
    EXPECT_EQ(i.Dword(392), c.word392);
  }
  // zq514vp's output is a fixed 944-sample, 64 us line; the line build's
  // output differs from its input by its margin.
  EXPECT_EQ(vp5xx::kZq514vp.Template->OutSignalLimits.LenLineMin, 944);
  EXPECT_EQ(vp5xx::kZq514vp.Template->OutSignalLimits.LenLineMax, 944);
  EXPECT_EQ(vp5xx::kZq563vpLine.Template->InSignalLimits.HMargin, 0);
  EXPECT_EQ(vp5xx::kZq563vpLine.Template->OutSignalLimits.HMargin, 4);
}

TEST_F(Vp5xxTest, The519sMemoryBufferOperationsLeaveTheirOutputs) {
  auto& d519 = Make(vp5xx::kZq519vp);
  std::int32_t a = 7, b = 8, c = 9;
  // For the 519 build the call returns 1 and leaves all three outputs as they were; the 512 build
  // returns 1 but writes 0 through the first pointer.
  EXPECT_EQ(d519.CreateMemoryBuffer(&a, &b, &c), 1);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(c, 9);
  auto& d512 = Make(vp5xx::kZq512vp);
  EXPECT_EQ(d512.CreateMemoryBuffer(&a, &b, &c), 1);
  EXPECT_EQ(a, 0);
}

TEST_F(Vp5xxTest, CloseStopsAndAReopenStartsOver) {
  Vp5xxBoard b;
  auto& d = OpenOn(b, vp5xx::kZq519vp);
  d.SetBrightness(77);
  // A second Open on an already open device keeps one handle and starts again from the defaults,
  // so brightness 77 is lost.
  ASSERT_EQ(d.Open(BoardName(vp5xx::kZq519vp).c_str(), ""), orOpened);
  EXPECT_EQ(b.board->OpenHandles(), 1u);
  // Open starts from the defaults.
  EXPECT_NE(d.Brightness.load(), 77);
  d.Close();
  // A second Close is harmless, and after it capture mode cannot be set.
  d.Close();
  EXPECT_EQ(b.board->OpenHandles(), 0u);
  EXPECT_FALSE(d.SetCaptureMode(1));
  EXPECT_EQ(d.CaptureMode(), kCaptureStopped);
}

// --- The emulator's 5xx boards -------------------------------------------------------------------

TEST_F(Vp5xxTest, DefaultKindsAnswerWithTheBuildsIdentity) {
  struct Case {
    const char* kernel;
    std::uint16_t device;
    std::uint8_t revision;
    std::uint32_t bufferSize;
  };
  // Each kernel name maps to vendor 0x5A51 and its own device id. The default ZQ563VP kind answers
  // revision 2, which only kZq563vp, not the rev1 build, accepts in the identity table.
  for (const Case c : {Case{"ZQ563VP", 0x0563, 2, 2097152}, Case{"ZQ519VP", 0x0519, 1, 4194304},
                       Case{"ZQ512VP", 0x0512, 2, 2097152}, Case{"ZQ517VP", 0x0517, 0, 2097152},
                       Case{"ZQ514VP", 0x0514, 0, 2097152}}) {
    const auto kind = emu::FindBoardKind(c.kernel);
    ASSERT_TRUE(kind.has_value()) << c.kernel;
    EXPECT_EQ(kind->config.vendorId, 0x5A51);
    EXPECT_EQ(kind->config.deviceId, c.device) << c.kernel;
    EXPECT_EQ(kind->config.revision, c.revision) << c.kernel;
    EXPECT_EQ(kind->config.bufferSize, c.bufferSize) << c.kernel;
  }
}

TEST_F(Vp5xxTest, FramePeriodFollowsTheSharedGeneratorInReferenceTicks) {
  struct Case {
    const TVp5xxTraits* build;
    std::int32_t lines;
    std::uint32_t periodMs;
  };
  // 313 lines of 64 us: 944 ticks of 14.7455 MHz or 3776 of 59 MHz, 20 ms.
  for (const Case c : {Case{&vp5xx::kZq563vp, 313, 20}, Case{&vp5xx::kZq519vp, 313, 20},
                       Case{&vp5xx::kZq563vp, 625, 40}}) {
    Vp5xxBoard b;
    auto& d = OpenOn(b, *c.build);
    d.InWindow.LinesPerFrame = c.lines;
    d.InWindow.LinePeriod = 64000;
    d.LoadInTiming();
    d.FlushRegs();
    // FlushRegs is needed before the model's period changes, because LoadInTiming alone is only
    // checked after it.
    EXPECT_EQ(b.model->Source().Period(), c.periodMs) << c.build->LibraryName << " " << c.lines;
    // The output timing drives the same generator.
    d.OutWindow = d.InWindow;
    // Doubling the lines of the output window doubles the generator's period, which shows that
    // input and output timing drive one source.
    d.OutWindow.LinesPerFrame = 2 * c.lines;
    d.LoadOutTiming();
    d.FlushRegs();
    EXPECT_EQ(b.model->Source().Period(), 2 * c.periodMs);
    // Register 0x94 reads back what was written (the accumulation code).
    d.OutReg(0x16, reg94);
    EXPECT_EQ(d.InReg(reg94), 0x16u);
    emu::UnplugAll();
  }
}

}  // namespace
}  // namespace zq::test
