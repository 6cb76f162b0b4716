// Frames of the video-processor board model: the video input writing the capture and
// strobe windows into their banks, the frame interrupt that lets the stored
// programs move them on, the statistics the board reports and the frame
// period (see vpboard.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/shared_word.h"
#include "emulator/models/vpboard.h"

namespace zq::emu {

namespace {

constexpr std::uint32_t kEnable = 1u << 0;
constexpr std::uint32_t kInputEngine = 1u << 2;
constexpr std::uint32_t kOutputEngine = 1u << 3;
constexpr std::uint32_t kRegInputControl = 0x3C;
constexpr std::uint32_t kRegOutputControl = 0x40;
constexpr std::uint32_t kRegStrobeControl = 0xA8;
constexpr std::uint32_t kBankBits = 7;
constexpr std::uint32_t kDeepSamples = 1u << 7;  // bit 7 of 0x3C / 0xA8
constexpr std::uint32_t kSampleShift = 4;        // two-byte samples: level shl 4

// Timing registers of a window: width - 1, height - 1, first and second top - 1.
struct WindowRegs {
  std::uint32_t width, height, top, top2;
};
constexpr WindowRegs kCaptureRegs{0x60, 0x6C, 0x64, 0x68};
constexpr WindowRegs kStrobeRegs{0xB0, 0xBC, 0xB4, 0xB8};

}  // namespace

VideoProcessorModel::Window VideoProcessorModel::WindowOf(const Board& board, bool strobe) const {
  const WindowRegs& r = strobe ? kStrobeRegs : kCaptureRegs;
  Window w;
  w.width = board.LoadReg(r.width) + 1;
  w.height = board.LoadReg(r.height) + 1;
  w.twoBytes = (board.LoadReg(strobe ? kRegStrobeControl : kRegInputControl) & kDeepSamples) != 0;
  w.interlaced = board.LoadReg(r.top) != board.LoadReg(r.top2);
  return w;
}

VideoProcessorModel::Statistics VideoProcessorModel::WriteWindow(const Window& w, std::uint32_t bank, std::uint64_t frame,
                                                         const Levels& levels) {
  Statistics st;
  const std::uint32_t sample = w.twoBytes ? 2 : 1;
  const std::uint64_t lineBytes = std::uint64_t{w.width} * sample;
  if (w.width == 0 || lineBytes > banks_.BankBytes()) return st;
  const std::uint32_t lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(w.height, banks_.BankBytes() / lineBytes));
  const std::uint32_t firstField = (lines + 1) / 2;
  // Every line is a window of one ring of samples, copied at its start.
  std::vector<std::uint8_t> ring((std::size_t{w.width} + 256) * sample);
  for (std::size_t i = 0; i < std::size_t{w.width} + 256; ++i) {
    const std::uint8_t level = levels[i & 255];
    if (w.twoBytes) {
      const std::uint16_t v = static_cast<std::uint16_t>(level << kSampleShift);
      ring[2 * i] = static_cast<std::uint8_t>(v);
      ring[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
      ring[i] = level;
    }
  }
  // Raw values a window's lines hold: every value once per full 256 of a
  // line's width, then the rest from the line's start on.
  std::array<std::uint64_t, 256> raw{};
  const std::uint32_t full = w.width / 256;
  const std::uint32_t rest = w.width % 256;
  banks_.Modify(bank, [&](std::uint8_t* memory, std::uint32_t) {
    for (std::uint32_t y = 0; y < lines; ++y) {
      const std::uint32_t start = static_cast<std::uint32_t>((y + frame) & 255);
      // An interlaced frame keeps its fields one after the other.
      const std::uint32_t at = !w.interlaced ? y : (y & 1) == 0 ? y / 2 : firstField + y / 2;
      std::memcpy(memory + at * lineBytes, ring.data() + std::size_t{start} * sample, lineBytes);
      for (std::uint32_t i = 0; i < rest; ++i) ++raw[(start + i) & 255];
    }
    if (full != 0)
      for (auto& n : raw) n += std::uint64_t{full} * lines;
  });
  std::uint32_t lo = 255, hi = 0;
  for (std::uint32_t v = 0; v < 256; ++v) {
    if (raw[v] == 0) continue;
    st.counts[levels[v]] += static_cast<std::uint32_t>(raw[v]);
    lo = std::min<std::uint32_t>(lo, levels[v]);
    hi = std::max<std::uint32_t>(hi, levels[v]);
  }
  st.minMax = lines == 0 ? 0 : lo | hi << 8;
  return st;
}

void VideoProcessorModel::DeliverFrame() {
  std::shared_ptr<Board> board;
  {
    std::lock_guard lk(mu_);
    board = board_.lock();
  }
  if (!board) return;
  {
    const auto lock = board->LockRegisters();
    // Only while this is the board's model: one being replaced delivers nothing.
    if (board->Model().get() != this) return;
    const std::uint32_t control = board->LoadReg(kRegControl);
    const bool input = (control & kInputEngine) != 0;
    const bool output = (control & kOutputEngine) != 0;
    LevelSource source;
    std::uint64_t frame = 0;
    {
      std::lock_guard lk(mu_);
      if (noSignal_ || withhold_ || (control & kEnable) == 0 || (!input && !output)) return;
      source = levelSource_;
      frame = inputFrames_;
    }
    if (input) WriteInput(*board, source, frame);
    Interrupt irq;
    irq.causes = (input ? kCauseFrame : 0) | (output ? kCauseOutFrame : 0);
    irq.conditions = true;
    irq.signal = false;
    board->RaiseInterrupt(irq);
    {
      std::lock_guard lk(mu_);
      frameStatus_ = 0;
      if (input) ++inputFrames_;
      if (output) {
        ++outputFrames_;
        shownBank_ = board->LoadReg(kRegOutputControl) & kBankBits;
      }
    }
  }
  // The event goes out once the frame's work is done and the registers are
  // free: the woken handler's first register read must not wait for this
  // thread.
  lastSignal_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  board->RaiseEvent();
}

void VideoProcessorModel::WriteInput(Board& board, const LevelSource& source, std::uint64_t frame) {
  const Levels levels = source ? source(board) : RawLevels();
  // The strobe window first: where both name one bank, it holds the capture window.
  const Statistics strobe = WriteWindow(WindowOf(board, true), board.LoadReg(kRegStrobeControl) & kBankBits, frame, levels);
  const Statistics capture = WriteWindow(WindowOf(board, false), board.LoadReg(kRegInputControl) & kBankBits, frame, levels);
  std::lock_guard lk(mu_);
  levels_ = levels;
  stats_[0] = capture;
  stats_[1] = strobe;
  frameStatus_ = EndedStatus(board);
}

void VideoProcessorModel::FollowPeriod(const Board& board) {
  const std::uint32_t lines = board.LoadReg(kRegInLines);
  const std::uint32_t ticks = board.LoadReg(params_.linePeriodReg);
  const double freeNs = ticks == 0 ? FreeLinePeriodNs(board) : 0.0;
  if (lines == 0 || (ticks == 0 && freeNs <= 0)) return;
  const double ms = ticks != 0 ? std::round((lines + 1.0) * (ticks + 1.0) / params_.referenceTicksPerMs)
                               : std::round((lines + 1.0) * freeNs / 1e6);
  const auto period = static_cast<std::uint32_t>(std::clamp(ms, 1.0, 60000.0));
  if (period != source_.Period()) source_.SetPeriod(period);
}

void VideoProcessorModel::SetFramePeriod(std::uint32_t ms) {
  {
    std::lock_guard lk(mu_);
    followTiming_ = false;
  }
  source_.SetPeriod(ms);
}

void VideoProcessorModel::FollowTiming(bool on) {
  std::shared_ptr<Board> board;
  {
    std::lock_guard lk(mu_);
    followTiming_ = on;
    board = board_.lock();
  }
  if (on && board) FollowPeriod(*board);
}

void VideoProcessorModel::SetWithholdFrames(bool on) {
  std::lock_guard lk(mu_);
  withhold_ = on;
}

void VideoProcessorModel::SetLevelSource(LevelSource source) {
  std::lock_guard lk(mu_);
  levelSource_ = std::move(source);
}

std::uint64_t VideoProcessorModel::InputFrames() const {
  std::lock_guard lk(mu_);
  return inputFrames_;
}

std::uint64_t VideoProcessorModel::OutputFrames() const {
  std::lock_guard lk(mu_);
  return outputFrames_;
}

std::uint32_t VideoProcessorModel::ShownBank() const {
  std::lock_guard lk(mu_);
  return shownBank_;
}

std::uint8_t VideoProcessorModel::LevelAt(std::uint32_t x, std::uint32_t y, std::uint64_t frame) const {
  std::lock_guard lk(mu_);
  return levels_[(x + y + frame) & 255];
}

std::uint32_t VideoProcessorModel::MinMax(std::uint32_t channel) const {
  std::lock_guard lk(mu_);
  return stats_[channel & 1].minMax;
}

std::array<std::uint32_t, 256> VideoProcessorModel::Histogram(std::uint32_t channel) const {
  std::lock_guard lk(mu_);
  return stats_[channel & 1].counts;
}

}  // namespace zq::emu
