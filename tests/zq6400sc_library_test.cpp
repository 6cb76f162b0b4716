// The four single-camera 6400 libraries (zq6400r3c, zq6400r2c, zq6400r5c,
// zq6400dc) as a host sees them: each loaded from a folder of its own (its
// INI file beside it), reached only through exported names, on the board the
// emulator gives them by default (ZQ6400DC with sensor "1k") on the manual
// clock: their Open sequences with the waits that dispatch the host's window
// messages, settings blocks and INI settings, frames end to end, and r5's
// exchange-error count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "emulator/models/cameraboard.h"
#include "platform/platform.h"
#include "tests/support/hostsession.h"
#include "tests/support/hostwindow.h"
#include "tests/support/library.h"
#include "tests/support/progresswait.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSide = 1024;

struct Build {
  const char* library;
  const char* listed;  // with digit 0
  std::uint32_t powerSettleMs;  // 0x54 := 3, then this wait (0: no power switch)
  std::uint32_t irqSettleMs;    // 0x58 := 8, then this wait (0: none)
  bool compactBlock;            // zq6400dc's 144-byte block
  bool countsErrors;            // r5: the callback's value is the error count
};
constexpr Build kBuilds[] = {
    {"zq6400r3c", "ZQ6400R3DC0", 500, 0, false, false},
    {"zq6400r2c", "ZQ6400R2DC0", 0, 0, false, false},
    {"zq6400r5c", "ZQ6400r5DC0", 500, 110, false, true},
    {"zq6400dc", "ZQ6400DC0", 0, 0, true, false},
};

// The frame callback's view of the host.
struct HostState {
  const Library* lib = nullptr;
  emu::CameraBoardModel* model = nullptr;
  std::vector<std::uint8_t> dest = std::vector<std::uint8_t>(kSide * kSide, 0);
  std::mutex mu;
  std::vector<std::int32_t> statuses;
  std::vector<std::int32_t> values;
  std::uint32_t copiedTransfer = 0;  // the model's transfer count when the last frame was copied
  std::atomic<int> frames{0};
  std::atomic<int> wanted{1};
};
HostState* g_state = nullptr;

void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t Value, std::uint8_t& Continue) {
  HostState& s = *g_state;
  {
    std::lock_guard lk(s.mu);
    s.statuses.push_back(Status);
    s.values.push_back(Value);
  }
  if (Status != 0) return;
  {
    // The board fills the other buffer only once the copy re-armed its list.
    std::lock_guard lk(s.mu);
    s.copiedTransfer = s.model->FramesDelivered();
  }
  ZQ_FN(*s.lib, ZqxxxDevice_CaptureFrame)(s.dest.data(), 0);
  if (s.frames.fetch_add(1) + 1 >= s.wanted) Continue = 0;
}

// One library register write as the trace shows it.
struct TracedWrite {
  std::uint32_t ms;
  std::uint32_t offset;
  std::uint32_t value;
};

std::vector<TracedWrite> LibraryWritesTraced(const fs::path& trace) {
  std::vector<TracedWrite> writes;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string ms, event, board, offset, value, width, by;
    if (!(words >> ms >> event >> board >> offset >> value >> width >> by)) continue;
    if (event != "write" || by != "by=library") continue;
    writes.push_back({static_cast<std::uint32_t>(std::stoul(ms)),
                      static_cast<std::uint32_t>(std::stoul(offset.substr(offset.find('=') + 1), nullptr, 16)),
                      static_cast<std::uint32_t>(std::stoul(value.substr(value.find('=') + 1), nullptr, 16))});
  }
  return writes;
}

// Milliseconds from the write of Value to Offset to the library's next
// write; -1 when there is no such write.
long GapAfter(const std::vector<TracedWrite>& writes, std::uint32_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i + 1 < writes.size(); ++i)
    if (writes[i].offset == offset && writes[i].value == value)
      return static_cast<long>(writes[i + 1].ms) - static_cast<long>(writes[i].ms);
  return -1;
}

// The camera model with a hook on every register write, called on the
// writing thread.
class WatchedModel : public emu::CameraBoardModel {
 public:
  using CameraBoardModel::CameraBoardModel;
  std::function<void(std::uint32_t, std::uint32_t)> onWrite;
  void OnRegWrite(emu::Board& board, std::uint32_t offset, std::uint32_t value) override {
    CameraBoardModel::OnRegWrite(board, offset, value);
    if (onWrite) onWrite(offset, value);
  }
};

// The values the library wrote to Offset, in order.
std::vector<std::uint32_t> LibraryValuesOf(const std::vector<emu::RegAccess>& log, std::uint32_t offset) {
  std::vector<std::uint32_t> values;
  for (const emu::RegAccess& a : log)
    if (!a.kernel && a.offset == offset) values.push_back(a.value);
  return values;
}

class Zq6400scLibrary : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    host_ = std::make_unique<HostSession>(GetParam().library);
    dir_ = host_->Folder();
    state_.lib = &host_->Lib();
    g_state = &state_;
  }
  void TearDown() override {
    if (model_) model_->Source().RunOnRequest();
    host_.reset();
    model_.reset();
    board_.reset();
    g_state = nullptr;
  }

  // The library's default board (the kind its build names), with Options
  // of a board list, delivering frames as the manual clock passes.
  void PlugDefaultBoard(const std::string& options = {}) {
    std::vector<std::string> errors;
    const auto entries = emu::ParseBoardList("ZQ6400DC0:sensor=" + std::string(emu::CameraBoardModel::k6400Sensor) +
                                                 (options.empty() ? "" : "," + options),
                                             &errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    const auto boards = emu::PlugBoards(entries, &errors);
    ASSERT_EQ(boards.size(), 1u);
    board_ = boards.front();
    model_ = std::dynamic_pointer_cast<emu::CameraBoardModel>(board_->Model());
    ASSERT_TRUE(model_);
    ASSERT_EQ(model_->SensorGeometry().width, kSide);
    model_->Source().RunWithClock();
    state_.model = model_.get();
  }

  void Open() {
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
    ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(GetParam().listed, ""), 0);
  }

  // Captures until Frames frames reached the callback, stepping the clock.
  void CaptureFrames(int frames) {
    state_.frames = 0;
    state_.wanted = frames;
    ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(OnFrame), 0);
    EXPECT_TRUE(WaitWhileProgressing([&] { return state_.frames.load() >= frames; },
                                     [&] { return state_.frames.load(); },
                                     [] {
                                       platform::testing::AdvanceClock(10);
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     }))
        << "no frame for a minute: " << Seen();
    ASSERT_EQ(state_.frames.load(), frames);
  }

  // What the host and the board saw, for a failure's message.
  std::string Seen() {
    std::lock_guard lk(state_.mu);
    std::string text = std::to_string(state_.frames.load()) + " frames copied, callback statuses:";
    for (std::int32_t status : state_.statuses) text += " " + std::to_string(status);
    text += "; the board delivered " + std::to_string(model_->FramesDelivered()) + " frames";
    // Where the capture list stands tells a list never re-armed from a frame never flagged.
    text += " (capture list: arm " + std::to_string(board_->Var(emu::DmaArmVar(2))) + ", command " +
            std::to_string(board_->Var(emu::DmaCommandVar(2))) + "; frame flag " + std::to_string(board_->Flag(5)) + ")";
    return text;
  }

  const Library& lib() const { return host_->Lib(); }

  std::unique_ptr<HostSession> host_;
  fs::path dir_;  // the library's folder
  std::shared_ptr<emu::Board> board_;
  std::shared_ptr<emu::CameraBoardModel> model_;
  HostState state_;
};


// Open's start-up: the power register and its half-second settle, r5's
// interrupt-enable settle, each a wait on the clock that dispatches the
// host's window messages; r2 and zq6400dc wait for nothing.
TEST_P(Zq6400scLibrary, OpenSequence) {
  const Build& b = GetParam();
  PlugDefaultBoard();
  // The same board with a model that watches the library's writes.
  model_->Source().RunOnRequest();
  auto watched = std::make_shared<WatchedModel>(board_, emu::CameraBoardModel::k6400Geometry);
  board_->SetModel(watched);
  model_ = watched;
  state_.model = model_.get();
  const fs::path trace = dir_ / "trace.txt";
  ASSERT_TRUE(emu::StartTrace(trace.string()));
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
#if defined(_WIN32)
  // A host's message posted before Open: each time it reaches the host's
  // window, what the library last wrote to the power register and to the
  // interrupt enable shows where Open was.
  struct Seen {
    std::vector<std::uint32_t> power, enable;
  };
  std::vector<Seen> seen;
  HostWindow window([this, &seen] {
    const auto log = board_->WriteLog();
    seen.push_back({LibraryValuesOf(log, 0x54), LibraryValuesOf(log, 0x58)});
  });
  ASSERT_TRUE(window.Valid());
  ASSERT_TRUE(window.Post());
  // Another once r5's interrupt enable goes to its settle value, before the
  // second wait (posted on Open's thread, inside the write).
  watched->onWrite = [&window](std::uint32_t offset, std::uint32_t value) {
    if (offset == 0x58 && value == 8) window.Post();
  };
#endif
  const std::uint32_t before = platform::TickCount();
  const std::int32_t result = ZQ_FN(lib(), ZqxxxDevice_Open)(b.listed, "");
  const std::uint32_t opened = platform::TickCount() - before;
  watched->onWrite = nullptr;
  emu::StopTrace();
  ASSERT_EQ(result, 0);
  EXPECT_GE(opened, b.powerSettleMs + b.irqSettleMs);

  const std::vector<TracedWrite> writes = LibraryWritesTraced(trace);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(GapAfter(writes, 0x54, 3), b.powerSettleMs ? long(b.powerSettleMs) : -1);
  EXPECT_EQ(GapAfter(writes, 0x58, 8), b.irqSettleMs ? long(b.irqSettleMs) : -1);
  // The start ends with the interrupt enable: 3, or r5's divider-1 value.
  const auto lastEnable = std::find_if(writes.rbegin(), writes.rend(), [](const TracedWrite& w) { return w.offset == 0x58; });
  ASSERT_NE(lastEnable, writes.rend());
  EXPECT_EQ(lastEnable->value, b.irqSettleMs ? 0x17u : 3u);

#if defined(_WIN32)
  // The host's message ran inside Open, during the waits and only then.
  if (b.powerSettleMs == 0) {
    EXPECT_TRUE(seen.empty()) << "a message ran inside an Open that does not wait";
  } else {
    // The one posted before Open, in the power-up settle (before any write
    // to the interrupt enable); r5's second in its interrupt settle.
    ASSERT_EQ(seen.size(), b.irqSettleMs ? 2u : 1u);
    EXPECT_EQ(seen[0].power, std::vector<std::uint32_t>{3});
    EXPECT_TRUE(seen[0].enable.empty());
    if (b.irqSettleMs) {
      ASSERT_FALSE(seen[1].enable.empty());
      EXPECT_EQ(seen[1].enable.back(), 8u);
    }
  }
#endif
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  // r3 and r5 power the sensor down at Close.
  const std::vector<std::uint32_t> power = LibraryValuesOf(board_->WriteLog(), 0x54);
  if (b.powerSettleMs == 0) {
    EXPECT_TRUE(power.empty());
  } else {
    EXPECT_EQ(power, (std::vector<std::uint32_t>{3, 0}));
  }
}

// The settings block: what GetCfg gave, SetCfg brings back; a block with one
// body byte changed is refused and changes nothing. zq6400dc's block is the
// compact record.
TEST_P(Zq6400scLibrary, SettingsBlockRoundTrip) {
  const Build& b = GetParam();
  PlugDefaultBoard();
  Open();
  const std::int32_t size = ZQ_FN(lib(), ZqxxxDevice_GetCfgBlockSize)();
  if (b.compactBlock) {
    EXPECT_EQ(size, 144);
  } else {
    EXPECT_GT(size, 144);
  }
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetContrast)(100), 0);
  ZQ_FN(lib(), ZqxxxDevice_SetGainX)(20);
  ZQ_FN(lib(), ZqxxxDevice_SetOffsetX)(30);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetMirrorMode)(1), 0);
  ZQ_FN(lib(), ZqxxxDevice_SetShutter)(0.01f);
  const float shutter = ZQ_FN(lib(), ZqxxxDevice_Shutter)();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
  ZQ_FN(lib(), ZqxxxDevice_GetCfg)(block.data());
  EXPECT_EQ(std::memcmp(block.data(), "ZQxxxCFG", 8), 0);
  if (b.compactBlock) {
    std::int32_t bodySize = 0, contrast = 0, mirror = 0;
    float stored = 0;
    std::memcpy(&bodySize, block.data() + 20, 4);
    std::memcpy(&contrast, block.data() + 40 + 4, 4);
    std::memcpy(&mirror, block.data() + 40 + 44, 4);
    std::memcpy(&stored, block.data() + 40 + 48, 4);
    EXPECT_EQ(bodySize, 104);
    EXPECT_EQ(contrast, 100);
    EXPECT_EQ(mirror, 1);
    EXPECT_FLOAT_EQ(stored, shutter);
  }

  ZQ_FN(lib(), ZqxxxDevice_SetContrast)(50);
  ZQ_FN(lib(), ZqxxxDevice_SetGainX)(5);
  ZQ_FN(lib(), ZqxxxDevice_SetOffsetX)(7);
  ZQ_FN(lib(), ZqxxxDevice_SetMirrorMode)(0);
  ZQ_FN(lib(), ZqxxxDevice_SetShutter)(0.02f);
  std::vector<std::uint8_t> changed = block;
  changed[60] ^= 0x01;
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(changed.data()), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Contrast)(), 50);

  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetCfg)(block.data()), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Contrast)(), 100);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_GainX)(), 20);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_OffsetX)(), 30);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_MirrorMode)(), 1);
  EXPECT_FLOAT_EQ(ZQ_FN(lib(), ZqxxxDevice_Shutter)(), shutter);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
}

// SaveCfg writes the settings to the INI file beside the library; LoadCfg
// brings them back.
TEST_P(Zq6400scLibrary, SettingsInTheIniFile) {
  PlugDefaultBoard();
  Open();
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetContrast)(77), 0);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_SaveCfg)(), 0);
  bool iniBeside = false;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().extension() == ".ini") iniBeside = true;
  EXPECT_TRUE(iniBeside);
  ZQ_FN(lib(), ZqxxxDevice_SetContrast)(12);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_LoadCfg)(), 0);
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Contrast)(), 77);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
}

// Frames end to end: the host copies in its callback the frame the board
// wrote, 1024 x 1024 samples of 8 bits.
TEST_P(Zq6400scLibrary, FramesThroughTheExports) {
  PlugDefaultBoard();
  Open();
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Width)(), static_cast<std::int32_t>(kSide));
  EXPECT_EQ(ZQ_FN(lib(), ZqxxxDevice_Height)(), static_cast<std::int32_t>(kSide));
  ASSERT_NO_FATAL_FAILURE(CaptureFrames(3));
  std::uint32_t transfer = 0;
  std::vector<std::int32_t> statuses, values;
  {
    std::lock_guard lk(state_.mu);
    transfer = state_.copiedTransfer;
    statuses = state_.statuses;
    values = state_.values;
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 3);
  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](std::int32_t v) { return v == 0; }))
      << "a callback value without errors";
  ASSERT_GE(transfer, 1u);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x)
      if (state_.dest[y * kSide + x] != model_->PatternAt(x, y, transfer - 1)) ++wrong;
  EXPECT_EQ(wrong, 0u);
  if (GetParam().compactBlock) {
    // zq6400dc's copy sets the port register to 0x0C.
    const std::vector<std::uint32_t> port = LibraryValuesOf(board_->WriteLog(), 0x18);
    EXPECT_NE(std::find(port.begin(), port.end(), 0x0Cu), port.end());
  }
  ZQ_FN(lib(), ZqxxxDevice_Close)();
}

// With exchange errors held in the status register, r5 counts one per
// handler call and hands the count to the callback; a new capture starts
// again from 0. The other builds' value stays 0.
TEST_P(Zq6400scLibrary, ErrorCountWithErrorsOn) {
  PlugDefaultBoard("errors=on");
  Open();
  ASSERT_NO_FATAL_FAILURE(CaptureFrames(2));
  std::vector<std::int32_t> first;
  {
    std::lock_guard lk(state_.mu);
    first = state_.values;
    state_.values.clear();
    state_.statuses.clear();
  }
  ASSERT_FALSE(first.empty());
  if (!GetParam().countsErrors) {
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](std::int32_t v) { return v == 0; }));
    ZQ_FN(lib(), ZqxxxDevice_Close)();
    return;
  }
  EXPECT_GE(first.front(), 1) << ::testing::PrintToString(first);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_GT(first.back(), first.front()) << "one more error per handler call";
  ASSERT_NO_FATAL_FAILURE(CaptureFrames(1));
  std::vector<std::int32_t> second;
  {
    std::lock_guard lk(state_.mu);
    second = state_.values;
  }
  ASSERT_FALSE(second.empty());
  EXPECT_LT(second.front(), first.back()) << "the count starts again with the capture: "
                                          << ::testing::PrintToString(first) << " then " << ::testing::PrintToString(second);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
}

INSTANTIATE_TEST_SUITE_P(Builds, Zq6400scLibrary, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.library); });

}  // namespace
}  // namespace zq::test
