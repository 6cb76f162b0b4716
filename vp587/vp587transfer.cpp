// How the 587/589 boards move images: the DMA lists of the capture, strobe
// and output transfers, the DSP operand transfer, the host's start, copy and
// output operations, and the interrupt handler that calls the host back.
//
// The handler runs on the interrupt thread while the host starts, copies and
// stops channels on its own: callbacks, deadlines and buffer indices are
// atomics, a callback is read once when it is called, a transfer and the
// work on its frame take the window and settings of the shape it was armed
// with (TChannelShape), and no lock is held while a host callback runs.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/imagecopy.h"
#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "core/tvsignal.h"
#include "core/zqdrvclass.h"
#include "vp/vptransfer.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

using namespace vpdma;

namespace {

constexpr std::uint32_t kStrobeChannel = 3;
constexpr std::uint32_t kPlainLengthMask = 0xFFFFFF;
constexpr std::uint32_t kAlign16 = 15;

constexpr std::uint32_t kStatusCopyInput = 1u << 3;
constexpr std::uint32_t kHardHistogramBytes = 1024;
constexpr std::int32_t kOperandBits = 12;

// Deadlines: three capture times after a start, 2.5 frame times from then on
// (the handler renews them through ServeChannel).
constexpr double kFirstDeadlineMs = 3000.0;

// Capture modes that run each channel.
constexpr std::int32_t kLastMode = 28;
bool CaptureAllowed(std::int32_t M) { return M >= 1 && M <= kLastMode && M % 8 >= 1 && M % 8 <= 4; }
bool StrobeAllowed(std::int32_t M) { return M >= 1 && M <= kLastMode && (M % 8 == 2 || M % 8 == 4); }
bool OutputAllowed(std::int32_t M) { return (M >= 8 && M <= 12) || (M >= 25 && M <= kLastMode); }

// zq587k30 widens the hardware accumulation in software and takes its
// strobe as a plain transfer whose line order it puts right itself.
bool PlainStrobe(const TVp587Traits& T) { return T.Accumulation == TAccumulation::HardwarePlusSoftware; }

int OutCopyFlags(const TZqVp587Device& D) {
  return (D.InverseOrderLinesOut != 0 ? 1 : 0) + 2 * (D.SerialOrderFramesOut != 0 ? 1 : 0);
}

// Bytes the strobe transfer writes from the start of its buffer: the window,
// or zq587k30's plain transfer rounded up to 16 bytes.
std::uint32_t StrobeTransferBytes(const TVp587Traits& T, const TTvSignal& W, std::int32_t PixelBytes) {
  const std::uint32_t frame = FrameBytes(W, SampleBytes(PixelBytes));
  if (!PlainStrobe(T)) return frame;
  return static_cast<std::uint32_t>((std::uint64_t{frame} + kAlign16) & ~std::uint64_t{kAlign16}) & kPlainLengthMask;
}

}  // namespace

// --- DMA lists ------------------------------------------------------------------------------

bool TZqVp587Device::ProgramCaptureDma(bool Strobe, std::int32_t Index) {
  if (!Opened || !Driver) return false;
  const TChannelShape shape = ArmShape(Strobe, Index);
  const std::uint32_t s = SampleBytes(shape.PixelBytes);
  const TTvSignal w = HeldWindow(shape.Window, s, Driver->DriverInfo.BufferSize);
  TTransfer t;
  t.Bus = DmaBufferBus[static_cast<std::uint32_t>(Index) & 3];
  t.Word = kToMemory | (s == 2 ? kTwoBytes : 0);
  std::uint32_t channel = Strobe ? kStrobeChannel : kCaptureChannel;

  if (Strobe && PlainStrobe(Build)) {
    // The whole window in the order it comes; put in line order afterwards.
    channel = Build.DmaLists[2].Channel;
    t.Bytes = StrobeTransferBytes(Build, w, shape.PixelBytes);
  } else {
    // Field averaging (the capture's operation decides for both) puts both
    // fields in one place.
    t = CaptureTransfer(w, s, t.Bus, {shape.InverseLines, shape.FieldAveraging, shape.SerialFrames});
    if (!Interlaced(w) && !Strobe && PlainStrobe(Build) && !shape.InverseLines) t.LineSamples = 0;
  }
  TZqDriverClass& driver = *Driver;
  driver.ResetDmaList(channel);
  AddTransfer(driver, channel, kWholeFrame, t);
  return driver.ArmDmaList(channel, false);
}

// --- DSP operand ----------------------------------------------------------------------------

bool TZqVp587Device::WriteDspOperandEx(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder, std::uint8_t,
                                       bool Stb) {
  if (!Opened || !Driver) return false;
  const TTvSignal w = Stb ? StbWindow : InWindow;
  // Staged as 12-bit samples in buffer 0: an operand that does not fit is
  // refused before anything is stopped or written.
  const std::int64_t bytes = std::int64_t{w.Width} * w.Height * 2;
  const std::uint64_t room = std::min<std::uint64_t>(DeviceInfo.MaxImageBytes, Driver->DriverInfo.BufferSize);
  auto* buffer = static_cast<std::uint8_t*>(DmaBuffer[0].load(kRelaxed));
  if (w.Width <= 0 || w.Height <= 0 || static_cast<std::uint64_t>(bytes) > room || buffer == nullptr) return false;
  const auto count = static_cast<std::uint32_t>(bytes);
  const bool interlaced = Interlaced(w);
  const std::uint32_t bank = InVar(Stb ? kVarStrobeDspBank : kVarCaptureDspBank);

  const TCaptureCallback capture = CaptureCallback.Swap(nullptr);
  const TCaptureCallback strobe = StrobeCallback.Swap(nullptr);
  const TCaptureCallback out = OutCallback.Swap(nullptr);
  std::unique_lock<std::mutex> direct(DirectDmaGuard);
  // The capture engine is switched on again afterwards only when it ran.
  const bool engineWasOn = SwitchEnginesOff(kCaptureEngine) != 0;

  if (Src == nullptr) {
    std::memset(buffer, 0, count);
  } else {
    CopyImageOut(LineOrder + 2 * (SerialOrderFrames ? 1 : 0), 0, kOperandBits, SrcBits, w.Height, w.Width, buffer, Src);
  }
  OutReg(bank, kRegBank);
  OutReg(kTwoBytes | (interlaced ? kTwoFields : 0), kRegDmaControl);
  OutReg(interlaced ? static_cast<std::uint32_t>(w.Width) : 0, kRegDmaLine);
  OutReg(count, kRegDmaCount);
  OutReg(0, kRegDmaOffset);
  OutReg(interlaced ? count / 2 : 0, kRegDmaOffset2);
  OutReg(DmaBufferBus[0], kRegDmaAddress);
  const bool finished = WaitIdle();

  if (engineWasOn) ChangeImage(ControlReg, 0, kCaptureEngine, kRegControl, TImageWrite::AtOnce);
  direct.unlock();
  if (capture != nullptr) StartCaptureFrame(capture);
  if (strobe != nullptr) StartCaptureStrobe(strobe);
  if (out != nullptr) StartOutFrame(out);
  return finished;
}

// --- Capture and strobe ------------------------------------------------------------------------

bool TZqVp587Device::StartCaptureFrame(TCaptureCallback Callback) {
  // A software run starts afresh (zq587k30 even when the start is refused).
  if (PlainStrobe(Build) || Callback != nullptr) AccumCount.store(0, kRelaxed);
  if (!Opened || !CaptureAllowed(CaptureMode())) {
    CaptureCallback.Set(nullptr);
    return false;
  }
  return BeginCapture(Callback, static_cast<double>(TimeCapture()) * kFirstDeadlineMs,
                      [this] { ProgramCaptureDma(false, 0); });
}

bool TZqVp587Device::StartCaptureStrobe(TCaptureCallback Callback) {
  if (PlainStrobe(Build)) AccumCountStb.store(0, kRelaxed);
  if (!Opened || !StrobeAllowed(CaptureMode())) {
    StrobeCallback.Set(nullptr);
    return false;
  }
  OutVar(0, kVarStrobeState);
  ClearCompletionFlag(kFlagStrobe);
  if (Callback == nullptr) {
    StrobeCallback.Set(nullptr);
    return true;
  }
  StrobeDeadline.store(DeadlineIn(TimeCaptureStb()), kRelaxed);
  ProgramCaptureDma(true, DmaIndexStb.load(kRelaxed));
  StrobeCallback.Set(Callback);
  return true;
}

namespace {

// The frame's minimum and maximum and the board's histogram of it.
void TakeStatistics(TZqVp587Device& D) {
  const std::uint32_t minMax = D.InVar(kVarFrameMinMax);
  D.MinValue.store(static_cast<std::int32_t>(minMax & 0xFF), kRelaxed);
  D.MaxValue.store(static_cast<std::int32_t>((minMax >> 8) & 0xFF), kRelaxed);
  const std::uint8_t* hist = D.Driver ? D.Driver->HistAreaPtr() : nullptr;
  if (hist == nullptr || D.HardHistBuffer.size() < kHardHistogramBytes) return;
  // Word by word, as the host's clear of the buffer goes.
  for (std::uint32_t i = 0; i < kHardHistogramBytes; i += 4)
    StoreWordAt(D.HardHistBuffer.data(), i, LoadWordAt(hist, i));
}

// A captured frame (Src, SrcSize bytes) into the host's image, with the
// software histogram when on, which then tells its channel (Strobe). A copy
// without a histogram, as the handler's re-arm of a software run, leaves the
// last one's channel.
void CopyFrame(TZqVp587Device& D, void* Dest, const void* Src, std::uint64_t SrcSize,
               const TZqVpDevice::TChannelShape& Shape, bool Strobe) {
  if (D.CopyCaptured(Dest, Src, SrcSize, Shape.ImageBits, Shape.AdcBits, Shape.Window))
    D.HistogramStb.store(Strobe, kRelaxed);
}


// Bytes at D.DmaBufferPtrStb(): zq587k30's strobe image, or the strobe's DMA buffer.
std::uint64_t StrobeImageBytes(const TZqVp587Device& D) {
  return PlainStrobe(D.Build) ? D.StrobeImage.size() : D.DmaBufferBytes();
}

}  // namespace

bool TZqVp587Device::CaptureFrame(void* Dest, std::uint8_t) {
  if (!Opened) return false;
  if (FStatisticsChanel == 0 || CaptureMode() % 2 == 1) TakeStatistics(*this);
  // The buffer's frame has the shape its transfer was armed with.
  const std::int32_t index = DmaIndex.load(kRelaxed);
  CopyFrame(*this, Dest, DmaBufferPtr(), DmaBufferBytes(), ArmedShape(false, index), false);
  const std::int32_t next = index ^ DmaToggle.load(kRelaxed);
  DmaIndex.store(next, kRelaxed);
  ProgramCaptureDma(false, next);
  return true;
}

bool TZqVp587Device::CaptureStrobe(void* Dest, std::uint8_t) {
  if (!Opened) return false;
  if (FStatisticsChanel == 1) TakeStatistics(*this);
  CopyFrame(*this, Dest, DmaBufferPtrStb(), StrobeImageBytes(*this), ArmedShape(true, DmaIndexStb.load(kRelaxed)),
            true);
  ProgramCaptureDma(true, DmaIndexStb.load(kRelaxed));
  return true;
}

void* TZqVp587Device::DmaBufferPtrStb() {
  void* raw = DmaBuffer[static_cast<std::uint32_t>(DmaIndexStb.load(kRelaxed)) & 3].load(kRelaxed);
  if (raw == nullptr) return nullptr;
  return PlainStrobe(Build) ? StrobeImage.data() : raw;
}

// --- Output -------------------------------------------------------------------------------------

bool TZqVp587Device::StartOutFrame(TCaptureCallback Callback) {
  if (!Opened || !OutputAllowed(CaptureMode())) {
    OutCallback.Set(nullptr);
    return false;
  }
  OutDeadline.store(DeadlineIn(TimeFrameOut()), kRelaxed);
  OutVar(1, kVarOutRequest);
  ClearCompletionFlag(kFlagOutFrame);
  OutCallback.Set(Callback);
  return true;
}

std::uint32_t TZqVp587Device::OutStagingOffset() const {
  if (!Driver) return 0;
  const std::uint32_t half = Driver->DriverInfo.BufferSize / 2;
  const bool shared = DmaIndexOut.load(kRelaxed) == DmaIndexStb.load(kRelaxed);
  const std::uint32_t frame = FrameBytes(FittedWindows().Out, SampleBytes(PixelBytesOut));
  return shared && frame <= half ? half : 0;
}

namespace {

// The output buffer of D when no capture of the running mode lands in it (a
// mode that toggles its captures over two buffers takes buffer 1 as well),
// else nullptr: a host image staged there would overwrite a captured frame.
std::uint8_t* OutputBuffer(TZqVp587Device& D, std::uint32_t& Index) {
  Index = static_cast<std::uint32_t>(D.DmaIndexOut.load(kRelaxed)) & 3;
  if (CaptureAllowed(D.CaptureMode())) {
    const auto first = static_cast<std::uint32_t>(D.DmaIndex.load(kRelaxed)) & 3;
    const auto second = first ^ static_cast<std::uint32_t>(D.DmaToggle.load(kRelaxed) & 3);
    if (Index == first || Index == second) return nullptr;
  }
  return static_cast<std::uint8_t*>(D.DmaBuffer[Index].load(kRelaxed));
}

// True when an image staged from byte Begin of output buffer Index lies
// where the running mode's strobe frames land (from the start of the buffer
// the output shares with the strobe): the next strobe would overwrite it.
bool StrobeReaches(TZqVp587Device& D, std::uint32_t Index, std::uint64_t Begin) {
  if (!StrobeAllowed(D.CaptureMode())) return false;
  if (Index != (static_cast<std::uint32_t>(D.DmaIndexStb.load(kRelaxed)) & 3)) return false;
  return Begin < StrobeTransferBytes(D.Build, D.FittedWindows().Stb, D.PixelBytesStb);
}

}  // namespace

bool TZqVp587Device::OutFrame(const void* Src) {
  if (!Opened || !Driver) return false;
  if (Src == nullptr) {
    OutVar(1, kVarOutRequest);
    return true;
  }
  std::uint32_t index = 0;
  std::uint8_t* buffer = OutputBuffer(*this, index);
  const std::uint32_t offset = OutStagingOffset();
  const std::uint32_t s = SampleBytes(PixelBytesOut);
  const TTvSignal out = FittedWindows().Out;
  const std::uint32_t frame = FrameBytes(out, s);
  if (buffer == nullptr || std::uint64_t{offset} + frame > Driver->DriverInfo.BufferSize) return false;
  if (StrobeReaches(*this, index, offset)) return false;

  TZqDriverClass& driver = *Driver;
  // The kernel retires a list it has run and keeps its entries: a new frame
  // starts the list afresh unless a rectangle sequence is being built or
  // earlier frames still wait in the armed list.
  if (OutRectOffset == 0 && InVar(kVarDmaArm) != EnableMark) driver.ResetDmaList(kOutChannel);
  const bool interlaced = Interlaced(out);
  TTransfer t;
  t.Word = OutTransferWord(FDACBits, interlaced);
  t.LineSamples = interlaced ? static_cast<std::uint32_t>(out.Width) : 0;
  t.Bytes = frame;
  t.Second = interlaced ? frame / 2 : 0;
  t.Bus = DmaBufferBus[index] + offset;
  const std::int32_t dstBits = FDACBits > 8 && !PlainStrobe(Build) ? FDACBits + 2 : FDACBits;
  CopyImageOut(OutCopyFlags(*this), 0, dstBits, FImageBitsOut, out.Height, out.Width, buffer + offset, Src);
  if (!AddTransfer(driver, kOutChannel, kWholeFrame, t)) return false;
  driver.ArmDmaList(kOutChannel, true);
  StartOutDma();
  // Hosts test this answer: a queued frame reports false, as a refused one
  // does; only the replay of the nil form reports true.
  return false;
}

bool TZqVp587Device::OutRect(const void* Src, std::int32_t Left, std::int32_t Top, std::int32_t Width,
                             std::int32_t Height) {
  if (!Opened || !Driver) return false;
  TZqDriverClass& driver = *Driver;
  if (Src == nullptr) {
    driver.ArmDmaList(kOutChannel, true);
    StartOutDma();
    OutRectOffset = 0;
    return true;
  }
  const TTvSignal w = FittedWindows().Out;
  if (Left < 0 || Top < 0 || Width < 0 || Height < 0) return false;
  if (std::int64_t{Left} + Width > w.Width || std::int64_t{Top} + Height > w.Height) return false;
  Left &= ~15;
  Width &= ~15;
  Height &= ~1;
  if (Width == 0 || Height == 0) return false;
  if (OutRectOffset == 0) driver.ResetDmaList(kOutChannel);

  // Staged in the output buffer, where no capture transfer writes (the
  // capture buffers are 0 and 1), and never where the strobe lands when the
  // two share a buffer.
  std::uint32_t index = 0;
  std::uint8_t* buffer = OutputBuffer(*this, index);
  const std::uint32_t s = SampleBytes(PixelBytesOut);
  const std::uint64_t rect = std::uint64_t{static_cast<std::uint32_t>(Width)} * static_cast<std::uint32_t>(Height) * s;
  const std::uint64_t stage = std::uint64_t{OutStagingOffset()} + static_cast<std::uint32_t>(OutRectOffset);
  if (buffer == nullptr || stage + rect > Driver->DriverInfo.BufferSize) return false;
  if (StrobeReaches(*this, index, stage)) return false;

  const bool interlaced = Interlaced(w);
  const std::int32_t dstBits = interlaced && FDACBits == 10 && FADCBits == 12 ? 12 : FDACBits;
  CopyImageOut(OutCopyFlags(*this), static_cast<int>(stage), dstBits, FImageBitsOut, Height, Width, buffer, Src);

  const auto width = static_cast<std::uint32_t>(Width);
  const auto lineStep = static_cast<std::uint32_t>(w.Width) * s;
  const auto top = static_cast<std::uint32_t>(Top);
  const auto left = static_cast<std::uint32_t>(Left);
  TTransfer t;
  t.Word = OutTransferWord(FDACBits, interlaced);
  t.LineSamples = interlaced ? width : 0;
  t.Bytes = (interlaced ? 2 : 1) * width * s;
  t.First = interlaced ? (top * static_cast<std::uint32_t>(w.Width) / 2 + left) * s
                       : (top * static_cast<std::uint32_t>(w.Width) + left) * s;
  t.FirstStep = lineStep;
  t.Second = interlaced ? t.First + FrameBytes(w, s) / 2 : t.First;
  t.SecondStep = lineStep;
  t.Bus = DmaBufferBus[index] + static_cast<std::uint32_t>(stage);
  t.BusStep = t.Bytes;
  const auto repeats = static_cast<std::uint32_t>(interlaced ? Height / 2 : Height);
  if (!AddTransfer(driver, kOutChannel, repeats, t)) return false;
  OutRectOffset += static_cast<std::int32_t>(rect);
  return true;
}

// --- Interrupt handler ------------------------------------------------------------------------

void TZqVp587Device::HandleInterrupt(std::int32_t) {
  OutVar(0, kVarSoftTrigger);
  ServeFlushWatchdog();

  // While an auto brightness/contrast search runs it takes the capture
  // frames (and their time-out), and no other callback runs.
  if (ServiceAutoAdjust()) return;

  ServicePulse();
  // A host may destroy the device from any of its callbacks: from there on
  // nothing of the object is touched.
  if (DeviceGone()) return;

  const bool plain = PlainStrobe(Build);
  // zq587k30 widens the board's accumulation in software, renews the
  // deadline for each frame and leaves the fields as they are; Clock16 runs
  // all of it in software and waits for a run's last frame.
  const auto capture = [&] {
    const THandlerChannel channel{CaptureCallback, CaptureDeadline, kFlagFrame, TimeCapture(), true};
    return ServeChannel(channel, [this, plain](std::int32_t& value) {
      if (!AccumulateCapture(DmaBufferPtr())) {
        CaptureFrame(nullptr, 0);
        return plain ? TFrameStep::Rearmed : TFrameStep::Pending;
      }
      if (plain) return TFrameStep::Finished;
      value = (InVar(kVarStatusCopy) & kStatusCopyInput) != 0 ? 0 : 1;
      DuplicateFieldOf(ArmedShape(false, DmaIndex.load(kRelaxed)), DmaBufferPtr());
      return TFrameStep::Finished;
    });
  };
  const auto strobe = [&] {
    const THandlerChannel channel{StrobeCallback, StrobeDeadline, kFlagStrobe, TimeCaptureStb(), true};
    return ServeChannel(channel, [this, plain](std::int32_t&) {
      if (plain) {
        void* raw = DmaBuffer[static_cast<std::uint32_t>(DmaIndexStb.load(kRelaxed)) & 3].load(kRelaxed);
        void* image = DmaBufferPtrStb();
        if (raw == nullptr || image == nullptr || AccumulateStrobe(raw, image)) return TFrameStep::Finished;
        CaptureStrobe(nullptr, 0);
        return TFrameStep::Rearmed;
      }
      DuplicateFieldOf(ArmedShape(true, DmaIndexStb.load(kRelaxed)), DmaBufferPtrStb());
      return TFrameStep::Finished;
    });
  };
  const bool alive = plain ? strobe() && capture() : capture() && strobe();
  if (!alive) return;

  (void)ServeChannel({OutCallback, OutDeadline, kFlagOutFrame, TimeFrameOut(), false},
                     [](std::int32_t&) { return TFrameStep::Finished; });
}

}  // namespace zq::vp587
