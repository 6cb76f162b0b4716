// The stand-in kernel driver and its boards, as tests and the sample host
// drive them. Board code never includes this: it reaches the emulated machine
// only through platform/platform.h (device file, requests, named event,
// register accessor), exactly as it reaches the real driver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zq::emu {

// --- Driver interface ------------------------------------------------------
constexpr std::uint32_t kIoctlQueryInfo = 0x162000;
constexpr std::uint32_t kIoctlMap = 0x162004;
constexpr std::uint32_t kIoctlUnmap = 0x162008;
constexpr std::uint32_t kIoctlReadPciConfig = 0x16200C;
constexpr std::uint32_t kIoctlSetLatency = 0x162020;

constexpr std::uint32_t kHeadBytes = 32;
constexpr std::uint32_t kInfoBytes = 128;
constexpr std::uint32_t kInfo64Bytes = 256;
constexpr std::uint32_t kPciConfigBytes = 256;
constexpr std::uint32_t kPciLatencyByte = 0x0D;

// Values the driver puts into the words of its records that the library does
// not interpret, so tests can see whether they are carried or dropped.
constexpr std::uint32_t kDriverWordMark = 0xD7000000;  // word k carries kDriverWordMark + k

// --- Memory the driver maps ------------------------------------------------
constexpr std::uint32_t kRegWindowBytes = 0x800;  // 512 registers
constexpr std::uint32_t kRegCount = kRegWindowBytes / 4;

// Layout of the shared block: byte offsets from its start, and sizes. The
// program table and the DMA list area are large enough for both record forms.
constexpr std::uint32_t kShadowOffset = 0x1000;
constexpr std::uint32_t kShadowBytes = 0x1000;  // 512 entries {Pending, Value}
constexpr std::uint32_t kVarOffset = 0x2000;
constexpr std::uint32_t kVarBytes = 0x1000;
constexpr std::uint32_t kFlagOffset = 0x3000;
constexpr std::uint32_t kFlagBytes = 0x400;
constexpr std::uint32_t kHistOffset = 0x3400;
constexpr std::uint32_t kHistBytes = 0x400;
constexpr std::uint32_t kProgramTableOffset = 0x4000;
constexpr std::uint32_t kProgramTableBytes = 0x4500;  // 16 slots of 1104 bytes
constexpr std::uint32_t kDmaListOffset = 0x8800;
constexpr std::uint32_t kDmaListBytes = 0x1000;  // 4 channels of 1024 bytes
constexpr std::uint32_t kSharedBytes = 0xA000;

constexpr std::uint32_t kMaxBuffers = 4;

// Shared words the driver itself touches.
constexpr std::uint32_t kVarSoftTrigger = 16;
constexpr std::uint32_t kVarKernelFlushCount = 256;

// --- The emulator's clock ------------------------------------------------------
// What board models read: milliseconds and processor ticks, following the
// manual test clock while it is on (the same values the platform layer gives
// the libraries then), else the system's monotonic clock.
std::uint64_t ClockMs();
std::uint64_t ClockTsc();

// --- Trace ----------------------------------------------------------------------
// Appends a line per driver event to Path (format: emulator/README.md); false
// when the file cannot be opened. ZQ_EMULATOR_TRACE starts one at the first
// event unless StartTrace or StopTrace came first.
bool StartTrace(const std::string& path);
void StopTrace();

// --- Configuration of a plugged board ---------------------------------------
// Where the driver publishes the interrupt event: under the name the library
// expects for the driver version (with "Global\" from 0x115 on), under one of
// the two forms whatever the version, under both, or not at all.
enum class EventNaming { ByVersion, Local, Global, Both, None };

struct BoardConfig {
  std::string kernelName = "ZQ6400DC";
  unsigned digit = 0;  // 0..9; the device file is "\\.\" + kernelName + digit
  std::uint32_t driverVersion = 0x115;
  // The driver answers in the 64-bit record forms; by default only to a 64-bit
  // process (a 32-bit one gets the forms of a 32-bit system).
  bool use64 = sizeof(void*) == 8;
  std::uint32_t boardPresent = 1;
  std::uint32_t bufferCount = 2;  // DMA buffers mapped, 0..4
  std::uint32_t bufferSize = 0x100000;
  std::uint16_t vendorId = 0x5A51;
  std::uint16_t deviceId = 0x6400;
  std::uint8_t revision = 1;
  std::uint8_t latency = 0x20;
  std::uint64_t regBus = 0xFEB00000;
  std::uint64_t sharedBus = 0x3F000000;
  // Bus addresses of the DMA buffers; 0 picks one.
  std::uint64_t bufferBus[kMaxBuffers] = {0, 0, 0, 0};
  EventNaming eventNaming = EventNaming::ByVersion;
};

// One register access of board code (or of the driver's own flush).
struct RegAccess {
  std::uint32_t offset;
  std::uint32_t value;
  std::uint8_t width;  // 4 or 1 bytes
  bool kernel;         // written by the driver's flush, not by board code
  bool operator==(const RegAccess&) const = default;
};

struct ShadowEntry {
  std::uint32_t pending;
  std::uint32_t value;
};

class Board;

// Causes of a board interrupt. A stored program answers the causes its P1
// names (the boards store 4, 1, 8 or 32).
constexpr std::uint32_t kCauseDmaDone = 1;   // a DMA list's transfer ended
constexpr std::uint32_t kCauseFrame = 4;     // an input frame (capture and strobe windows) ended
constexpr std::uint32_t kCauseOutFrame = 8;  // the output showed a frame
constexpr std::uint32_t kCausePort = 32;     // a port line changed
constexpr std::uint32_t kCauseAny = 0xFFFFFFFF;  // every program, whatever its P1

// A board interrupt as the driver serves it (Board::RaiseInterrupt).
struct Interrupt {
  std::uint32_t programs = 0xFFFF;  // bit n: the program stored in slot n runs
  // The programs whose P1 shares a bit with it run; kCauseAny looks at no P1.
  std::uint32_t causes = kCauseAny;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vars;  // {VarArea offset, value}, written first
  bool softTrigger = false;  // set SoftTrigger to 1 afterwards
  bool signal = true;        // signal the event last
  // Run only the programs whose operand conditions hold (RaiseInterrupt);
  // off, every chosen non-empty program runs.
  bool conditions = false;
  // The driver's own end of the interrupt, after the programs and before
  // the completion flags they raised are published (a frame's list retired):
  // a library that sees a flag never sees this half done.
  std::function<void()> beforeFlags;
};

// Behaviour of the board behind the register window. The driver serialises
// the calls of one board; a model must not block. The defaults keep the
// register memory as plain storage.
// What became of a DMA list a stored program started (opcode 49).
enum class DmaStart {
  Skipped,   // the model moves this list itself: it stays as it is
  Finished,  // the transfer ended: the driver sets the done word and serves a DMA-done interrupt
  Running,   // the transfer never ends (the engine stays busy)
};

class BoardModel {
 public:
  virtual ~BoardModel();
  virtual void OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value);
  virtual std::uint32_t OnRegRead(Board& board, std::uint32_t offset);
  virtual void OnRegWriteByte(Board& board, std::uint32_t offset, std::uint8_t value);
  // Called by Board::SetModel once the model is the board's.
  virtual void OnAttached(Board& board);
  // Whether the board answers a write of the register at Offset; a write
  // outside its register map is refused and counted as an anomaly.
  virtual bool InRegisterMap(std::uint32_t offset) const;
  // The driver starts channel Channel's armed list: by default it takes the
  // list (DmaArm := 0, the armed bit of DmaCommand cleared), writes the
  // list's var word into its register, then every entry's writes in order
  // through OnRegWrite, Mode times, each value advanced by its Extra per
  // repeat; Finished. Called under the register lock.
  virtual DmaStart StartDmaList(Board& board, std::uint32_t channel);
  // The driver refused channel Channel's armed list as broken
  // (ListAccepted) where it would have started it.
  virtual void OnListRefused(Board& board, std::uint32_t channel);
  // A fault switch of a board list (ZQ_EMULATOR_BOARDS): Key, with Value
  // after '=' (empty without). Returns an error message, empty when done.
  virtual std::string SetSwitch(Board& board, const std::string& key, const std::string& value);
};

// A plugged board and its driver instance. All members are thread-safe.
class Board : public std::enable_shared_from_this<Board> {
 public:
  // Reply lengths for SetReply.
  static constexpr std::int32_t kNormalReply = -1;
  static constexpr std::int32_t kRefused = 0;

  explicit Board(const BoardConfig& config);  // use Plug()
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Kernel name + digit, as the device file carries it.
  std::string Name() const;
  std::string EventBaseName() const;  // kernel name + "_EVENT" + digit
  bool Valid() const;                 // the areas could be mapped
  bool Plugged() const;

  // --- Faults (switches a test flips at run time) ---
  // Bytes returned for a request: kNormalReply, kRefused (nothing written, no
  // effect) or a length; any reply other than the normal one has no effect
  // beyond the bytes it writes.
  void SetReply(std::uint32_t code, std::int32_t length);
  void SetFailOpen(bool fail);     // the device file exists but cannot be opened
  void SetMappedZero(bool zero);   // the mapping reply says Mapped = 0 and maps nothing
  void SetReportedBufferCount(std::optional<std::uint32_t> count);
  void SetReportedBufferSize(std::optional<std::uint32_t> size);
  void ClearFaults();

  // --- Identity and driver ---
  void SetDriverVersion(std::uint32_t version);  // also renames the event (ByVersion)
  void SetBoardPresent(std::uint32_t present);
  void SetEventNaming(EventNaming naming);
  // Switches the record form. Fails while a handle holds a mapping; moves the
  // areas below 4 GiB for the 32-bit form (their contents are lost).
  bool SetUse64(bool use64);
  bool Use64() const;
  void SetPciIdentity(std::uint16_t vendor, std::uint16_t device, std::uint8_t revision);
  void SetPciByte(std::uint32_t offset, std::uint8_t value);
  std::vector<std::uint8_t> PciConfig() const;
  void SetBus(std::uint64_t regBus, std::uint64_t sharedBus);
  void SetBufferBus(std::uint32_t index, std::uint64_t bus);
  std::uint64_t RegBus() const;
  std::uint64_t SharedBus() const;
  std::uint64_t BufferBus(std::uint32_t index) const;

  // --- What the library did ---
  std::uint32_t Requests(std::uint32_t code) const;
  std::uint32_t TotalRequests() const;
  std::uint32_t DeviceOpens() const;  // successful opens of the device file
  std::uint32_t OpenHandles() const;
  bool Mapped() const;                // some handle holds a mapping
  std::vector<std::uint8_t> LastMapInput() const;
  std::uint32_t BadRegAccesses() const;  // unaligned or outside the window
  void ResetCounts();

  // --- Mapped memory ---
  std::uint8_t* RegWindow() const;
  std::uint8_t* Shared() const;
  std::uint8_t* Buffer(std::uint32_t index) const;  // nullptr beyond the mapped buffers
  std::uint32_t BufferCount() const;
  std::uint32_t BufferSize() const;
  std::uint8_t* ShadowArea() const { return Shared() + kShadowOffset; }
  std::uint8_t* VarArea() const { return Shared() + kVarOffset; }
  std::uint8_t* FlagArea() const { return Shared() + kFlagOffset; }
  std::uint8_t* HistArea() const { return Shared() + kHistOffset; }
  std::uint8_t* ProgramTable() const { return Shared() + kProgramTableOffset; }
  std::uint8_t* DmaListArea() const { return Shared() + kDmaListOffset; }

  // Raw register memory: no model, no log (what a model's state looks like).
  std::uint32_t LoadReg(std::uint32_t offset) const;
  void StoreReg(std::uint32_t offset, std::uint32_t value);
  void StoreRegByte(std::uint32_t offset, std::uint8_t value);
  // Words of the shared block by byte offset from its start / from VarArea.
  std::uint32_t SharedWord(std::uint32_t offset) const;
  void SetSharedWord(std::uint32_t offset, std::uint32_t value);
  std::uint32_t Var(std::uint32_t offset) const;
  void SetVar(std::uint32_t offset, std::uint32_t value);
  // Var := Value when it holds Expected, in one step; whether it did.
  bool ReplaceVar(std::uint32_t offset, std::uint32_t expected, std::uint32_t value);
  std::uint64_t Var64(std::uint32_t offset) const;
  void SetVar64(std::uint32_t offset, std::uint64_t value);
  ShadowEntry Shadow(std::uint32_t regOffset) const;
  // Completion flags by word index; RaiseCompletion(n) raises word 4n + 1.
  std::uint32_t Flag(std::uint32_t word) const;
  void SetFlag(std::uint32_t word, std::uint32_t value);
  void RaiseCompletion(std::uint32_t n);
  void SetSoftTrigger(std::uint32_t value = 1);

  // --- Interrupts ---
  // Signals the board's event as an interrupt would; false when the driver
  // publishes none.
  bool RaiseEvent();
  bool EventPending() const;
  std::uint32_t EventSignals() const;  // times the event was set, by anyone
  std::uint32_t EventWaiters() const;  // threads waiting on the event now
  // Times a waiter of this event woke in its wait: a signal of another
  // board's event wakes none of them.
  std::uint64_t EventWakeups() const;

  // --- Board behaviour ---
  void SetModel(std::shared_ptr<BoardModel> model);  // nullptr: plain registers
  std::shared_ptr<BoardModel> Model() const;
  // The register path's lock: a model that acts on its own (a frame) holds it
  // so that it sees the registers as between two accesses. Recursive.
  std::unique_lock<std::recursive_mutex> LockRegisters() const;
  // The last register writes, oldest first. The log keeps at most
  // WriteLogLimit entries (kDefaultWriteLogLimit unless set; 0 keeps none)
  // and counts the older ones it dropped.
  static constexpr std::size_t kDefaultWriteLogLimit = 1u << 20;
  std::vector<RegAccess> WriteLog() const;
  void ClearWriteLog();  // also resets the dropped count
  void SetWriteLogLimit(std::size_t entries);
  std::size_t WriteLogLimit() const;
  std::uint64_t WriteLogDropped() const;
  // The driver's register flush: applies pending shadow entries in ascending
  // order through the model and adds one to the flush counter. Returns the
  // number of registers written.
  std::uint32_t KernelFlush();
  // One register write by the driver (a program's command, a DMA list):
  // logged as the driver's, through the model. Offsets outside the window
  // are ignored.
  void DriverWrite(std::uint32_t offset, std::uint32_t value);
  // Serves an interrupt: writes irq.vars, runs the stored programs of the
  // chosen slots in slot order, then sets the soft trigger and signals the
  // event as asked. A program runs when its P1 answers irq.causes and, with
  // irq.conditions, when each of its four operand groups holds: (word at
  // Address) AND Va = Vb, Address being a register (read through the model)
  // or a VarArea word by its bus address, any other address reading 0; so
  // the all-zero groups of a program stored without operands always hold.
  // Conditions are tested when the program's turn comes, after the programs
  // before it ran. Its commands are carried out in order (the opcode table
  // is in emulator/README.md); a program whose P3 is n raises completion
  // flag 4n + 1, published once every program of the interrupt has run and
  // irq.beforeFlags is done. Empty (all-zero) slots do not run. A list
  // a program started that finished is answered, after the programs, by a
  // DMA-done interrupt: the channel's done word (VarArea 112 + 4c) := 1 and
  // the programs of the chosen slots run again for kCauseDmaDone. Returns
  // the number of programs run, those of DMA-done interrupts included.
  std::uint32_t RaiseInterrupt(const Interrupt& irq = {});
  // Commands of stored programs the driver skipped: an opcode it does not
  // know, or an operand address outside the area the opcode needs.
  std::uint64_t SkippedCommands() const;
  // DMA lists stored programs started, per channel 0..3.
  std::uint64_t DmaListsStarted(std::uint32_t channel) const;
  // What a real driver or board would not act on, refused and traced
  // (`anomaly`): a skipped command (unknown opcode, operand outside its
  // area), a program whose P1 and P2 differ, an armed list without its
  // marks or started without a sound timer header, a write outside the
  // register map. End-to-end tests expect none.
  std::uint64_t Anomalies() const;
  // Counts one; What (unless empty) is traced as its `anomaly` line.
  void NoteAnomaly(const std::string& what);
  // A stored program wrote Channel's mark word: with the channel mark, or
  // (Sound false) with anything else, which the driver refused; the
  // channel's lists are refused from then until a sound mark comes.
  void NoteMarkWrite(std::uint32_t channel, bool sound);
  bool MarkBroken(std::uint32_t channel) const;

  // --- Used by the driver side (port) ---
  std::uint32_t Request(std::intptr_t handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                        std::uint32_t outSize);
  bool TryOpen(std::intptr_t handle);
  void HandleClosed(std::intptr_t handle);
  std::uint32_t BoardRead(std::uint32_t offset);
  void BoardWrite(std::uint32_t offset, std::uint32_t value, std::uint8_t width);
  void MarkUnplugged();
  struct Event;
  std::shared_ptr<Event> EventObject() const;
  std::vector<std::string> EventNames() const;

 private:
  bool AllocateAreas(bool below4G);
  void FreeAreas();
  void BuildPciConfig();
  std::uint32_t RequestLocked(std::intptr_t handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                              void* out, std::uint32_t outSize);
  std::vector<std::uint8_t> MapRecord(bool form64) const;
  void PublishEvent();

  mutable std::mutex mu_;
  BoardConfig config_;
  std::map<std::uint32_t, std::int32_t> replies_;
  bool failOpen_ = false;
  bool mappedZero_ = false;
  std::optional<std::uint32_t> reportedCount_;
  std::optional<std::uint32_t> reportedSize_;
  std::uint8_t pci_[kPciConfigBytes] = {};
  std::map<std::uint32_t, std::uint32_t> requests_;
  std::uint32_t deviceOpens_ = 0;
  std::set<std::intptr_t> handles_;
  std::set<std::intptr_t> mappedBy_;
  std::vector<std::uint8_t> lastMapInput_;
  bool plugged_ = true;

  // The areas: one anonymous mapping each (register window, shared block,
  // every buffer), kept from plug until the board object goes away.
  std::uint8_t* regs_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  std::uint8_t* buffers_[kMaxBuffers] = {};
  std::size_t bufferMapBytes_ = 0;

  std::shared_ptr<Event> event_;

  // Register path: one access at a time per board, in the order the model
  // sees them; recursive so a model may call back into its board.
  mutable std::recursive_mutex regMu_;
  std::shared_ptr<BoardModel> model_;
  std::deque<RegAccess> log_;
  std::size_t logLimit_ = kDefaultWriteLogLimit;
  std::uint64_t logDropped_ = 0;
  void LogWrite(const RegAccess& access);  // under regMu_
  // The stored-program interpreter (kernel.cpp), under regMu_.
  struct Kernel;
  std::uint32_t RunPrograms(const Interrupt& irq, std::uint32_t causes, std::vector<std::uint32_t>& done,
                            std::vector<std::uint32_t>& completions);
  std::uint32_t KernelRead(std::uint32_t offset);
  std::uint64_t skippedCommands_ = 0;
  std::atomic<std::uint64_t> anomalies_{0};
  std::uint64_t listsStarted_[4] = {};
  bool markBroken_[4] = {};
  std::uint32_t badAccesses_ = 0;
};

// Plugs a board in: its device file, event and areas appear. nullptr when the
// name is taken, the configuration is unusable or the areas cannot be mapped.
std::shared_ptr<Board> Plug(const BoardConfig& config);
// Removes a board: its device file and event vanish; handles already open
// fail their requests, and mapped memory stays valid until they are closed.
bool Unplug(const std::string& name);
void UnplugAll();
std::shared_ptr<Board> Find(const std::string& name);  // by kernel name + digit, any case
// Anomalies of every board the process plugged (Board::Anomalies), kept
// after a board is unplugged.
std::uint64_t TotalAnomalies();
// Device and event handles open in the process.
std::uint32_t OpenDeviceHandles();
std::uint32_t OpenEventHandles();

}  // namespace zq::emu
