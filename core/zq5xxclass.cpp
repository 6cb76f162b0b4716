/*
 * Gives the default behaviour that a board class inherits for each device operation. Setters the
 * base cannot carry out store a fixed neutral value and report whether the caller asked for
 * exactly that value, and pure hardware actions return false, 0 or 1 or do nothing. Live state
 * goes through three shared paths. Frame counts, time stamps and sync pulse words are read and
 * written in the shared variable area, and each access is skipped when that area is null. Fitted
 * windows are copied into FFittedWindows under FWindowGuard. Calls that must run on the interrupt
 * thread are handed to InterruptThread when one exists.
 */
#include "core/zq5xxclass.h"

#include <cmath>
#include <cstring>

#include "core/irqthread.h"
#include "core/shared_word.h"
#include "core/zq5xxunit.h"
#include "core/zqdrvclass.h"

namespace zq {

namespace {

// The LUT has 2^ADCMax 16-bit entries; deeper tables cannot hold their index.
constexpr std::int32_t kMaxLutBits = 16;

// Base behaviour of a setter the class does not support: keep the neutral
// value and report whether that is what was asked for.
template <class F, class V>
bool KeepNeutral(F& field, V value) {
  // The field is zeroed whatever was asked, and the result is true only for a request of 0. For
  // example, SetCaptureRange(3) leaves CaptureRange at 0 and returns false.
  field = 0;
  return value == 0;
}
// For a std::atomic field this overload is more specialized than the one above, so partial
// ordering picks it, and the store is relaxed.
template <class T, class V>
bool KeepNeutral(std::atomic<T>& field, V value) {
  field.store(0, kRelaxed);
  return value == 0;
}

}  // namespace

TZq5xxDevice::TZq5xxDevice() = default;

// --- Timing and window hooks, banks, hardware: nothing in the base ------------

void TZq5xxDevice::LoadInTiming() {}
void TZq5xxDevice::LoadOutTiming() {}
void TZq5xxDevice::LoadStrobeTiming() {}
// Without a board's fit the windows stand as they were given.
void TZq5xxDevice::ApplyInWindow(TWindowChange) { PublishInWindow(); }
// The change kind is ignored. Every hook publishes the whole window, so a wcLeft change from
// SetLeft republishes Width, Height and the rest as well.
void TZq5xxDevice::ApplyStrobeWindow(TWindowChange) { PublishStrobeWindow(); }
void TZq5xxDevice::ApplyOutWindow(TWindowChange) { PublishOutWindow(); }

// The pointer to member picks which record of FFittedWindows is replaced. The copy is taken before
// the lock, so the mutex covers only the assignment.
void TZq5xxDevice::Publish(TTvSignal TFittedWindows::*Which, const TTvSignal& Window) {
  const TTvSignal fitted = Window;
  const std::lock_guard<std::mutex> lock(FWindowGuard);
  FFittedWindows.*Which = fitted;
}

// The whole struct is returned by value under the same mutex that Publish takes, so a caller never
// sees one record half-replaced.
TZq5xxDevice::TFittedWindows TZq5xxDevice::FittedWindows() const {
  const std::lock_guard<std::mutex> lock(FWindowGuard);
  return FFittedWindows;
}
// The bank selectors ignore their argument in the base class.
void TZq5xxDevice::SetInBank(std::uint8_t) {}
void TZq5xxDevice::SetOutBank(std::uint8_t) {}
void TZq5xxDevice::SetDmaBank(std::uint8_t) {}
void TZq5xxDevice::SetDspBank(std::uint8_t) {}
void TZq5xxDevice::SetStbBank(std::uint8_t) {}
void TZq5xxDevice::SetDspBankStb(std::uint8_t) {}
bool TZq5xxDevice::WaitIdle() { return false; }
bool TZq5xxDevice::StartOutDma() { return false; }
void TZq5xxDevice::HandleInterrupt(std::int32_t) {}
// The four DSP operand wrappers further down all end here, so in the base class each of them
// returns false.
bool TZq5xxDevice::WriteDspOperandEx(const void*, std::int32_t, std::uint8_t, std::uint8_t, bool) { return false; }

// --- Open, close, device information -------------------------------------------

TOpenResult TZq5xxDevice::Open(const char*, const char*) {
  // Both names are ignored and the result is always orOpened. The Opened flag is the only state
  // this changes.
  Opened = true;
  return orOpened;
}

// The copy is a raw byte copy, so Dest must hold at least sizeof(DeviceInfo) bytes.
void TZq5xxDevice::GetDeviceInfo(void* Dest) {
  if (Dest != nullptr) std::memcpy(Dest, &DeviceInfo, sizeof(DeviceInfo));
}

// Only the flag is cleared, because the base class holds nothing that needs releasing.
void TZq5xxDevice::Close() { Opened = false; }

bool TZq5xxDevice::CheckInSignal() { return false; }

// --- Analog levels and processing setters ----------------------------------------

bool TZq5xxDevice::SetCaptureRange(std::int32_t Value) { return KeepNeutral(CaptureRange, Value); }
bool TZq5xxDevice::SetExternalSyncMode(std::int32_t Value) { return KeepNeutral(ExternalSyncMode, Value); }

// Analog levels have no neutral value: unsupported is simply false.
bool TZq5xxDevice::SetBrightness(std::int32_t) {
  // Unlike KeepNeutral, these level setters return false even for a request of 0.
  Brightness.store(0, kRelaxed);
  return false;
}
bool TZq5xxDevice::SetContrast(std::int32_t) {
  Contrast.store(0, kRelaxed);
  return false;
}
bool TZq5xxDevice::SetBrightnessOut(std::int32_t) {
  BrightnessOut = 0;
  return false;
}
bool TZq5xxDevice::SetContrastOut(std::int32_t) {
  ContrastOut = 0;
  return false;
}
bool TZq5xxDevice::SetOffsetBlack(std::int32_t) {
  OffsetBlack = 0;
  return false;
}

bool TZq5xxDevice::AutoBrightnessContrast(TCaptureCallback) { return false; }

bool TZq5xxDevice::SetContrastMul(std::int32_t Value) { return KeepNeutral(ContrastMul, Value); }
bool TZq5xxDevice::SetContrastOfs(std::int32_t Value) { return KeepNeutral(ContrastOfs, Value); }
bool TZq5xxDevice::SetContrastMulStb(std::int32_t Value) { return KeepNeutral(ContrastMulStb, Value); }
bool TZq5xxDevice::SetContrastOfsStb(std::int32_t Value) { return KeepNeutral(ContrastOfsStb, Value); }

// The table is ignored and 0 is returned.
std::int32_t TZq5xxDevice::SetLUT(const void*) { return 0; }

// The depth is taken from the virtual ADCMax(), which reads DeviceInfo.ADCMax in the base class.
void TZq5xxDevice::GetLUT(std::uint16_t* Dest) {
  const std::int32_t bits = ADCMax();
  if (Dest == nullptr || bits < 0 || bits > kMaxLutBits) return;
  // The result is an identity table of 2^bits entries. For ADCMax 10, Dest[0..1023] receives
  // 0..1023. At the 16-bit limit the top index 65535 still fits uint16_t. A depth outside 0..16
  // writes nothing.
  const std::uint32_t entries = 1u << bits;
  for (std::uint32_t i = 0; i < entries; ++i) Dest[i] = static_cast<std::uint16_t>(i);
}

bool TZq5xxDevice::SetFilterMode(std::int32_t Value) { return KeepNeutral(FilterMode, Value); }

// Input 1 is selected and true is returned whatever input was requested.
bool TZq5xxDevice::SetVideoIn(std::int32_t) {
  VideoIn = 1;
  return true;
}

bool TZq5xxDevice::SetPersonalMode(std::uint8_t Value) {
  PersonalMode = Value;
  return true;
}

// --- Sample depths -------------------------------------------------------------

namespace {
// The depth stays at 8. SetADCBits(10) leaves FADCBits at 8 and returns false, while a request of
// 8 returns true.
bool KeepEightBits(std::int32_t& field, std::int32_t bits) {
  field = 8;
  return bits == 8;
}
}  // namespace

bool TZq5xxDevice::SetADCBits(std::int32_t Bits) { return KeepEightBits(FADCBits, Bits); }
bool TZq5xxDevice::SetADCBitsStb(std::int32_t Bits) { return KeepEightBits(FADCBitsStb, Bits); }
bool TZq5xxDevice::SetDACBits(std::int32_t Bits) { return KeepEightBits(FDACBits, Bits); }
bool TZq5xxDevice::SetImageBits(std::int32_t Bits) { return KeepEightBits(FImageBits, Bits); }
bool TZq5xxDevice::SetImageBitsStb(std::int32_t Bits) { return KeepEightBits(FImageBitsStb, Bits); }
bool TZq5xxDevice::SetImageBitsOut(std::int32_t Bits) { return KeepEightBits(FImageBitsOut, Bits); }
std::int32_t TZq5xxDevice::ADCBits() { return FADCBits; }
std::int32_t TZq5xxDevice::ADCBitsStb() { return FADCBitsStb; }
std::int32_t TZq5xxDevice::DACBits() { return FDACBits; }
// The maximum depths come from DeviceInfo, not from the depth setters.
std::int32_t TZq5xxDevice::ADCMax() { return DeviceInfo.ADCMax; }
std::int32_t TZq5xxDevice::DACMax() { return DeviceInfo.DACMax; }
std::int32_t TZq5xxDevice::ImageBits() { return FImageBits; }
std::int32_t TZq5xxDevice::ImageBitsStb() { return FImageBitsStb; }
std::int32_t TZq5xxDevice::ImageBitsOut() { return FImageBitsOut; }

// --- Image order ------------------------------------------------------------------

bool TZq5xxDevice::SetInverseOrderLines(std::uint8_t Value) {
  // Keeps the horizontal bit of the mirror mode; the result of the mirror
  // setter does not matter here.
  const int vertical = Value == 1 ? 2 : 0;
  // Value 1 gives 2, the vertical bit, and any other value clears it. The base SetMirrorMode never
  // stores an odd mode, so there the argument is 2 or 0.
  SetMirrorMode(static_cast<std::uint8_t>(vertical | (MirrorMode & 1)));
  return true;
}

bool TZq5xxDevice::SetSerialOrderFrames(std::uint8_t Value) {
  // Value 1 asks for mode 3 and any other value asks for 0. SetFieldsShowMode may turn 3 into 0
  // for a progressive input, yet this call still returns true.
  SetFieldsShowMode(Value == 1 ? 3 : 0);
  return true;
}

bool TZq5xxDevice::SetSerialOrderFields(std::uint8_t Value) { return SetSerialOrderFrames(Value); }

bool TZq5xxDevice::SetFieldsShowMode(std::int32_t Mode) {
  // A mode outside 0..3 returns false and changes nothing.
  if (Mode < 0 || Mode > 3) return false;
  // A progressive input stores 0 and still returns true. SetInSignal relies on this when it calls
  // with 0 for a non-interlaced signal.
  if (InSignal.Interlace == 0) Mode = 0;  // a progressive frame has one field
  // SerialOrderFrames is derived here so that it stays in step with FieldsShowMode.
  SerialOrderFrames = Mode == 3;
  FieldsShowMode.store(Mode, std::memory_order_relaxed);
  return true;
}

bool TZq5xxDevice::SetMirrorMode(std::uint8_t Mode) {
  // Only the low two bits count. Mode 6 becomes 2 and is accepted, and Mode 5 becomes 1 and is
  // refused without changing InverseOrderLines or MirrorMode.
  const int m = Mode & 3;
  if (m == 1 || m == 3) return false;  // no horizontal mirror in the base class
  InverseOrderLines = m == 2;
  MirrorMode = m;
  return true;
}

bool TZq5xxDevice::SetInverseOrderLinesOut(std::uint8_t Value) {
  // The output order setters store the value unchecked and always return true.
  InverseOrderLinesOut = Value;
  return true;
}

bool TZq5xxDevice::SetSerialOrderFramesOut(std::uint8_t Value) {
  SerialOrderFramesOut = Value;
  return true;
}

bool TZq5xxDevice::SetSerialOrderFieldsOut(std::uint8_t Value) { return SetSerialOrderFramesOut(Value); }

bool TZq5xxDevice::SetScalingMode(std::uint8_t Value) {
  ScalingMode = Value;
  return true;
}

bool TZq5xxDevice::SetShowOut(std::uint8_t) {
  // These switches are forced off and report failure whatever was asked.
  ShowOut = false;
  return false;
}

bool TZq5xxDevice::SetOneFieldMode(std::uint8_t) { return false; }

bool TZq5xxDevice::SetSyncInOutSignals(std::uint8_t) {
  SyncInOutSignals = false;
  return false;
}

bool TZq5xxDevice::SetShowStrobeRect(std::uint8_t) {
  ShowStrobeRect = false;
  return false;
}

void TZq5xxDevice::SynchronizeCall(const std::function<void()>& Method) {
  // An empty function is dropped without being called.
  if (!Method) return;
  // Without a thread there is nothing to hand over to: run it here.
  if (InterruptThread) {
    InterruptThread->SyncCall(Method);
  } else {
    Method();
  }
}

// --- Capture and output -------------------------------------------------------------

bool TZq5xxDevice::SetCaptureMode(std::int32_t Mode) {
  // The mode is forced to kCaptureStopped, so the call succeeds only when stopping was asked for.
  FCaptureMode.store(kCaptureStopped, kRelaxed);
  return Mode == kCaptureStopped;
}

bool TZq5xxDevice::StartCaptureFrame(TCaptureCallback) { return false; }
bool TZq5xxDevice::StartCaptureStrobe(TCaptureCallback) { return false; }
bool TZq5xxDevice::CaptureFrame(void*, std::uint8_t) { return false; }
bool TZq5xxDevice::CaptureStrobe(void*, std::uint8_t) { return false; }

void* TZq5xxDevice::DmaBufferPtr() {
  const std::int32_t index = DmaIndex.load(kRelaxed);
  // An index outside the buffer array, such as -1, yields nullptr instead of an out-of-range read.
  if (index < 0 || index >= static_cast<std::int32_t>(DmaBuffer.size())) return nullptr;
  return DmaBuffer[static_cast<std::size_t>(index)].load(kRelaxed);
}

void* TZq5xxDevice::DmaBufferPtrStb() { return nullptr; }

// Any nonzero toggle counts as sequence mode.
bool TZq5xxDevice::DmaSequenceMode() { return DmaToggle.load(kRelaxed) != 0; }

std::uint64_t TZq5xxDevice::CpuCount() { return CpuCountOf(0); }

std::uint64_t TZq5xxDevice::CpuCountStb() {
  const void* vars = VarArea.load(kRelaxed);
  // The strobe stamp is a 64-bit word at kVarStrobeStamp, and it reads 0 while no area is mapped.
  return vars == nullptr ? 0 : LoadWord64At(vars, kVarStrobeStamp);
}

bool TZq5xxDevice::StartOutFrame(TCaptureCallback) { return false; }
bool TZq5xxDevice::OutFrame(const void*) { return false; }
bool TZq5xxDevice::OutRect(const void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return false; }

bool TZq5xxDevice::SetCountFrames(std::int32_t Count) {
  void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr) return false;
  // The count is stored as its 32-bit pattern. CountFrames casts it back, so -5 round-trips as -5.
  StoreWordAt(vars, kVarFrameCount, static_cast<std::uint32_t>(Count));
  return true;
}

std::int32_t TZq5xxDevice::CountFrames() {
  const void* vars = VarArea.load(kRelaxed);
  // A missing area reads as -1, the same value that a stored count of -1 reads back as.
  if (vars == nullptr) return -1;
  return static_cast<std::int32_t>(LoadWordAt(vars, kVarFrameCount));
}

float TZq5xxDevice::TimeCapture() {
  const float frame = TimeFrame();
  // With method 0 the time is frame × 2^AccumMode, for example 0.04 s × 2^3 = 0.32 s. With any
  // other method it is one frame. The base keeps AccumMode at 0, so here the result is the frame
  // time.
  return AccumMethod.load(kRelaxed) == 0 ? std::ldexp(frame, AccumMode.load(kRelaxed)) : frame;
}

float TZq5xxDevice::TimeCaptureStb() {
  // The strobe time uses the input frame time, because the strobe window lies inside the input.
  const float frame = TimeFrame();
  return AccumMethodStb.load(kRelaxed) == 0 ? std::ldexp(frame, AccumModeStb.load(kRelaxed)) : frame;
}

// --- Accumulation -------------------------------------------------------------------

bool TZq5xxDevice::SetAccumMode(std::uint8_t Mode) { return KeepNeutral(AccumMode, Mode); }
// The frame count is converted to a mode by AccumModeOf, and the result is whatever SetAccumMode
// reports.
bool TZq5xxDevice::SetAccumValue(std::int32_t Frames) { return SetAccumMode(AccumModeOf(Frames)); }
std::int32_t TZq5xxDevice::AccumValue() { return AccumFrames(AccumMode.load(kRelaxed)); }
bool TZq5xxDevice::SetAccumMethod(std::int32_t Value) { return KeepNeutral(AccumMethod, Value); }
std::int32_t TZq5xxDevice::CountAccumFrames() { return 0; }
bool TZq5xxDevice::SetAccumModeStb(std::uint8_t Mode) { return KeepNeutral(AccumModeStb, Mode); }
bool TZq5xxDevice::SetAccumValueStb(std::int32_t Frames) { return SetAccumModeStb(AccumModeOf(Frames)); }
std::int32_t TZq5xxDevice::AccumValueStb() { return AccumFrames(AccumModeStb.load(kRelaxed)); }
bool TZq5xxDevice::SetAccumMethodStb(std::int32_t Value) { return KeepNeutral(AccumMethodStb, Value); }
std::int32_t TZq5xxDevice::CountAccumFramesStb() { return 0; }

// --- DSP ------------------------------------------------------------------------------

bool TZq5xxDevice::SetDspOperation(std::uint8_t Op) { return KeepNeutral(DspOperation, Op); }
bool TZq5xxDevice::SetDspLevel(std::int32_t Value) { return KeepNeutral(DspLevel, Value); }
bool TZq5xxDevice::SetRecurseIndex(std::int32_t Value) { return KeepNeutral(RecurseIndex, Value); }
bool TZq5xxDevice::SetDspWeight(std::int32_t Value) { return KeepNeutral(DspWeight, Value); }

bool TZq5xxDevice::WriteDspOperand(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                                   std::uint8_t Reserved) {
  // The capture operand passes false to WriteDspOperandEx, and the strobe variant below passes
  // true.
  return WriteDspOperandEx(Src, SrcBits, LineOrder, Reserved, false);
}

// Clearing is a write with a null source at 8 bits and a line order of 0.
bool TZq5xxDevice::ClearDspOperand() { return WriteDspOperandEx(nullptr, 8, 0, 0, false); }

bool TZq5xxDevice::SetDspOperationStb(std::uint8_t Op) { return KeepNeutral(DspOperationStb, Op); }
bool TZq5xxDevice::SetDspLevelStb(std::int32_t Value) { return KeepNeutral(DspLevelStb, Value); }
bool TZq5xxDevice::SetRecurseIndexStb(std::int32_t Value) { return KeepNeutral(RecurseIndexStb, Value); }
bool TZq5xxDevice::SetDspWeightStb(std::int32_t Value) { return KeepNeutral(DspWeightStb, Value); }

bool TZq5xxDevice::WriteDspOperandStb(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                                      std::uint8_t Reserved) {
  return WriteDspOperandEx(Src, SrcBits, LineOrder, Reserved, true);
}

bool TZq5xxDevice::ClearDspOperandStb() { return WriteDspOperandEx(nullptr, 8, 0, 0, true); }

// --- Statistics ---------------------------------------------------------------------

bool TZq5xxDevice::SetHistogramMode(std::uint8_t Value) {
  // The mode is stored unchecked, and HistogramMode reports any nonzero value as on.
  FHistogramMode = Value;
  return true;
}

bool TZq5xxDevice::HistogramMode() { return FHistogramMode != 0; }

bool TZq5xxDevice::SetStatisticsChanel(std::int32_t Value) { return KeepNeutral(FStatisticsChanel, Value); }

std::int32_t TZq5xxDevice::StatisticsChanel() { return FStatisticsChanel; }

void TZq5xxDevice::GetMinMax(std::int32_t* Min, std::int32_t* Max) {
  // Either pointer may be null, and then that value is not written.
  if (Min != nullptr) *Min = MinValue.load(kRelaxed);
  if (Max != nullptr) *Max = MaxValue.load(kRelaxed);
}

namespace {
// Each non-null output is cleared and false is returned, so a caller never keeps a stale buffer
// pointer.
bool NoHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  if (Buffer != nullptr) *Buffer = nullptr;
  if (Entries != nullptr) *Entries = 0;
  if (Bits != nullptr) *Bits = 0;
  return false;
}
}  // namespace

bool TZq5xxDevice::GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  return NoHistogram(Buffer, Entries, Bits);
}

bool TZq5xxDevice::GetHardHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits) {
  return NoHistogram(Buffer, Entries, Bits);
}

// --- Settings files and control panel -------------------------------------------------

std::int32_t TZq5xxDevice::LoadCfg() { return 1; }
// Both settings-file calls return 1 without touching a file.
std::int32_t TZq5xxDevice::SaveCfg() { return 1; }
bool TZq5xxDevice::ShowControlPanel(std::int32_t, std::int32_t, TPanelCallback) { return false; }
bool TZq5xxDevice::SetControlPanelPos(std::int32_t, std::int32_t) { return false; }
bool TZq5xxDevice::GetControlPanelPos(std::int32_t*, std::int32_t*) { return false; }
bool TZq5xxDevice::HideControlPanel() { return false; }

// --- Ports and pulses -----------------------------------------------------------------

bool TZq5xxDevice::SetIoDirection(std::uint8_t) { return false; }
bool TZq5xxDevice::WaitPulse(std::int32_t, std::int32_t, std::int32_t, std::uint8_t, TCaptureCallback) { return false; }
void TZq5xxDevice::OutPort(std::uint8_t) {}
std::int32_t TZq5xxDevice::InPort() { return 0; }

bool TZq5xxDevice::OutSyncPulse(std::int32_t Line, std::int32_t Mode) {
  void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr || Line < 1 || Line > 4) return false;
  // The unsigned cast also rejects negative modes, because -1 becomes a value above 2.
  if (static_cast<std::uint32_t>(Mode) > 2) return false;
  const std::uint32_t mask = 1u << (Line - 1);
  // Driving a pulse needs the line switched to output.
  if (Mode != 0 && (static_cast<std::uint32_t>(IoDirection) & mask) == 0) return false;
  const std::uint32_t line = Mode == 0 ? 0 : mask;
  const std::uint32_t pulse = Mode == 2 ? mask : 0;
  // Rest is every line other than the one driven, or all four lines when Mode is 0.
  const std::uint32_t rest = Mode == 0 ? 15u : (mask ^ 15u);
  // The three words are stored one by one in this order, so a reader between the stores can see a
  // mix of old and new words.
  StoreWordAt(vars, kVarSyncPulseLine, line);
  StoreWordAt(vars, kVarSyncPulseMode, pulse);
  StoreWordAt(vars, kVarSyncPulseRest, rest);
  return true;
}

// --- Thread priority, memory, banks, ROM, clock -----------------------------------------

bool TZq5xxDevice::SetCapturePriority(std::uint8_t Priority) {
  // The call fails without an interrupt thread or when Priority is above kMaxCapturePriority.
  if (!InterruptThread || Priority > kMaxCapturePriority) return false;
  InterruptThread->SetPriority(Priority);
  return true;
}

std::uint8_t TZq5xxDevice::CapturePriority() {
  // Without a thread the default priority is reported, not a stored value.
  if (!InterruptThread) return kDefaultCapturePriority;
  return static_cast<std::uint8_t>(InterruptThread->Priority());
}

std::int32_t TZq5xxDevice::CreateMemoryBuffer(std::int32_t* A, std::int32_t* B, std::int32_t* C) {
  // Every non-null output is zeroed and 1 is returned.
  if (A != nullptr) *A = 0;
  if (B != nullptr) *B = 0;
  if (C != nullptr) *C = 0;
  return 1;
}

void TZq5xxDevice::FreeMemoryBuffer() {}
bool TZq5xxDevice::WriteBank(const void*, std::int32_t, std::int32_t, std::int32_t) { return false; }
bool TZq5xxDevice::ReadBank(void*, std::int32_t, std::int32_t, std::int32_t) { return false; }
bool TZq5xxDevice::ClearBank(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return false; }
std::int32_t TZq5xxDevice::GetRomSize() { return 0; }
std::int32_t TZq5xxDevice::UpdateFirmware(const void*, std::int32_t, TProgressCallback, std::int32_t) { return 1; }
std::int32_t TZq5xxDevice::ReadRom(void*, std::int32_t, std::int32_t, TProgressCallback, std::int32_t) { return 1; }
bool TZq5xxDevice::SetTime(const TBoardTime&) { return false; }
bool TZq5xxDevice::GetTime(TBoardTime*) { return false; }
bool TZq5xxDevice::GetTimeBeginCapture(TBoardTime*) { return false; }

// Only a divider of 1 is accepted, and nothing is stored.
bool TZq5xxDevice::SetFreqDivider(std::int32_t Value) { return Value == 1; }

// --- Plain operations -------------------------------------------------------------------

std::uint64_t TZq5xxDevice::CurrentCpuCount() { return ReadTsc(); }

double TZq5xxDevice::GetCpuFreq() { return MeasureCpuFreq(); }

std::uint64_t TZq5xxDevice::CpuCountOf(std::int32_t Channel) const {
  const void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr) return 0;
  // Channel 0 reads the frame stamp and channel 1 reads the transfer stamp. Any other channel, or
  // a missing area, gives 0.
  switch (Channel) {
    case 0:
      return LoadWord64At(vars, kVarFrameStamp);
    case 1:
      return LoadWord64At(vars, kVarTransferStamp);
    default:
      return 0;
  }
}

}  // namespace zq
