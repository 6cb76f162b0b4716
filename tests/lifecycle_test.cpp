// The board life cycle of the base device on the emulated driver: Open's
// attach with the build's checks and constants, the interrupt start, Close
// and the ordered teardown, and the helpers the board handlers share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/panelport.h"
#include "camera/zqxxxdcclass.h"
#include "core/irqthread.h"
#include "core/kernelprog.h"
#include "core/pcisettings.h"
#include "core/shared_word.h"
#include "core/zq5xxclass.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "platform/platform.h"
#include "tests/support/progresswait.h"

namespace zq {
namespace {

// The board is plugged into the emulator under kKernel, while the host names it by kListed
// followed by one digit; the name cases expect a match in any letter case, so "zqlIFE3" opens the
// board plugged with digit 3.
constexpr char kKernel[] = "ZQLIFE";
constexpr char kListed[] = "ZQLife";
// Every board is plugged with buffers of this size, and the template's MaxImageBytes carries the
// same value; the "other buffer size" case reports half of it, and Open refuses with
// orBufferMismatch.
constexpr std::uint32_t kBufferSize = 0x100000;
// This is what WaitIdle hands to WaitBoardIdle; the idle-wait test expects it as the single 4-byte
// host write to kRegDmaControl when the status register stays busy.
constexpr std::uint32_t kAbort = 0x8 | kDmaControlAbort;

// The device info is filled from this template on Open; ADCMax 10 is what makes the histogram
// buffer 4 << 10 = 4096 entries, and Word164 shows that words only the template holds reach the
// device.
TDeviceInfo MakeTemplate() {
  TDeviceInfo info{};
  info.MaxImageBytes = kBufferSize;
  info.ADCMax = 10;
  info.VideoInputs = 4;
  info.Word164 = 0x1234;  // a word only the template carries
  return info;
}
// It has static storage, so the Template pointer kept in every traits copy stays valid for all
// devices the tests build.
const TDeviceInfo kTemplate = MakeTemplate();

// Tests start from these traits and change single fields case by case: listed name plus digit, at
// least one buffer, the shared buffer role table, no PCI identity check, no latency timer, and
// three DMA lists.
TBoardTraits BaseTraits() {
  return TBoardTraits{
      .ListedName = kListed,
      .KernelName = kKernel,
      .TypeName = "ZQLIFE_TYPE",
      .TypeNameDigit = false,
      .Model = 587,
      .Revision = 2,
      .Template = &kTemplate,
      .NameRule = TNameRule::ListedNameDigit,
      .MinBuffers = 1,
      .BufferRoles = kSharedBufferRoles,
      .Pci = {},
      .LatencyTimer = false,
      .IrqTimeoutMs = kBoardIrqTimeoutMs,
      .DmaListCount = 3,
      .DmaLists = {kOutDmaList, kCaptureDmaList, kStrobeDmaList},
  };
}

// A board made of the life cycle alone; it records what the checks need.
class LifeBoard : public TZq5xxDevice {
 public:
  explicit LifeBoard(const TBoardTraits& BoardTraits) : TZq5xxDevice(BoardTraits) {}
  // Tearing down here keeps each loop case from leaving the emulated board mapped or a device
  // handle open for the next one.
  ~LifeBoard() override { TearDown(); }

  // The steps run in order: the attach (name, buffer and PCI checks), then the device info from
  // the template, then the interrupt thread; a refused attach returns its result before the other
  // steps run.
  TOpenResult Open(const char* Name, const char* /*Param*/) override {
    const TOpenResult result = AttachDriver(Name);
    if (result != orOpened) return result;
    FillDeviceInfo();
    StartInterrupts();
    return orOpened;
  }
  // Each call is counted; when the device is open, it records whether the interrupt thread had
  // already finished before the driver is detached, for the teardown test; the base Close runs in
  // both cases.
  void Close() override {
    ++Closes;
    if (Opened) {
      ThreadEndedAtClose = InterruptThread->Finished();
      DetachDriver();
    }
    TZq5xxDevice::Close();
  }
  // Counted so the flush watchdog test can see that each forced flush first waits for the board to
  // go idle.
  bool WaitIdle() override {
    ++IdleWaits;
    return WaitBoardIdle(kAbort);
  }
  // Counts the interrupt thread's passes into the handler; it is atomic because that thread
  // increments it while the test reads it.
  void HandleInterrupt(std::int32_t /*Reason*/) override { Handled.fetch_add(1); }

  int Closes = 0;
  int IdleWaits = 0;
  bool ThreadEndedAtClose = false;
  std::atomic<int> Handled{0};
};

// Status register 0x14 busy for the first BusyReads reads (forever with -1),
// or a chosen bit set from then on.
class StatusModel : public emu::BoardModel {
 public:
  // A negative busyReads makes every status read busy; otherwise reads 1 to busyReads return
  // kStatusBusy and later ones return bits, so with 3 the fourth read is the first that is not
  // busy.
  StatusModel(int busyReads, std::uint32_t bits) : busyReads_(busyReads), bits_(bits) {}
  // Only reads of the status register are counted and altered; every other offset is answered by
  // the base model.
  std::uint32_t OnRegRead(emu::Board& board, std::uint32_t offset) override {
    if (offset != kRegStatus) return emu::BoardModel::OnRegRead(board, offset);
    ++reads;
    if (busyReads_ < 0 || reads <= busyReads_) return kStatusBusy;
    return bits_;
  }
  // Tests zero this after Open so that the status reads Open made itself are not counted.
  int reads = 0;

 private:
  int busyReads_;
  std::uint32_t bits_;
};

class LifeCycle : public ::testing::Test {
 protected:
  // The tests run on the manual clock, so only the tests and the code under test move the tick
  // count, and the deadline and poll checks get exact millisecond values.
  void SetUp() override { platform::testing::UseManualClock(true, 5000); }
  void TearDown() override {
    emu::UnplugAll();
    platform::testing::UseManualClock(false);
  }
  // Plugs a board under kKernel with the given digit, by default two buffers of kBufferSize; it
  // uses EXPECT rather than ASSERT because ASSERT cannot return from a function that returns a
  // value.
  std::shared_ptr<emu::Board> PlugBoard(unsigned digit, std::uint32_t buffers = 2,
                                        std::uint32_t size = kBufferSize) {
    emu::BoardConfig config;
    config.kernelName = kKernel;
    config.digit = digit;
    config.bufferCount = buffers;
    config.bufferSize = size;
    auto board = emu::Plug(config);
    EXPECT_NE(board, nullptr);
    return board;
  }
};

// These are the checks for a device that is closed or was never opened: not Opened, no register
// window, variable area or first DMA buffer held, and no kernel device handle left open in the
// emulator.
void ExpectClosed(const LifeBoard& dev, const std::string& what) {
  EXPECT_FALSE(dev.Opened) << what;
  EXPECT_EQ(dev.RegWindow.load(), nullptr) << what;
  EXPECT_EQ(dev.VarArea.load(), nullptr) << what;
  EXPECT_EQ(dev.DmaBuffer[0].load(), nullptr) << what;
  EXPECT_EQ(emu::OpenDeviceHandles(), 0u) << what;
}

// --- Open -------------------------------------------------------------------------------

TEST_F(LifeCycle, OpenResultsFollowTheBuild) {
  // For each case, build changes the traits and fault changes the board before Open is called, and
  // result is what Open must return.
  struct Case {
    const char* what;
    const char* name;
    std::function<void(TBoardTraits&)> build;
    std::function<void(emu::Board&)> fault;
    TOpenResult result;
  };
  const auto none = [](TBoardTraits&) {};
  const auto ok = [](emu::Board&) {};
  const auto lastDigit = [](TBoardTraits& t) { t.NameRule = TNameRule::LastDigit; };
  // This makes a traits change that demands vendor 0x5A51, the given device id and a revision from
  // lo to hi, with failure as the result on a mismatch; for example, revision 3 against the range
  // 2 to 2 gives orWrongBoard.
  const auto pci = [](std::uint16_t device, std::uint8_t lo, std::uint8_t hi, TOpenResult failure) {
    return [=](TBoardTraits& t) { t.Pci = {0x5A51, device, lo, hi, failure}; };
  };
  const Case cases[] = {
      {"listed name", "ZQLife3", none, ok, orOpened},
      {"any case", "zqlIFE3", none, ok, orOpened},
      {"no digit", "ZQLife", none, ok, orNoDevice},
      {"two digits", "ZQLife33", none, ok, orNoDevice},
      {"empty", "", none, ok, orNoDevice},
      {"nil", nullptr, none, ok, orNoDevice},
      {"another board's name", "ZQOther3", none, ok, orNoDevice},
      {"no such board", "ZQLife5", none, ok, orNoDevice},
      {"last digit of any name", "board 3", lastDigit, ok, orOpened},
      {"last character not a digit", "ZQLife3x", lastDigit, ok, orNoDevice},
      {"last digit, empty", "", lastDigit, ok, orNoDevice},
      {"no buffer", "ZQLife3", none, [](emu::Board& b) { b.SetReportedBufferCount(0); }, orBufferMismatch},
      {"fewer buffers than the build needs", "ZQLife3", [](TBoardTraits& t) { t.MinBuffers = 3; }, ok,
       orBufferMismatch},
      {"other buffer size", "ZQLife3", none, [](emu::Board& b) { b.SetReportedBufferSize(kBufferSize / 2); },
       orBufferMismatch},
      {"PCI identity", "ZQLife3", pci(0x0563, 2, 2, orWrongBoard),
       [](emu::Board& b) { b.SetPciIdentity(0x5A51, 0x0563, 2); }, orOpened},
      {"PCI revision above", "ZQLife3", pci(0x0563, 2, 2, orWrongBoard),
       [](emu::Board& b) { b.SetPciIdentity(0x5A51, 0x0563, 3); }, orWrongBoard},
      {"PCI revision range", "ZQLife3", pci(0x0512, 0, 2, orNoDevice),
       [](emu::Board& b) { b.SetPciIdentity(0x5A51, 0x0512, 0); }, orOpened},
      {"PCI device", "ZQLife3", pci(0x0512, 0, 2, orNoDevice),
       [](emu::Board& b) { b.SetPciIdentity(0x5A51, 0x0519, 1); }, orNoDevice},
      {"PCI vendor", "ZQLife3", pci(0x0563, 0, 255, orWrongBoard),
       [](emu::Board& b) { b.SetPciIdentity(0x1234, 0x0563, 1); }, orWrongBoard},
      {"PCI space unreadable", "ZQLife3", pci(0x0563, 0, 255, orWrongBoard),
       [](emu::Board& b) {
         b.SetPciIdentity(0x5A51, 0x0563, 1);
         b.SetReply(emu::kIoctlReadPciConfig, emu::Board::kRefused);
       },
       orWrongBoard},
  };
  // Each case gets a fresh board with digit 3, and the device lives in an inner scope, so the
  // handle count is checked after its destructor and before the unplug.
  for (const Case& c : cases) {
    auto board = PlugBoard(3);
    c.fault(*board);
    TBoardTraits traits = BaseTraits();
    c.build(traits);
    {
      LifeBoard dev(traits);
      EXPECT_EQ(dev.Open(c.name, ""), c.result) << c.what;
      if (c.result == orOpened) {
        EXPECT_TRUE(dev.Opened) << c.what;
        EXPECT_TRUE(board->Mapped()) << c.what;
        EXPECT_EQ(dev.BoardDigit, 3) << c.what;
      } else {
        // A refused Open must leave nothing behind: no mapping, no IRQ event in the thread, and
        // the closed state.
        ExpectClosed(dev, c.what);
        EXPECT_FALSE(board->Mapped()) << c.what;
        EXPECT_EQ(dev.InterruptThread->IrqEvent(), platform::kInvalidHandle) << c.what;
      }
    }
    EXPECT_EQ(emu::OpenDeviceHandles(), 0u) << c.what;
    emu::UnplugAll();
  }
}

TEST_F(LifeCycle, OpenTakesTheAreasTheTimerAndTheLists) {
  auto board = PlugBoard(1, 3);
  // Buffer 2 gets a bus address above 4 GiB, and only its low 32 bits may reach DmaBufferBus[2].
  board->SetBufferBus(2, 0x1234567000ull);
  const TBoardTraits traits = BaseTraits();
  LifeBoard dev(traits);
  ASSERT_EQ(dev.Open("ZQLife1", ""), orOpened);

  EXPECT_EQ(dev.RegWindow.load(), static_cast<void*>(board->RegWindow()));
  EXPECT_EQ(dev.RegShadow.load(), static_cast<void*>(board->ShadowArea()));
  EXPECT_EQ(dev.VarArea.load(), static_cast<void*>(board->VarArea()));
  EXPECT_EQ(dev.FlagArea.load(), static_cast<void*>(board->FlagArea()));
  // Four slots are checked with three buffers plugged; the slot past them must hold a bus address
  // of 0.
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dev.DmaBuffer[i].load(), static_cast<void*>(board->Buffer(i))) << i;
    const std::uint32_t bus = i < 3 ? static_cast<std::uint32_t>(board->BufferBus(i)) : 0;
    EXPECT_EQ(dev.DmaBufferBus[i], bus) << i;
  }
  EXPECT_EQ(dev.DmaBufferBus[2], 0x34567000u);  // the low half of a 64-bit bus address
  // The manual clock's processor runs at 1 GHz: 10000 ticks in 10 us.
  EXPECT_DOUBLE_EQ(dev.CpuFreq, 1e9);

  // Open enables the kernel timer by writing EnableMark into the timer variable.
  EXPECT_EQ(board->Var(kVarTimerEnable), EnableMark);
  // The list area is read in the layout of the board's address width: channel c starts at c × 1024
  // bytes for 64-bit lists and at c × 800 bytes for 32-bit ones.
  const std::uint8_t* lists = board->DmaListArea();
  const std::uint64_t reg = board->RegBus();
  const std::uint64_t var = dev.Driver->VarBus;
  const auto list64 = [&](std::uint32_t c) { return reinterpret_cast<const TDmaList64*>(lists + 1024 * c); };
  const auto list32 = [&](std::uint32_t c) { return reinterpret_cast<const TDmaList*>(lists + 800 * c); };
  struct Expected {
    std::uint32_t channel;
    std::uint32_t varOffset;
  };
  // Channels 0, 2 and 3 belong to the three DmaLists of the traits; each points at register 0x38
  // and at its own variable word, while channel 1 keeps a zero register address, and only list 0
  // carries the status timer.
  const Expected expected[] = {{0, 0xC0}, {2, 0xB4}, {3, 0xC8}};
  if (board->Use64()) {
    EXPECT_EQ(list64(0)->TimerAddress, reg + kRegStatus);
    EXPECT_EQ(list64(0)->TimerMask, kStatusBusy);
    EXPECT_EQ(list64(0)->TimerTicks, 10000u);
    for (const Expected& e : expected) {
      EXPECT_EQ(list64(e.channel)->RegAddress, reg + 0x38) << e.channel;
      EXPECT_EQ(list64(e.channel)->VarWordAddress, var + e.varOffset) << e.channel;
    }
    EXPECT_EQ(list64(1)->RegAddress, 0u);
  } else {
    EXPECT_EQ(list32(0)->TimerAddress, static_cast<std::uint32_t>(reg + kRegStatus));
    EXPECT_EQ(list32(0)->TimerMask, kStatusBusy);
    EXPECT_EQ(list32(0)->TimerTicks, 10000u);
    for (const Expected& e : expected) {
      EXPECT_EQ(list32(e.channel)->RegAddress, static_cast<std::uint32_t>(reg + 0x38)) << e.channel;
      EXPECT_EQ(list32(e.channel)->VarWordAddress, static_cast<std::uint32_t>(var + e.varOffset)) << e.channel;
    }
    EXPECT_EQ(list32(1)->RegAddress, 0u);
  }

  // After Open, the thread waits on the driver's own IRQ event with the board timeout and is not
  // suspended.
  TIrqThread& thread = *dev.InterruptThread;
  EXPECT_EQ(thread.Timeout(), kBoardIrqTimeoutMs);
  EXPECT_NE(thread.IrqEvent(), platform::kInvalidHandle);
  EXPECT_EQ(thread.IrqEvent(), dev.Driver->IrqEvent);
  EXPECT_FALSE(thread.Suspended());
  // The event wakes the thread and the soft trigger is the shared word: the
  // thread drains it at its next pass.
  board->SetSoftTrigger(1);
  ASSERT_TRUE(board->RaiseEvent());
  // The wait's own result is not checked; if it times out, the two checks below report which
  // condition failed.
  test::WaitUntil([&] { return board->Var(kVarSoftTrigger) == 0 && dev.Handled.load() >= 2; });
  EXPECT_EQ(board->Var(kVarSoftTrigger), 0u);
  EXPECT_GE(dev.Handled.load(), 2);
}

TEST_F(LifeCycle, DeviceInfoFromTheTemplate) {
  struct Case {
    const char* type;
    bool digit;
    const char* expectedName;  // 16 bytes compared
  };
  const Case cases[] = {
      {"ZQLIFE_TYPE", false, "ZQLIFE_TYPE"},
      {"ZQLife", true, "ZQLife7"},
      {"ZQ587VP_CLOCK16", false, "ZQ587VP_CLOCK16"},
      {"ZQ587VP_CLOCK16", true, "ZQ587VP_CLOCK167"},  // fills the field, no NUL
  };
  for (const Case& c : cases) {
    auto board = PlugBoard(7);
    TBoardTraits traits = BaseTraits();
    traits.TypeName = c.type;
    traits.TypeNameDigit = c.digit;
    LifeBoard dev(traits);
    // A stale word placed before Open shows that Open rewrites the whole device info from the
    // template, not just some fields.
    dev.DeviceInfo.Words380[0] = 99;  // a stale value Open must not keep
    ASSERT_EQ(dev.Open("ZQLife7", ""), orOpened) << c.type;
    char name[16] = {};
    // The expected name is zero-padded to 16 bytes, so the compare also checks the bytes after the
    // name; in the last case the 16 characters fill the field.
    std::memcpy(name, c.expectedName, std::strlen(c.expectedName));
    EXPECT_EQ(std::memcmp(dev.DeviceInfo.DeviceName, name, 16), 0) << c.type;
    char kernel[16] = {};
    // sizeof kKernel - 1 leaves out the NUL, so six name bytes followed by ten zero bytes are
    // compared.
    std::memcpy(kernel, kKernel, sizeof kKernel - 1);
    EXPECT_EQ(std::memcmp(dev.DeviceInfo.KernelName, kernel, 16), 0) << c.type;
    EXPECT_EQ(dev.DeviceInfo.Model, 587);
    EXPECT_EQ(dev.DeviceInfo.Revision, 2);
    EXPECT_EQ(dev.DeviceInfo.Word164, 0x1234u);
    EXPECT_EQ(dev.DeviceInfo.MaxImageBytes, kBufferSize);
    EXPECT_EQ(dev.DeviceInfo.Words380[0], 0u);
    EXPECT_EQ(dev.HistBuffer.size(), 4096u);  // 4 shl ADCMax of the template
    dev.Close();
    emu::UnplugAll();
  }
}

TEST_F(LifeCycle, BufferRolesByDriverBufferCount) {
  // Rows are picked by the driver's buffer count, with columns for capture, strobe and out; with
  // two buffers row 2 gives 0, 1, 1, and a kKeepRole entry leaves that index as it was.
  constexpr TBufferRoleTable kVpRoles{{
      {kKeepRole, kKeepRole, kKeepRole},
      {kKeepRole, kKeepRole, kKeepRole},
      {0, 1, 1},
      {0, 2, 2},
      {0, 2, 3},
  }};
  struct Case {
    const char* what;
    const TBufferRoleTable* roles;
    std::uint32_t buffers;
    std::optional<std::uint32_t> reported;
    std::int32_t capture, strobe, out;
  };
  const Case cases[] = {
      {"shared, one buffer", &kSharedBufferRoles, 1, {}, 0, 7, 0},
      {"shared, two buffers", &kSharedBufferRoles, 2, {}, 0, 7, 1},
      {"shared, three keep", &kSharedBufferRoles, 3, {}, 7, 7, 7},
      {"shared, four keep", &kSharedBufferRoles, 4, {}, 7, 7, 7},
      {"vp, two", &kVpRoles, 2, {}, 0, 1, 1},
      {"vp, three", &kVpRoles, 3, {}, 0, 2, 2},
      {"vp, four", &kVpRoles, 4, {}, 0, 2, 3},
      {"vp, six reported: the first four", &kVpRoles, 4, 6, 0, 2, 3},
  };
  for (const Case& c : cases) {
    auto board = PlugBoard(0, c.buffers);
    // The reported count can differ from the plugged one; six reported on four plugged still picks
    // the row for four.
    if (c.reported) board->SetReportedBufferCount(*c.reported);
    TBoardTraits traits = BaseTraits();
    traits.BufferRoles = *c.roles;
    LifeBoard dev(traits);
    // All three indexes are set to 7 first, so a kept role can be told apart from one Open wrote.
    dev.DmaIndex = 7;
    dev.DmaIndexStb = 7;
    dev.DmaIndexOut = 7;
    ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened) << c.what;
    EXPECT_EQ(dev.DmaIndex.load(), c.capture) << c.what;
    EXPECT_EQ(dev.DmaIndexStb.load(), c.strobe) << c.what;
    EXPECT_EQ(dev.DmaIndexOut.load(), c.out) << c.what;
    dev.Close();
    emu::UnplugAll();
  }
}

// The INI file beside the program that holds this code (here: the test).
class IniBeside {
 public:
  // Writes the text to the file IniFileName names and removes that file in the destructor, so it
  // exists only for the one test.
  explicit IniBeside(const std::string& text) : path_(IniFileName()) {
    std::ofstream(path_) << text;
  }
  ~IniBeside() { std::remove(path_.c_str()); }

 private:
  std::string path_;
};

TEST_F(LifeCycle, LatencyTimerOnlyWhereTheBuildAndTheIniFileAskForIt) {
  // The INI asks for latency value 64; a set-latency request and the byte 64 must appear only when
  // the build's LatencyTimer is on, and otherwise the config byte stays 0x20.
  const IniBeside ini("[PCI_Configuration]\nEnableLatencyTimerControl=1\nLatencyTimerValue=64\n");
  for (const bool build : {false, true}) {
    auto board = PlugBoard(0);
    TBoardTraits traits = BaseTraits();
    traits.LatencyTimer = build;
    LifeBoard dev(traits);
    ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened);
    EXPECT_EQ(board->Requests(emu::kIoctlSetLatency), build ? 1u : 0u);
    EXPECT_EQ(board->PciConfig()[emu::kPciLatencyByte], build ? 64 : 0x20);
    dev.Close();
    emu::UnplugAll();
  }
}

// --- Close and Destroy -------------------------------------------------------------------

TEST_F(LifeCycle, CloseLeavesEveryRegisterRoutineWithoutEffect) {
  auto board = PlugBoard(0);
  const TBoardTraits traits = BaseTraits();
  LifeBoard dev(traits);
  ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened);
  dev.Close();
  ExpectClosed(dev, "after Close");
  EXPECT_FALSE(board->Mapped());
  EXPECT_EQ(dev.InterruptThread->IrqEvent(), platform::kInvalidHandle);
  EXPECT_FALSE(dev.InterruptThread->Finished());  // detached, still running

  board->ClearWriteLog();
  // The completion is raised and the shared area copied afterwards, so a TakeCompletionFlag or
  // ClearCompletionFlag that still reached the board would show as a changed byte.
  board->RaiseCompletion(1);
  const std::vector<std::uint8_t> shared(board->Shared(), board->Shared() + emu::kSharedBytes);
  dev.OutReg(5, 0x58);
  dev.QueueReg(6, 0x5C);
  dev.FlushRegs();
  dev.ClearQueuedRegs();
  EXPECT_EQ(dev.InReg(0x58), 0u);
  dev.OutVar(7, 304);
  EXPECT_EQ(dev.InVar(kVarFrameCount), 0u);
  EXPECT_FALSE(dev.SetCountFrames(3));
  // With IoDirection set, OutSyncPulse still has to refuse because the device is closed.
  dev.IoDirection = 15;
  EXPECT_FALSE(dev.OutSyncPulse(1, 1));
  EXPECT_FALSE(dev.TakeCompletionFlag(kFlagFrame));
  dev.ClearCompletionFlag(kFlagFrame);
  EXPECT_FALSE(dev.PollRegBits(kRegStatus, kStatusBusy, 0, 120));
  EXPECT_FALSE(dev.FlushWatchdog(100));
  EXPECT_FALSE(dev.Driver->SetDmaListAddresses(2, 0x38, 0xB4));
  EXPECT_FALSE(dev.Driver->ResetDmaList(2));
  dev.StartInterrupts();
  EXPECT_TRUE(board->WriteLog().empty());
  EXPECT_EQ(std::vector<std::uint8_t>(board->Shared(), board->Shared() + emu::kSharedBytes), shared);
  EXPECT_EQ(dev.InterruptThread->IrqEvent(), platform::kInvalidHandle);
}

TEST_F(LifeCycle, SecondOpenClosesTheFirst) {
  auto board = PlugBoard(0);
  const TBoardTraits traits = BaseTraits();
  LifeBoard dev(traits);
  ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened);
  // The second Open closes the first: one Close is counted and the board opened twice, yet only
  // one device handle remains.
  ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened);
  EXPECT_EQ(dev.Closes, 1);
  EXPECT_EQ(board->DeviceOpens(), 2u);
  EXPECT_EQ(emu::OpenDeviceHandles(), 1u);
  // A refused second Open leaves the device closed.
  EXPECT_EQ(dev.Open("ZQLife9", ""), orNoDevice);
  // The refused Open still ran Close first, so the count reaches 2 and the device ends up fully
  // closed.
  EXPECT_EQ(dev.Closes, 2);
  ExpectClosed(dev, "refused reopen");
}

// A board whose Open failed after the attach (say, its firmware did not
// load) and did not detach: the next Open still opens the board it names.
TEST_F(LifeCycle, OpenAfterAnAbandonedAttachOpensTheNamedBoard) {
  auto board1 = PlugBoard(1);
  auto board2 = PlugBoard(2);
  const TBoardTraits traits = BaseTraits();
  LifeBoard dev(traits);
  ASSERT_EQ(dev.AttachDriver("ZQLife1"), orOpened);
  // Clearing Opened leaves board1 attached while the device counts as closed; the single handle
  // and board1 unmapped show that Open let go of that attach before taking board2.
  dev.Opened = false;  // the board's own step failed
  ASSERT_EQ(dev.Open("ZQLife2", ""), orOpened);
  EXPECT_FALSE(board1->Mapped());
  EXPECT_TRUE(board2->Mapped());
  EXPECT_EQ(dev.VarArea.load(), static_cast<void*>(board2->VarArea()));
  EXPECT_EQ(emu::OpenDeviceHandles(), 1u);
}

TEST_F(LifeCycle, DestroyStopsTheThreadBeforeClosing) {
  auto board = PlugBoard(0);
  const TBoardTraits traits = BaseTraits();
  auto dev = std::make_unique<LifeBoard>(traits);
  ASSERT_EQ(dev->Open("ZQLife0", ""), orOpened);
  // TearDown must finish the interrupt thread before its Close detaches the driver, as
  // ThreadEndedAtClose records.
  dev->TearDown();  // what the board destructors call first
  EXPECT_TRUE(dev->ThreadEndedAtClose);
  EXPECT_EQ(dev->Closes, 1);
  EXPECT_FALSE(board->Mapped());
  dev.reset();
  EXPECT_EQ(emu::OpenDeviceHandles(), 0u);
  // Never opened: the thread that never ran ends at once, nothing is closed.
  LifeBoard fresh(traits);
  // On a device that was never opened, TearDown ends the thread but does not call Close.
  fresh.TearDown();
  EXPECT_TRUE(fresh.InterruptThread->Finished());
  EXPECT_EQ(fresh.Closes, 0);
}

// A panel that notes whether the interrupt thread had ended when the device
// let go of it.
class ProbePanel : public panel::TPanelPort {
 public:
  void PostRefresh() override {}
  bool Show(TZqxxxDcDevice&, std::int32_t, TPanelCallback) override { return false; }
  bool SetPos(TZqxxxDcDevice&, std::int32_t, std::int32_t) override { return true; }
  bool GetPos(TZqxxxDcDevice&, std::int32_t&, std::int32_t&) override { return true; }
  bool Hide(TZqxxxDcDevice&) override { return true; }
  void Sync(TZqxxxDcDevice&) override {}
  void Release(TZqxxxDcDevice& Device) override {
    ++releases;
    threadEnded = Device.InterruptThread && Device.InterruptThread->Finished();
  }
  int releases = 0;
  bool threadEnded = false;
};

// The device is destroyed at the end of the scope; it releases the panel exactly once, and the
// probe must see the interrupt thread already finished at that moment.
TEST_F(LifeCycle, CameraDeviceStopsTheThreadBeforeItReleasesThePanel) {
  const TBoardTraits traits = BaseTraits();
  auto panel = std::make_shared<ProbePanel>();
  {
    TZqxxxDcDevice dev(traits);
    dev.AttachPanel(panel);
  }
  EXPECT_EQ(panel->releases, 1);
  EXPECT_TRUE(panel->threadEnded);
}

// --- Helpers of the handlers -----------------------------------------------------------------

TEST_F(LifeCycle, FlushWatchdogFiresEachPeriodWithoutAKernelFlush) {
  auto board = PlugBoard(0);
  const TBoardTraits traits = BaseTraits();
  LifeBoard dev(traits);
  ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened);
  board->ClearWriteLog();
  // Keeps only the writes the host made, not the kernel's, and clears the log, so each call
  // reports what happened since the last one.
  const auto hostWrites = [&] {
    std::vector<std::uint32_t> offsets;
    for (const emu::RegAccess& a : board->WriteLog())
      if (!a.kernel) offsets.push_back(a.offset);
    board->ClearWriteLog();
    return offsets;
  };
  constexpr std::uint32_t kPeriod = 100;

  // The kernel flushed: the count is taken and the deadline moves on.
  board->SetVar(kVarKernelFlushCount, 1);
  dev.QueueReg(7, 0x54);
  EXPECT_FALSE(dev.FlushWatchdog(kPeriod));
  EXPECT_EQ(board->Var(kVarKernelFlushCount), 0u);
  platform::testing::AdvanceClock(kPeriod);
  EXPECT_FALSE(dev.FlushWatchdog(kPeriod));  // not past the deadline yet
  EXPECT_TRUE(hostWrites().empty());

  // The kernel stopped flushing: the watchdog flushes, and again each period.
  for (int round = 0; round < 3; ++round) {
    // The first round steps 1 ms past the deadline; later rounds need kPeriod + 1 because each
    // forced flush moves the deadline a full period from the moment it ran.
    platform::testing::AdvanceClock(round == 0 ? 1 : kPeriod + 1);
    const int waits = dev.IdleWaits;
    EXPECT_TRUE(dev.FlushWatchdog(kPeriod)) << round;
    EXPECT_EQ(dev.IdleWaits, waits + 1) << round;
    EXPECT_EQ(hostWrites(), (std::vector<std::uint32_t>{0x54})) << round;
    dev.QueueReg(8 + round, 0x54);
    EXPECT_FALSE(dev.FlushWatchdog(kPeriod)) << round;  // the deadline moved on
  }

  // A kernel that flushes again keeps the watchdog quiet.
  for (int pass = 0; pass < 3; ++pass) {
    // Each pass steps 150 ms, past a period, but sets a flush count first, so the register queued
    // in the last round is never written by the host.
    platform::testing::AdvanceClock(kPeriod + 50);
    board->SetVar(kVarKernelFlushCount, 2);
    EXPECT_FALSE(dev.FlushWatchdog(kPeriod)) << pass;
  }
  EXPECT_TRUE(hostWrites().empty());
}

TEST_F(LifeCycle, StatusPollFollowsThePlatformClock) {
  struct Case {
    const char* what;
    int busyReads;  // -1: busy for ever
    std::uint32_t wantMask, want;
    bool result;
    std::uint32_t elapsed;  // ms of the platform clock
  };
  // On the manual clock, each poll read that does not match costs 1 ms: three busy reads give 3
  // ms, and a board that stays busy gives up with false once kIdleWaitMs + 1 ms have passed.
  const Case cases[] = {
      {"idle at once", 0, kStatusBusy, 0, true, 0},
      {"idle after three reads", 3, kStatusBusy, 0, true, 3},
      {"busy for ever", -1, kStatusBusy, 0, false, kIdleWaitMs + 1},
      {"a bit that comes", 2, 0x80, 0x80, true, 2},
  };
  for (const Case& c : cases) {
    auto board = PlugBoard(0);
    auto model = std::make_shared<StatusModel>(c.busyReads, c.want);
    board->SetModel(model);
    const TBoardTraits traits = BaseTraits();
    LifeBoard dev(traits);
    ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened) << c.what;
    const std::uint32_t start = platform::TickCount();
    // The count is zeroed after Open, so at least one read must come from the poll itself.
    model->reads = 0;
    EXPECT_EQ(dev.PollRegBits(kRegStatus, c.wantMask, c.want, kIdleWaitMs), c.result) << c.what;
    EXPECT_EQ(platform::TickCount() - start, c.elapsed) << c.what;
    EXPECT_GE(model->reads, 1) << c.what;
    dev.Close();
    emu::UnplugAll();
  }
}

TEST_F(LifeCycle, IdleWaitAbortsTheTransferOfABoardThatStaysBusy) {
  for (const bool busy : {false, true}) {
    auto board = PlugBoard(0);
    board->SetModel(std::make_shared<StatusModel>(busy ? -1 : 0, 0));
    const TBoardTraits traits = BaseTraits();
    LifeBoard dev(traits);
    ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened);
    board->ClearWriteLog();
    // A board that stays busy makes WaitIdle return false after one 4-byte host write of kAbort to
    // the DMA control register; an idle board returns true with no write at all.
    EXPECT_EQ(dev.WaitIdle(), !busy);
    const std::vector<emu::RegAccess> expected =
        busy ? std::vector<emu::RegAccess>{{kRegDmaControl, kAbort, 4, false}} : std::vector<emu::RegAccess>{};
    EXPECT_EQ(board->WriteLog(), expected) << busy;
    dev.Close();
    emu::UnplugAll();
  }
}

// Host callbacks with their own record of calls.
struct CallbackLog {
  int calls = 0;
  std::int32_t status = -1;
  std::int32_t value = -1;
  std::uint8_t setContinue = 1;
  // field and replacement let the callback install another callback on the device during the call,
  // as a host may.
  THostCallback* field = nullptr;
  TCaptureCallback replacement = nullptr;
};
CallbackLog gLog;

void ZQ_STDCALL Recording(std::int32_t Status, std::int32_t Value, std::uint8_t& Continue) {
  ++gLog.calls;
  gLog.status = Status;
  gLog.value = Value;
  // CallHostCallback must hand the callback Continue already set to 1.
  EXPECT_EQ(Continue, 1);
  if (gLog.replacement != nullptr) gLog.field->Set(gLog.replacement);
  Continue = gLog.setContinue;
}
void ZQ_STDCALL Other(std::int32_t, std::int32_t, std::uint8_t&) {}

TEST(HostCallback, CalledOnceAndForgottenWhenItStops) {
  struct Case {
    const char* what;
    bool installed;
    std::uint8_t setContinue;
    TCaptureCallback replacement;  // installed by the host from the callback
    bool called;
    TCaptureCallback after;
  };
  // A callback that leaves Continue at 0 is cleared unless the host installed one during the call,
  // which then stays, even when it is Recording again; with none installed nothing runs and the
  // call returns false.
  const Case cases[] = {
      {"continues", true, 1, nullptr, true, Recording},
      {"stops", true, 0, nullptr, true, nullptr},
      {"stops after the host installed another", true, 0, Other, true, Other},
      {"stops after the host installed it again", true, 0, Recording, true, Recording},
      {"continues after the host installed another", true, 1, Other, true, Other},
      {"none installed", false, 1, nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    TZq5xxDevice dev;
    dev.CaptureCallback.Set(c.installed ? Recording : nullptr);
    gLog = CallbackLog{};
    gLog.setContinue = c.setContinue;
    gLog.field = &dev.CaptureCallback;
    gLog.replacement = c.replacement;
    EXPECT_EQ(dev.CallHostCallback(dev.CaptureCallback, 2, 77), c.called) << c.what;
    EXPECT_EQ(gLog.calls, c.called ? 1 : 0) << c.what;
    if (c.called) {
      EXPECT_EQ(gLog.status, 2) << c.what;
      EXPECT_EQ(gLog.value, 77) << c.what;
    }
    EXPECT_EQ(dev.CaptureCallback.Get(), c.after) << c.what;
  }
}

std::atomic<int> gCounted{0};
void ZQ_STDCALL Counting(std::int32_t, std::int32_t, std::uint8_t& Continue) {
  gCounted.fetch_add(1);
  // Every seventh call stops, so the handler's own clearing of the field also races with the
  // host's Set.
  Continue = (gCounted.load() % 7) != 0;
}

// The handler's thread calls while a host thread clears and installs the
// callback: each call reads the field once (ThreadSanitizer watches).
TEST(HostCallback, HostClearingTheCallbackWhileTheHandlerCalls) {
  TZq5xxDevice dev;
  gCounted = 0;
  std::atomic<bool> done{false};
  std::thread handler([&] {
    while (!done.load()) dev.CallHostCallback(dev.CaptureCallback, 0, 0);
  });
  // The host alternates between Counting and nullptr 20000 times while the handler calls; after
  // the final clear, no further call may reach Counting.
  for (int i = 0; i < 20000; ++i) dev.CaptureCallback.Set(i % 2 == 0 ? Counting : nullptr);
  dev.CaptureCallback.Set(nullptr);
  done = true;
  handler.join();
  const int calls = gCounted.load();
  EXPECT_FALSE(dev.CallHostCallback(dev.CaptureCallback, 0, 0));
  EXPECT_EQ(gCounted.load(), calls);
}

TEST_F(LifeCycle, CompletionFlagsAreTakenOnce) {
  auto board = PlugBoard(0);
  const TBoardTraits traits = BaseTraits();
  LifeBoard dev(traits);
  ASSERT_EQ(dev.Open("ZQLife0", ""), orOpened);
  struct Case {
    std::uint32_t raised;  // P3 of the program that ran
    std::uint32_t word;
  };
  // Each completion code has to set only its own flag word, which Take returns once and then
  // leaves zeroed.
  const Case cases[] = {{kCompletionFrame, kFlagFrame},
                        {kCompletionStrobe, kFlagStrobe},
                        {kCompletionOutFrame, kFlagOutFrame},
                        {kCompletionPulse, kFlagPulse}};
  for (const Case& c : cases) {
    board->RaiseCompletion(c.raised);
    for (const Case& other : cases) {
      if (other.word != c.word) {
        EXPECT_FALSE(dev.TakeCompletionFlag(other.word)) << c.word;
      }
    }
    EXPECT_TRUE(dev.TakeCompletionFlag(c.word)) << c.word;
    EXPECT_EQ(board->Flag(c.word), 0u) << c.word;
    EXPECT_FALSE(dev.TakeCompletionFlag(c.word)) << c.word;
  }
  board->RaiseCompletion(kCompletionFrame);
  // ClearCompletionFlag zeroes a raised flag without taking it.
  dev.ClearCompletionFlag(kFlagFrame);
  EXPECT_EQ(board->Flag(kFlagFrame), 0u);
}

TEST_F(LifeCycle, DeadlinesRoundHalvesToEvenAndSurviveTheWrap) {
  platform::testing::UseManualClock(true, 1000);
  // At tick 1000, halves round to even: 2.5 gives 1002 and 3.5 gives 1004; 0.4, negative values
  // and NaN give the current tick.
  EXPECT_EQ(TZq5xxDevice::DeadlineAfter(2.5), 1002u);
  EXPECT_EQ(TZq5xxDevice::DeadlineAfter(3.5), 1004u);
  EXPECT_EQ(TZq5xxDevice::DeadlineAfter(0.4), 1000u);
  EXPECT_EQ(TZq5xxDevice::DeadlineAfter(-5.0), 1000u);
  EXPECT_EQ(TZq5xxDevice::DeadlineAfter(440.0), 1440u);
  EXPECT_EQ(TZq5xxDevice::DeadlineAfter(std::nan("")), 1000u);
  // A deadline too far to tell from the past is held where it still is ahead.
  const std::uint32_t far = TZq5xxDevice::DeadlineAfter(1e12);
  // Any longer delay is capped at now + 0x7FFFFFFF, the farthest tick that TickPassed still reads
  // as ahead, so a tick one hour later has not passed it.
  EXPECT_EQ(far, 1000u + 0x7FFFFFFFu);
  EXPECT_FALSE(TZq5xxDevice::TickPassed(1000 + 3600000, far));
  EXPECT_FALSE(TZq5xxDevice::TickPassed(1000, 1000));
  // TickPassed compares by the wrapped difference and needs it strictly ahead: 5 lies 21 ticks
  // after 0xFFFFFFF0, and an equal tick has not passed.
  EXPECT_TRUE(TZq5xxDevice::TickPassed(1001, 1000));
  EXPECT_TRUE(TZq5xxDevice::TickPassed(5, 0xFFFFFFF0u));   // past, across the wrap
  EXPECT_FALSE(TZq5xxDevice::TickPassed(0xFFFFFFF0u, 5));  // before, across the wrap
}

}  // namespace
}  // namespace zq
