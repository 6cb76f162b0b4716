// Board kinds and board lists: registration, the ZQ_EMULATOR_BOARDS syntax
// with its malformed entries, and plugging a list with free-running models.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "emulator/models/capture.h"
#include "emulator/models/vp587board.h"
#include "platform/platform.h"

namespace zq::emu {
namespace {

// This configuration is shared by the capture kinds, and its values (bufferSize 0x8000, deviceId
// 0x7777) are read back later to show that entries inherit their kind's configuration.
BoardConfig CapConfig() {
  BoardConfig c;
  c.bufferCount = 2;
  c.bufferSize = 0x8000;
  c.deviceId = 0x7777;
  return c;
}

// The kinds register during static initialisation, and the && chain stops at the first refused
// registration. The fields are name, configuration, model factory, frame rate and sensor. A null
// factory gives a board with plain registers and no model. A rate of 50.0 becomes periodMs 20 and
// 25.0 becomes 40.
const bool kRegistered = RegisterBoardKind({"ZQTESTCAP", CapConfig(),
                                            [](const std::shared_ptr<Board>& b) {
                                              return std::make_shared<CaptureModel>(b);
                                            },
                                            50.0, {}}) &&
                         RegisterBoardKind({"ZQTESTPLAIN", BoardConfig{}, nullptr, 25.0, {}}) &&
                         // Two kinds under one kernel name, told apart by their sensors.
                         RegisterBoardKind({"ZQTESTTWIN", CapConfig(),
                                            [](const std::shared_ptr<Board>& b) {
                                              return std::make_shared<CaptureModel>(b);
                                            },
                                            25.0, "six"}) &&
                         RegisterBoardKind({"ZQTESTTWIN", BoardConfig{}, nullptr, 10.0, "one"});

class BoardListTest : public ::testing::Test {
 protected:
  // If any registration was refused, every test stops here instead of failing on a missing kind.
  void SetUp() override { ASSERT_TRUE(kRegistered); }
  void TearDown() override {
    // Unplugging frees the board names so that later tests can plug them again.
    UnplugAll();
    platform::testing::UseManualClock(false);
  }
};

TEST_F(BoardListTest, KindsRegisterOnceByName) {
  // Kernel names are compared without regard to case, and an empty name is refused.
  EXPECT_FALSE(RegisterBoardKind({"zqtestcap", BoardConfig{}, nullptr, 1.0, {}})) << "taken, in any case";
  EXPECT_FALSE(RegisterBoardKind({"", BoardConfig{}, nullptr, 1.0, {}}));
  const auto kind = FindBoardKind("zqTestCap");
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(kind->kernelName, "ZQTESTCAP");
  EXPECT_EQ(kind->config.deviceId, 0x7777);
  EXPECT_FALSE(FindBoardKind("ZQNOPE").has_value());
}

TEST_F(BoardListTest, KindsOfOneKernelNameAreToldApartBySensor) {
  // The sensor is matched without regard to case too, and a second kind under a taken kernel name
  // must carry a sensor.
  EXPECT_FALSE(RegisterBoardKind({"zqtesttwin", BoardConfig{}, nullptr, 1.0, "SIX"})) << "that sensor is taken";
  EXPECT_FALSE(RegisterBoardKind({"ZQTESTTWIN", BoardConfig{}, nullptr, 1.0, {}})) << "a second kind needs a sensor";
  EXPECT_EQ(FindBoardKind("ZQTESTTWIN")->sensor, "six") << "the first registered is the default";
  EXPECT_EQ(FindBoardKind("ZQTESTTWIN", "One")->sensor, "one");
  std::vector<std::string> errors;
  // Entries are separated by ';' with optional spaces. The entry with an unknown sensor is
  // reported and dropped, while the other two are kept.
  const auto entries = ParseBoardList("ZQTESTTWIN0; ZQTESTTWIN1:period=7,sensor=one; ZQTESTTWIN2:sensor=two", &errors);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("no board kind ZQTESTTWIN with sensor two"), std::string::npos) << errors[0];
  EXPECT_EQ(entries[0].sensor, "six");
  // The entry without a sensor got the default kind, so it carries CapConfig's buffer size.
  EXPECT_EQ(entries[0].config.bufferSize, 0x8000u);
  EXPECT_EQ(entries[1].sensor, "one");
  EXPECT_EQ(entries[1].periodMs, 7u);
  const auto boards = PlugBoards(entries, &errors);
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_NE(dynamic_cast<CaptureModel*>(boards[0]->Model().get()), nullptr);
  // The kind registered with a null factory plugs a board with no model.
  EXPECT_EQ(boards[1]->Model(), nullptr) << "the other sensor's kind: plain registers";
}

TEST_F(BoardListTest, FaultSwitchesReachTheBoardAndItsModel) {
  std::vector<std::string> errors;
  // Options follow ':' and are separated by commas. Some take a value (short=16, reply=162000:0),
  // and others are bare switches (withhold, dmabusy).
  const auto entries = ParseBoardList(
      "ZQTESTCAP5:withhold,short=16,dmabusy,reply=162000:0,event=none,present=0;"
      "ZQTESTPLAIN6:failopen;ZQTESTPLAIN7:mappedzero,withhold",
      &errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].config.eventNaming, EventNaming::None);
  EXPECT_EQ(entries[0].config.boardPresent, 0u);
  const auto boards = PlugBoards(entries, &errors);
  ASSERT_EQ(boards.size(), 3u);
  // The parse accepted withhold, but plugging reports it for ZQTESTPLAIN7, which has no model. The
  // board is still plugged, so there are three boards.
  ASSERT_EQ(errors.size(), 1u) << "withhold on a board without a model";
  EXPECT_NE(errors[0].find("ZQTESTPLAIN7"), std::string::npos) << errors[0];
  auto* cap = dynamic_cast<CaptureModel*>(boards[0]->Model().get());
  ASSERT_NE(cap, nullptr);
  EXPECT_TRUE(cap->Faults().withhold.load());
  EXPECT_TRUE(cap->Faults().busy.load());
  EXPECT_EQ(cap->Faults().shortBy.load(), 16u);
  EXPECT_TRUE(boards[0]->EventNames().empty());
  // With failopen, opening that board's device path fails.
  EXPECT_EQ(platform::OpenDevice("\\\\.\\ZQTESTPLAIN6"), platform::kInvalidHandle) << "failopen";
  std::vector<std::string> bad;
  // Three errors are expected: withhold given a value, short given none, and an unknown event
  // value.
  ParseBoardList("ZQTESTCAP0:withhold=1;ZQTESTCAP1:short;ZQTESTCAP2:event=sometimes", &bad);
  EXPECT_EQ(bad.size(), 3u);
}

TEST_F(BoardListTest, VideoProcessorSwitchesAndAHeldPeriod) {
  std::vector<std::string> errors;
  const auto entries =
      ParseBoardList("ZQ587VP3:period=13,fpga=fail:2,dmastuck,caps=0x21;ZQ589VP3:flash=id:7,withhold;"
                     "ZQ589VP4:fpga=nowait",
                     &errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  const auto boards = PlugBoards(entries, &errors);
  ASSERT_EQ(boards.size(), 3u);
  // fpga=nowait passes the parse but is reported at plug time, and the 589 board is still plugged.
  ASSERT_EQ(errors.size(), 1u) << "the 589 has no FPGA port";
  auto* vp587 = dynamic_cast<Vp587BoardModel*>(boards[0]->Model().get());
  // The 589 board is also served by Vp587BoardModel.
  auto* vp589 = dynamic_cast<Vp587BoardModel*>(boards[1]->Model().get());
  ASSERT_TRUE(vp587 != nullptr && vp589 != nullptr);
  EXPECT_EQ(vp587->Source().Period(), 13u);
  // A timing write would make the period follow the input timing.
  boards[0]->BoardWrite(0x70, 624, 4);
  // Even after both timing registers are written, the period set by period= must not change.
  boards[0]->BoardWrite(0x90, 59 * 64 - 1, 4);
  EXPECT_EQ(vp587->Source().Period(), 13u) << "period= holds";
  // The caps=0x21 option is read back from register 0xFC.
  EXPECT_EQ(boards[0]->BoardRead(0xFC), 0x21u);
  // dmastuck shows up as bit 0x40 of register 0x14.
  EXPECT_NE(boards[0]->BoardRead(0x14) & 0x40, 0u) << "dmastuck";
  boards[1]->BoardWrite(0x30, Vp587BoardModel::kCmdIdentify, 4);
  // flash=id:7 makes the identify command report 7 in bits 16..23 of register 0x14.
  EXPECT_EQ((boards[1]->BoardRead(0x14) >> 16) & 0xFF, 7u);
  vp589->Step();
  // One Step with withhold set counts no input frame.
  EXPECT_EQ(vp589->InputFrames(), 0u) << "withhold";
  for (const auto& b : boards) {
    auto* m = dynamic_cast<FrameDriven*>(b->Model().get());
    if (m != nullptr) m->Source().RunOnRequest();
  }
}

TEST_F(BoardListTest, TenBoardsWakeOnlyTheirOwnWaiters) {
  std::vector<std::string> errors;
  const auto boards = PlugBoards(ParseBoardList("ZQTESTPLAIN0 ZQTESTPLAIN1 ZQTESTPLAIN2 ZQTESTPLAIN3 ZQTESTPLAIN4 "
                                                "ZQTESTPLAIN5 ZQTESTPLAIN6 ZQTESTPLAIN7 ZQTESTPLAIN8 ZQTESTPLAIN9",
                                                &errors),
                                 &errors);
  ASSERT_EQ(boards.size(), 10u);
  const std::shared_ptr<Board>& quiet = boards[9];
  // Each board has its own event, named by the board, and this one belongs to the last board.
  const platform::Handle event = platform::OpenEvent(quiet->EventNames().at(0));
  ASSERT_NE(event, 0);
  auto waiter = std::async(std::launch::async, [event] { return platform::WaitEvent(event, platform::kInfinite); });
  while (quiet->EventWaiters() == 0) std::this_thread::yield();
  for (int round = 0; round < 20; ++round)
    for (std::size_t b = 0; b < 9; ++b) ASSERT_TRUE(boards[b]->RaiseEvent());
  EXPECT_EQ(quiet->EventWakeups(), 0u) << "another board's frame woke this board's waiter";
  // Only the quiet board's own raise releases the waiter, which then returns kWaitObject0.
  ASSERT_TRUE(quiet->RaiseEvent());
  EXPECT_EQ(waiter.get(), platform::kWaitObject0);
  platform::CloseEvent(event);
}

TEST_F(BoardListTest, EntriesTakeTheKindsConfigurationAndTheirOptions) {
  std::vector<std::string> errors;
  // Entries may be separated by ';', spaces or tabs. The digit after the name becomes
  // config.digit. size takes k and m suffixes (64k is 0x10000), form=32 clears use64, and pci
  // gives vendor and device in hex and then a revision (1234:5678:9).
  auto entries = ParseBoardList(
      "zqtestcap3:buffers=1,size=64k,version=0x114,form=32,nosignal,period=5,pci=1234:5678:9; ZQTESTPLAIN2\tZQTESTCAP0",
      &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(entries.size(), 3u);
  const BoardEntry& a = entries[0];
  EXPECT_EQ(a.config.kernelName, "ZQTESTCAP");
  EXPECT_EQ(a.config.digit, 3u);
  EXPECT_EQ(a.config.bufferCount, 1u);
  EXPECT_EQ(a.config.bufferSize, 0x10000u);
  EXPECT_EQ(a.config.driverVersion, 0x114u);
  EXPECT_FALSE(a.config.use64);
  EXPECT_TRUE(a.noSignal);
  EXPECT_EQ(a.periodMs, 5u);
  EXPECT_EQ(a.config.vendorId, 0x1234);
  EXPECT_EQ(a.config.deviceId, 0x5678);
  EXPECT_EQ(a.config.revision, 9);
  const BoardEntry& b = entries[1];
  EXPECT_EQ(b.config.kernelName, "ZQTESTPLAIN");
  EXPECT_EQ(b.config.digit, 2u);
  // With no period option, the period comes from the kind's rate: 1000 ms divided by 25 gives 40.
  EXPECT_EQ(b.periodMs, 40u) << "25 frames per second";
  const BoardEntry& c = entries[2];
  EXPECT_EQ(c.config.digit, 0u);
  EXPECT_EQ(c.config.bufferSize, 0x8000u) << "the kind's own configuration";
  EXPECT_EQ(c.config.deviceId, 0x7777);
  // Without form, use64 follows the pointer width of the build.
  EXPECT_EQ(c.config.use64, sizeof(void*) == 8);
  EXPECT_FALSE(c.noSignal);
  EXPECT_EQ(c.periodMs, 20u) << "50 frames per second";

  EXPECT_EQ(ParseBoardList("ZQTESTCAP1:size=1m,form=64", &errors)[0].config.bufferSize, 0x100000u);
  // A version without 0x is decimal, so 277 equals 0x115.
  EXPECT_EQ(ParseBoardList("ZQTESTCAP1:size=0x2000,version=277", &errors)[0].config.driverVersion, 0x115u);
  // The word none, even with surrounding spaces, and the empty string both give an empty list
  // without an error.
  EXPECT_TRUE(ParseBoardList(" none ", &errors).empty());
  EXPECT_TRUE(ParseBoardList("", &errors).empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(BoardListTest, MalformedEntriesAreReportedAndLeftOut) {
  struct Case {
    const char* entry;
    const char* reason;
  };
  const Case cases[] = {
      {"ZQTESTCAP", "kernel name followed by one digit"},
      {"7", "kernel name followed by one digit"},
      {"ZQNOPE0", "no board kind ZQNOPE"},
      {"ZQTESTCAP0:buffers=5", "buffers must be 0..4"},
      {"ZQTESTCAP0:buffers=", "needs a value"},
      {"ZQTESTCAP0:buffers=-1", "buffers must be 0..4"},
      {"ZQTESTCAP0:size=1x", "size must be"},
      {"ZQTESTCAP0:size=512m", "size must be"},
      {"ZQTESTCAP0:size=99999999999999999999999", "size must be"},
      {"ZQTESTCAP0:version=1.15", "version must be a number"},
      {"ZQTESTCAP0:form=16", "form must be 32 or 64"},
      {"ZQTESTCAP0:period=0", "period must be"},
      {"ZQTESTCAP0:period=60001", "period must be"},
      {"ZQTESTCAP0:pci=12345:1", "pci must be"},
      {"ZQTESTCAP0:pci=1234", "pci must be"},
      {"ZQTESTCAP0:pci=12g4:1:1", "pci must be"},
      {"ZQTESTCAP0:colour=red", "unknown option 'colour'"},
      {"ZQTESTCAP0:nosignal=1", "nosignal takes no value"},
      {"ZQTESTCAP0:,", "option '' needs a value"},
      {"none;ZQTESTCAP0", "kernel name followed by one digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::vector<std::string> errors;
    // The valid entry appended to each case must survive the bad one.
    const auto entries = ParseBoardList(std::string(c.entry) + ";ZQTESTPLAIN4", &errors);
    ASSERT_EQ(errors.size(), 1u);
    SCOPED_TRACE(errors[0]);
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    // The quoted item is the text before the first ';', and the message must name it.
    const std::string item = std::string(c.entry).substr(0, std::string(c.entry).find(';'));
    EXPECT_NE(errors[0].find("'" + item + "'"), std::string::npos) << "the message names the entry";
    ASSERT_FALSE(entries.empty()) << "the good entry stays";
    EXPECT_EQ(entries.back().config.kernelName, "ZQTESTPLAIN");
    // none is allowed only on its own. Inside a list it fails as a malformed name, and ZQTESTCAP0
    // still parses, giving two entries.
    EXPECT_EQ(entries.size(), std::string(c.entry).rfind("none", 0) == 0 ? 2u : 1u);
  }
  std::vector<std::string> errors;
  // The same board written in a different case counts as listed twice, and only one entry remains.
  EXPECT_EQ(ParseBoardList("ZQTESTCAP0 zqtestcap0:buffers=1", &errors).size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("listed twice"), std::string::npos);
}

TEST_F(BoardListTest, PluggedListRunsItsCaptureBoardsFree) {
  // The manual clock starts at 0, so frames advance only when the test moves it.
  platform::testing::UseManualClock(true, 0);
  std::vector<std::string> errors;
  const auto boards = PlugBoards(ParseBoardList("ZQTESTCAP1:period=10;ZQTESTCAP2:nosignal;ZQTESTPLAIN3", &errors), &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(boards.size(), 3u);
  auto running = std::dynamic_pointer_cast<CaptureModel>(Find("ZQTESTCAP1")->Model());
  auto silent = std::dynamic_pointer_cast<CaptureModel>(Find("ZQTESTCAP2")->Model());
  ASSERT_NE(running, nullptr);
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(Find("ZQTESTPLAIN3")->Model(), nullptr);
  EXPECT_TRUE(running->Source().Running());
  EXPECT_EQ(running->Source().Period(), 10u);
  // Without period=, the silent board takes 20 from its kind's 50 frames per second.
  EXPECT_EQ(silent->Source().Period(), 20u);
  EXPECT_TRUE(silent->Faults().noSignal);

  // Frames reach the event with no test control but the clock.
  const platform::Handle ev = platform::OpenEvent("Global\\ZQTESTCAP_EVENT1");
  ASSERT_NE(ev, 0);
  auto waiter = std::async(std::launch::async, [ev] { return platform::WaitEvent(ev, platform::kInfinite); });
  while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) platform::testing::AdvanceClock(5);
  EXPECT_EQ(waiter.get(), platform::kWaitObject0);
  EXPECT_GE(running->FramesDelivered(), 1u);
  // The silent board's source ticks too, but the board sends nothing.
  while (silent->Source().Frames() == 0) {
    platform::testing::AdvanceClock(5);
    // Yielding lets the model's own thread see the new time.
    std::this_thread::yield();
  }
  EXPECT_EQ(silent->FramesDelivered(), 0u);
  platform::CloseEvent(ev);

  // A board whose name is taken is reported, not plugged twice.
  EXPECT_TRUE(PlugBoards(ParseBoardList("ZQTESTCAP1", &errors), &errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cannot be plugged"), std::string::npos);
  errors.clear();
  // The parser accepts nosignal, but plugging rejects it for a kind without a model.
  PlugBoards(ParseBoardList("ZQTESTPLAIN5:nosignal", &errors), &errors);
  ASSERT_EQ(errors.size(), 1u) << "nosignal cannot apply to a board without frames";
}

TEST_F(BoardListTest, DefaultListHoldsEveryKindAtDigitZero) {
  const auto entries = DefaultBoardList();
  std::vector<std::string> names;
  for (const BoardEntry& e : entries) {
    EXPECT_EQ(e.config.digit, 0u);
    names.push_back(e.config.kernelName);
  }
  // The default list has one entry per registered kind, all at digit 0.
  EXPECT_EQ(entries.size(), BoardKinds().size());
  EXPECT_NE(std::find(names.begin(), names.end(), "ZQTESTCAP"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "ZQTESTPLAIN"), names.end());
  // A null list plugs the default list, while the word none plugs nothing.
  const auto boards = PlugBoardsFor(nullptr);
  EXPECT_EQ(boards.size(), entries.size());
  EXPECT_NE(Find("ZQTESTCAP0"), nullptr);
  EXPECT_NE(Find("ZQTESTPLAIN0"), nullptr);
  UnplugAll();
  EXPECT_TRUE(PlugBoardsFor("none").empty());
}

}  // namespace
}  // namespace zq::emu
