#include "emulator/models/cameraboard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "emulator/boardkinds.h"

namespace zq::emu {

namespace {

constexpr std::uint32_t kStatusNoSignal = 0x10;
constexpr std::uint32_t kStatusBusy = 0x40;
constexpr std::uint32_t kDetectorShift = 12;
constexpr std::uint32_t kAfeContrastAddress = 2;
constexpr std::uint32_t kStepPerFrame = 4;
constexpr std::uint32_t kCaptureList = 2;
constexpr std::uint32_t kCaptureDone = 120;

const bool kRegistered = RegisterBoardKind({
    CameraBoardModel::kKernelName,
    [] {
      BoardConfig config;
      config.bufferCount = 2;
      config.bufferSize = CameraBoardModel::kBufferBytes;
      return config;
    }(),
    [](const std::shared_ptr<Board>& board) { return std::make_shared<CameraBoardModel>(board); },
    CameraBoardModel::kFrameRate,
});

}  // namespace

CameraBoardModel::CameraBoardModel(const std::shared_ptr<Board>& board, const Geometry& geometry)
    : CaptureModel(board, CaptureChannel{kCaptureList, kCaptureDone}), geometry_(geometry) {
  (void)kRegistered;
}

std::shared_ptr<CameraBoardModel> CameraBoardModel::Attach(const std::shared_ptr<Board>& board) {
  if (!board) return nullptr;
  auto model = std::make_shared<CameraBoardModel>(board);
  board->SetModel(model);
  return model;
}

std::array<std::uint8_t, 256> CameraBoardModel::Levels() const {
  const std::uint32_t reg = exposureReg_.load();
  const double lines = geometry_.linesPerFrame;
  // Above the frame length the register holds the exposure itself.
  const double exposure = reg > geometry_.linesPerFrame ? reg : lines - reg;
  const double e = std::clamp(exposure / lines, 0.0, 1.0);
  const double c = std::min<std::uint32_t>(contrast_.load(), 255);
  std::array<std::uint8_t, 256> levels{};
  for (std::uint32_t v = 0; v < 256; ++v)
    levels[v] = static_cast<std::uint8_t>(std::lround(v * e * (128.0 + c) / 383.0));
  return levels;
}

std::uint8_t CameraBoardModel::PatternAt(std::uint32_t x, std::uint32_t y, std::uint32_t f) const {
  return Levels()[(x + y + kStepPerFrame * f) & 255u];
}

std::uint32_t CameraBoardModel::Status() {
  std::uint32_t status = pixelCount_.load() << kDetectorShift;
  if (Faults().noSignal) status |= kStatusNoSignal;
  if (Faults().busy) status |= kStatusBusy;
  return status;
}

void CameraBoardModel::OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) {
  CaptureModel::OnRegWrite(board, offset, value);
  if (offset == kRegExposure) exposureReg_ = value;
  if (offset == kRegAfeX && (value & 0x1F) == kAfeContrastAddress) contrast_ = (value >> 5) / 4;
}

std::uint32_t CameraBoardModel::OnRegRead(Board& board, std::uint32_t offset) {
  if (offset == kRegStatus) return Status();
  if (offset == kRegAfeY) return minMax_.load();
  return CaptureModel::OnRegRead(board, offset);
}

void CameraBoardModel::FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const FrameInfo&) {
  // The frames transferred so far number the pattern: idle interrupts do not move it.
  const std::uint64_t frame = Transfers();
  const std::uint32_t width = std::max<std::uint32_t>(geometry_.width, 1);
  if (at == 0) {
    // Every line is a window of one ring of levels, copied at its start.
    const std::array<std::uint8_t, 256> levels = Levels();
    frameRing_.resize(std::size_t{width} + 256);
    for (std::size_t i = 0; i < frameRing_.size(); ++i) frameRing_[i] = levels[i & 255u];
    frameMin_ = 255;
    frameMax_ = 0;
  }
  for (std::uint32_t i = 0; i < bytes;) {
    const std::uint64_t k = at + i;
    const std::uint32_t x = static_cast<std::uint32_t>(k % width);
    const std::uint32_t y = static_cast<std::uint32_t>(k / width);
    const std::uint32_t n = std::min(width - x, bytes - i);
    const std::uint8_t* from = frameRing_.data() + ((x + y + kStepPerFrame * frame) & 255u);
    std::memcpy(dest + i, from, n);
    const auto [lo, hi] = std::minmax_element(from, from + std::min<std::uint32_t>(n, 256));
    frameMin_ = std::min(frameMin_, *lo);
    frameMax_ = std::max(frameMax_, *hi);
    i += n;
  }
}

void CameraBoardModel::OnFrame(Board& board, const FrameInfo& frame) {
  CaptureModel::OnFrame(board, frame);
  if (!frame.dma.ran) return;
  if (frame.dma.written == 0) frameMin_ = frameMax_ = 0;
  minMax_ = frameMin_ | (std::uint32_t{frameMax_} << 8);
  board.SetVar(kVarFrameMinMax, minMax_.load());
  board.SetVar(kVarStatusCopy, Status());
  lastBytes_ = static_cast<std::uint32_t>(frame.dma.written);
  lastBuffer_ = frame.dma.buffer;
}

Interrupt CameraBoardModel::FrameInterrupt(const FrameInfo& frame) {
  if (frame.dma.ran)
    lastSignal_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return CaptureModel::FrameInterrupt(frame);
}

bool CameraBoardModel::Tick() {
  const std::uint64_t before = Transfers();
  Step();
  return Transfers() != before;
}

bool CameraBoardModel::DeliverFrame() {
  const std::shared_ptr<Board> board = BoardPtr();
  if (!board || !ReadDmaList(*board, kCaptureList).armed) return false;
  return Tick();
}

void CameraBoardModel::RunFree(bool on, std::uint32_t periodMs) {
  if (periodMs != 0) Source().SetPeriod(periodMs);
  if (on)
    Source().RunFree();
  else
    Source().RunOnRequest();
}

}  // namespace zq::emu
