// One emulated board and its driver instance: the areas it maps, the five
// requests it answers, its faults and its register path.
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/shared_word.h"
#include "emulator/emulator.h"
#include "emulator/machine.h"
#include "emulator/trace.h"

namespace zq::emu {

namespace {

// Emulates one board together with its driver: it maps a register window, a shared block and up to
// kMaxBuffers buffers (all below 4 GiB when the board uses the 32-bit record form) and answers
// driver requests through Request and RequestLocked. Faults set on the board, such as forced reply
// lengths, failing opens, a zero mapping flag or false buffer counts and sizes, change those
// replies. Register accesses come from the library (BoardRead, BoardWrite), the driver
// (DriverWrite, KernelFlush) and kernel programs (KernelRead), and each is routed through an
// optional BoardModel or straight to the window. mu_ guards configuration, faults, counters and
// handles, while regMu_ guards the model, the write log and the bad-access count; where both are
// held, regMu_ is taken first. Shared-block words are read with acquire and written with release.
constexpr std::uint64_t k4GiB = 0x100000000ull;

#if defined(_WIN32)

// Committed, zeroed pages. Only a 64-bit process can get them above 4 GiB,
// where the 32-bit record form cannot describe them.
std::uint8_t* MapArea(std::size_t bytes, bool below4G) {
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return nullptr;
  // An area is rejected when its last byte would lie beyond 4 GiB, not only its start.
  if (below4G && static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) + bytes > k4GiB) {
    VirtualFree(p, 0, MEM_RELEASE);
    return nullptr;
  }
  return static_cast<std::uint8_t*>(p);
}

void UnmapArea(std::uint8_t* p, std::size_t bytes) {
  if (p != nullptr && bytes != 0) VirtualFree(p, 0, MEM_RELEASE);
}

#else

std::uint8_t* MapArea(std::size_t bytes, bool below4G) {
  const int prot = PROT_READ | PROT_WRITE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (!below4G) {
    void* p = mmap(nullptr, bytes, prot, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
#ifdef MAP_32BIT
  {
    void* p = mmap(nullptr, bytes, prot, flags | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) {
      // MAP_32BIT is only a request here; the end of the area is checked as well and the mapping
      // is dropped if it does not fit.
      if (reinterpret_cast<std::uintptr_t>(p) + bytes <= k4GiB) return static_cast<std::uint8_t*>(p);
      munmap(p, bytes);
    }
  }
#endif
  // No MAP_32BIT room: try fixed hints in the low 4 GiB without replacing
  // anything already there.
#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif
  // Hints start at 1 GiB and step by 16 MiB while the whole area still ends at or below 4 GiB.
  for (std::uintptr_t hint = 0x40000000; hint + bytes <= k4GiB; hint += 0x01000000) {
    void* want = reinterpret_cast<void*>(hint);
    void* p = mmap(want, bytes, prot, flags | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == want) return static_cast<std::uint8_t*>(p);
    // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may place
    // the area elsewhere; such an area is unmapped and the next hint is tried.
    if (p != MAP_FAILED) munmap(p, bytes);
  }
  return nullptr;
}

void UnmapArea(std::uint8_t* p, std::size_t bytes) {
  if (p != nullptr && bytes != 0) munmap(p, bytes);
}

#endif

// Copies in host byte order; rec must already extend to offset + 4.
void Put32(std::vector<std::uint8_t>& rec, std::size_t offset, std::uint32_t v) {
  std::memcpy(rec.data() + offset, &v, 4);
}

void Put64(std::vector<std::uint8_t>& rec, std::size_t offset, std::uint64_t v) {
  std::memcpy(rec.data() + offset, &v, 8);
}

std::uint64_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

// --- BoardModel defaults -----------------------------------------------------

BoardModel::~BoardModel() = default;

// The default model passes each access straight to the board's own register storage.
void BoardModel::OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) {
  board.StoreReg(offset, value);
}

std::uint32_t BoardModel::OnRegRead(Board& board, std::uint32_t offset) { return board.LoadReg(offset); }

void BoardModel::OnRegWriteByte(Board& board, std::uint32_t offset, std::uint8_t value) {
  board.StoreRegByte(offset, value);
}

void BoardModel::OnAttached(Board&) {}

// By default every offset counts as mapped, so no write is refused as unmapped.
bool BoardModel::InRegisterMap(std::uint32_t) const { return true; }

void BoardModel::OnListRefused(Board&, std::uint32_t) {}

std::string BoardModel::SetSwitch(Board&, const std::string& key, const std::string&) {
  return "option '" + key + "' has no effect on this board";
}

namespace {
// Counts anomalies across all boards in the process, next to each board's own anomalies_.
std::atomic<std::uint64_t> g_anomalies{0};
}  // namespace

std::uint64_t TotalAnomalies() { return g_anomalies.load(); }

std::uint64_t Board::Anomalies() const { return anomalies_.load(); }

void Board::NoteAnomaly(const std::string& what) {
  anomalies_.fetch_add(1);
  g_anomalies.fetch_add(1);
  // Both counters rise even with an empty description or tracing off; only the trace event depends
  // on them.
  if (!what.empty() && trace::On()) trace::Event(this, trace::Format("anomaly %s %s", Name().c_str(), what.c_str()));
}

// --- Construction --------------------------------------------------------------

Board::Board(const BoardConfig& config) : config_(config), event_(std::make_shared<Event>()) {
  for (std::uint32_t i = 0; i < kMaxBuffers; ++i) {
    // Unset buffer bus addresses get a default from index and digit: digit 2, buffer 1 gives
    // 0x20000000 + 0x02000000 = 0x22000000.
    if (config_.bufferBus[i] == 0) config_.bufferBus[i] = 0x10000000ull * (i + 1) + 0x01000000ull * config_.digit;
  }
  BuildPciConfig();
  // A failed allocation leaves the board without areas; Valid() reports it.
  AllocateAreas(!config_.use64);
}

Board::~Board() {
  trace::Forget(this);
  FreeAreas();
}

bool Board::AllocateAreas(bool below4G) {
  // All or nothing: previous areas are freed first, and if any mapping fails every area is freed
  // again. A buffer size of 0 maps no buffers and still succeeds.
  FreeAreas();
  regs_ = MapArea(kRegWindowBytes, below4G);
  shared_ = MapArea(kSharedBytes, below4G);
  const std::uint32_t count = std::min(config_.bufferCount, kMaxBuffers);
  // The mapped size is kept apart from the configuration so FreeAreas unmaps with the size that
  // was actually mapped.
  bufferMapBytes_ = config_.bufferSize;
  bool ok = regs_ != nullptr && shared_ != nullptr;
  for (std::uint32_t i = 0; i < count && bufferMapBytes_ != 0; ++i) {
    buffers_[i] = MapArea(bufferMapBytes_, below4G);
    ok = ok && buffers_[i] != nullptr;
  }
  if (!ok) FreeAreas();
  return ok;
}

void Board::FreeAreas() {
  UnmapArea(regs_, kRegWindowBytes);
  UnmapArea(shared_, kSharedBytes);
  for (auto& b : buffers_) {
    UnmapArea(b, bufferMapBytes_);
    b = nullptr;
  }
  regs_ = nullptr;
  shared_ = nullptr;
}

void Board::BuildPciConfig() {
  std::memset(pci_, 0, sizeof pci_);
  auto put16 = [this](std::uint32_t o, std::uint16_t v) { std::memcpy(pci_ + o, &v, 2); };
  auto put32 = [this](std::uint32_t o, std::uint32_t v) { std::memcpy(pci_ + o, &v, 4); };
  put16(0x00, config_.vendorId);
  put16(0x02, config_.deviceId);
  put16(0x04, 0x0006);  // memory space, bus master
  put16(0x06, 0x0280);
  pci_[0x08] = config_.revision;
  pci_[0x0B] = 0x04;  // multimedia controller
  pci_[0x0C] = 0x08;
  pci_[kPciLatencyByte] = config_.latency;
  // BAR0 holds only the low 32 bits of regBus.
  put32(0x10, static_cast<std::uint32_t>(config_.regBus));
  // The subsystem IDs repeat the vendor and device IDs.
  put16(0x2C, config_.vendorId);
  put16(0x2E, config_.deviceId);
  pci_[0x3C] = 11;
  pci_[0x3D] = 1;
}

// --- Names and state -------------------------------------------------------

std::string Board::Name() const {
  std::lock_guard lk(mu_);
  // The digit is appended as one character: digit 3 turns the kernel name K into K3.
  return config_.kernelName + static_cast<char>('0' + config_.digit);
}

std::string Board::EventBaseName() const {
  std::lock_guard lk(mu_);
  return config_.kernelName + "_EVENT" + static_cast<char>('0' + config_.digit);
}

std::vector<std::string> Board::EventNames() const {
  // Taken before locking because EventBaseName takes mu_ itself.
  const std::string base = EventBaseName();
  std::lock_guard lk(mu_);
  switch (config_.eventNaming) {
    case EventNaming::ByVersion:
      return {config_.driverVersion >= 0x115 ? "Global\\" + base : base};
    case EventNaming::Local:
      return {base};
    case EventNaming::Global:
      return {"Global\\" + base};
    case EventNaming::Both:
      return {base, "Global\\" + base};
    case EventNaming::None:
      break;
  }
  // EventNaming::None gives an empty list, and RaiseEvent then signals nothing.
  return {};
}

bool Board::Valid() const {
  std::lock_guard lk(mu_);
  return regs_ != nullptr && shared_ != nullptr;
}

bool Board::Plugged() const {
  std::lock_guard lk(mu_);
  return plugged_;
}

void Board::MarkUnplugged() {
  std::lock_guard lk(mu_);
  plugged_ = false;
}

std::shared_ptr<Board::Event> Board::EventObject() const { return event_; }

// --- Faults ------------------------------------------------------------------

void Board::SetReply(std::uint32_t code, std::int32_t length) {
  std::lock_guard lk(mu_);
  // A negative length removes the forced reply for that code, restoring the normal answer.
  if (length < 0)
    replies_.erase(code);
  else
    replies_[code] = length;
}

void Board::SetFailOpen(bool fail) {
  std::lock_guard lk(mu_);
  failOpen_ = fail;
}

void Board::SetMappedZero(bool zero) {
  std::lock_guard lk(mu_);
  mappedZero_ = zero;
}

void Board::SetReportedBufferCount(std::optional<std::uint32_t> count) {
  std::lock_guard lk(mu_);
  reportedCount_ = count;
}

void Board::SetReportedBufferSize(std::optional<std::uint32_t> size) {
  std::lock_guard lk(mu_);
  reportedSize_ = size;
}

void Board::ClearFaults() {
  std::lock_guard lk(mu_);
  replies_.clear();
  failOpen_ = false;
  mappedZero_ = false;
  reportedCount_.reset();
  reportedSize_.reset();
}

// --- Identity ------------------------------------------------------------------

void Board::SetDriverVersion(std::uint32_t version) {
  {
    std::lock_guard lk(mu_);
    config_.driverVersion = version;
  }
  // The event names are republished after mu_ is released.
  PublishEventNames(*this);
}

void Board::SetBoardPresent(std::uint32_t present) {
  std::lock_guard lk(mu_);
  config_.boardPresent = present;
}

void Board::SetEventNaming(EventNaming naming) {
  {
    std::lock_guard lk(mu_);
    config_.eventNaming = naming;
  }
  PublishEventNames(*this);
}

bool Board::SetUse64(bool use64) {
  std::lock_guard regLk(regMu_);
  std::lock_guard lk(mu_);
  // Switching to the form already in use always succeeds, even while mapped; any other switch is
  // refused while a handle has the board mapped.
  if (use64 == config_.use64) return true;
  if (!mappedBy_.empty()) return false;
  const bool below = !use64;
  const bool areasFit = regs_ != nullptr && Addr(regs_) + kRegWindowBytes <= k4GiB &&
                        Addr(shared_) + kSharedBytes <= k4GiB;
  config_.use64 = use64;
  // Switching to 64 bits keeps the current areas; switching to 32 bits remaps only when the window
  // or the shared block ends above 4 GiB.
  if (below && !areasFit) {
    // The window moves: retire its registration first.
    Machine& m = TheMachine();
    {
      std::lock_guard wl(m.windowMu);
      std::erase_if(m.windows, [this](const auto& w) { return w.first == Addr(regs_); });
    }
    const bool ok = AllocateAreas(true);
    if (ok && plugged_) {
      std::lock_guard wl(m.windowMu);
      // weak_from_this needs the Board to be owned by a std::shared_ptr; the new window is
      // registered only on a plugged board.
      m.windows.emplace_back(Addr(regs_), weak_from_this());
    }
    return ok;
  }
  return true;
}

bool Board::Use64() const {
  std::lock_guard lk(mu_);
  return config_.use64;
}

void Board::SetPciIdentity(std::uint16_t vendor, std::uint16_t device, std::uint8_t revision) {
  std::lock_guard lk(mu_);
  std::memcpy(pci_ + 0, &vendor, 2);
  std::memcpy(pci_ + 2, &device, 2);
  pci_[8] = revision;
}

void Board::SetPciByte(std::uint32_t offset, std::uint8_t value) {
  std::lock_guard lk(mu_);
  // Offsets past the config space are ignored.
  if (offset < kPciConfigBytes) pci_[offset] = value;
}

std::vector<std::uint8_t> Board::PciConfig() const {
  std::lock_guard lk(mu_);
  return {pci_, pci_ + kPciConfigBytes};
}

void Board::SetBus(std::uint64_t regBus, std::uint64_t sharedBus) {
  std::lock_guard lk(mu_);
  config_.regBus = regBus;
  config_.sharedBus = sharedBus;
}

void Board::SetBufferBus(std::uint32_t index, std::uint64_t bus) {
  std::lock_guard lk(mu_);
  if (index < kMaxBuffers) config_.bufferBus[index] = bus;
}

std::uint64_t Board::RegBus() const {
  std::lock_guard lk(mu_);
  return config_.regBus;
}

std::uint64_t Board::SharedBus() const {
  std::lock_guard lk(mu_);
  return config_.sharedBus;
}

std::uint64_t Board::BufferBus(std::uint32_t index) const {
  std::lock_guard lk(mu_);
  return index < kMaxBuffers ? config_.bufferBus[index] : 0;
}

// --- Counters ----------------------------------------------------------------

std::uint32_t Board::Requests(std::uint32_t code) const {
  std::lock_guard lk(mu_);
  auto it = requests_.find(code);
  return it == requests_.end() ? 0 : it->second;
}

std::uint32_t Board::TotalRequests() const {
  std::lock_guard lk(mu_);
  std::uint32_t n = 0;
  // Sums the per-code counts; every request counts, including ones refused or made while
  // unplugged.
  for (const auto& [code, count] : requests_) n += count;
  return n;
}

std::uint32_t Board::DeviceOpens() const {
  std::lock_guard lk(mu_);
  return deviceOpens_;
}

std::uint32_t Board::OpenHandles() const {
  std::lock_guard lk(mu_);
  return static_cast<std::uint32_t>(handles_.size());
}

bool Board::Mapped() const {
  std::lock_guard lk(mu_);
  return !mappedBy_.empty();
}

std::vector<std::uint8_t> Board::LastMapInput() const {
  std::lock_guard lk(mu_);
  return lastMapInput_;
}

std::uint32_t Board::BadRegAccesses() const {
  std::lock_guard lk(regMu_);
  return badAccesses_;
}

void Board::ResetCounts() {
  {
    std::lock_guard lk(mu_);
    requests_.clear();
    deviceOpens_ = 0;
    lastMapInput_.clear();
  }
  // mu_ is released before regMu_ is taken, so the two are never held together here.
  std::lock_guard lk(regMu_);
  badAccesses_ = 0;
}

// --- Memory --------------------------------------------------------------------

std::uint8_t* Board::RegWindow() const {
  std::lock_guard lk(mu_);
  return regs_;
}

std::uint8_t* Board::Shared() const {
  std::lock_guard lk(mu_);
  return shared_;
}

std::uint8_t* Board::Buffer(std::uint32_t index) const {
  std::lock_guard lk(mu_);
  return index < kMaxBuffers ? buffers_[index] : nullptr;
}

std::uint32_t Board::BufferCount() const {
  std::lock_guard lk(mu_);
  return std::min(config_.bufferCount, kMaxBuffers);
}

std::uint32_t Board::BufferSize() const {
  std::lock_guard lk(mu_);
  return config_.bufferSize;
}

std::uint32_t Board::LoadReg(std::uint32_t offset) const {
  std::uint8_t* regs = RegWindow();
  // Out-of-range or misaligned offsets read as 0xFFFFFFFF and are not counted as bad accesses.
  if (regs == nullptr || offset >= kRegWindowBytes || offset % 4 != 0) return 0xFFFFFFFFu;
  return LoadWordAt(regs, offset);
}

void Board::StoreReg(std::uint32_t offset, std::uint32_t value) {
  std::uint8_t* regs = RegWindow();
  if (regs == nullptr || offset >= kRegWindowBytes || offset % 4 != 0) return;
  StoreWordAt(regs, offset, value);
}

void Board::StoreRegByte(std::uint32_t offset, std::uint8_t value) {
  std::uint8_t* regs = RegWindow();
  if (regs == nullptr || offset >= kRegWindowBytes) return;
  // A byte store needs no alignment; it is relaxed, unlike the shared-block words.
  std::atomic_ref<std::uint8_t>(regs[offset]).store(value, std::memory_order_relaxed);
}

// The board's side of the shared block acquires what it reads and releases
// what it writes, as the library does: a transfer the library armed after it
// had copied a buffer writes that buffer after the copy, and the library that
// takes a completion flag sees the transfer that raised it, on whichever pass
// of its thread (event or time-out) it takes it.
std::uint32_t Board::SharedWord(std::uint32_t offset) const {
  std::uint8_t* shared = Shared();
  // offset > kSharedBytes - 4 keeps the whole word inside the block: kSharedBytes - 4 is the last
  // accepted offset.
  if (shared == nullptr || offset > kSharedBytes - 4 || offset % 4 != 0) return 0;
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset))
      .load(std::memory_order_acquire);
}

void Board::SetSharedWord(std::uint32_t offset, std::uint32_t value) {
  std::uint8_t* shared = Shared();
  if (shared == nullptr || offset > kSharedBytes - 4 || offset % 4 != 0) return;
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset))
      .store(value, std::memory_order_release);
}

std::uint32_t Board::Var(std::uint32_t offset) const {
  // Offsets are relative to the VarArea; misaligned ones are rejected by SharedWord.
  return offset < kVarBytes ? SharedWord(kVarOffset + offset) : 0;
}

void Board::SetVar(std::uint32_t offset, std::uint32_t value) {
  if (offset < kVarBytes) SetSharedWord(kVarOffset + offset, value);
}

bool Board::ReplaceVar(std::uint32_t offset, std::uint32_t expected, std::uint32_t value) {
  std::uint8_t* shared = Shared();
  // Returns false on a bad offset or when the word no longer holds expected; on success the new
  // value is published with acquire-release.
  if (shared == nullptr || offset > kVarBytes - 4 || offset % 4 != 0) return false;
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + kVarOffset + offset))
      .compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

std::uint64_t Board::Var64(std::uint32_t offset) const {
  // Low word first, then high word, as two loads, so a concurrent writer can be seen half-updated.
  return Var(offset) | (static_cast<std::uint64_t>(Var(offset + 4)) << 32);
}

void Board::SetVar64(std::uint32_t offset, std::uint64_t value) {
  SetVar(offset, static_cast<std::uint32_t>(value));
  SetVar(offset + 4, static_cast<std::uint32_t>(value >> 32));
}

ShadowEntry Board::Shadow(std::uint32_t regOffset) const {
  if (regOffset >= kRegWindowBytes) return {0, 0};
  // Misaligned offsets round down to their register: 0x13 becomes 0x10, whose entry is at
  // kShadowOffset + 0x20. The first word is the pending flag that KernelFlush clears, the second
  // the queued value.
  const std::uint32_t at = kShadowOffset + 2 * (regOffset & ~3u);
  return {SharedWord(at), SharedWord(at + 4)};
}

std::uint32_t Board::Flag(std::uint32_t word) const {
  // word is a word index into the flag area, not a byte offset.
  return word < kFlagBytes / 4 ? SharedWord(kFlagOffset + 4 * word) : 0;
}

void Board::SetFlag(std::uint32_t word, std::uint32_t value) {
  if (word < kFlagBytes / 4) SetSharedWord(kFlagOffset + 4 * word, value);
}

void Board::RaiseCompletion(std::uint32_t n) {
  // 4n + 1 must not wrap back into the area for a huge n.
  if (n < kFlagBytes / 16) SetFlag(4 * n + 1, 1);
}

void Board::SetSoftTrigger(std::uint32_t value) { SetVar(kVarSoftTrigger, value); }

// --- Interrupts ----------------------------------------------------------------

bool Board::RaiseEvent() {
  // With no event names configured, nothing is signaled and false is returned.
  if (EventNames().empty()) return false;
  SignalEvent(*event_);
  return true;
}

bool Board::EventPending() const { return EventIsPending(*event_); }

std::uint32_t Board::EventSignals() const { return EventSignalCount(*event_); }

std::uint32_t Board::EventWaiters() const { return EventWaiterCount(*event_); }

std::uint64_t Board::EventWakeups() const { return EventWakeupCount(*event_); }

// --- Register path -------------------------------------------------------------

void Board::SetModel(std::shared_ptr<BoardModel> model) {
  // A second reference keeps the new model alive for OnAttached, which runs outside regMu_; after
  // the swap, model holds the old one.
  const std::shared_ptr<BoardModel> attached = model;
  {
    std::lock_guard lk(regMu_);
    model_.swap(model);
  }
  if (attached) attached->OnAttached(*this);
  // The old model goes outside the lock: it may wait for its own thread,
  // which takes the lock for a frame.
  model.reset();
}

std::shared_ptr<BoardModel> Board::Model() const {
  std::lock_guard lk(regMu_);
  return model_;
}

// regMu_ is recursive, so a caller holding this lock can still call Board methods that lock it
// again on the same thread.
std::unique_lock<std::recursive_mutex> Board::LockRegisters() const { return std::unique_lock(regMu_); }

std::vector<RegAccess> Board::WriteLog() const {
  std::lock_guard lk(regMu_);
  return {log_.begin(), log_.end()};
}

void Board::ClearWriteLog() {
  std::lock_guard lk(regMu_);
  log_.clear();
  logDropped_ = 0;
}

void Board::SetWriteLogLimit(std::size_t entries) {
  std::lock_guard lk(regMu_);
  logLimit_ = entries;
  // Shrinking the limit drops the oldest entries and counts each one.
  while (log_.size() > logLimit_) {
    log_.pop_front();
    ++logDropped_;
  }
}

std::size_t Board::WriteLogLimit() const {
  std::lock_guard lk(regMu_);
  return logLimit_;
}

std::uint64_t Board::WriteLogDropped() const {
  std::lock_guard lk(regMu_);
  return logDropped_;
}

// Runs with regMu_ held; a limit of 0 counts every write as dropped, and a full log drops its
// oldest entry before appending.
void Board::LogWrite(const RegAccess& access) {
  if (logLimit_ == 0) {
    ++logDropped_;
    return;
  }
  if (log_.size() >= logLimit_) {
    log_.pop_front();
    ++logDropped_;
  }
  log_.push_back(access);
}

std::uint32_t Board::BoardRead(std::uint32_t offset) {
  std::lock_guard lk(regMu_);
  // Only library accesses add to badAccesses_.
  if (offset >= kRegWindowBytes || offset % 4 != 0) {
    ++badAccesses_;
    return 0xFFFFFFFFu;
  }
  if (model_) return model_->OnRegRead(*this, offset);
  return LoadReg(offset);
}

void Board::BoardWrite(std::uint32_t offset, std::uint32_t value, std::uint8_t width) {
  std::lock_guard lk(regMu_);
  // Byte writes may be misaligned; word writes must be aligned.
  if (offset >= kRegWindowBytes || (width == 4 && offset % 4 != 0)) {
    ++badAccesses_;
    return;
  }
  // A write is logged and traced before the map check, so refused writes still appear in the log.
  LogWrite({offset, value, width, false});
  if (trace::On())
    trace::Event(this, trace::Format("write %s offset=0x%03X value=0x%08X width=%u by=library", Name().c_str(), offset,
                                     value, static_cast<unsigned>(width)));
  // The model is asked about the aligned word that holds the byte.
  if (model_ && !model_->InRegisterMap(offset & ~3u)) {
    NoteAnomaly(trace::Format("unmapped offset=0x%03X by=library", offset));
    return;
  }
  if (width == 1) {
    if (model_)
      model_->OnRegWriteByte(*this, offset, static_cast<std::uint8_t>(value));
    else
      StoreRegByte(offset, static_cast<std::uint8_t>(value));
  } else if (model_) {
    model_->OnRegWrite(*this, offset, value);
  } else {
    StoreReg(offset, value);
  }
}

void Board::DriverWrite(std::uint32_t offset, std::uint32_t value) {
  std::lock_guard lk(regMu_);
  // Bad driver writes are dropped without being counted.
  if (offset >= kRegWindowBytes || offset % 4 != 0) return;
  LogWrite({offset, value, 4, true});
  if (trace::On())
    trace::Event(this, trace::Format("write %s offset=0x%03X value=0x%08X width=4 by=driver", Name().c_str(), offset,
                                     value));
  if (model_ && !model_->InRegisterMap(offset)) {
    NoteAnomaly(trace::Format("unmapped offset=0x%03X by=driver", offset));
    return;
  }
  if (model_)
    model_->OnRegWrite(*this, offset, value);
  else
    StoreReg(offset, value);
}

std::uint32_t Board::KernelRead(std::uint32_t offset) {
  std::lock_guard lk(regMu_);
  if (offset >= kRegWindowBytes || offset % 4 != 0) return 0xFFFFFFFFu;
  return model_ ? model_->OnRegRead(*this, offset) : LoadReg(offset);
}

std::uint32_t Board::KernelFlush() {
  std::lock_guard lk(regMu_);
  std::uint8_t* shared = Shared();
  if (shared == nullptr) return 0;
  std::uint32_t written = 0;
  // Register i lives at offset 4i with its shadow entry at kShadowOffset + 8i; the relaxed load
  // spares the exchange on idle entries.
  for (std::uint32_t i = 0; i < kRegCount; ++i) {
    const std::uint32_t at = kShadowOffset + 8 * i;
    // Take the pending flag before reading the value (the library stores the
    // value before the flag): a value queued meanwhile brings its own flag.
    auto pending = std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + at));
    if (pending.load(std::memory_order_relaxed) == 0) continue;
    if (pending.exchange(0, std::memory_order_acq_rel) == 0) continue;
    const std::uint32_t value =
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + at + 4)).load(std::memory_order_acquire);
    // DriverWrite locks regMu_ again, which the recursive lock allows; each flushed value is
    // logged as a driver write.
    DriverWrite(4 * i, value);
    ++written;
  }
  // The flush counter rises on every call, even when nothing was written.
  SetVar(kVarKernelFlushCount, Var(kVarKernelFlushCount) + 1);
  return written;
}

// --- Driver side -------------------------------------------------------------------

bool Board::TryOpen(std::intptr_t handle) {
  std::lock_guard lk(mu_);
  // Opens are refused when unplugged, when failOpen_ is set or when no register window is mapped;
  // each success adds to the count and the handle set.
  if (!plugged_ || failOpen_ || regs_ == nullptr) return false;
  ++deviceOpens_;
  handles_.insert(handle);
  return true;
}

void Board::HandleClosed(std::intptr_t handle) {
  std::lock_guard lk(mu_);
  handles_.erase(handle);
  mappedBy_.erase(handle);  // the driver undoes a mapping its handle left behind
}

// Called from RequestLocked with mu_ held. The first eight words are a header; entry k then sits
// at byte 32 + 4k in the 32-bit form (24 entries) or 32 + 8k in the 64-bit form (28 entries), so
// e[2], the window address, lands at byte 40 or 48.
std::vector<std::uint8_t> Board::MapRecord(bool form64) const {
  // Reported count and size faults replace the configured values in the record only; the mappings
  // stay as they are.
  const std::uint32_t count = reportedCount_.value_or(std::min(config_.bufferCount, kMaxBuffers));
  const std::uint32_t size = reportedSize_.value_or(config_.bufferSize);
  std::vector<std::uint8_t> rec(form64 ? kInfo64Bytes : kInfoBytes, 0);
  Put32(rec, 0, config_.driverVersion);
  // Words with no modeled content hold kDriverWordMark plus their word index in the 32-bit record:
  // word 1 holds kDriverWordMark + 1.
  for (std::uint32_t k = 1; k <= 4; ++k) Put32(rec, 4 * k, kDriverWordMark + k);
  Put32(rec, 20, config_.boardPresent);
  // Word 24 reads 1 unless the zero-mapping fault is set.
  Put32(rec, 24, mappedZero_ ? 0 : 1);
  Put32(rec, 28, config_.use64 ? 1 : 0);
  // Values of the entries (index = word - 8 of the 32-bit record).
  std::uint64_t e[28] = {};
  e[0] = kDriverWordMark + 8;
  e[1] = kDriverWordMark + 9;
  e[2] = Addr(regs_);
  e[3] = config_.regBus;
  e[4] = config_.sharedBus;
  e[5] = kDriverWordMark + 13;
  e[6] = Addr(shared_);
  e[7] = Addr(shared_ + kShadowOffset);
  e[8] = Addr(shared_ + kVarOffset);
  e[9] = Addr(shared_ + kProgramTableOffset);
  e[10] = Addr(shared_ + kDmaListOffset);
  e[11] = Addr(shared_ + kFlagOffset);
  e[12] = Addr(shared_ + kHistOffset);
  e[13] = kDriverWordMark + 21;
  e[14] = count;
  e[15] = size;
  for (std::uint32_t i = 0; i < kMaxBuffers; ++i) {
    // A buffer that is not mapped leaves both its bus address and its pointer at 0.
    if (buffers_[i] == nullptr) continue;
    e[16 + i] = config_.bufferBus[i];
    e[20 + i] = Addr(buffers_[i]);
  }
  for (std::uint32_t k = 24; k < 28; ++k) e[k] = kDriverWordMark + 8 + k;
  for (std::uint32_t k = 0; k < 24; ++k) {
    if (form64)
      Put64(rec, 32 + 8 * k, e[k]);
    else
      Put32(rec, 32 + 4 * k, static_cast<std::uint32_t>(e[k]));
  }
  if (form64)
    for (std::uint32_t k = 24; k < 28; ++k) Put64(rec, 32 + 8 * k, e[k]);
  return rec;
}

std::uint32_t Board::Request(std::intptr_t handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                             std::uint32_t outSize) {
  std::uint32_t n = 0;
  bool mapped = false;
  {
    std::lock_guard lk(mu_);
    n = RequestLocked(handle, code, in, inSize, out, outSize);
    // Whether the handle ended up mapped is read under the lock, so the mapping can be traced
    // after mu_ is released.
    mapped = code == kIoctlMap && n != 0 && mappedBy_.count(handle) != 0;
  }
  if (trace::On()) {
    trace::Event(this, trace::Format("request %s handle=0x%llX code=0x%X in=%u out=%u result=%u", Name().c_str(),
                                     static_cast<unsigned long long>(handle), code, inSize, outSize, n));
    if (mapped) trace::Mapping(*this);
  }
  return n;
}

std::uint32_t Board::RequestLocked(std::intptr_t handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                                   void* out, std::uint32_t outSize) {
  // Every request counts, before the plugged and forced-reply checks.
  ++requests_[code];
  if (!plugged_) return 0;
  auto forced = replies_.find(code);
  const bool normal = forced == replies_.end();
  // A refused code returns 0 before any effect, even before a mapping is recorded.
  if (!normal && forced->second == kRefused) return 0;

  std::vector<std::uint8_t> reply;
  switch (code) {
    case kIoctlQueryInfo: {
      reply = MapRecord(false);
      // Only the head of the record is returned, with word 24 replaced by whether any handle has
      // the board mapped.
      reply.resize(kHeadBytes);
      std::uint32_t mapped = mappedBy_.empty() ? 0 : 1;
      Put32(reply, 24, mapped);
      break;
    }
    case kIoctlMap: {
      // The record form of this driver and nothing else.
      const std::uint32_t wantIn = config_.use64 ? 16 : 8;
      // The input must be exactly 8 bytes for the 32-bit form or 16 bytes for the 64-bit form; it
      // is recorded before bytes 8 and up are checked for being zero.
      if (in == nullptr || inSize != wantIn) return 0;
      lastMapInput_.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
      for (std::uint32_t i = 8; i < inSize; ++i)
        if (lastMapInput_[i] != 0) return 0;
      reply = MapRecord(config_.use64);
      // A forced reply or the zero-mapping fault answers without recording the mapping.
      if (normal && !mappedZero_) mappedBy_.insert(handle);
      break;
    }
    case kIoctlUnmap:
      // Unmap always returns 0 bytes; under a forced reply the mapping is kept.
      if (normal) mappedBy_.erase(handle);
      return 0;
    case kIoctlReadPciConfig:
      reply.assign(pci_, pci_ + kPciConfigBytes);
      break;
    case kIoctlSetLatency: {
      if (in == nullptr || inSize < 4) return 0;
      std::uint32_t value = 0;
      std::memcpy(&value, in, 4);  // may be the same buffer as out
      // A forced reply leaves the latency unchanged; the reply echoes the current latency byte
      // either way.
      if (normal) pci_[kPciLatencyByte] = static_cast<std::uint8_t>(value);
      reply.assign(4, 0);
      Put32(reply, 0, pci_[kPciLatencyByte]);
      break;
    }
    default:
      return 0;
  }
  // Too small an output buffer returns 0, even when a forced length is set.
  if (out == nullptr || outSize < reply.size()) return 0;  // the driver's buffer-too-small
  std::uint32_t n = static_cast<std::uint32_t>(reply.size());
  if (!normal) {
    // A forced length is capped at outSize, and a reply shorter than that is padded with zeros:
    // forcing 40 on a 32-byte reply with outSize 64 copies 40 bytes, the last 8 zero.
    n = std::min<std::uint32_t>(static_cast<std::uint32_t>(forced->second), outSize);
    reply.resize(std::max<std::size_t>(reply.size(), n), 0);
  }
  std::memcpy(out, reply.data(), n);
  return n;
}

}  // namespace zq::emu
