/*
 * Sizes windows in bytes, fits a window to a buffer and builds a window's capture transfer.
 * AddTransfer turns a transfer into one DMA list entry of register writes with their per-repeat
 * advances. CaptureTransfer takes its byte count from FrameBytes and its two start offsets from
 * the layout flags.
 */
#include "vp/vptransfer.h"

#include <algorithm>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/zqdrvclass.h"

namespace zq::vpdma {

std::uint32_t FrameBytes(const TTvSignal& W, std::uint32_t S) {
  // Negative sizes count as 0, and the 64-bit product is clamped, so a huge window gives
  // 0xFFFFFFFF instead of wrapping.
  const std::int64_t bytes = std::int64_t{std::max(W.Width, 0)} * std::max(W.Height, 0) * S;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, 0xFFFFFFFF));
}

TTvSignal HeldWindow(const TTvSignal& W, std::uint32_t S, std::uint64_t Size) {
  TTvSignal w = W;
  const std::uint64_t line = std::uint64_t{static_cast<std::uint32_t>(std::max(w.Width, 0))} * S;
  // Only a window taller than the buffer is cut, to an even count: 640 samples at 2 bytes make
  // 1280-byte lines, so a 600000-byte buffer keeps 468 lines.
  if (line != 0 && static_cast<std::uint64_t>(std::max(w.Height, 0)) * line > Size)
    w.Height = static_cast<std::int32_t>(std::min<std::uint64_t>(Size / line, 0x7FFFFFFF)) & ~1;
  return w;
}

bool AddTransfer(TZqDriverClass& Driver, std::uint32_t Channel, std::uint32_t Repeats, const TTransfer& T) {
  const TDmaRegWrite writes[kDmaWrites] = {
      {kRegDmaControl, T.Word, 0},
      {kRegDmaLine, T.LineSamples, 0},
      {kRegDmaCount, T.Bytes, T.BytesStep},
      {kRegDmaOffset, T.First, T.FirstStep},
      {kRegDmaOffset2, T.Second, T.SecondStep},
      {kRegDmaAddress, T.Bus, T.BusStep},
      {},
  };
  return Driver.AddDmaEntry(Channel, Repeats, writes);
}

TTransfer CaptureTransfer(const TTvSignal& W, std::uint32_t S, std::uint32_t Bus, const TCaptureLayout& Layout) {
  const std::uint32_t frame = FrameBytes(W, S);
  const std::uint32_t line = static_cast<std::uint32_t>(std::max(W.Width, 0)) * S;
  const bool interlaced = Interlaced(W);
  TTransfer t;
  t.Bus = Bus;
  t.Word = kToMemory | (S == 2 ? kTwoBytes : 0);
  t.LineSamples = static_cast<std::uint32_t>(std::max(W.Width, 0));
  t.Bytes = frame;
  if (interlaced) t.Word |= kTwoFields;
  if (Layout.InverseLines) {
    t.Word |= kLastLineFirst;
    const std::uint32_t last = frame >= line ? frame - line : 0;  // no line: nothing moves
    t.First = last;
    // Each field starts at its own last line: 640x480 at 1 byte gives frame 307200 and last
    // 306560, so an interlaced second field starts at 152960.
    t.Second = interlaced && last >= frame / 2 ? last - frame / 2 : last;
  } else {
    t.Second = frame / 2;
  }
  if (interlaced) {
    if (Layout.SharedFields) {
      if (Layout.InverseLines) {
        t.First = t.Second;
      } else {
        t.Second = t.First;
      }
    }
    if (Layout.SerialFrames) {
      t.Word &= ~kTwoFields;
      t.Second = t.First;
    }
  }
  return t;
}

}  // namespace zq::vpdma
