/*
 * Models a camera board that fills each transfer of its armed capture list with a diagonal
 * gradient of 256 levels. The levels are scaled by the exposure, flags and contrast last written
 * to its registers. OnRegWrite records those settings, and Levels turns them into a level table.
 * At the start of each transfer FillFrame builds a ring from that table, copies every line as a
 * window of it and tracks the minimum and maximum written. OnFrame then publishes that minimum and
 * maximum for the front-end read, along with the transfer's byte count and buffer. Tick,
 * DeliverFrame and RunFree drive the frame source from outside.
 */
#include "emulator/models/cameraboard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"

namespace zq::emu {

namespace {

// The pixel count occupies status bits 12 and up.
constexpr std::uint32_t kDetectorShift = 12;
constexpr std::uint32_t kStatusFrameEnded = 0x01;  // while the frame's programs run
constexpr std::uint32_t kAfeContrastAddress = 2;
// The gradient moves 4 levels with each transfer.
constexpr std::uint32_t kStepPerFrame = 4;
constexpr std::uint32_t kFlagSingleSync = 0x40;
constexpr std::uint32_t kCaptureList = 2;
// Shared word DeliverFrame sets to 1 after this list's transfer and clears before the completion
// flag.
constexpr std::uint32_t kCaptureDone = 120;

// A camera kind: two buffers of 2 MiB at the family's frame rate, the model
// with Geometry.
bool RegisterCameraKind(const char* KernelName, const char* Sensor, CameraBoardModel::Geometry Geometry) {
  BoardConfig config;
  config.bufferCount = 2;
  config.bufferSize = CameraBoardModel::kBufferBytes;
  return RegisterBoardKind({
      KernelName,
      config,
      [Geometry](const std::shared_ptr<Board>& board) { return std::make_shared<CameraBoardModel>(board, Geometry); },
      CameraBoardModel::kFrameRate,
      Sensor,
  });
}

// The two ZQ6400DC kinds differ only in sensor string and geometry. The 6470 kind registers with
// an empty sensor.
const bool kRegistered = RegisterCameraKind(CameraBoardModel::kKernelName, CameraBoardModel::kSensor, {});
const bool kRegistered6470 =
    RegisterCameraKind(CameraBoardModel::k6470KernelName, "", CameraBoardModel::k6470Geometry);
const bool kRegistered6400 = RegisterCameraKind(CameraBoardModel::kKernelName, CameraBoardModel::k6400Sensor,
                                                CameraBoardModel::k6400Geometry);

}  // namespace

CameraBoardModel::CameraBoardModel(const std::shared_ptr<Board>& board, const Geometry& geometry)
    : CaptureModel(board, CaptureChannel{kCaptureList, kCaptureDone}), geometry_(geometry) {
  (void)kRegistered;
  (void)kRegistered6470;
  (void)kRegistered6400;
}

std::shared_ptr<CameraBoardModel> CameraBoardModel::Attach(const std::shared_ptr<Board>& board) {
  // Default Geometry: 1280-byte lines, 1062 lines a frame, no scene and no flags register.
  return Attach(board, Geometry{});
}

std::shared_ptr<CameraBoardModel> CameraBoardModel::Attach(const std::shared_ptr<Board>& board,
                                                           const Geometry& geometry) {
  if (!board) return nullptr;
  auto model = std::make_shared<CameraBoardModel>(board, geometry);
  board->SetModel(model);
  return model;
}

std::array<std::uint8_t, 256> CameraBoardModel::Levels() const {
  const std::uint32_t reg = exposureReg_.load();
  const double lines = geometry_.linesPerFrame;
  // Above the frame length, or in single-frame external sync, the register
  // holds the exposure itself.
  const bool exposureForm = geometry_.flagsRegister != 0 && (flags_.load() & kFlagSingleSync) != 0;
  // With 1062 lines, reg 62 gives an exposure of 1000. Reg 1100 gives 1100, which clamps to e = 1
  // below.
  const double exposure = exposureForm || reg > geometry_.linesPerFrame ? reg : lines - reg;
  std::array<std::uint8_t, 256> levels{};
  if (geometry_.sceneLines != 0) {
    // For example, with sceneLines 400 and exposure 200, e = 0.5 and levels[255] = lround(127.5) =
    // 128.
    const double e = std::clamp(exposure / geometry_.sceneLines, 0.0, 1.0);
    for (std::uint32_t v = 0; v < 256; ++v) levels[v] = static_cast<std::uint8_t>(std::lround(v * e));
    return levels;
  }
  const double e = std::clamp(exposure / lines, 0.0, 1.0);
  // Capping at 255 keeps (128 + c) / 383 at most 1, so full exposure at full contrast reaches 255.
  const double c = std::min<std::uint32_t>(contrast_.load(), 255);
  for (std::uint32_t v = 0; v < 256; ++v)
    levels[v] = static_cast<std::uint8_t>(std::lround(v * e * (128.0 + c) / 383.0));
  return levels;
}

std::uint8_t CameraBoardModel::PatternAt(std::uint32_t x, std::uint32_t y, std::uint32_t f) const {
  // Built from the current settings on each call, so it matches a written frame only if they have
  // not changed since that transfer began.
  return Levels()[(x + y + kStepPerFrame * f) & 255u];
}

std::uint32_t CameraBoardModel::Status() {
  // The error flag ORs into the count field's lowest bit.
  std::uint32_t status = pixelCount_.load() << kDetectorShift;
  if (exchangeErrors_.load()) status |= 1u << kDetectorShift;
  if (InFrameInterrupt()) status |= kStatusFrameEnded;
  if (Faults().noSignal) status |= kStatusNoInput;
  if (Faults().busy) status |= kStatusBusy;
  return status;
}

void CameraBoardModel::OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) {
  CaptureModel::OnRegWrite(board, offset, value);
  if (offset == kRegExposure) exposureReg_ = value;
  if (geometry_.flagsRegister != 0 && offset == geometry_.flagsRegister) flags_ = value;
  // The low 5 bits address a front-end word, and other addresses are ignored. For example, (400 <<
  // 5) | 2 sets contrast 100.
  if (offset == kRegAfeX && (value & 0x1F) == kAfeContrastAddress) contrast_ = (value >> 5) / 4;
}

std::uint32_t CameraBoardModel::OnRegRead(Board& board, std::uint32_t offset) {
  if (offset == kRegStatus) return Status();
  // Returns the minimum and maximum of the last completed transfer, not the one being written.
  if (offset == kRegAfeY) return minMax_.load();
  return CaptureModel::OnRegRead(board, offset);
}

void CameraBoardModel::FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const FrameInfo&) {
  // The frames transferred so far number the pattern: idle interrupts do not move it.
  const std::uint64_t frame = Transfers();
  // A width of at least 1 keeps the divisions below defined.
  const std::uint32_t width = std::max<std::uint32_t>(geometry_.width, 1);
  // Only a transfer's first byte rebuilds the ring and resets the extremes. Later pieces reuse
  // them, so settings changed mid-transfer do not show.
  if (at == 0) {
    // Every line is a window of one ring of levels, copied at its start.
    const std::array<std::uint8_t, 256> levels = Levels();
    // width + 256 entries let a window start at any offset up to 255 and still hold a whole line.
    frameRing_.resize(std::size_t{width} + 256);
    for (std::size_t i = 0; i < frameRing_.size(); ++i) frameRing_[i] = levels[i & 255u];
    const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
    levelMin_ = *lo;
    levelMax_ = *hi;
    frameMin_ = 255;
    frameMax_ = 0;
  }
  for (std::uint32_t i = 0; i < bytes;) {
    const std::uint64_t k = at + i;
    const std::uint32_t x = static_cast<std::uint32_t>(k % width);
    const std::uint32_t y = static_cast<std::uint32_t>(k / width);
    const std::uint32_t n = std::min(width - x, bytes - i);
    // frameRing_[off + j] is levels[(off + j) & 255], which is exactly the level of pixel x + j.
    const std::uint8_t* from = frameRing_.data() + ((x + y + kStepPerFrame * frame) & 255u);
    std::memcpy(dest + i, from, n);
    // A run of 256 or more holds every level: no pass over it.
    if (n >= 256) {
      frameMin_ = std::min(frameMin_, levelMin_);
      frameMax_ = std::max(frameMax_, levelMax_);
    } else {
      const auto [lo, hi] = std::minmax_element(from, from + n);
      frameMin_ = std::min(frameMin_, *lo);
      frameMax_ = std::max(frameMax_, *hi);
    }
    i += n;
  }
}

void CameraBoardModel::OnFrame(Board&, const FrameInfo& frame) {
  // The frame counter, the time stamps and the copies of the status and of
  // the minimum and maximum are the stored programs' work at the interrupt.
  if (!frame.dma.ran) return;
  // With nothing written it reports 0/0 rather than the reset values 255/0.
  if (frame.dma.written == 0) frameMin_ = frameMax_ = 0;
  // Minimum in byte 0 and maximum in byte 1, so 0 and 95 give 0x5F00.
  minMax_ = frameMin_ | (std::uint32_t{frameMax_} << 8);
  lastBytes_ = static_cast<std::uint32_t>(frame.dma.written);
  lastBuffer_ = frame.dma.buffer;
}

// The board signals once the frame's programs have run: the stamp the
// latency is measured from.
void CameraBoardModel::BeforeSignal() {
  // DeliverFrame calls this after the interrupt and right before raising the event.
  lastSignal_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
}

std::string CameraBoardModel::SetSwitch(Board& board, const std::string& key, const std::string& value) {
  if (key == "errors") {
    if (value != "on" && value != "off") return "errors must be on or off";
    SetExchangeErrors(value == "on");
    return {};
  }
  if (key != "pixels") return CaptureModel::SetSwitch(board, key, value);
  std::uint64_t n = 0;
  // Values above 0xFFFFF, the top of the 20-bit count field, are refused.
  if (!ParseOptionNumber(value, 0xFFFFF, &n)) return "pixels must be 0..1048575";
  SetPixelCount(static_cast<std::uint32_t>(n));
  return {};
}

bool CameraBoardModel::Tick() {
  const std::uint64_t before = Transfers();
  // Step delivers one frame on this thread. Transfers grows only if a list ran, so an idle
  // interrupt returns false.
  Step();
  return Transfers() != before;
}

bool CameraBoardModel::DeliverFrame() {
  const std::shared_ptr<Board> board = BoardPtr();
  // Checking the arm first means no interrupt is raised when nothing is armed.
  if (!board || !ReadDmaList(*board, kCaptureList).armed) return false;
  return Tick();
}

void CameraBoardModel::RunFree(bool on, std::uint32_t periodMs) {
  // SetPeriod raises 0 to 1 ms and restarts the countdown from now. RunFree and RunOnRequest each
  // stop a running thread first.
  if (periodMs != 0) Source().SetPeriod(periodMs);
  if (on)
    Source().RunFree();
  else
    Source().RunOnRequest();
}

}  // namespace zq::emu
