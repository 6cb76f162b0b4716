#include "emulator/models/cameraboard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "emulator/port.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace zq::emu {

namespace {

constexpr std::uint32_t kEnableMark = 0x2F176EA0;
constexpr std::uint32_t kDmaCommandArmed = 8;
constexpr std::uint32_t kVarDmaArm = 48;
constexpr std::uint32_t kVarDmaCommand = 80;
constexpr std::uint32_t kStatusNoSignal = 0x10;
constexpr std::uint32_t kStatusBusy = 0x40;
constexpr std::uint32_t kDetectorShift = 12;
constexpr std::uint32_t kAfeContrastAddress = 2;
constexpr std::uint32_t kStepPerFrame = 4;

// Programs the driver runs: the flush (slot 0) at every interrupt; with a
// frame also the frame program (1) and the transfer-done program (9), which
// raises the frame's completion flag.
constexpr std::uint32_t kIdlePrograms = 1u << 0;
constexpr std::uint32_t kFramePrograms = (1u << 0) | (1u << 1) | (1u << 9);

// The time stamp of the board's clock: the test clock when one drives time.
std::uint64_t Stamp() {
  if (port::ManualClock()) return port::ManualMs() * 1000000u;
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Word reads of the shared block, which the library writes concurrently.
std::uint32_t Word(const std::uint8_t* p) {
  return std::atomic_ref<const std::uint32_t>(*reinterpret_cast<const std::uint32_t*>(p)).load(std::memory_order_acquire);
}

struct ListWrite {
  std::uint64_t address;
  std::uint32_t value;
};

// The register writes of entry 0 of a channel's DMA list, either form.
std::vector<ListWrite> FirstEntry(const Board& board, std::uint32_t channel) {
  std::vector<ListWrite> writes;
  const bool form64 = board.Use64();
  const std::uint32_t listSize = form64 ? 1024 : 800;
  const std::uint8_t* list = board.DmaListArea() + channel * listSize;
  const std::uint32_t count = Word(list + (form64 ? 40 : 32));
  if (count == 0) return writes;
  const std::uint8_t* entry = list + (form64 ? 104 : 64);
  for (std::uint32_t j = 0; j < 7; ++j) {
    if (form64) {
      const std::uint8_t* w = entry + 8 + 16 * j;
      const std::uint64_t address = Word(w) | (std::uint64_t{Word(w + 4)} << 32);
      writes.push_back({address, Word(w + 8)});
    } else {
      const std::uint8_t* w = entry + 12 + 12 * j;
      writes.push_back({Word(w), Word(w + 4)});
    }
  }
  return writes;
}

}  // namespace

std::shared_ptr<CameraBoardModel> CameraBoardModel::Attach(const std::shared_ptr<Board>& board,
                                                           const Geometry& geometry) {
  if (!board) return nullptr;
  std::shared_ptr<CameraBoardModel> model(new CameraBoardModel(geometry));
  model->board_ = board;
  board->SetModel(model);
  return model;
}

CameraBoardModel::~CameraBoardModel() {
  {
    std::lock_guard lk(runMu_);
    running_ = false;
  }
  runCv_.notify_all();
  if (thread_.joinable()) {
    // The last owner may be the model's own thread (a board unplugged while
    // it delivers); it ends by itself then.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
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

void CameraBoardModel::OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) {
  BoardModel::OnRegWrite(board, offset, value);
  if (offset == kRegExposure) exposureReg_ = value;
  if (offset == kRegAfeX && (value & 0x1F) == kAfeContrastAddress) contrast_ = (value >> 5) / 4;
}

std::uint32_t CameraBoardModel::OnRegRead(Board& board, std::uint32_t offset) {
  if (offset == kRegStatus) {
    std::uint32_t status = pixelCount_.load() << kDetectorShift;
    if (noSignal_) status |= kStatusNoSignal;
    if (stuckBusy_) status |= kStatusBusy;
    return status;
  }
  if (offset == kRegAfeY) return minMax_.load();
  return BoardModel::OnRegRead(board, offset);
}

bool CameraBoardModel::Deliver(Board& board) {
  if (withhold_ || noSignal_ || board.Shared() == nullptr) return false;
  const std::uint32_t channel = kCaptureChannel;
  if (board.Var(kVarDmaArm + 4 * channel) != kEnableMark) return false;
  if (board.Var(kVarDmaCommand + 4 * channel) != kDmaCommandArmed) return false;
  std::uint64_t bus = 0;
  std::uint32_t bytes = 0;
  for (const ListWrite& w : FirstEntry(board, channel)) {
    if (w.address == board.RegBus() + kRegDmaAddress) bus = w.value;
    if (w.address == board.RegBus() + kRegDmaCount) bytes = w.value;
  }
  std::int32_t index = -1;
  for (std::uint32_t i = 0; i < board.BufferCount(); ++i)
    if ((board.BufferBus(i) & 0xFFFFFFFFu) == bus) index = static_cast<std::int32_t>(i);
  // One transfer per arming, whether or not it finds a buffer.
  board.SetVar(kVarDmaArm + 4 * channel, 0);
  if (index < 0) return false;

  if (shortDma_) bytes /= 2;
  bytes = std::min(bytes, board.BufferSize());
  const std::uint32_t frame = frames_.load();
  const std::array<std::uint8_t, 256> levels = Levels();
  std::uint8_t* buffer = board.Buffer(static_cast<std::uint32_t>(index));
  const std::uint32_t width = std::max<std::uint32_t>(geometry_.width, 1);
  std::uint8_t lo = 255, hi = 0;
  for (std::uint32_t at = 0, y = 0; at < bytes; at += width, ++y) {
    const std::uint32_t n = std::min(width, bytes - at);
    std::uint8_t* line = buffer + at;
    const std::uint32_t base = y + kStepPerFrame * frame;
    for (std::uint32_t x = 0; x < n; ++x) line[x] = levels[(x + base) & 255u];
    for (std::uint32_t x = 0; x < n && x < 256; ++x) {
      lo = std::min(lo, line[x]);
      hi = std::max(hi, line[x]);
    }
  }
  if (bytes == 0) lo = hi = 0;
  minMax_ = lo | (std::uint32_t{hi} << 8);
  const std::uint64_t stamp = Stamp();
  board.SetVar(kVarFrameMinMax, minMax_.load());
  board.SetVar(kVarStatusCopy, OnRegRead(board, kRegStatus));
  board.SetVar64(kVarFrameStamp, stamp);
  board.SetVar64(kVarDoneStamp, stamp);
  board.SetVar(kVarFrameCount, board.Var(kVarFrameCount) + 1);
  lastBytes_ = bytes;
  lastBuffer_ = index;
  frames_.fetch_add(1);
  Interrupt irq;
  irq.programs = kFramePrograms;
  lastSignal_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count();
  board.RaiseInterrupt(irq);
  return true;
}

bool CameraBoardModel::DeliverFrame() {
  const std::shared_ptr<Board> board = board_.lock();
  if (!board) return false;
  std::lock_guard lk(deliverMu_);
  return Deliver(*board);
}

bool CameraBoardModel::Tick() {
  const std::shared_ptr<Board> board = board_.lock();
  if (!board) return false;
  std::lock_guard lk(deliverMu_);
  const bool frame = Deliver(*board);
  if (!frame) {
    Interrupt irq;
    irq.programs = kIdlePrograms;
    board->RaiseInterrupt(irq);
  }
  ticks_.fetch_add(1);
  return frame;
}

void CameraBoardModel::RunFree(bool on, std::uint32_t periodMs) {
  std::thread old;
  {
    std::lock_guard lk(runMu_);
    if (periodMs != 0) periodMs_ = periodMs;
    if (periodMs_ == 0) periodMs_ = std::max<std::uint32_t>(geometry_.framePeriodMs, 1);
    if (on == running_) return;
    running_ = on;
    if (!on) old = std::move(thread_);
  }
  runCv_.notify_all();
  if (old.joinable()) old.join();
  if (on) thread_ = std::thread([this] { Run(); });
}

void CameraBoardModel::Run() {
  std::unique_lock lk(runMu_);
  auto next = std::chrono::steady_clock::now();
  while (running_) {
    next += std::chrono::milliseconds(periodMs_);
    if (runCv_.wait_until(lk, next, [this] { return !running_; })) break;
    lk.unlock();
    Tick();
    lk.lock();
  }
}

}  // namespace zq::emu
