// The 587/589 board frame on the emulator: Open with its results and its
// register set-up, buffer roles, the capability register, Close, the idle
// wait, the input signal, the port lines and the stopped capture mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/irqthread.h"
#include "core/kernelprog.h"
#include "core/zqdrvclass.h"
#include "emulator/boardkinds.h"
#include "tests/vp587_fixture.h"

namespace zq::test {
namespace {

using vp587::TVp587Traits;

// Builds a string from a fixed 16-byte name field, stopping at the first NUL or after all 16 bytes
// when the field has none, so a full-width name without a terminator is still read safely.
std::string Str16(const char (&s)[16]) { return std::string(s, strnlen(s, 16)); }

// Library writes (not the driver's flush) in order.
std::vector<emu::RegAccess> LibraryWrites(const emu::Board& board) {
  // Keeps the log's order and drops every access flagged as the kernel's, so only what the library
  // wrote itself is left.
  std::vector<emu::RegAccess> out;
  for (const auto& a : board.WriteLog()) {
    if (!a.kernel) out.push_back(a);
  }
  return out;
}

// True when the run's writes appear back to back somewhere in the log, each a 4-byte write with
// the same offset and value; other writes in between break the match, and an empty run matches at
// once.
bool ContainsRun(const std::vector<emu::RegAccess>& log, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& run) {
  // Written as i + size <= log size, so a run longer than the log ends the loop without unsigned
  // underflow.
  for (std::size_t i = 0; i + run.size() <= log.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < run.size() && match; ++k)
      match = log[i + k].width == 4 && log[i + k].offset == run[k].first && log[i + k].value == run[k].second;
    if (match) return true;
  }
  return false;
}

// Each instance gets one build's traits; T() and Name() read that build's type name, kernel name
// and template.
class Vp587Build : public ManualClockTest, public ::testing::WithParamInterface<const TVp587Traits*> {
 protected:
  const TVp587Traits& T() const { return *GetParam(); }
  // The device name is the type name followed by one decimal digit, so Name(3) is the type name
  // plus "3"; only digits 0 to 9 give a digit character.
  std::string Name(unsigned digit) const { return std::string(T().TypeName) + char('0' + digit); }
};

TEST_P(Vp587Build, OpensAndClosesWithItsIdentity) {
  auto b = PlugVp587(T());
  auto* dev = &Make(T());
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  EXPECT_TRUE(dev->Opened);
  const TDeviceInfo& info = dev->DeviceInfo;
  EXPECT_EQ(Str16(info.DeviceName), T().TypeName);
  EXPECT_EQ(Str16(info.KernelName), T().KernelName);
  EXPECT_EQ(info.Model, T().Model);
  EXPECT_EQ(info.Revision, 0);
  EXPECT_EQ(info.MaxImageBytes, T().Template->MaxImageBytes);
  EXPECT_EQ(dev->LenLineTolerance, 20);
  EXPECT_EQ(dev->CaptureMode(), 0);
  EXPECT_TRUE(dev->ThroughMode);
  EXPECT_EQ(dev->DmaToggle.load(), 0);
  // The interrupt thread must wait on the driver's own IRQ event with a 110 ms time-out and must
  // be running, not suspended, once Open returns.
  EXPECT_EQ(dev->InterruptThread->Timeout(), 110u);
  EXPECT_EQ(dev->InterruptThread->IrqEvent(), dev->Driver->IrqEvent);
  EXPECT_FALSE(dev->InterruptThread->Suspended());
  EXPECT_GT(dev->CpuFreq, 0.0);
  // The register reset, written at once in this order.
  EXPECT_TRUE(ContainsRun(LibraryWrites(*b.board), {{0x34, 0}, {0x00, 0}, {0x3C, 0}, {0x38, 0}, {0x04, 8},
                                                    {0xA0, 0}, {0x40, 0x20}, {0xA8, 0}, {0xC8, 0}, {0x34, 0}}));
  // Stopped: engines off, output bit 5 set, the DMA aborted, no programs.
  EXPECT_EQ(b.board->LoadReg(0x00) & 0x1FF, 0u);
  EXPECT_EQ(b.board->LoadReg(0x40) & 0x20, 0x20u);
  const std::uint8_t* table = b.board->ProgramTable();
  EXPECT_TRUE(std::all_of(table, table + emu::kProgramTableBytes, [](std::uint8_t v) { return v == 0; }));
  // zq589vp switches the sync pulse off at Open; the others leave it alone.
  EXPECT_EQ(b.board->Var(0x13C), T().SyncPulseAtOpen ? 15u : 0u);

  // After Close the handle and mapping are released, but the interrupt thread is expected to stay
  // unfinished, and the input port reads 0.
  dev->Close();
  EXPECT_FALSE(dev->Opened);
  EXPECT_EQ(b.board->OpenHandles(), 0u);
  EXPECT_FALSE(b.board->Mapped());
  EXPECT_FALSE(dev->InterruptThread->Finished());
  EXPECT_EQ(dev->InPort(), 0);
}

TEST_P(Vp587Build, DmaListsOfOutputCaptureAndStrobe) {
  auto b = PlugVp587(T());
  auto* dev = &Make(T());
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  const TZqDriverClass& driver = *dev->Driver;
  // Reads channel N's VarWordAddress from the driver's DMA list area, stepping by the 64- or
  // 32-bit list size as Use64 says; memcpy reads the field without assuming alignment.
  const auto varWord = [&](std::uint32_t channel) -> std::uint64_t {
    const std::uint8_t* list = driver.DmaListAreaPtr() + channel * (driver.Use64 ? sizeof(TDmaList64) : sizeof(TDmaList));
    if (driver.Use64) {
      std::uint64_t v;
      std::memcpy(&v, list + offsetof(TDmaList64, VarWordAddress), 8);
      return v;
    }
    std::uint32_t v;
    std::memcpy(&v, list + offsetof(TDmaList, VarWordAddress), 4);
    return v;
  };
  // zq587k30 moves its strobe on channel 1; the others on channel 3.
  const std::uint32_t strobe = std::string(T().LibraryName) == "zq587k30" ? 1 : 3;
  EXPECT_EQ(varWord(0), driver.VarBus + 0xC0);
  EXPECT_EQ(varWord(2), driver.VarBus + 0xB4);
  EXPECT_EQ(varWord(strobe), driver.VarBus + 0xC8);
  // With the strobe on channel 1 this checks channel 3, and with it on 3 it checks 1, so the
  // channel left over must carry no variable word.
  EXPECT_EQ(varWord(4 - strobe), 0u);
}

TEST_P(Vp587Build, HistogramBufferHoldsEveryLevelOfTheDeepestCapture) {
  auto* dev = &Make(T());
  // 4-byte counters for 2^bits levels: 16-bit captures on the Clock16 builds,
  // 12-bit ones on every other build (zq587k30 too, whatever its template says).
  const bool deep = (T().Template->AdcDepthMask & 16) != 0;
  // The Clock16 builds have bit 4 set in their ADC depth mask; for them the buffer is 4 << 16 =
  // 262144 bytes, and for every other build 4 << 12 = 16384.
  const std::int32_t bits = deep ? 16 : 12;
  EXPECT_EQ(dev->HistBuffer.size(), std::size_t{4} << bits);
  EXPECT_EQ(dev->HardHistBuffer.size(), 1024u);
}

TEST_P(Vp587Build, BufferRolesFollowTheDriversBufferCount) {
  struct Case {
    std::uint32_t buffers;
    std::int32_t capture, strobe, output, toggle;
  };
  // Each row gives a buffer count and the expected capture, strobe and output indices and toggle;
  // for example, with 3 buffers the strobe and output share buffer 2 and the toggle is 1.
  for (const Case& c : {Case{2, 0, 1, 1, 0}, Case{3, 0, 2, 2, 1}, Case{4, 0, 2, 3, 1}}) {
    auto b = PlugVp587(T(), 0, c.buffers);
    auto* dev = &Make(T());
    ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened) << c.buffers;
    EXPECT_EQ(dev->DmaIndex.load(), c.capture) << c.buffers;
    EXPECT_EQ(dev->DmaIndexStb.load(), c.strobe) << c.buffers;
    EXPECT_EQ(dev->DmaIndexOut.load(), c.output) << c.buffers;
    // zq587k30 toggles only in the modes that capture without a strobe channel.
    EXPECT_EQ(dev->DmaToggle.load(), &T() == &vp587::kZq587k30 ? 0 : c.toggle) << c.buffers;
    for (std::uint32_t i = 0; i < c.buffers; ++i) EXPECT_EQ(dev->DmaBuffer[i].load(), b.board->Buffer(i));
    dev->Close();
    // Each case plugs a fresh board with its own buffer count, so the board from the last case
    // must be unplugged first.
    emu::UnplugAll();
  }
}

TEST_P(Vp587Build, RefusedOpensLeaveTheBoardUntouched) {
  struct Case {
    const char* what;
    std::uint32_t buffers;
    std::uint32_t size;  // 0: the build's
    TOpenResult result;
  };
  // Picks the image size the build does not use: 4194304 for a 2097152-byte build, otherwise
  // 2097152.
  const std::uint32_t other = T().Template->MaxImageBytes == 2097152 ? 4194304 : 2097152;
  for (const Case& c : {Case{"one buffer", 1, 0, orBufferMismatch}, Case{"other size", 2, other, orBufferMismatch}}) {
    auto b = PlugVp587(T(), 0, c.buffers, c.size);
    auto* dev = &Make(T());
    EXPECT_EQ(dev->Open(Name(0).c_str(), ""), c.result) << c.what;
    EXPECT_FALSE(dev->Opened) << c.what;
    EXPECT_EQ(b.board->OpenHandles(), 0u) << c.what;
    // A refused Open must fail before any register write and before any FPGA load attempt.
    EXPECT_TRUE(b.board->WriteLog().empty()) << c.what;
    EXPECT_EQ(b.model->FpgaAttempts(), 0u) << c.what;
    emu::UnplugAll();
  }
}

TEST_P(Vp587Build, DeviceNamesAndDigits) {
  auto b3 = PlugVp587(T(), 3);
  struct Case {
    const char* name;
    TOpenResult result;
  };
  const std::string three = Name(3);
  const std::string four = Name(4);
  const std::string letter = std::string(T().TypeName) + "x";
  // A null name, an empty name, a letter suffix and digit 4 (no board 4 is plugged) are refused,
  // while a bare "3" and the full name with digit 3 both open board 3.
  for (const Case& c : {Case{nullptr, orNoDevice}, Case{"", orNoDevice}, Case{letter.c_str(), orNoDevice},
                        Case{four.c_str(), orNoDevice}, Case{"3", orOpened}, Case{three.c_str(), orOpened}}) {
    auto* dev = &Make(T());
    // Counts are cleared per case so DeviceOpens shows only this case's open: one for a success,
    // none for a refusal.
    b3.board->ResetCounts();
    EXPECT_EQ(dev->Open(c.name, ""), c.result) << (c.name ? c.name : "nil");
    EXPECT_EQ(b3.board->DeviceOpens(), c.result == orOpened ? 1u : 0u) << (c.name ? c.name : "nil");
  }
}

TEST_P(Vp587Build, SecondOpenClosesFirstAndStartsFromTheTemplate) {
  auto b = PlugVp587(T(), 0, 2, 0, 0x10);  // capability bit 4 raises +284 by one
  auto* dev = &Make(T());
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  EXPECT_EQ(b.board->DeviceOpens(), 2u);
  EXPECT_EQ(b.board->OpenHandles(), 1u);
  // The template holds 8 at +284 and bit 4 raises it to 9; a second Open that kept the first
  // Open's info would give 10.
  EXPECT_EQ(dev->DeviceInfo.CaptureCaps.Capability32, 9u);
}

TEST_P(Vp587Build, DestroyClosesAnOpenDevice) {
  auto b = PlugVp587(T());
  auto* dev = &Make(T());
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  Destroy(*dev);
  EXPECT_EQ(b.board->OpenHandles(), 0u);
}

TEST_P(Vp587Build, InputSignalFromTheStatusRegister) {
  auto b = PlugVp587(T());
  auto* dev = &Make(T());
  EXPECT_FALSE(dev->CheckInSignal());  // nothing to ask before Open
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  EXPECT_TRUE(dev->CheckInSignal());
  b.model->SetNoSignal(true);
  EXPECT_FALSE(dev->CheckInSignal());
}

TEST_P(Vp587Build, PortLinesOnlyWhereTheBoardHasThem) {
  auto b = PlugVp587(T());
  auto* dev = &Make(T());
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  b.board->ClearWriteLog();
  // 0x1A yields direction 0xA, so only its low four bits are kept; builds without port lines
  // return false and leave IoDirection at 0.
  EXPECT_EQ(dev->SetIoDirection(0x1A), T().PortLines);
  if (T().PortLines) {
    EXPECT_EQ(dev->IoDirection, 0xA);
    // Directions in bits 9-12, written at once; the bits below stay.
    EXPECT_EQ(b.board->LoadReg(0x00), 0xAu << 9);
    dev->OutPort(0x37);
    // With directions 0xA set, an output of 0x37 is expected to read back as 0x7 in register 0x18.
    EXPECT_EQ(b.board->LoadReg(0x18), 0x7u);
  } else {
    EXPECT_EQ(dev->IoDirection, 0);
    EXPECT_TRUE(dev->SetIoDirection(0));
    dev->OutPort(0x37);
    // On a board without port lines neither SetIoDirection nor OutPort may write any register.
    EXPECT_TRUE(b.board->WriteLog().empty());
  }
}

TEST_P(Vp587Build, CaptureModesWithoutProgramsStopInstead) {
  auto b = PlugVp587(T());
  auto* dev = &Make(T());
  ASSERT_EQ(dev->Open(Name(0).c_str(), ""), orOpened);
  EXPECT_TRUE(dev->SetCaptureMode(0));
  // Only modes 1 and 8 are accepted; 5, 29 and -1 return false and leave the mode stopped at 0
  // instead of keeping the last good mode.
  for (std::int32_t mode : {1, 5, 8, 29, -1}) {
    const bool known = mode == 1 || mode == 8;
    EXPECT_EQ(dev->SetCaptureMode(mode), known) << mode;
    EXPECT_EQ(dev->CaptureMode(), known ? mode : 0) << mode;
  }
}

// Each instance is named after the build's library name.
INSTANTIATE_TEST_SUITE_P(AllBuilds, Vp587Build, ::testing::ValuesIn(vp587::kAllBuilds),
                         [](const auto& info) { return std::string(info.param->LibraryName); });

// The kinds ZQ_EMULATOR_BOARDS and the emulator's defaults plug.
TEST_P(Vp587Build, EmulatedBoardsOfItsKindOpen) {
  std::vector<std::string> errors;
  // The board list is the kernel name plus "6", so the plugged board answers to device digit 6, as
  // Name(6) uses below.
  const auto boards = emu::PlugBoards(emu::ParseBoardList(std::string(T().KernelName) + "6", &errors), &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(boards.size(), 1u);
  // The plugged board must use the 587 board model, not some other board kind.
  ASSERT_NE(std::dynamic_pointer_cast<emu::Vp587BoardModel>(boards[0]->Model()), nullptr);
  auto* dev = &Make(T());
  EXPECT_EQ(dev->Open(Name(6).c_str(), ""), orOpened);
  EXPECT_NE(dev->DeviceInfo.CaptureCaps.DspOperationMask, 0u);
}

// --- The idle wait ------------------------------------------------------------------

class Vp587Idle : public ManualClockTest {};

TEST_F(Vp587Idle, BusyEngineIsAbortedAfterItsTime) {
  auto b = PlugVp587(vp587::kZq589vp);
  auto* dev = &Make(vp587::kZq589vp);
  ASSERT_EQ(dev->Open("ZQ589VP0", ""), orOpened);
  EXPECT_TRUE(dev->WaitIdle());

  b.model->SetDmaBusy(true);
  // The kernel has flushed: the interrupt thread's flush watchdog, which
  // waits and aborts the engine as well once the clock has moved on (and
  // moves the clock itself while it polls), stays out of this wait (its
  // time-out comes around within these 120 ms).
  b.board->SetVar(emu::kVarKernelFlushCount, 1);
  b.board->ClearWriteLog();
  // With the manual clock, the busy wait should advance it by 120 to 125 ms before giving up.
  const std::uint32_t start = platform::TickCount();
  EXPECT_FALSE(dev->WaitIdle());
  EXPECT_GE(platform::TickCount() - start, 120u);
  EXPECT_LE(platform::TickCount() - start, 125u);
  // The abort bit goes with this one write; the image keeps its value.
  const auto log = LibraryWrites(*b.board);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().offset, 0x04u);
  // The abort write is the image value 8 from the reset with bit 2 added; DmaControl then still
  // holds 8, so the abort bit is not left set for later writes.
  EXPECT_EQ(log.back().value, 8u | 2u);
  auto* vp = static_cast<TZqVpDevice*>(dev);
  EXPECT_EQ(vp->DmaControl.load(), 8u);
  EXPECT_TRUE(dev->WaitIdle());  // the abort freed it
}

// --- Capability register ----------------------------------------------------------------

struct CapsCase {
  const char* what;
  const TVp587Traits* build;
  // The raw capability register value given to the decoder.
  std::uint32_t reg;
  // The expected accumulation limits of the four capture and strobe methods.
  std::array<std::uint8_t, 4> limits;
  // Expected device-info dwords for the capture channel: count mask at 272, low half of the
  // recursion mask at 276, DSP mask at 280, and the words at 268 and 284.
  std::uint32_t countMask, recurseMask, dspMask, cap268, cap284;             // capture channel
  std::uint32_t countMaskStb, recurseMaskStb, dspMaskStb, cap332, cap348;  // strobe channel
};

class Vp587Caps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(Vp587Caps, Decodes) {
  const CapsCase& c = GetParam();
  // Each case decodes into a fresh copy of its build's template, so the expected values are the
  // template's values changed only by the register.
  TDeviceInfo info = *c.build->Template;
  // The limits start at 9 in every slot, so a slot the decoder fails to write shows up as 9, not
  // 0.
  std::array<std::uint8_t, 4> limits{9, 9, 9, 9};
  vp587::DecodeCapabilities(*c.build, c.reg, info, limits);
  EXPECT_EQ(limits, c.limits);
  EXPECT_EQ(info.Dword(272), c.countMask);
  // Only the low 16 bits of the recursion masks are compared; the upper halves are not checked.
  EXPECT_EQ(info.Dword(276) & 0xFFFF, c.recurseMask);
  EXPECT_EQ(info.Dword(280), c.dspMask);
  EXPECT_EQ(info.Dword(268), c.cap268);
  EXPECT_EQ(info.Dword(284), c.cap284);
  EXPECT_EQ(info.Dword(336), c.countMaskStb);
  EXPECT_EQ(info.Dword(340) & 0xFFFF, c.recurseMaskStb);
  EXPECT_EQ(info.Dword(344), c.dspMaskStb);
  EXPECT_EQ(info.Dword(332), c.cap332);
  EXPECT_EQ(info.Dword(348), c.cap348);
}

// With register 0, the fields keep the template's values: 1 at 268 and 332, 8 at 284, and zero
// masks. In the "both channels" case 268 becomes 3, 284 becomes 9, 332 becomes 3 and 348 becomes
// 1.
const CapsCase kCapsCases[] = {
    {"nothing", &vp587::kZq587vpClock, 0, {0, 0, 0, 0}, 0, 0, 0, 1, 8, 0, 0, 0, 1, 0},
    {"capture method 0 to 7, DSP 1-7", &vp587::kZq587vpClock, 0xFE03, {7, 0, 0, 0}, 127, 0, 127, 1, 8, 0, 0, 0, 1, 0},
    {"both channels, both methods", &vp587::kZq587vpClock, 0x003A0035, {5, 6, 5, 6}, 31, 31, 0, 3, 9, 63, 63, 0, 3, 1},
    {"strobe DSP", &vp587::kZq587vpClock, 0xFE000000, {0, 0, 0, 0}, 0, 0, 0, 1, 8, 0, 0, 127, 1, 0},
    {"strobe bit 20", &vp587::kZq589vpClock, 0x00100000, {0, 0, 0, 0}, 0, 0, 0, 1, 8, 0, 0, 0, 1, 1},
    {"589: no histogram bits", &vp587::kZq589vp, 0x00200020, {0, 0, 0, 0}, 0, 0, 0, 1, 8, 0, 0, 0, 1, 0},
    {"k30 widens the counts", &vp587::kZq587k30, 0x00030002, {6, 7, 0, 0}, 511, 0, 0, 1, 8, 1023, 0, 0, 1, 0},
    {"Clock16 counts in software", &vp587::kZq587vpClock16, 0xFFFFFFFF, {4, 0, 0, 0}, 15, 0, 127, 3, 9, 0, 0, 127, 3, 1},
    {"589 Clock16", &vp587::kZq589vpClock16, 0x000F000F, {4, 0, 0, 0}, 15, 0, 0, 1, 8, 0, 0, 0, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, Vp587Caps, ::testing::ValuesIn(kCapsCases), [](const auto& info) {
  // Test names may hold only letters, digits and underscores, so every other character of the
  // case's text becomes an underscore.
  std::string n = info.param.what;
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
});

TEST_F(Vp587Idle, OpenDecodesTheBoardsCapabilities) {
  // The board reports 0xFE03, the same value as the "capture method 0 to 7" decoder case, so Open
  // must store those decoded limits and masks.
  auto b = PlugVp587(vp587::kZq587vpClock, 0, 2, 0, 0xFE03);
  auto* dev = &Make(vp587::kZq587vpClock);
  ASSERT_EQ(dev->Open("ZQ587VP_CLOCK0", ""), orOpened);
  EXPECT_EQ(dev->AccumModeLimits, (std::array<std::uint8_t, 4>{7, 0, 0, 0}));
  EXPECT_EQ(dev->DeviceInfo.CaptureCaps.AccumCountMask, 127u);
  EXPECT_EQ(dev->DeviceInfo.CaptureCaps.DspOperationMask, 127u);
}

// --- Device-information templates ----------------------------------------------------------

TEST(Vp587Template, TheBuildsDifferWhereTheirBoardsDo) {
  // Holds the fields where the builds' templates differ; every other field is checked against one
  // value shared by all builds.
  struct Row {
    const TVp587Traits* build;
    std::uint32_t adcMask, dacMask;
    std::int32_t adcMax, dacMax;
    float freqMax;
    std::int32_t lenLineMin, widthMin, widthMax, heightMin, heightMax, outWidthMax, outHeightMax;
    std::uint32_t maxImage, w180, w216, w392;
  };
  const Row rows[] = {
      {&vp587::kZq587vpClock, 5, 3, 12, 10, 64e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 2097152, 0, 1, 1},
      {&vp587::kZq587k30, 1, 1, 8, 8, 64e6f, 192, 256, 1024, 256, 1024, 1024, 1024, 2097152, 15, 0, 0},
      {&vp587::kZq587vpClock16, 21, 3, 12, 10, 64e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 2097152, 0, 1, 1},
      {&vp587::kZq589vp, 5, 3, 12, 10, 100e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 15, 0, 1},
      {&vp587::kZq589vpClock16, 21, 3, 12, 10, 80e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 0, 1, 1},
      {&vp587::kZq589vpClock, 5, 3, 12, 10, 80e6f, 128, 16, 2048, 2, 2048, 2048, 2048, 4194304, 0, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.build->LibraryName);
    // Works on a copy, so reading the template cannot change it for the later rows.
    const TDeviceInfo t = *r.build->Template;
    // The first 32 bytes, model and revision are Open's to fill.
    EXPECT_EQ(t.Dword(0), 0u);
    EXPECT_EQ(t.Dword(28), 0u);
    EXPECT_EQ(t.Model, 0);
    EXPECT_EQ(t.VideoInputs, 4);
    EXPECT_EQ(t.Dword(44), 255u);
    EXPECT_EQ(t.Dword(48), 255u);
    EXPECT_EQ(t.AdcDepthMask, r.adcMask);
    EXPECT_EQ(t.DacDepthMask, r.dacMask);
    EXPECT_EQ(t.ADCMax, r.adcMax);
    EXPECT_EQ(t.DACMax, r.dacMax);
    // Built in the struct's field order, so the memcmp compares the whole limits block, padding
    // included, byte for byte.
    const TSignalLimits in{4e6f, r.freqMax, 4000, 84000, r.lenLineMin, 2048, r.widthMin, r.widthMax,
                           r.heightMin, r.heightMax, 4, 2};
    const TSignalLimits out{4e6f, r.freqMax, 4000, 84000, 128, 2048, 16, r.outWidthMax, 2, r.outHeightMax, 4, 2};
    EXPECT_EQ(std::memcmp(&t.InSignalLimits, &in, sizeof in), 0);
    EXPECT_EQ(std::memcmp(&t.OutSignalLimits, &out, sizeof out), 0);
    EXPECT_EQ(t.Dword(164), 8u);
    EXPECT_EQ(t.MaxImageBytes, r.maxImage);
    // The four bytes at offset 172 are compared raw against the same values for every build.
    const std::uint8_t bytes172[4] = {0x1F, 0x1E, 0x1E, 0x1E};
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&t) + 172, bytes172, 4), 0);
    EXPECT_EQ(t.Dword(180), r.w180);
    // The dword at 184 must equal the one at 180 in every build.
    EXPECT_EQ(t.Dword(184), r.w180);
    EXPECT_EQ(t.Dword(192), 255u);
    EXPECT_EQ(t.ContrastMulMax, 3);
    EXPECT_EQ(t.ContrastOfsMax, 4095);
    EXPECT_EQ(t.DspLevelMax, 255);
    EXPECT_EQ(t.Dword(216), r.w216);
    // Dwords every build shares: for example 2 at 252 and 320, and 8 at 284, with zero count and
    // DSP masks at 272 and 280 until Open decodes the capability register.
    for (auto [offset, value] : {std::pair{252, 2u}, {256, 1u}, {264, 1u}, {268, 1u}, {284, 8u}, {320, 2u},
                                 {328, 1u}, {332, 1u}, {272, 0u}, {280, 0u}})
      EXPECT_EQ(t.Dword(offset), value) << offset;
    EXPECT_EQ(t.Dword(392), r.w392);
  }
}

}  // namespace
}  // namespace zq::test
