// Building blocks of emulated capture boards: what the kernel driver and a
// board do between two interrupts, for a concrete board model to compose.
//
//  - FrameSource: when frames happen. A period on the emulator's clock, run
//    one of three ways: on request only (Step), with the manual test clock
//    (every period the test steps delivers a frame, on the stepping thread),
//    or free-running on a thread of its own.
//  - ReadDmaList / TakeDmaList / RunDma / FinishDma: the kernel's side of a
//    DMA list: decode the armed list of a channel (both record forms), take
//    it, resolve the bus address its entry names to a DMA buffer and write
//    the frame there with the byte count the list asks for, then retire the
//    list.
//  - CaptureFaults: switches every board honours: no input signal, board
//    stays busy, frames withheld, a DMA that ends short.
//  - CaptureModel: a BoardModel that puts them together for one capture
//    channel. Per frame, under the board's register lock:
//      1. nothing at all while no signal, busy or frames withheld;
//      2. when the channel's list is armed: the transfer takes it (DmaArm
//         := 0) and runs (FillFrame gives the bytes), then the channel's
//         done word := 1;
//      3. OnFrame: the shared variables of the frame (by default the frame
//         counter and the two time stamps);
//      4. the interrupt: Board::RaiseInterrupt(FrameInterrupt()) runs the
//         stored programs whose operand conditions hold (so the program testing the
//         done word raises its completion flag, word 4n + 1 for P3 = n);
//         when a transfer ran, the list is retired (unless the library armed
//         it again during the frame) and the done word cleared before that
//         flag shows; then the event is signalled.
//
// A concrete board derives from CaptureModel, answers its status register
// from Faults() (and its own state), overrides FillFrame for its test
// pattern and OnFrame for its shared variables, and registers its kind
// (emulator/boardkinds.h). Example:
//
//   class MyBoard : public CaptureModel {
//    public:
//     explicit MyBoard(const std::shared_ptr<Board>& b) : CaptureModel(b, {2, 120}) {}
//     std::uint32_t OnRegRead(Board& b, std::uint32_t offset) override {
//       if (offset == 0x14) return Faults().noSignal ? 0 : 1;
//       return CaptureModel::OnRegRead(b, offset);
//     }
//     void OnFrame(Board& b, const FrameInfo& f) override {
//       CaptureModel::OnFrame(b, f);
//       b.SetVar(156, 0xFF00);
//     }
//   };
//   auto model = std::make_shared<MyBoard>(board);
//   board->SetModel(model);
//   model->Source().SetPeriod(40);
//   model->Source().RunWithClock();   // or RunFree(), or Step() per frame
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/kernelprog.h"
#include "core/shared_word.h"
#include "emulator/emulator.h"

namespace zq::emu {

// --- When frames happen ---------------------------------------------------------

class FrameSource {
 public:
  using Frame = std::function<void()>;
  // At most this many frames are delivered for one step of the clock, however
  // far it moved; the others are lost as on a board nobody reads.
  static constexpr std::uint32_t kMaxCatchUp = 16;

  FrameSource();
  ~FrameSource();  // stops the thread
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  void SetFrame(Frame frame);  // what one frame does
  void SetPeriod(std::uint32_t ms);  // at least 1
  std::uint32_t Period() const;

  // How it runs; each call ends the previous way. The clock and free ways
  // count the first period from the call.
  void RunOnRequest();
  void RunWithClock();  // frames as the manual clock passes each period
  void RunFree();       // a thread of its own, on the emulator's clock
  bool Running() const;  // with the clock or free

  void Step();  // one frame now, on this thread
  // Delivers the frames whose time has come on the emulator's clock (what
  // RunWithClock does at every step of the clock); returns how many.
  std::uint32_t Poll();
  std::uint64_t Frames() const;  // frames delivered so far

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread thread_;
  void StopThread();
};

// --- The kernel's side of a DMA list ----------------------------------------------

// Most repeats one entry may ask for (a rectangle's line count).
constexpr std::uint64_t kMaxRepeats = 0x10000;
// VarArea words of channel c.
constexpr std::uint32_t DmaArmVar(std::uint32_t c) { return kVarDmaArm + 4 * c; }
constexpr std::uint32_t DmaMarkVar(std::uint32_t c) { return kVarDmaMark + 4 * c; }
constexpr std::uint32_t DmaCommandVar(std::uint32_t c) { return kVarDmaCommand + 4 * c; }

struct DmaWrite {
  std::uint64_t address = 0;  // as stored; 0 = no write
  std::optional<std::uint32_t> reg;  // register offset when the address is in the window's range
  std::uint32_t value = 0;
  std::uint32_t extra = 0;  // what the value advances by per repeat
};

struct DmaEntry {
  std::uint32_t mode = 0;  // repeat count
  std::vector<DmaWrite> writes;  // the slots that hold a write, in order
  const DmaWrite* Find(std::uint32_t reg) const;  // the last write of that register
};

struct DmaList {
  std::uint32_t channel = 0;
  bool armed = false;  // DmaArm holds the enable mark
  std::uint32_t command = 0;  // DmaCommand
  std::uint32_t entryCount = 0;  // as stored (entries holds at most 7)
  std::uint64_t regAddress = 0;
  std::uint64_t varWordAddress = 0;
  std::vector<DmaEntry> entries;
};

// Decodes channel Channel's list in the board's record form; an empty list
// for a channel above 3.
DmaList ReadDmaList(const Board& board, std::uint32_t channel);

// Whether the driver takes channel Channel's armed list: its command word as
// arming left it, its mark word clear or holding the channel mark (which
// the frame programs store at the end of each frame; a program that stored
// anything else has broken the channel), and a timer header that polls the
// status register's busy bit every 10 microseconds. A list it refuses is
// counted as an anomaly of the board and told to the model (OnListRefused).
bool ListAccepted(Board& board, std::uint32_t channel);

// Registers an entry programs a transfer with.
struct DmaRegisters {
  std::uint32_t control = 0x04;  // bit 3: board to memory, bit 2: two-byte samples, bit 5: lines backwards
  std::uint32_t bytes = 0x0C;    // bytes per repeat
  std::uint32_t address = 0x08;  // bus address of the destination
  std::uint32_t line = 0x20;     // samples a line, for lines backwards
  std::uint32_t start = 0x24;    // offset of the first line from the address, for lines backwards
};
constexpr std::uint32_t kDmaToMemory = 1u << 3;
constexpr std::uint32_t kDmaWordSamples = 1u << 2;
constexpr std::uint32_t kDmaLinesBackward = 1u << 5;

// Writes Bytes bytes of the frame, from frame byte At on, to Dest.
using FrameWriter = std::function<void(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes)>;

struct DmaResult {
  bool ran = false;          // the list was armed
  std::uint64_t asked = 0;   // bytes the entries ask to bring to memory
  std::uint64_t written = 0; // bytes written (less when short or outside a buffer)
  std::int32_t buffer = -1;  // buffer of the first write, -1 none
  std::uint32_t offset = 0;  // its offset in that buffer
  std::uint32_t refused = 0; // repeats whose address lay in no buffer
};

// Runs the armed list of Channel: for every entry, Mode repeats; repeat r
// writes (bytes + r x its extra) bytes to (address + r x its extra), the
// frame's bytes following on from one repeat to the next. An entry whose
// control word lacks bit 3 moves memory to the board: nothing is written.
// One whose control word has bit 5 and a line length writes each repeat's
// bytes line by line backwards: its first line at the start offset from the
// address, each next one a line before the last (the frame bottom-up).
// Writes never leave the buffer the address falls in; an address in no
// buffer writes nothing. ShortBy bytes at the end of the transfer are left
// unwritten (a DMA that ends short). Nothing happens when the list is not
// armed.
// Taken, the list was taken by TakeDmaList first: its DmaArm is already 0,
// and a list the library began to rebuild meanwhile runs no transfer.
DmaResult RunDma(Board& board, std::uint32_t channel, const FrameWriter& writer, std::uint64_t shortBy = 0,
                 const DmaRegisters& regs = {}, bool taken = false);
// Retires a list after its transfer: DmaArm := 0 and the armed bit of
// DmaCommand cleared, so the next frame finds it unarmed until re-armed.
void FinishDma(Board& board, std::uint32_t channel);
// A transfer that takes its list as it starts, as the driver does: DmaArm
// goes from EnableMark to 0 at once (false when it was not armed), the
// armed command stays for the frame's programs, and RetireTakenDma clears
// it afterwards unless the library armed the channel again meanwhile (a
// capture started anew on a host thread), whose list is then kept whole.
bool TakeDmaList(Board& board, std::uint32_t channel);
void RetireTakenDma(Board& board, std::uint32_t channel);
// The DMA buffer a bus address falls in, and the offset in it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> BufferOfBus(const Board& board, std::uint64_t bus);

// --- Faults every board has ------------------------------------------------------

struct CaptureFaults {
  std::atomic<bool> noSignal{false};  // no frames; the model's status says no signal
  std::atomic<bool> busy{false};      // no transfer ends; the model's status says busy
  std::atomic<bool> withhold{false};  // the board delivers no frames, signal present
  std::atomic<std::uint32_t> shortBy{0};  // bytes each transfer leaves unwritten
  void Clear();
};

// --- Boards whose frames come from a source -------------------------------------------

// What the registry of board kinds needs of a model with frames: its source
// (run free at the kind's rate) and the no-signal switch.
class FrameDriven {
 public:
  virtual FrameSource& Source() = 0;
  virtual void SetNoSignal(bool on) = 0;
  // A period that holds whatever the board is told later (period=).
  virtual void HoldPeriod(std::uint32_t ms) { Source().SetPeriod(ms); }

 protected:
  ~FrameDriven() = default;
};

// --- A board with one capture channel ----------------------------------------------

struct CaptureChannel {
  std::uint32_t dma = 2;      // the capture DMA list
  std::uint32_t doneVar = 120;  // its done word in VarArea
};

struct FrameInfo {
  std::uint64_t number = 0;  // frames delivered before this one
  std::uint64_t tsc = 0;     // ClockTsc when the frame's transfer ended
  DmaResult dma;             // ran = false when no list was armed
};

class CaptureModel : public BoardModel, public FrameDriven {
 public:
  explicit CaptureModel(const std::shared_ptr<Board>& board, CaptureChannel channel = {});
  ~CaptureModel() override;

  FrameSource& Source() override { return source_; }
  void SetNoSignal(bool on) override { faults_.noSignal = on; }
  CaptureFaults& Faults() { return faults_; }
  const CaptureChannel& Channel() const { return channel_; }
  std::shared_ptr<Board> BoardPtr() const { return board_.lock(); }
  // One frame now on this thread, as the source would deliver it.
  void Step() { source_.Step(); }

  std::uint64_t FramesDelivered() const;  // frames that raised an interrupt
  std::uint64_t Transfers() const;        // of them, frames that ran a transfer

  // The board moves its channel's list itself at each frame: a program's
  // list start passes over it (other channels start as on any board). A
  // list the driver refused there (its marks or the timer header wrong)
  // moves no more until the driver takes it again.
  DmaStart StartDmaList(Board& board, std::uint32_t channel) override;
  void OnListRefused(Board& board, std::uint32_t channel) override;
  // withhold, dmabusy, short=N.
  std::string SetSwitch(Board& board, const std::string& key, const std::string& value) override;

 protected:
  // The frame's bytes: by default a gradient that moves one step per frame
  // (byte k of frame f is (k + f) & 0xFF).
  virtual void FillFrame(std::uint8_t* dest, std::uint64_t at, std::uint32_t bytes, const FrameInfo& frame);
  // Shared variables of a frame, before its interrupt: by default the frame
  // counter + 1 and both time stamps := the frame's tick count.
  virtual void OnFrame(Board& board, const FrameInfo& frame);
  // The interrupt that ends a frame; by default every slot whose conditions
  // hold, event signalled.
  virtual Interrupt FrameInterrupt(const FrameInfo& frame);
  // Just before a frame's event is signalled, its programs run.
  virtual void BeforeSignal() {}
  // True while the programs of a frame's interrupt run (a status register
  // shows the frame ended then).
  bool InFrameInterrupt() const { return inInterrupt_.load(); }
  // Whether the stored programs have yet to see the capture start: the
  // frame that brings the first transfer is then preceded by the interrupt
  // of the frame in which the capture started (programs only, no event).
  virtual bool CaptureStartDue(Board& board) {
    (void)board;
    return false;
  }
  // Whether the board holds its transfers (a closed capture gate): a frame
  // then takes no list and transfers nothing.
  virtual bool TransfersHeld() const { return false; }

 private:
  void DeliverFrame();

  std::weak_ptr<Board> board_;
  CaptureChannel channel_;
  CaptureFaults faults_;
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> transfers_{0};
  std::atomic<bool> inInterrupt_{false};
  std::atomic<bool> refused_{false};
  FrameSource source_;  // declared last, so destroyed first: no frame runs while the rest goes
};

}  // namespace zq::emu
