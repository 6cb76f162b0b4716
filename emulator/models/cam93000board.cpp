/*
 * Emulates a camera board that delivers one large frame as a series of buffer-sized portions. For
 * each transfer of the armed capture list, FillFrame copies pseudo-random rows out of two
 * precomputed rings. OnFrame then advances the portion counter and sets the portion number in the
 * status word the interrupt programs read. The flags register chooses byte or word samples and
 * gates transfers, and opening the gate restarts at portion 0. The capture base class calls
 * FillFrame during the transfer and OnFrame before it raises the interrupt.
 */
#include "emulator/models/cam93000board.h"

#include <algorithm>
#include <cstring>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"

namespace zq::emu {

namespace {

// Ring length. Reads start at x + (3y + 5f) mod kRing, so each ring carries kSide extra entries
// past this length.
constexpr std::uint32_t kRing = 4093;
constexpr std::uint32_t kStatusPortionEnded = 0x01;
constexpr std::uint32_t kCaptureList = 2;
constexpr std::uint32_t kCaptureDone = 120;
// Word samples stay below 2^14, the 14-bit level range.
constexpr std::uint32_t kWordLevels = 1u << 14;

const bool kRegistered = RegisterBoardKind({
    Cam93000BoardModel::kKernelName,
    [] {
      BoardConfig config;
      config.bufferCount = 1;
      config.bufferSize = Cam93000BoardModel::kBufferBytes;
      return config;
    }(),
    [](const std::shared_ptr<Board>& board) { return std::make_shared<Cam93000BoardModel>(board); },
    Cam93000BoardModel::kPortionRate,
    {},
});

// Start of row y of frame f in the ring. For example, y = 1 and f = 2 give 3 + 10 = 13.
std::uint32_t RingShift(std::uint64_t y, std::uint64_t f) { return static_cast<std::uint32_t>((3 * y + 5 * f) % kRing); }

}  // namespace

Cam93000BoardModel::Cam93000BoardModel(const std::shared_ptr<Board>& board)
    : CaptureModel(board, CaptureChannel{kCaptureList, kCaptureDone}) {
  (void)kRegistered;
  // A fixed sequence (a linear congruential generator), the same on every run.
  std::uint32_t s = 12345;
  // The extra kSide entries repeat the ring's start, so index x + RingShift (at most 4095 + 4092)
  // stays inside and a row never wraps.
  ring8_.resize(std::size_t{kRing} + kSide);
  ring16_.resize(std::size_t{kRing} + kSide);
  for (std::size_t i = 0; i < kRing; ++i) {
    s = s * 1103515245u + 12345u;
    ring8_[i] = static_cast<std::uint8_t>(s >> 24);
    ring16_[i] = static_cast<std::uint16_t>((s >> 8) % kWordLevels);
  }
  for (std::size_t i = kRing; i < ring8_.size(); ++i) {
    ring8_[i] = ring8_[i - kRing];
    ring16_[i] = ring16_[i - kRing];
  }
}

// Returns null for a null board and installs nothing.
std::shared_ptr<Cam93000BoardModel> Cam93000BoardModel::Attach(const std::shared_ptr<Board>& board) {
  if (!board) return nullptr;
  auto model = std::make_shared<Cam93000BoardModel>(board);
  board->SetModel(model);
  return model;
}

std::uint16_t Cam93000BoardModel::SampleAt(std::uint32_t x, std::uint32_t y, std::uint64_t f, bool words) const {
  const std::size_t at = std::size_t{x % kSide} + RingShift(y, f);
  return words ? ring16_[at] : ring8_[at];
}

std::uint32_t Cam93000BoardModel::MinMaxWord(bool words) const {
  std::uint32_t lo = 0, hi = 0;
  if (words) {
    const auto [a, b] = std::minmax_element(ring16_.begin(), ring16_.begin() + kRing);
    // Shifting by 6 maps 14-bit words onto the 8-bit scale, so 16383 becomes 255.
    lo = *a >> 6;
    hi = *b >> 6;
  } else {
    const auto [a, b] = std::minmax_element(ring8_.begin(), ring8_.begin() + kRing);
    lo = *a;
    hi = *b;
  }
  // With lo = 3 and hi = 250 the pair is 0xFA03, and the result is 0xFA03FA03.
  const std::uint32_t pair = lo | (hi << 8);
  return pair | (pair << 16);
}

void Cam93000BoardModel::OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) {
  CaptureModel::OnRegWrite(board, offset, value);
  if (offset != kRegFlags) return;
  const std::uint32_t before = flags_.exchange(value);
  // Only a closed-to-open change of the gate restarts the frame. Rewriting the flags with the gate
  // already open keeps the current portion.
  if ((before & kFlagGate) == 0 && (value & kFlagGate) != 0) portion_ = 0;
}

std::uint32_t Cam93000BoardModel::OnRegRead(Board& board, std::uint32_t offset) {
  if (offset == kRegStatus) {
    // The portion bits show only while the frame interrupt runs. At any other time only the fault
    // bits can be set.
    std::uint32_t status = InFrameInterrupt() ? statusPortion_.load() : 0;
    if (Faults().noSignal) status |= kStatusNoInput;
    if (Faults().busy) status |= kStatusBusy;
    return status;
  }
  if (offset == kRegStatistics) return MinMaxWord(Words());
  return CaptureModel::OnRegRead(board, offset);
}

void Cam93000BoardModel::FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const FrameInfo&) {
  const bool words = Words();
  const std::uint64_t sampleBytes = words ? 2 : 1;
  const std::uint64_t lineBytes = kSide * sampleBytes;
  // framesDone_ advances only after a frame's last portion, so all portions of one frame use the
  // same f.
  const std::uint64_t frame = framesDone_.load();
  const std::uint64_t start = std::uint64_t{portion_.load()} * kBufferBytes + at;
  const auto* ring = words ? reinterpret_cast<const std::uint8_t*>(ring16_.data()) : ring8_.data();
  for (std::uint32_t i = 0; i < bytes;) {
    const std::uint64_t k = start + i;
    const std::uint64_t x = k % lineBytes;
    const std::uint64_t y = k / lineBytes;
    // Each copy stops at the end of the line or of the request, so it reads one ring row
    // contiguously.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(lineBytes - x, bytes - i));
    // The shift counts samples, so it is doubled for words. x is already in bytes, and word bytes
    // come in host order.
    std::memcpy(dest + i, ring + RingShift(y, frame) * sampleBytes + x, n);
    i += n;
  }
}

void Cam93000BoardModel::OnFrame(Board&, const FrameInfo& frame) {
  // Counting and stamping are the stored programs' work at the interrupt.
  if (!frame.dma.ran) {
    // An interrupt without a transfer shows no portion and does not advance it.
    statusPortion_ = 0;
    return;
  }
  const std::uint32_t p = portion_.load() + 1;
  // On the eighth word portion p = 8, so bits 1-3 read 0 and the status is 0x01.
  statusPortion_ = kStatusPortionEnded | ((p & 7u) << 1);
  // A frame is 4 portions in bytes (16 MB) or 8 in words (32 MB).
  if (p >= Portions()) {
    portion_ = 0;
    framesDone_.fetch_add(1);
  } else {
    portion_ = p;
  }
}

}  // namespace zq::emu
