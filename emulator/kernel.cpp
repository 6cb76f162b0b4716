// The driver's side of a board interrupt: which stored programs run, and what
// their commands do (the opcode table is in emulator/README.md), and the DMA
// lists the programs start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "emulator/emulator.h"
#include "emulator/models/capture.h"
#include "emulator/port.h"
#include "emulator/trace.h"

namespace zq::emu {

namespace {

// A chain of DMA-done interrupts ends here at the latest (four channels, each
// started once per interrupt, leave room to spare).
constexpr std::uint32_t kMaxDoneInterrupts = 16;
constexpr std::uint32_t kBankMask = 7;  // bank registers: bits 0-2

// Distance of Address past Base: the 32-bit form holds addresses cut to 32
// bits, so it compares them that way.
std::uint64_t BusOffset(std::uint64_t address, std::uint64_t base, bool wide) {
  return wide ? address - base : static_cast<std::uint32_t>(address - base);
}

// Where the fields of a stored program lie, by record form: operand group g
// at groups + g x groupSize, its address, mask (Va) and value (Vb) at the
// offsets given; command k at commands + k x commandSize, four fields of
// fieldSize bytes.
struct ProgramForm {
  std::uint32_t size, p1, p2, p3, count, commands, commandSize, fieldSize;
  std::uint32_t groups, groupSize, groupAddress, groupMask, groupValue;
};
constexpr ProgramForm kForm32{576, 0, 4, 56, 60, 64, 16, 4, 8, 12, 4, 0, 8};
constexpr ProgramForm kForm64{1104, 0, 4, 72, 76, 80, 32, 8, 8, 16, 0, 8, 12};

std::uint32_t Arith(std::uint32_t op, std::uint32_t a, std::uint32_t b) {
  switch (op & ~1u) {
    case kOpSet: return b;
    case kOpAdd: return a + b;
    case kOpSub: return a - b;
    case kOpAnd: return a & b;
    case kOpXor: return a ^ b;
    default: return a | b;
  }
}

std::atomic_ref<std::uint32_t> WordRef(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset));
}

// The timer header in the first bytes of channel 0's record: the register the
// driver polls before it starts a list, the bits it waits on and the ticks
// of its polling period.
struct TimerForm {
  std::uint32_t address, mask, ticks;
};
constexpr TimerForm kTimer32{4, 8, 16};
constexpr TimerForm kTimer64{8, 16, 24};
// The driver polls the DMA engine's busy bit every 10 microseconds.
constexpr std::uint32_t kTimerMask = kStatusBusy;
constexpr double kTimerPeriodSeconds = 0.00001;

// Processor ticks per second of ClockTsc: exact under the manual clock,
// measured against the steady clock otherwise (from the first call on, so
// the span grows with the process; at least 20 ms).
double TscPerSecond() {
  if (port::ManualClock()) return port::kManualTscPerMs * 1000.0;
  using Clock = std::chrono::steady_clock;
  static const std::pair<Clock::time_point, std::uint64_t> start{Clock::now(), ClockTsc()};
  auto elapsed = Clock::now() - start.first;
  if (elapsed < std::chrono::milliseconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20) - elapsed);
    elapsed = Clock::now() - start.first;
  }
  return static_cast<double>(ClockTsc() - start.second) / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

// Resolves the addresses stored in a program (both record forms) to offsets
// in the areas they name, and carries out one program's commands.
struct Board::Kernel {
  Board& b;
  std::uint8_t* shared;
  const ProgramForm& f;
  bool wide;
  std::uint64_t regBus, shadowBus, varBus, histBus, user;

  Kernel(Board& board, std::uint8_t* sharedBlock, bool form64)
      : b(board),
        shared(sharedBlock),
        f(form64 ? kForm64 : kForm32),
        wide(form64),
        regBus(board.RegBus()),
        shadowBus(board.SharedBus() + kShadowOffset),
        varBus(board.SharedBus() + kVarOffset),
        histBus(board.SharedBus() + kHistOffset),
        user(reinterpret_cast<std::uintptr_t>(sharedBlock)) {}

  // Offset of Address in the area at Base.
  std::optional<std::uint32_t> In(std::uint64_t address, std::uint64_t base, std::uint32_t size,
                                  std::uint32_t align) const {
    const std::uint64_t d = BusOffset(address, base, wide);
    if (d >= size || d % align != 0) return std::nullopt;
    return static_cast<std::uint32_t>(d);
  }
  std::optional<std::uint32_t> Reg(std::uint64_t a) const { return In(a, regBus, kRegWindowBytes, 4); }
  // VarArea words, as offsets in the shared block.
  std::optional<std::uint32_t> Var(std::uint64_t a) const {
    const auto d = In(a, varBus, kVarBytes, 4);
    return d ? std::optional(kVarOffset + *d) : std::nullopt;
  }
  // A register's shadow entry (its Pending word), as an offset in the shared block.
  std::optional<std::uint32_t> Shadow(std::uint64_t a) const {
    const auto d = In(a, shadowBus, kShadowBytes, 8);
    return d ? std::optional(kShadowOffset + *d) : std::nullopt;
  }
  // A place in memory the driver fills: the histogram area by its bus
  // address, or the shared block by its user address (U sums are 32-bit).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> Memory(std::uint64_t a) const {
    if (const auto d = In(a, histBus, kHistBytes, 4)) return std::pair{kHistOffset + *d, kHistOffset + kHistBytes};
    const std::uint32_t d = static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(user);
    if (d < kSharedBytes && d % 4 == 0) return std::pair{d, kSharedBytes};
    return std::nullopt;
  }

  std::uint32_t Word(std::uint32_t offset) const { return LoadWordAt(shared, offset); }
  void SetWord(std::uint32_t offset, std::uint32_t v) const { StoreWordAt(shared, offset, v); }

  std::uint64_t Field(const std::uint8_t* p, std::uint32_t at) const {
    std::uint64_t v = LoadWordAt(p, at);
    if (wide) v |= static_cast<std::uint64_t>(LoadWordAt(p, at + 4)) << 32;
    return v;
  }

  bool MayRun(const std::uint8_t* prog) const {
    for (std::uint32_t g = 0; g < kProgramOperands; ++g) {
      const std::uint32_t at = f.groups + g * f.groupSize;
      const std::uint64_t address = Field(prog, at + f.groupAddress);
      const std::uint32_t mask = LoadWordAt(prog, at + f.groupMask);
      const std::uint32_t want = LoadWordAt(prog, at + f.groupValue);
      std::uint32_t word = 0;
      if (mask != 0) {
        if (const auto r = Reg(address))
          word = b.KernelRead(*r);
        else if (const auto v = In(address, varBus, kVarBytes, 1))
          word = Word(kVarOffset + (*v & ~3u));
      }
      if ((word & mask) != want) return false;
    }
    return true;
  }

  // Shadow entry at Entry: the value written to its register is applied
  // (Pending := 0, Value := V), as the library's own immediate write does.
  void Applied(std::optional<std::uint32_t> entry, std::uint32_t v) const {
    if (!entry) return;
    WordRef(shared, *entry).exchange(0, std::memory_order_acq_rel);
    WordRef(shared, *entry + 4).store(v, std::memory_order_release);
  }

  // Register Reg := its shadow value with bits 0-2 from Bank. The pending
  // flag goes first: a value the library queues meanwhile keeps its own flag
  // and is not overwritten.
  void WriteBank(std::uint32_t reg, std::optional<std::uint32_t> entry, std::uint32_t bank) const {
    std::uint32_t base = 0;
    if (entry) {
      WordRef(shared, *entry).exchange(0, std::memory_order_acq_rel);
      base = WordRef(shared, *entry + 4).load(std::memory_order_acquire);
    } else {
      base = b.LoadReg(reg);
    }
    const std::uint32_t v = (base & ~kBankMask) | (bank & kBankMask);
    b.DriverWrite(reg, v);
    if (entry) WordRef(shared, *entry + 4).compare_exchange_strong(base, v, std::memory_order_acq_rel);
  }

  // Carries out command K of a program; false when it was skipped. Skip
  // receives the commands a guard tells to pass over.
  bool Run(const std::uint8_t* cmd, std::uint32_t& skip, std::vector<std::uint32_t>& done) const {
    const std::uint64_t op64 = Field(cmd, 0);
    const std::uint64_t src = Field(cmd, f.fieldSize);
    const std::uint64_t dst = Field(cmd, 2 * f.fieldSize);
    const std::uint64_t arg = Field(cmd, 3 * f.fieldSize);
    const auto value = static_cast<std::uint32_t>(dst);
    if (op64 > 0xFFFFFFFFu) return false;
    const auto op = static_cast<std::uint32_t>(op64);
    switch (op) {
      case kOpRegSet: {
        const auto r = Reg(src);
        if (!r) return false;
        b.DriverWrite(*r, value);
        Applied(Shadow(arg), value);
        return true;
      }
      case kOpRegFromVar: {
        const auto r = Reg(src);
        const auto v = Var(dst);
        if (!r || !v) return false;
        const std::uint32_t w = Word(*v);
        b.DriverWrite(*r, w);
        Applied(Shadow(arg), w);
        return true;
      }
      case kOpBankSet:
      case kOpBankFromVar: {
        const auto r = Reg(src);
        const auto v = op == kOpBankFromVar ? Var(dst) : std::optional<std::uint32_t>(0);
        if (!r || !v) return false;
        WriteBank(*r, Shadow(arg), op == kOpBankFromVar ? Word(*v) : value);
        return true;
      }
      case kOpVarFromReg: {
        const auto v = Var(src);
        const auto r = Reg(dst);
        if (!v || !r) return false;
        const std::uint32_t w = b.KernelRead(*r);
        SetWord(*v, w);
        // As the library's read: the value read is the entry's, its flag stays.
        if (const auto e = Shadow(arg)) WordRef(shared, *e + 4).store(w, std::memory_order_release);
        return true;
      }
      case kOpShadowFromReg: {
        const auto r = Reg(src);
        const auto e = Shadow(dst);
        if (!r || !e) return false;
        WordRef(shared, *e + 4).store(b.KernelRead(*r), std::memory_order_release);
        return true;
      }
      case kOpRegFromShadow: {
        const auto e = Shadow(src);
        const auto r = Reg(dst);
        if (!e || !r) return false;
        WordRef(shared, *e).exchange(0, std::memory_order_acq_rel);
        b.DriverWrite(*r, WordRef(shared, *e + 4).load(std::memory_order_acquire));
        return true;
      }
      case kOpHistRead: {
        const auto to = Memory(src);
        const auto r = Reg(dst);
        if (!to || !r) return false;
        const std::uint64_t room = (to->second - to->first) / 4;
        const std::uint64_t n = std::min<std::uint64_t>(arg, room);
        for (std::uint64_t i = 0; i < n; ++i) SetWord(to->first + static_cast<std::uint32_t>(4 * i), b.KernelRead(*r));
        return true;
      }
      case kOpFlush:
        b.KernelFlush();
        return true;
      case kOpStartLists:
        StartLists(done);
        return true;
      case kOpStamp: {
        const auto v = Var(src);
        if (!v || *v + 8 > kVarOffset + kVarBytes) return false;
        const std::uint64_t tsc = ClockTsc();
        SetWord(*v, static_cast<std::uint32_t>(tsc));
        SetWord(*v + 4, static_cast<std::uint32_t>(tsc >> 32));
        return true;
      }
      case kOpShadowFromVar: {
        const auto e = Shadow(src);
        const auto v = Var(dst);
        if (!e || !v) return false;
        WordRef(shared, *e + 4).store(Word(*v), std::memory_order_release);
        return true;
      }
      case kOpVarFromShadow: {
        const auto v = Var(src);
        const auto e = Shadow(dst);
        if (!v || !e) return false;
        SetWord(*v, WordRef(shared, *e + 4).load(std::memory_order_acquire));
        return true;
      }
      case kOpShadowClear: {
        const auto e = Shadow(src);
        if (!e) return false;
        auto ref = WordRef(shared, *e + 4);
        std::uint32_t old = ref.load(std::memory_order_acquire);
        while (!ref.compare_exchange_weak(old, old & ~value, std::memory_order_acq_rel)) {
        }
        return true;
      }
      case kOpGuard:
      case kOpGuardVar: {
        const auto v = Var(src);
        const auto p = op == kOpGuardVar ? Var(dst) : std::optional<std::uint32_t>(0);
        if (!v || !p) return false;
        const std::uint32_t want = op == kOpGuardVar ? Word(*p) : value;
        if (Word(*v) != want) skip = static_cast<std::uint32_t>(std::min<std::uint64_t>(arg, kProgramCommands));
        return true;
      }
      default:
        break;
    }
    if (op >= kOpSet && op <= kOpOrVar) {
      const auto v = Var(src);
      const bool byVar = (op & 1) != 0;
      const auto p = byVar ? Var(dst) : std::optional<std::uint32_t>(0);
      if (!v || !p) return false;
      const std::uint32_t result = Arith(op & ~1u, Word(*v), byVar ? Word(*p) : value);
      // A channel's mark word takes the channel mark and nothing else.
      const std::uint32_t markOffset = *v - kVarOffset - kVarDmaMark;
      if (*v >= kVarOffset + kVarDmaMark && markOffset < 4 * kDmaChannels) {
        const std::uint32_t channel = markOffset / 4;
        b.NoteMarkWrite(channel, result == ChannelMark);
        if (result != ChannelMark) {
          b.NoteAnomaly(trace::Format("mark channel=%u value=0x%08X", channel, result));
          return true;
        }
      }
      SetWord(*v, result);
      return true;
    }
    return false;
  }

  // Opcode 49: the DMA engine takes the first armed list, lowest channel
  // first, unless a transfer it started still waits for its done interrupt.
  void StartLists(std::vector<std::uint32_t>& done) const {
    if (!done.empty()) return;
    for (std::uint32_t c = 0; c < kDmaChannels; ++c) {
      if (Word(kVarOffset + DmaArmVar(c)) != EnableMark) continue;
      if (!ListAccepted(b, c)) continue;
      BoardModel plain;
      const DmaStart r = (b.model_ ? *b.model_ : plain).StartDmaList(b, c);
      if (r == DmaStart::Skipped) continue;
      ++b.listsStarted_[c];
      if (trace::On())
        trace::Event(&b, trace::Format("dma %s channel=%u %s", b.Name().c_str(), c,
                                       r == DmaStart::Finished ? "finished" : "running"));
      if (r == DmaStart::Finished) done.push_back(c);
      return;
    }
  }
};

bool ListAccepted(Board& board, std::uint32_t channel) {
  if (channel >= kDmaChannels) return false;
  const std::uint32_t mark = board.Var(DmaMarkVar(channel));
  const std::uint32_t command = board.Var(DmaCommandVar(channel));
  // The frame programs mark a channel at the end of each frame it serves;
  // before the first, the word is still clear.
  if (command != kDmaCommandArmed || (mark != ChannelMark && mark != 0) || board.MarkBroken(channel)) {
    board.NoteAnomaly(trace::Format("list channel=%u mark=0x%08X command=%u", channel, mark, command));
    if (board.Model()) board.Model()->OnListRefused(board, channel);
    return false;
  }
  const std::uint8_t* shared = board.Shared();
  const bool wide = board.Use64();
  const TimerForm& t = wide ? kTimer64 : kTimer32;
  const std::uint8_t* header = shared + kDmaListOffset;
  std::uint64_t address = LoadWordAt(header, t.address);
  if (wide) address |= static_cast<std::uint64_t>(LoadWordAt(header, t.address + 4)) << 32;
  const std::uint32_t mask = LoadWordAt(header, t.mask);
  const std::uint32_t ticks = LoadWordAt(header, t.ticks);
  // The library measured the processor's clock itself, perhaps on a busy
  // machine: half to twice the ticks (a wrong unit is ten times off).
  const double want = TscPerSecond() * kTimerPeriodSeconds;
  const bool enabled = board.Var(kVarTimerEnable) == EnableMark;
  if (!enabled || BusOffset(address, board.RegBus(), wide) != kRegStatus || mask != kTimerMask ||
      ticks < want / 2 || ticks > want * 2) {
    board.NoteAnomaly(trace::Format("timer channel=%u enable=%u address=0x%llX mask=0x%X ticks=%u", channel,
                                    enabled ? 1u : 0u, static_cast<unsigned long long>(address), mask, ticks));
    if (board.Model()) board.Model()->OnListRefused(board, channel);
    return false;
  }
  return true;
}

DmaStart BoardModel::StartDmaList(Board& board, std::uint32_t channel) {
  const DmaList list = ReadDmaList(board, channel);
  FinishDma(board, channel);
  const std::uint64_t regBus = board.RegBus();
  const bool wide = board.Use64();
  const auto regOf = [&](std::uint64_t a) -> std::optional<std::uint32_t> {
    const std::uint64_t d = BusOffset(a, regBus, wide);
    return d < kRegWindowBytes ? std::optional(static_cast<std::uint32_t>(d)) : std::nullopt;
  };
  const std::uint64_t varBus = board.SharedBus() + kVarOffset;
  const std::uint64_t varAt = BusOffset(list.varWordAddress, varBus, wide);
  if (const auto r = regOf(list.regAddress); r && list.regAddress != 0 && varAt < kVarBytes)
    board.DriverWrite(*r, board.Var(static_cast<std::uint32_t>(varAt) & ~3u));
  for (const DmaEntry& e : list.entries) {
    const std::uint64_t repeats = std::min<std::uint64_t>(e.mode, kMaxRepeats);
    for (std::uint64_t k = 0; k < repeats; ++k) {
      for (const DmaWrite& w : e.writes) {
        if (const auto r = regOf(w.address)) board.DriverWrite(*r, static_cast<std::uint32_t>(w.value + k * w.extra));
      }
    }
  }
  return DmaStart::Finished;
}

std::uint32_t Board::RunPrograms(const Interrupt& irq, std::uint32_t causes, std::vector<std::uint32_t>& done,
                                 std::vector<std::uint32_t>& completions) {
  std::uint8_t* shared = Shared();
  if (shared == nullptr) return 0;
  const Kernel k(*this, shared, Use64());
  const ProgramForm& f = k.f;
  std::uint8_t* table = shared + kProgramTableOffset;
  std::uint32_t ran = 0;
  for (std::uint32_t slot = 0; slot < kProgramSlots; ++slot) {
    if ((irq.programs & (1u << slot)) == 0) continue;
    const std::uint8_t* prog = table + slot * f.size;
    bool empty = true;
    for (std::uint32_t i = 0; i < f.size && empty; i += 4) empty = LoadWordAt(prog, i) == 0;
    if (empty) continue;
    if (LoadWordAt(prog, f.p1) != LoadWordAt(prog, f.p2)) {
      NoteAnomaly(trace::Format("program slot=%u p1=%u p2=%u", slot, LoadWordAt(prog, f.p1), LoadWordAt(prog, f.p2)));
      continue;
    }
    if (causes != kCauseAny && (LoadWordAt(prog, f.p1) & causes) == 0) continue;
    if (irq.conditions && !k.MayRun(prog)) continue;
    // Count is the library's word: never trust it past the record.
    const std::uint32_t count = std::min(LoadWordAt(prog, f.count), kProgramCommands);
    std::uint32_t skip = 0;
    for (std::uint32_t c = 0; c < count; ++c) {
      if (skip > 0) {
        --skip;
        continue;
      }
      const std::uint8_t* cmd = prog + f.commands + c * f.commandSize;
      if (!k.Run(cmd, skip, done)) {
        ++skippedCommands_;
        if (trace::On())
          trace::Event(this, trace::Format("skip %s slot=%u command=%u op=%llu", Name().c_str(), slot, c,
                                           static_cast<unsigned long long>(k.Field(cmd, 0))));
        NoteAnomaly({});  // traced as the skip
      }
    }
    const std::uint32_t p3 = LoadWordAt(prog, f.p3);
    if (p3 != 0) completions.push_back(p3);
    ++ran;
  }
  return ran;
}

std::uint32_t Board::RaiseInterrupt(const Interrupt& irq) {
  if (trace::On()) trace::Event(this, trace::Format("interrupt %s slots=0x%04X", Name().c_str(), irq.programs & 0xFFFF));
  for (const auto& [offset, value] : irq.vars) SetVar(offset, value);
  std::uint32_t ran = 0;
  {
    // Programs run as one piece against the board's registers.
    std::lock_guard lk(regMu_);
    std::vector<std::uint32_t> done, completions;
    ran += RunPrograms(irq, irq.causes, done, completions);
    for (std::uint32_t n = 0; n < kMaxDoneInterrupts && !done.empty(); ++n) {
      const std::uint32_t channel = done.front();
      done.erase(done.begin());
      if (trace::On()) trace::Event(this, trace::Format("dmadone %s channel=%u", Name().c_str(), channel));
      SetVar(VarDmaDone(channel), 1);
      ran += RunPrograms(irq, kCauseDmaDone, done, completions);
    }
    // A library thread that is awake may act on a flag at once (re-arm the
    // list): the interrupt's own work must be over by then.
    if (irq.beforeFlags) irq.beforeFlags();
    for (const std::uint32_t n : completions) RaiseCompletion(n);
  }
  if (irq.softTrigger) SetSoftTrigger(1);
  if (irq.signal) RaiseEvent();
  return ran;
}

void Board::NoteMarkWrite(std::uint32_t channel, bool sound) {
  std::lock_guard lk(regMu_);
  if (channel < kDmaChannels) markBroken_[channel] = !sound;
}

bool Board::MarkBroken(std::uint32_t channel) const {
  std::lock_guard lk(regMu_);
  return channel < kDmaChannels && markBroken_[channel];
}

std::uint64_t Board::SkippedCommands() const {
  std::lock_guard lk(regMu_);
  return skippedCommands_;
}

std::uint64_t Board::DmaListsStarted(std::uint32_t channel) const {
  std::lock_guard lk(regMu_);
  return channel < kDmaChannels ? listsStarted_[channel] : 0;
}

}  // namespace zq::emu
