// A host that changes line order, field order, depths and the field
// averaging on a thread of its own while its frame callback copies every
// frame (CaptureFrame on the device's interrupt thread), through the exports
// of the video-processor libraries on their emulated boards. The interrupt
// thread (handler, the transfers it arms, its field duplication and software
// accumulation) must take none of those from the host's fields while the
// host changes them: run under ThreadSanitizer, any such read is a report.
// Natively the test holds each copy to the host's buffer and the frames to
// their pace. A copy is not checked sample by sample: the board's own depth
// bit reaches it through the register queue, so a frame during a depth
// change may come at the other depth whatever the library does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "tests/support/armedclock.h"
#include "tests/support/hostsession.h"
#include "tests/support/library.h"
#include "tests/vp587_fixture.h"
#include "tests/vp5xx_fixture.h"

namespace zq::test {
namespace {

constexpr std::uint8_t kUnwritten = 0xA5;  // the host's buffer before each copy
constexpr std::uint32_t kCaptureList = 2;
constexpr std::uint32_t kFramePeriodMs = 20;
constexpr std::uint32_t kFrames = 40;
constexpr std::size_t kGuardBytes = 4096;  // past the largest image the settings allow
constexpr std::int32_t kDeepBits = 12;      // the deep capture depth of every build here

struct ShapeCase {
  const char* library;
  const vp587::TVp587Traits* build587;  // one of the two
  const vp5xx::TVp5xxTraits* build5xx;
  std::uint8_t accumMode;  // a software run's mode, whose frames the handler re-arms alone; 0: none
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.library; }

struct Host {
  const Library* lib = nullptr;
  std::vector<std::uint8_t> dest;
  std::size_t imageRoom = 0;  // bytes the largest image takes
  std::uint32_t wanted = 0;
  std::atomic<std::uint32_t> copied{0};
  std::atomic<std::uint32_t> overruns{0};
  std::atomic<std::uint32_t> calls{0};
};
Host* g_host = nullptr;

void ZQ_STDCALL OnFrame(std::int32_t Status, std::int32_t, std::uint8_t& Continue) {
  Host& h = *g_host;
  h.calls.fetch_add(1);
  if (Status != kStatusDone) return;
  if (h.copied.load() >= h.wanted) {
    Continue = 0;
    return;
  }
  std::memset(h.dest.data(), kUnwritten, h.dest.size());
  ZQ_FN(*h.lib, ZqxxxDevice_CaptureFrame)(h.dest.data(), 0);
  for (std::size_t b = h.imageRoom; b < h.dest.size(); ++b)
    if (h.dest[b] != kUnwritten) {
      h.overruns.fetch_add(1);
      break;
    }
  if (h.copied.fetch_add(1) + 1 >= h.wanted) Continue = 0;
}

class VpShapeCapture : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void TearDown() override { g_host = nullptr; }
  const Library& lib() const { return session_.Lib(); }

  HostSession session_{GetParam().library};
};

TEST_P(VpShapeCapture, HostChangesReachNoFrameHalfWay) {
  const ShapeCase& c = GetParam();
  std::shared_ptr<emu::Board> board;
  std::shared_ptr<emu::VideoProcessorModel> model;
  if (c.build587 != nullptr) {
    Vp587Board b = PlugVp587(*c.build587);
    board = b.board;
    model = b.model;
  } else {
    Vp5xxBoard b = PlugVp5xx(*c.build5xx);
    board = b.board;
    model = b.model;
  }
  ASSERT_TRUE(board);
  model->SetFramePeriod(kFramePeriodMs);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  char list[64][16]{};
  ASSERT_GE(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list), 1);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(list[0], ""), orOpened);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetCaptureMode)(1), 0);
  const auto width = static_cast<std::size_t>(ZQ_FN(lib(), ZqxxxDevice_Width)());
  const auto height = static_cast<std::size_t>(ZQ_FN(lib(), ZqxxxDevice_Height)());
  ASSERT_GT(width * height, 0u);
  // The deep depth must be one the build takes, or the host changes nothing.
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetADCBits)(kDeepBits), 0);
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetADCBits)(8), 0);
  if (c.accumMode != 0) {
    ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_SetAccumMode)(c.accumMode), 0);
  }

  Host host;
  host.lib = &lib();
  host.wanted = kFrames;
  host.imageRoom = width * height * 2;
  host.dest.assign(host.imageRoom + kGuardBytes, kUnwritten);
  g_host = &host;
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(OnFrame), 0);

  // The host's thread: line and field order, depths and the field averaging.
  std::minstd_rand rng(11);
  std::uint32_t depthChangedAt = ~0u;
  bool deep = false;
  const Library& l = lib();
  std::uint32_t changes = 0;
  const bool done = WaitWhileHostChanges(
      model->Source(), *board, kCaptureList, kFramePeriodMs,
      [&] {
        ZQ_FN(l, ZqxxxDevice_SetInverseOrderLines)(static_cast<std::uint8_t>(rng() % 2));
        // Serial fields and field averaging one at a time: bottom-up, the two
        // together ask for a transfer that starts half a frame into the buffer
        // and runs back past its start, which the board never finishes.
        const std::uint32_t fields = rng() % 3;
        ZQ_FN(l, ZqxxxDevice_SetDspOperation)(0);
        ZQ_FN(l, ZqxxxDevice_SetSerialOrderFrames)(static_cast<std::uint8_t>(fields == 1));
        ZQ_FN(l, ZqxxxDevice_SetDspOperation)(static_cast<std::uint8_t>(fields == 2));
        // A depth change starts a software run afresh: at most one a copy, so
        // that runs still end.
        const std::uint32_t copied = host.copied.load();
        if (copied != depthChangedAt) {
          depthChangedAt = copied;
          ZQ_FN(l, ZqxxxDevice_SetADCBits)(deep ? 8 : kDeepBits);
          deep = !deep;
        }
        ZQ_FN(l, ZqxxxDevice_SetImageBits)(rng() % 2 != 0 ? 0 : 8);
      },
      [&] { return host.copied.load() >= host.wanted; }, [&] { return host.calls.load(); }, changes);
  ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(nullptr);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  ASSERT_TRUE(done) << "frames stopped coming after " << host.copied.load() << " copies while the host changed "
                    << "orders and depths";
  EXPECT_GT(changes, 0u);
  EXPECT_EQ(host.overruns.load(), 0u) << host.overruns.load() << " of " << host.copied.load()
                                      << " copies wrote past the largest image the settings allow";
}

const ShapeCase kCases[] = {
    {"zq587vp_Clock", &vp587::kZq587vpClock, nullptr, 0},
    {"zq589vp_Clock16", &vp587::kZq589vpClock16, nullptr, 1},
    {"zq587k30", &vp587::kZq587k30, nullptr, 0},
    {"zq563vp", nullptr, &vp5xx::kZq563vp, 0},
    {"zq519vp", nullptr, &vp5xx::kZq519vp, 0},
    {"zq563vp_line", nullptr, &vp5xx::kZq563vpLine, 0},
};

INSTANTIATE_TEST_SUITE_P(Libraries, VpShapeCapture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           return std::string(info.param.library);
                         });

}  // namespace
}  // namespace zq::test
