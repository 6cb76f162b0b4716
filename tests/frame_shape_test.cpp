// A host that changes binning and line order on a thread of its own while
// its frame callback copies every frame (CaptureFrame on the device's
// interrupt thread), through the exports of the camera libraries on their
// emulated boards. Every copied frame must be one shape the settings allow,
// whole: the height, the lines and their order of the one transfer that
// brought it, never the height of one setting over the lines of another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/models/cam93000board.h"
#include "emulator/models/cameraboard.h"
#include "emulator/models/capture.h"
#include "platform/platform.h"
#include "tests/support/armedclock.h"
#include "tests/support/cameralibrary.h"
#include "tests/support/hostsession.h"
#include "tests/support/library.h"

namespace zq::test {
namespace {

constexpr std::uint8_t kUnwritten = 0xA5;  // the host's buffer before each copy
constexpr std::uint32_t kCaptureList = 2;
// What the host's thread asks for, whether the library takes it or not.
constexpr std::int32_t kAskedFactors[] = {0, 1, 3};
constexpr std::int32_t kAskedMirrors[] = {0, 2};

struct ShapeCase {
  CameraLibrary library;
  std::int32_t extraLines;             // lines a transfer carries beyond the window
  bool linesReversed;                  // the build asks for the lines backwards when upright
  std::vector<std::int32_t> factors;   // binning the library takes of kAskedFactors
  std::vector<std::int32_t> mirrors;   // mirror modes it takes of kAskedMirrors
  std::uint32_t frames;                // frames to copy and check
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.library.library; }

// One shape a frame may have: its copied lines of LineBytes, the transfer's
// bytes and whether they went bottom-up.
struct Shape {
  std::int32_t factor;
  bool backwards;
  std::uint32_t lineBytes;
  std::uint32_t lines;
  std::uint32_t transferBytes;
};

std::string Describe(const Shape& s) {
  std::ostringstream os;
  os << "binning " << s.factor << (s.backwards ? " bottom-up" : " top-down") << " (" << s.lines << " lines of "
     << s.lineBytes << ")";
  return os.str();
}

// The 6400 line's pattern: sample (x, y) of transfer f is Level[(x + y + 4f)
// mod 256] with levels that rise with v. The phase (x + y + 4f at x = 0) of
// a line of the pattern, whatever the levels; -1 for anything else.
int LinePhase(const std::uint8_t* line, std::uint32_t n) {
  if (n < 257) return -1;
  std::uint32_t drop = 256;
  for (std::uint32_t x = 0; x < 256 && drop == 256; ++x)
    if (line[x + 1] < line[x]) drop = x;
  if (drop == 256) return -1;
  const std::uint32_t phase = (255 - drop) & 255u;
  std::uint8_t level[256];
  for (std::uint32_t x = 0; x < 256; ++x) level[(x + phase) & 255u] = line[x];
  for (std::uint32_t v = 1; v < 256; ++v)
    if (level[v] < level[v - 1]) return -1;
  for (std::uint32_t x = 256; x < n; ++x)
    if (line[x] != level[(x + phase) & 255u]) return -1;
  return static_cast<int>(phase);
}

// Whether Dest holds a frame of shape S from transfer F of a sensor
// SensorWidth bytes a line, and nothing past its lines; Why says where not.
bool HoldsShape(const std::uint8_t* dest, std::size_t destBytes, const Shape& s, std::uint64_t f,
                std::uint32_t sensorWidth, std::string& why) {
  const std::uint32_t transferLines = s.transferBytes / s.lineBytes;
  for (std::uint32_t i = 0; i < s.lines; ++i) {
    // Buffer line i holds the transfer's bytes from K on.
    const std::uint64_t k = std::uint64_t{s.backwards ? transferLines - 1 - i : i} * s.lineBytes;
    const int want = static_cast<int>((k % sensorWidth + k / sensorWidth + 4 * f) & 255u);
    const int got = LinePhase(dest + std::size_t{i} * s.lineBytes, s.lineBytes);
    if (got != want) {
      why = "line " + std::to_string(i) + " has phase " + std::to_string(got) + ", not " + std::to_string(want);
      return false;
    }
  }
  for (std::size_t b = std::size_t{s.lines} * s.lineBytes; b < destBytes; ++b)
    if (dest[b] != kUnwritten) {
      why = "byte " + std::to_string(b) + " past its lines written";
      return false;
    }
  return true;
}

// What the frame callback checks and counts.
struct Host {
  const Library* lib = nullptr;
  std::vector<std::uint8_t> dest;
  std::vector<Shape> shapes;  // those the settings allow
  std::function<std::uint64_t()> transfer;  // the frame the board last finished
  std::function<bool(const std::uint8_t*, std::uint64_t, std::string&)> check;
  std::uint32_t wanted = 0;
  std::atomic<std::uint32_t> copied{0};
  std::atomic<std::uint32_t> torn{0};
  std::atomic<std::uint32_t> calls{0};
  std::string firstTorn;  // the interrupt thread's until the capture has ended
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
  // No list is armed until the copy arms the next: the board's last
  // transfer is this frame's.
  const std::uint64_t f = h.transfer();
  std::memset(h.dest.data(), kUnwritten, h.dest.size());
  ZQ_FN(*h.lib, ZqxxxDevice_CaptureFrame)(h.dest.data(), 0);
  std::string why;
  if (!h.check(h.dest.data(), f, why)) {
    if (h.torn.fetch_add(1) == 0) h.firstTorn = "frame " + std::to_string(f) + ": " + why;
  }
  if (h.copied.fetch_add(1) + 1 >= h.wanted) Continue = 0;
}

class FrameShape : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void TearDown() override { g_host = nullptr; }
  const Library& lib() const { return session_.Lib(); }

  HostSession session_{GetParam().library.library};
};

TEST_P(FrameShape, EveryCopyIsOneShapeWhole) {
  const ShapeCase& c = GetParam();
  PluggedKind plugged = PlugKindOf(c.library);
  ASSERT_TRUE(plugged.board);
  ASSERT_TRUE(plugged.model);
  plugged.board->SetModel(plugged.model);
  auto* framed = dynamic_cast<emu::FrameDriven*>(plugged.model.get());
  ASSERT_NE(framed, nullptr);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Create)(), 0);
  char list[64][16]{};
  ASSERT_GE(ZQ_FN(lib(), ZqxxxDevice_GetDevicesList)(list), 1);
  ASSERT_EQ(ZQ_FN(lib(), ZqxxxDevice_Open)(list[0], ""), orOpened);
  const auto width = static_cast<std::uint32_t>(ZQ_FN(lib(), ZqxxxDevice_Width)());
  const auto height = static_cast<std::uint32_t>(ZQ_FN(lib(), ZqxxxDevice_Height)());

  Host host;
  host.lib = &lib();
  host.wanted = c.frames;
  host.dest.assign(std::size_t{width} * height, kUnwritten);
  if (auto* cam93000 = dynamic_cast<emu::Cam93000BoardModel*>(plugged.model.get())) {
    host.transfer = [cam93000] { return cam93000->FramesDone() - 1; };
    // One shape only: every line of the 8-bit frame as the board sent it.
    host.check = [cam93000, width, height](const std::uint8_t* d, std::uint64_t f, std::string& why) {
      for (std::uint32_t y = 0; y < height; y += 61)
        for (std::uint32_t x = 0; x < width; ++x)
          if (d[std::size_t{y} * width + x] != cam93000->SampleAt(x, y, f, false)) {
            why = "sample " + std::to_string(x) + ", " + std::to_string(y) + " not the frame's";
            return false;
          }
      return true;
    };
  } else {
    auto* camera = dynamic_cast<emu::CameraBoardModel*>(plugged.model.get());
    ASSERT_NE(camera, nullptr);
    const std::uint32_t sensorWidth = camera->SensorGeometry().width;
    host.transfer = [camera] { return std::uint64_t{camera->FramesDelivered()} - 1; };
    for (const std::int32_t factor : c.factors)
      for (const std::int32_t mirror : c.mirrors) {
        Shape s{};
        s.factor = factor;
        s.backwards = ((mirror & 2) != 0) != c.linesReversed;
        s.lineBytes = width >> ((factor >> 1) & 1);
        s.lines = height >> (factor & 1);
        s.transferBytes = (s.lineBytes * (height + static_cast<std::uint32_t>(c.extraLines))) >> (factor & 1);
        host.shapes.push_back(s);
      }
    host.check = [&host, sensorWidth](const std::uint8_t* d, std::uint64_t f, std::string& why) {
      std::string all;
      for (const Shape& s : host.shapes) {
        std::string no;
        if (HoldsShape(d, host.dest.size(), s, f, sensorWidth, no)) return true;
        all += "\n  not " + Describe(s) + ": " + no;
      }
      why = "no shape the settings allow" + all;
      return false;
    };
  }
  g_host = &host;
  ASSERT_NE(ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(OnFrame), 0);

  // The host's thread: binning and line order, over and over, as fast as it goes.
  std::minstd_rand rng(7);
  std::uint32_t changes = 0;
  const bool done = WaitWhileHostChanges(
      framed->Source(), *plugged.board, kCaptureList, framed->Source().Period(),
      [&] {
        ZQ_FN(lib(), ZqxxxDevice_SetFrameFactor)(kAskedFactors[rng() % std::size(kAskedFactors)]);
        ZQ_FN(lib(), ZqxxxDevice_SetMirrorMode)(kAskedMirrors[rng() % std::size(kAskedMirrors)]);
      },
      [&] { return host.copied.load() >= host.wanted; }, [&] { return host.calls.load(); }, changes);
  ZQ_FN(lib(), ZqxxxDevice_StartCaptureFrame)(nullptr);
  ZQ_FN(lib(), ZqxxxDevice_Close)();
  ASSERT_TRUE(done) << "frames stopped coming after " << host.copied.load() << " copies";
  EXPECT_GT(changes, 0u);
  EXPECT_EQ(host.torn.load(), 0u) << host.torn.load() << " of " << host.copied.load()
                                  << " copied frames were not one shape whole while the host changed binning and "
                                     "line order; the first, "
                                  << host.firstTorn;
}

const ShapeCase kCases[] = {
    {{"zq6470dc", emu::CameraBoardModel::k6470KernelName, ""}, 0, false, {0, 1}, {0, 2}, 60},
    {{"zq6470r2dc", emu::CameraBoardModel::k6470KernelName, ""}, 0, true, {0, 1}, {0, 2}, 60},
    {{"zq6400dc", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor}, 0, false, {0, 1}, {0, 2}, 60},
    {{"zq6400r3c", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::k6400Sensor}, 0, false, {0, 1, 3}, {0, 2}, 60},
    {{"zq6400multi", emu::CameraBoardModel::kKernelName, emu::CameraBoardModel::kSensor}, 1, false, {0, 1}, {0}, 60},
    {{"zq93000dc", emu::Cam93000BoardModel::kKernelName, ""}, 0, false, {0}, {0}, 3},
};

INSTANTIATE_TEST_SUITE_P(Libraries, FrameShape, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           return std::string(info.param.library.library);
                         });

}  // namespace
}  // namespace zq::test
