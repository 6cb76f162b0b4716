// Frame sources, the kernel's DMA list runner and the one-channel capture
// model (see capture.h).
#include "emulator/models/capture.h"

#include "emulator/models/hostdma.h"

#include <algorithm>
#include <condition_variable>

#include "core/shared_word.h"
#include "emulator/boardkinds.h"
#include "emulator/machine.h"

namespace zq::emu {

// --- FrameSource -------------------------------------------------------------------

struct FrameSource::Core : ClockListener {
  enum Mode { kRequest, kClock, kFree };

  std::mutex mu;
  Frame frame;
  std::uint32_t period = 40;
  Mode mode = kRequest;
  std::uint64_t generation = 0;  // changes with every change of the way it runs
  std::uint64_t next = 0;  // clock time of the next frame
  bool listening = false;
  bool closed = false;  // the owner has gone: no frame any more
  std::vector<std::thread::id> delivering;  // threads inside a frame
  std::condition_variable idle;
  std::atomic<std::uint64_t> frames{0};

  void Deliver() {
    Frame f;
    {
      std::lock_guard lk(mu);
      if (closed) return;
      f = frame;
      delivering.push_back(std::this_thread::get_id());
    }
    if (f) f();
    frames.fetch_add(1);
    {
      std::lock_guard lk(mu);
      delivering.erase(std::find(delivering.begin(), delivering.end(), std::this_thread::get_id()));
    }
    idle.notify_all();
  }

  // Ends every way of running and waits for the frames in progress on other
  // threads; a frame on this thread (its owner let go inside it) finishes
  // without the owner.
  void Close() {
    std::unique_lock lk(mu);
    closed = true;
    mode = kRequest;
    ++generation;
    idle.wait(lk, [this] {
      return std::all_of(delivering.begin(), delivering.end(),
                         [](std::thread::id id) { return id == std::this_thread::get_id(); });
    });
    frame = nullptr;
  }

  std::uint32_t Poll(Mode only) {
    std::uint64_t due = 0;
    {
      std::lock_guard lk(mu);
      if (mode != only) return 0;
      const std::uint64_t now = ClockMs();
      // A switch of clocks may move the time back: count from now.
      if (next > now + period) next = now + period;
      if (now < next) return 0;
      const std::uint64_t n = (now - next) / period + 1;
      next += n * period;
      due = std::min<std::uint64_t>(n, kMaxCatchUp);
    }
    std::uint64_t delivered = 0;
    for (; delivered < due; ++delivered) {
      {
        std::lock_guard lk(mu);
        if (mode != only || closed) break;
      }
      Deliver();
    }
    return static_cast<std::uint32_t>(delivered);
  }

  void OnClockStep() override { Poll(kClock); }
};

FrameSource::FrameSource() : core_(std::make_shared<Core>()) {}

FrameSource::~FrameSource() {
  StopThread();
  core_->Close();
}

void FrameSource::SetFrame(Frame frame) {
  std::lock_guard lk(core_->mu);
  core_->frame = std::move(frame);
}

void FrameSource::SetPeriod(std::uint32_t ms) {
  std::lock_guard lk(core_->mu);
  core_->period = std::max<std::uint32_t>(ms, 1);
  core_->next = ClockMs() + core_->period;
}

std::uint32_t FrameSource::Period() const {
  std::lock_guard lk(core_->mu);
  return core_->period;
}

void FrameSource::StopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lk(core_->mu);
    core_->mode = Core::kRequest;
    ++core_->generation;
  }
  WakeClockWaiters();
  // The last owner of a model may let it go on the model's own thread.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void FrameSource::RunOnRequest() {
  StopThread();
  std::lock_guard lk(core_->mu);
  core_->mode = Core::kRequest;
  ++core_->generation;
}

void FrameSource::RunWithClock() {
  StopThread();
  bool listen = false;
  {
    std::lock_guard lk(core_->mu);
    core_->mode = Core::kClock;
    ++core_->generation;
    core_->next = ClockMs() + core_->period;
    listen = !core_->listening;
    core_->listening = true;
  }
  if (listen) AddClockListener(core_);
}

void FrameSource::RunFree() {
  StopThread();
  std::uint64_t generation = 0;
  {
    std::lock_guard lk(core_->mu);
    core_->mode = Core::kFree;
    generation = ++core_->generation;
    core_->next = ClockMs() + core_->period;
  }
  thread_ = std::thread([core = core_, generation] {
    const auto stopped = [&core, generation] {
      std::lock_guard lk(core->mu);
      return core->generation != generation;
    };
    for (;;) {
      std::uint64_t due = 0, period = 0;
      {
        std::lock_guard lk(core->mu);
        if (core->generation != generation) return;
        // A switch of clocks may move the time back: count from now.
        const std::uint64_t now = ClockMs();
        if (core->next > now + core->period) core->next = now + core->period;
        due = core->next;
        period = core->period;
      }
      // Woken early by a stop or a clock that went back: look again.
      if (WaitForClock(due, [&] { return stopped() || ClockMs() + period < due; })) core->Poll(Core::kFree);
    }
  });
}

bool FrameSource::Running() const {
  std::lock_guard lk(core_->mu);
  return core_->mode != Core::kRequest;
}

void FrameSource::Step() { core_->Deliver(); }

std::uint32_t FrameSource::Poll() {
  Core::Mode mode;
  {
    std::lock_guard lk(core_->mu);
    mode = core_->mode;
  }
  return mode == Core::kRequest ? 0 : core_->Poll(mode);
}

std::uint64_t FrameSource::Frames() const { return core_->frames.load(); }

// --- DMA lists -------------------------------------------------------------------------

namespace {

// Where the fields of a channel's list lie, by record form.
struct ListForm {
  std::uint32_t stride, count, regAddress, varWord, entries, entrySize, writes, writeSize;
  bool wide;
};
constexpr ListForm kList32{800, 32, 36, 40, 64, 96, 12, 12, false};
constexpr ListForm kList64{1024, 40, 48, 56, 104, 120, 8, 16, true};

std::uint64_t LoadAddress(const std::uint8_t* p, std::uint32_t at, bool wide) {
  std::uint64_t v = LoadWordAt(p, at);
  if (wide) v |= static_cast<std::uint64_t>(LoadWordAt(p, at + 4)) << 32;
  return v;
}

}  // namespace

const DmaWrite* DmaEntry::Find(std::uint32_t reg) const {
  const DmaWrite* found = nullptr;
  for (const DmaWrite& w : writes)
    if (w.reg == reg) found = &w;
  return found;
}

DmaList ReadDmaList(const Board& board, std::uint32_t channel) {
  DmaList list;
  list.channel = channel;
  const std::uint8_t* shared = board.Shared();
  if (channel >= kDmaChannels || shared == nullptr) return list;
  const ListForm& f = board.Use64() ? kList64 : kList32;
  const std::uint8_t* rec = shared + kDmaListOffset + channel * f.stride;
  const std::uint64_t regBus = board.RegBus();
  list.armed = board.Var(DmaArmVar(channel)) == EnableMark;
  list.command = board.Var(DmaCommandVar(channel));
  list.entryCount = LoadWordAt(rec, f.count);
  list.regAddress = LoadAddress(rec, f.regAddress, f.wide);
  list.varWordAddress = LoadAddress(rec, f.varWord, f.wide);
  // The count is the library's word: never read past the record.
  const std::uint32_t count = std::min(list.entryCount, kDmaEntries);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* e = rec + f.entries + k * f.entrySize;
    DmaEntry entry;
    entry.mode = LoadWordAt(e, 0);
    for (std::uint32_t j = 0; j < kDmaWrites; ++j) {
      const std::uint32_t at = f.writes + j * f.writeSize;
      DmaWrite w;
      w.address = LoadAddress(e, at, f.wide);
      if (w.address == 0) continue;
      const std::uint32_t valueAt = at + (f.wide ? 8 : 4);
      w.value = LoadWordAt(e, valueAt);
      w.extra = LoadWordAt(e, valueAt + 4);
      if (w.address >= regBus && w.address - regBus < 0x10000) w.reg = static_cast<std::uint32_t>(w.address - regBus);
      entry.writes.push_back(w);
    }
    list.entries.push_back(std::move(entry));
  }
  return list;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> BufferOfBus(const Board& board, std::uint64_t bus) {
  const std::uint32_t size = board.BufferSize();
  for (std::uint32_t i = 0; i < board.BufferCount(); ++i) {
    const std::uint64_t start = board.BufferBus(i);
    if (board.Buffer(i) != nullptr && bus >= start && bus - start < size)
      return std::pair{i, static_cast<std::uint32_t>(bus - start)};
  }
  return std::nullopt;
}

DmaResult RunDma(Board& board, std::uint32_t channel, const FrameWriter& writer, std::uint64_t shortBy,
                 const DmaRegisters& regs, bool taken) {
  DmaResult result;
  const DmaList list = ReadDmaList(board, channel);
  if (!(list.armed || taken) || list.command != kDmaCommandArmed) return result;
  // A rebuild that began after the take may have torn what was read.
  if (taken && (board.Var(DmaArmVar(channel)) != 0 || board.Var(DmaCommandVar(channel)) != kDmaCommandArmed))
    return result;
  result.ran = true;

  struct Transfer {
    const DmaWrite* bytes;
    const DmaWrite* address;
    std::uint64_t repeats;
    std::uint64_t lineBytes;  // lines backwards from start; 0: one run forwards
    std::uint64_t start;
  };
  std::vector<Transfer> transfers;
  for (const DmaEntry& e : list.entries) {
    const DmaWrite* control = e.Find(regs.control);
    if (control != nullptr && (control->value & kDmaToMemory) == 0) continue;  // to the board
    const DmaWrite* bytes = e.Find(regs.bytes);
    const DmaWrite* address = e.Find(regs.address);
    if (bytes == nullptr || address == nullptr) continue;
    const std::uint64_t repeats = std::min<std::uint64_t>(e.mode, kMaxRepeats);
    for (std::uint64_t r = 0; r < repeats; ++r) result.asked += bytes->value + r * bytes->extra;
    std::uint64_t lineBytes = 0;
    std::uint64_t start = 0;
    const DmaWrite* line = e.Find(regs.line);
    if (control != nullptr && (control->value & kDmaLinesBackward) != 0 && line != nullptr && line->value != 0) {
      lineBytes = std::uint64_t{line->value} * ((control->value & kDmaWordSamples) != 0 ? 2 : 1);
      const DmaWrite* first = e.Find(regs.start);
      start = first != nullptr ? first->value : 0;
    }
    transfers.push_back({bytes, address, repeats, lineBytes, start});
  }

  const std::uint64_t limit = result.asked > shortBy ? result.asked - shortBy : 0;
  const std::uint32_t size = board.BufferSize();
  std::uint64_t at = 0;  // frame bytes the transfer has reached
  for (const Transfer& t : transfers) {
    for (std::uint64_t r = 0; r < t.repeats; ++r) {
      const std::uint64_t n = t.bytes->value + r * t.bytes->extra;
      const std::uint64_t bus = t.address->value + r * t.address->extra;
      const std::uint64_t from = at;
      at += n;
      const auto place = BufferOfBus(board, bus);
      if (!place) {
        ++result.refused;
        continue;
      }
      if (result.buffer < 0) {
        result.buffer = static_cast<std::int32_t>(place->first);
        result.offset = place->second;
      }
      // Pieces of the repeat: one run, or its lines, each where it lands.
      const std::uint64_t piece = t.lineBytes != 0 ? t.lineBytes : std::max<std::uint64_t>(n, 1);
      for (std::uint64_t done = 0; done < n; done += piece) {
        const std::uint64_t j = done / piece;
        const std::uint64_t landing = t.lineBytes != 0 ? place->second + t.start : place->second;
        if (t.lineBytes != 0 && j * piece > landing) break;  // before the buffer's start
        const std::uint64_t to = landing - (t.lineBytes != 0 ? j * piece : 0);
        if (to >= size) continue;
        const std::uint64_t k = from + done;  // the piece's first frame byte
        std::uint64_t take = k < limit ? std::min(std::min(piece, n - done), limit - k) : 0;
        take = std::min<std::uint64_t>(take, size - to);
        if (take == 0) continue;
        {
          [[maybe_unused]] const BoardDmaAccess dma;
          writer(board.Buffer(place->first) + to, k, static_cast<std::uint32_t>(take));
        }
        result.written += take;
      }
    }
  }
  return result;
}

void FinishDma(Board& board, std::uint32_t channel) {
  if (channel >= kDmaChannels) return;
  board.SetVar(DmaArmVar(channel), 0);
  board.SetVar(DmaCommandVar(channel), board.Var(DmaCommandVar(channel)) & ~kDmaCommandArmed);
}

bool TakeDmaList(Board& board, std::uint32_t channel) {
  return channel < kDmaChannels && board.ReplaceVar(DmaArmVar(channel), EnableMark, 0);
}

void RetireTakenDma(Board& board, std::uint32_t channel) {
  if (channel >= kDmaChannels || board.Var(DmaArmVar(channel)) != 0) return;
  // A list being rebuilt (DmaCommand 1) is the library's.
  if (!board.ReplaceVar(DmaCommandVar(channel), kDmaCommandArmed, 0)) return;
  // The library writes DmaCommand before DmaArm: an arm that landed
  // around the clear gets its command back.
  if (board.Var(DmaArmVar(channel)) == EnableMark) board.ReplaceVar(DmaCommandVar(channel), 0, kDmaCommandArmed);
}

// --- Faults and the capture model -----------------------------------------------------------

void CaptureFaults::Clear() {
  noSignal = false;
  busy = false;
  withhold = false;
  shortBy = 0;
}

CaptureModel::CaptureModel(const std::shared_ptr<Board>& board, CaptureChannel channel)
    : board_(board), channel_(channel) {
  source_.SetFrame([this] { DeliverFrame(); });
}

CaptureModel::~CaptureModel() = default;

std::uint64_t CaptureModel::FramesDelivered() const { return frames_.load(); }

std::uint64_t CaptureModel::Transfers() const { return transfers_.load(); }

DmaStart CaptureModel::StartDmaList(Board& board, std::uint32_t channel) {
  if (channel == channel_.dma) {
    refused_ = false;
    return DmaStart::Skipped;
  }
  return BoardModel::StartDmaList(board, channel);
}

std::string CaptureModel::SetSwitch(Board& board, const std::string& key, const std::string& value) {
  std::uint64_t n = 0;
  if (key == "withhold") {
    faults_.withhold = true;
  } else if (key == "dmabusy") {
    faults_.busy = true;
  } else if (key == "short") {
    if (!ParseOptionNumber(value, 0xFFFFFFFFu, &n)) return "short must be a byte count";
    faults_.shortBy = static_cast<std::uint32_t>(n);
  } else {
    return BoardModel::SetSwitch(board, key, value);
  }
  return {};
}

void CaptureModel::OnListRefused(Board&, std::uint32_t channel) {
  if (channel == channel_.dma) refused_ = true;
}

void CaptureModel::FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const FrameInfo& frame) {
  const std::uint64_t base = at + frame.number;
  for (std::uint32_t i = 0; i < bytes; ++i) dest[i] = static_cast<std::uint8_t>(base + i);
}

void CaptureModel::OnFrame(Board& board, const FrameInfo& frame) {
  board.SetVar(kVarFrameCount, board.Var(kVarFrameCount) + 1);
  board.SetVar64(kVarFrameStamp, frame.tsc);
  board.SetVar64(kVarTransferStamp, frame.tsc);
}

Interrupt CaptureModel::FrameInterrupt(const FrameInfo&) {
  Interrupt irq;
  irq.conditions = true;
  return irq;
}

void CaptureModel::DeliverFrame() {
  const std::shared_ptr<Board> board = board_.lock();
  if (!board) return;
  const auto lock = board->LockRegisters();
  // Only while this is the board's model: one that is being replaced or
  // destroyed delivers nothing.
  const std::shared_ptr<BoardModel> self = board->Model();
  if (self.get() != this) return;
  if (faults_.noSignal || faults_.busy || faults_.withhold) return;

  FrameInfo info;
  info.number = frames_.load();
  const bool held = TransfersHeld();
  if (!held && !refused_ && ReadDmaList(*board, channel_.dma).armed && CaptureStartDue(*board)) {
    Interrupt start = FrameInterrupt(info);
    start.softTrigger = false;
    start.signal = false;
    inInterrupt_ = true;
    board->RaiseInterrupt(start);
    inInterrupt_ = false;
  }
  // Taken as it starts: a list the library arms while the frame runs is
  // its next one, and stays armed.
  if (!held && !refused_ && TakeDmaList(*board, channel_.dma))
    info.dma = RunDma(
        *board, channel_.dma,
        [this, &info](std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes) { FillFrame(dest, at, bytes, info); },
        faults_.shortBy.load(), DmaRegisters{}, true);
  // A board stamps a frame when its transfer has ended.
  info.tsc = ClockTsc();
  if (info.dma.ran) {
    board->SetVar(channel_.doneVar, 1);
    transfers_.fetch_add(1);
  }
  OnFrame(*board, info);

  // The programs see the armed list and the done word; the list is retired
  // before their completion flag shows, since a library thread already
  // awake re-arms the list as soon as it sees the flag.
  Interrupt irq = FrameInterrupt(info);
  const bool softTrigger = irq.softTrigger;
  const bool signal = irq.signal;
  irq.softTrigger = false;
  irq.signal = false;
  if (info.dma.ran) {
    irq.beforeFlags = [&board = *board, this] {
      RetireTakenDma(board, channel_.dma);
      board.SetVar(channel_.doneVar, 0);
    };
  }
  inInterrupt_ = true;
  board->RaiseInterrupt(irq);
  inInterrupt_ = false;
  frames_.fetch_add(1);
  if (softTrigger) board->SetSoftTrigger(1);
  if (signal) {
    BeforeSignal();
    board->RaiseEvent();
  }
}

}  // namespace zq::emu
