// The interrupt handler's software accumulation step of zq587k30 and the
// Clock16 builds: which routine, counter, shift and sums a channel's frame
// goes through, with the sample count held to what the sums and the frame's
// buffer hold.
#include <algorithm>

#include "core/shared_word.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

namespace {

std::size_t WindowSamples(const TTvSignal& W) {
  if (W.Width <= 0 || W.Height <= 0) return 0;
  return static_cast<std::size_t>(W.Width) * static_cast<std::size_t>(W.Height);
}

// One frame through Routine on the channel's counter. A host that sets the
// counter to 0 while the frame is summed wins: the next frame starts a new
// run. A count the run cannot reach is a longer run's, seen between the
// host's new mode and its reset: this frame starts a new run.
bool RunCounted(TAccumRoutine Routine, std::atomic<std::uint32_t>& Count, std::uint32_t Shift,
                std::size_t Samples, TSums& Sums, void* Frame) {
  std::uint32_t seen = Count.load(kRelaxed);
  std::uint32_t counter = Shift < 32 && seen >= (std::uint64_t{1} << Shift) ? 0 : seen;
  const bool done = Routine(counter, Shift, std::min(Samples, Sums.size()), Sums.data(), Frame);
  Count.compare_exchange_strong(seen, counter, kRelaxed, kRelaxed);
  return done;
}

}  // namespace

bool TZqVp587Device::AccumulateCapture(void* Frame) {
  const TChannelShape shape = ArmedShape(false, DmaIndex.load(kRelaxed));
  const std::size_t samples = WindowSamples(shape.Window);
  const std::size_t bufferBytes = Build.Template->MaxImageBytes;
  switch (Build.Accumulation) {
    case TAccumulation::HardwarePlusSoftware: {
      // The board's averages keep the capture's depth: 12-bit ones are words.
      const bool words = shape.AdcBits > 8;
      return RunCounted(words ? Accumulate12 : Accumulate8, AccumCount, AccumShift.load(kRelaxed),
                        std::min(samples, words ? bufferBytes / 2 : bufferBytes), SumsBuffer, Frame);
    }
    case TAccumulation::Software16: {
      const TAccumRoutine routine = AccumRoutine.load(kRelaxed);
      const std::size_t room = routine == Accumulate8 ? bufferBytes : bufferBytes / 2;
      return RunCounted(routine, AccumCount, AccumMode.load(kRelaxed), std::min(samples, room), AccumBuffer, Frame);
    }
    case TAccumulation::Hardware:
      break;
  }
  return true;
}

bool TZqVp587Device::AccumulateStrobe(const void* Raw, void* Frame) {
  if (Build.Accumulation != TAccumulation::HardwarePlusSoftware) return true;
  const TChannelShape shape = ArmedShape(true, DmaIndexStb.load(kRelaxed));
  const TTvSignal& W = shape.Window;
  const std::size_t room = SumsBufferStb.size();
  const std::size_t width = W.Width > 0 ? static_cast<std::size_t>(W.Width) * std::max(shape.PixelBytes, 1) : 0;
  std::size_t lines = W.Height > 0 ? static_cast<std::size_t>(W.Height) : 0;
  if (width > 0) lines = std::min(lines, room / width);
  const std::int32_t mode = (W.Interlace != 0 ? 2 : 0) + (shape.InverseLines ? 1 : 0);
  CopyStrobeByLineOrder(mode, static_cast<std::int32_t>(lines), static_cast<std::int32_t>(width), Frame, Raw);
  const bool words = shape.AdcBits > 8;
  const std::size_t samples = lines * (words ? width / 2 : width);
  return RunCounted(words ? Accumulate12 : Accumulate8, AccumCountStb, AccumShiftStb.load(kRelaxed), samples,
                    SumsBufferStb, Frame);
}

}  // namespace zq::vp587
