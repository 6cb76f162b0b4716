// Register access through the register shadow, shared variables and the two
// information copies. The kernel applies pending shadow entries at any
// interrupt, concurrently with these routines; the store orders below keep a
// queued value from being lost or applied stale:
//   queue:  Value, then Pending := 1 (release);
//   apply:  Pending := 0 by exchange (acquire), then read Value, then write
//           the register.
// An applier that takes the pending flag therefore reads at least the value
// queued with it, and a value stored after its exchange comes with a fresh
// pending flag of its own.
#include <atomic>
#include <cstring>

#include "core/shared_word.h"
#include "core/zq5xxclass.h"
#include "core/zqdrvclass.h"

namespace zq {

namespace {

constexpr std::uint32_t kShadowEntries = kRegWindowSize / 4;

bool RegOffsetOk(std::uint32_t offset) { return offset % 4 == 0 && offset < kRegWindowSize; }
bool VarOffsetOk(std::uint32_t offset, std::uint32_t width) {
  return offset % 4 == 0 && offset <= kVarAreaSize - width;
}

std::atomic_ref<std::uint32_t> ShadowWord(void* shadow, std::uint32_t byteOffset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(shadow) + byteOffset));
}

// Entry of the register at offset R: Pending at 2R, Value at 2R + 4.
std::uint32_t PendingAt(std::uint32_t regOffset) { return 2 * regOffset; }
std::uint32_t ValueAt(std::uint32_t regOffset) { return 2 * regOffset + 4; }

}  // namespace

// --- Registers -----------------------------------------------------------------------

std::uint32_t TZq5xxDevice::InReg(std::uint32_t Offset) {
  void* window = RegWindow.load(kRelaxed);
  void* shadow = RegShadow.load(kRelaxed);
  if (window == nullptr || shadow == nullptr || !RegOffsetOk(Offset)) return 0;
  const std::uint32_t value = platform::ReadReg(window, Offset);
  // A queued write now carries the value read; Pending keeps its state.
  ShadowWord(shadow, ValueAt(Offset)).store(value, kRelaxed);
  return value;
}

bool TZq5xxDevice::StatusShowsInput() {
  if (RegWindow.load(kRelaxed) == nullptr) return false;
  return (InReg(kRegStatus) & kStatusNoInput) == 0;
}

void TZq5xxDevice::OutReg(std::uint32_t Value, std::uint32_t Offset) {
  void* window = RegWindow.load(kRelaxed);
  void* shadow = RegShadow.load(kRelaxed);
  if (window == nullptr || shadow == nullptr || !RegOffsetOk(Offset)) return;
  // The entry is settled before the register is written, so a kernel flush
  // in between cannot apply an older queued value over this one.
  ShadowWord(shadow, ValueAt(Offset)).store(Value, kRelaxed);
  ShadowWord(shadow, PendingAt(Offset)).exchange(0, std::memory_order_acq_rel);
  platform::WriteReg(window, Offset, Value);
}

void TZq5xxDevice::QueueReg(std::uint32_t Value, std::uint32_t Offset) {
  void* shadow = RegShadow.load(kRelaxed);
  if (RegWindow.load(kRelaxed) == nullptr || shadow == nullptr || !RegOffsetOk(Offset)) return;
  ShadowWord(shadow, ValueAt(Offset)).store(Value, kRelaxed);
  ShadowWord(shadow, PendingAt(Offset)).store(1, std::memory_order_release);
}

std::uint32_t TZq5xxDevice::ShadowReg(std::uint32_t Offset) const {
  void* shadow = RegShadow.load(kRelaxed);
  if (shadow == nullptr || !RegOffsetOk(Offset)) return 0;
  return ShadowWord(shadow, ValueAt(Offset)).load(kRelaxed);
}

void TZq5xxDevice::FlushRegs() {
  void* window = RegWindow.load(kRelaxed);
  void* shadow = RegShadow.load(kRelaxed);
  if (window == nullptr || shadow == nullptr) return;
  for (std::uint32_t i = 0; i < kShadowEntries; ++i) {
    const std::uint32_t offset = 4 * i;
    auto pending = ShadowWord(shadow, PendingAt(offset));
    if (pending.load(kRelaxed) == 0) continue;
    // The kernel may have taken the entry since the look above.
    if (pending.exchange(0, std::memory_order_acq_rel) == 0) continue;
    const std::uint32_t value = ShadowWord(shadow, ValueAt(offset)).load(std::memory_order_acquire);
    platform::WriteReg(window, offset, value);
  }
}

void TZq5xxDevice::ClearQueuedRegs() {
  void* shadow = RegShadow.load(kRelaxed);
  if (shadow == nullptr) return;
  for (std::uint32_t i = 0; i < kShadowEntries; ++i) ShadowWord(shadow, PendingAt(4 * i)).store(0, kRelaxed);
}

// --- Shared variables ----------------------------------------------------------------------

std::uint32_t TZq5xxDevice::InVar(std::uint32_t Offset) const {
  const void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr || !VarOffsetOk(Offset, 4)) return 0;
  return LoadWordAt(vars, Offset);
}

std::int64_t TZq5xxDevice::InVar64(std::uint32_t Offset) const {
  const void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr || !VarOffsetOk(Offset, 8)) return 0;
  return static_cast<std::int64_t>(LoadWord64At(vars, Offset));
}

volatile std::uint32_t* TZq5xxDevice::VarAddress(std::uint32_t Offset) const {
  void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr || !VarOffsetOk(Offset, 4)) return nullptr;
  return reinterpret_cast<volatile std::uint32_t*>(static_cast<std::uint8_t*>(vars) + Offset);
}

void TZq5xxDevice::OutVar(std::uint32_t Value, std::uint32_t Offset) {
  void* vars = VarArea.load(kRelaxed);
  if (vars == nullptr || !VarOffsetOk(Offset, 4)) return;
  StoreWordAt(vars, Offset, Value);
}

// --- Information copies -----------------------------------------------------------------------

void TZq5xxDevice::GetDriverInfo(void* Info) const {
  if (Info == nullptr) return;
  if (Driver)
    std::memcpy(Info, &Driver->DriverInfo, sizeof(TDriverInfo));
  else
    std::memset(Info, 0, sizeof(TDriverInfo));
}

bool TZq5xxDevice::GetPCIConfig(void* Config) {
  if (!Driver || Config == nullptr) return false;
  // Read into a local first: a short reply leaves the caller's buffer as it was.
  std::uint8_t config[kPciConfigSize];
  if (!Driver->ReadPciConfig(config)) return false;
  std::memcpy(Config, config, kPciConfigSize);
  return true;
}

}  // namespace zq
