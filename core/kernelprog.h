// Records the kernel driver reads from the shared block: the programs it runs
// at every board interrupt, the timer header and the DMA register lists. Each
// exists in a 32-bit and a 64-bit form; the driver object picks the form the
// driver uses. The layouts are the driver's and are fixed byte for byte.
// Beside them the one vocabulary every board family, and the emulator that
// runs the programs, describes programs in: opcodes, commands, program images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace zq {

class TZqDriverClass;

// Marker words of the timer and DMA-list protocol.
constexpr std::uint32_t EnableMark = 0x2F176EA0;
constexpr std::uint32_t ChannelMark = 0x5C4B29D3;

// --- Kernel programs -----------------------------------------------------------
// Opcodes of the kernel programs, as the library gives them to AddCommand (the
// builder relocates A and P by the opcode; 51 is stored as 39). A and P name
// the command's two operands; "var" is a VarArea word, "shadow" a register's
// shadow entry. One vocabulary for every board family and for the emulator
// that carries the programs out.
enum TKernelOp : std::uint32_t {
  kOpRegSet = 2,          // register A := P
  kOpRegFromVar = 3,      // register A := var P
  kOpVarFromReg = 5,      // var A := register P
  kOpShadowFromReg = 7,   // shadow A := register A
  kOpRegFromShadow = 9,   // register A := shadow A
  kOpBankSet = 32,        // bank bits of register A := P
  kOpBankFromVar = 33,    // bank bits of register A := var P
  kOpVarShadow35 = 35,    // relocated as 67; the boards do not use it
  kOpRegFromMemory = 37,  // Q words of memory at P into register A; the boards do not use it
  kOpHistRead = 39,       // Q reads of register P into memory at A
  kOpFlush = 41,          // write every pending shadow entry to its register
  kOpStartLists = 49,     // start the armed DMA lists (P and 1: with the timer)
  kOpHistogram = 51,      // Q reads of register P into the histogram area
  kOpStamp = 53,          // var A (64-bit) := the time of the interrupt
  // 64..73: a register's shadow entry A with a value P (even opcodes) or var
  // P (odd ones); the boards use 65 and 70 only.
  kOpShadowValue64 = 64,
  kOpShadowFromVar = 65,  // shadow A := var P, marked pending
  kOpVarFromShadow = 67,  // var A := shadow P
  kOpShadowValue68 = 68,
  kOpShadowVar69 = 69,
  kOpShadowClear = 70,    // shadow A := shadow A and not P, marked pending
  kOpShadowVar71 = 71,
  kOpShadowValue72 = 72,
  kOpShadowVar73 = 73,
  // 128..139: var A := var A <op> P (even opcodes) or <op> var P (odd ones).
  kOpSet = 128,
  kOpSetVar = 129,
  kOpAdd = 130,
  kOpAddVar = 131,
  kOpSub = 132,
  kOpSubVar = 133,
  kOpAnd = 134,
  kOpAndVar = 135,
  kOpXor = 136,
  kOpXorVar = 137,
  kOpOr = 138,
  kOpOrVar = 139,
  kOpGuard = 148,         // skip the next Q commands unless var A = P
  kOpGuardVar = 149,      // skip the next Q commands unless var A = var P
};

constexpr std::uint32_t kProgramCommands = 32;  // commands one program holds
constexpr std::uint32_t kProgramOperands = 4;   // operand groups (conditions)
constexpr std::uint32_t kProgramSlots = 16;     // slots of the program table

struct TKernelCommand {
  std::uint32_t Op;
  std::uint32_t Src;
  std::uint32_t Dst;
  std::uint32_t Arg;
};

struct TKernelCommand64 {
  std::uint64_t Op;
  std::uint64_t Src;
  std::uint64_t Dst;
  std::uint64_t Arg;
};

struct TProgramOperand32 {
  std::uint32_t Va;
  std::uint32_t Address;
  std::uint32_t Vb;
};

struct TProgramOperand64 {
  std::uint64_t Address;
  std::uint32_t Va;
  std::uint32_t Vb;
};

struct TKernelProgram {
  std::uint32_t P1;
  std::uint32_t P2;
  TProgramOperand32 Operands[kProgramOperands];
  std::uint32_t P3;  // completion flag raised when the program has run; 0 none
  std::uint32_t Count;
  TKernelCommand Commands[kProgramCommands];
};

struct TKernelProgram64 {
  std::uint32_t P1;
  std::uint32_t P2;
  TProgramOperand64 Operands[kProgramOperands];
  std::uint32_t P3;
  std::uint32_t Count;
  TKernelCommand64 Commands[kProgramCommands];
};

static_assert(sizeof(TKernelCommand) == 16);
static_assert(sizeof(TKernelCommand64) == 32);
static_assert(sizeof(TKernelProgram) == 576);
static_assert(offsetof(TKernelProgram, Operands) == 8);
static_assert(offsetof(TKernelProgram, Operands[1]) == 20);
static_assert(offsetof(TKernelProgram, P3) == 56);
static_assert(offsetof(TKernelProgram, Count) == 60);
static_assert(offsetof(TKernelProgram, Commands) == 64);
static_assert(sizeof(TKernelProgram64) == 1104);
static_assert(offsetof(TKernelProgram64, Operands) == 8);
static_assert(offsetof(TKernelProgram64, Operands[1]) == 24);
static_assert(offsetof(TKernelProgram64, P3) == 72);
static_assert(offsetof(TKernelProgram64, Count) == 76);
static_assert(offsetof(TKernelProgram64, Commands) == 80);

constexpr std::uint32_t kProgramTableSize = kProgramSlots * sizeof(TKernelProgram);      // 0x2400
constexpr std::uint32_t kProgramTableSize64 = kProgramSlots * sizeof(TKernelProgram64);  // 0x4500
static_assert(kProgramTableSize == 9216 && kProgramTableSize64 == 17664);

// A buffer that receives a saved program table must hold the larger form: it
// is sized before Open, when the driver's form is not yet known.
constexpr std::uint32_t kSavedProgramsSize = kProgramTableSize64;

// --- Programs as the boards describe them -----------------------------------------

// One condition of a program: a register offset or, with InVarArea, a VarArea
// offset, and the caller's two values.
struct TProgramOperand {
  bool InVarArea = false;
  std::uint32_t Offset = 0;
  std::uint32_t Va = 0;
  std::uint32_t Vb = 0;
};

// Conditions on register Offset and on VarArea word Offset: (value and Mask)
// = Want.
constexpr TProgramOperand RegTest(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want) {
  return {false, Offset, Mask, Want};
}
constexpr TProgramOperand VarTest(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want) {
  return {true, Offset, Mask, Want};
}
// The group a program leaves unused.
constexpr TProgramOperand kNoTest{true, 0, 0, 0};

// Header words P1 = P2 of the boards' programs, by the events they answer:
// DMA events, every interrupt, the output channel's.
constexpr std::uint32_t kProgramWordsDma = 1;
constexpr std::uint32_t kProgramWordsCommon = 4;
constexpr std::uint32_t kProgramWordsOutput = 8;

// One AddCommand(A, Op, P, Q).
struct TProgCommand {
  TKernelOp Op;
  std::uint32_t A;
  std::uint32_t P;
  std::uint32_t Q;
  bool operator==(const TProgCommand&) const = default;
};

// One program as stored: slot, header, conditions and commands.
struct TProgramImage {
  std::uint32_t Slot = 0;
  std::uint32_t P1 = 0, P2 = 0, P3 = 0;
  bool HasOperands = false;  // false: the four groups stay all zero
  TProgramOperand Operands[kProgramOperands] = {kNoTest, kNoTest, kNoTest, kNoTest};
  std::vector<TProgCommand> Commands;
};

// A program of Slot whose header words P1 and P2 are both Words and whose P3
// is the completion flag Flag raises (0 none); the groups not given test
// nothing. Without operands the groups stay all zero.
TProgramImage ProgramHead(std::uint32_t Slot, std::uint32_t Words, std::uint32_t Flag,
                          std::initializer_list<TProgramOperand> Groups, bool HasOperands = true);
// The same with its commands.
TProgramImage ProgramOf(std::uint32_t Slot, std::uint32_t Words, std::uint32_t Flag,
                        std::initializer_list<TProgramOperand> Groups, std::span<const TProgCommand> Commands,
                        bool HasOperands = true);
// Appends a block of commands.
void AddCommands(TProgramImage& Program, std::span<const TProgCommand> Commands);

// Stores the programs, one after another, into the driver's table.
void StorePrograms(TZqDriverClass& Driver, std::span<const TProgramImage> Programs);

// --- DMA register lists and the timer header -------------------------------------
constexpr std::uint32_t kDmaChannels = 4;
constexpr std::uint32_t kDmaEntries = 7;  // entries one list holds
constexpr std::uint32_t kDmaWrites = 7;   // register writes one entry holds
// A register offset that stands for "no register" in DMA records.
constexpr std::uint32_t kNoRegister = 0xFFFF;

struct TDmaWrite {
  std::uint32_t Address;  // 0: the slot holds no write
  std::uint32_t Value;
  std::uint32_t Extra;
};

struct TDmaEntry {
  std::uint32_t Mode;
  std::uint32_t Zero[2];
  TDmaWrite Writes[kDmaWrites];
};

struct TDmaWrite64 {
  std::uint64_t Address;
  std::uint32_t Value;
  std::uint32_t Extra;
};

struct TDmaEntry64 {
  std::uint32_t Mode;
  std::uint32_t Zero;
  TDmaWrite64 Writes[kDmaWrites];
};

// One channel's list. The timer fields are meaningful in channel 0's record
// only; the bytes named Driver* belong to the driver and are never written.
struct TDmaList {
  std::uint32_t Driver0;
  std::uint32_t TimerAddress;
  std::uint32_t TimerMask;
  std::uint32_t TimerParam;
  std::uint32_t TimerTicks;
  std::uint32_t Driver20[3];
  std::uint32_t EntryCount;
  std::uint32_t RegAddress;
  std::uint32_t VarWordAddress;
  std::uint32_t Driver44[5];
  TDmaEntry Entries[kDmaEntries];
  std::uint32_t Driver736[16];
};

struct TDmaList64 {
  std::uint32_t Driver0[2];
  std::uint64_t TimerAddress;
  std::uint32_t TimerMask;
  std::uint32_t TimerParam;
  std::uint32_t TimerTicks;
  std::uint32_t Driver28[3];
  std::uint32_t EntryCount;
  std::uint32_t Driver44;
  std::uint64_t RegAddress;
  std::uint64_t VarWordAddress;
  std::uint32_t Driver64[10];
  TDmaEntry64 Entries[kDmaEntries];
  std::uint32_t Driver944[20];
};

static_assert(sizeof(TDmaEntry) == 96);
static_assert(offsetof(TDmaEntry, Writes) == 12);
static_assert(sizeof(TDmaEntry64) == 120);
static_assert(offsetof(TDmaEntry64, Writes) == 8);
static_assert(sizeof(TDmaList) == 800);
static_assert(offsetof(TDmaList, TimerAddress) == 4);
static_assert(offsetof(TDmaList, TimerTicks) == 16);
static_assert(offsetof(TDmaList, EntryCount) == 32);
static_assert(offsetof(TDmaList, RegAddress) == 36);
static_assert(offsetof(TDmaList, VarWordAddress) == 40);
static_assert(offsetof(TDmaList, Entries) == 64);
static_assert(sizeof(TDmaList64) == 1024);
static_assert(offsetof(TDmaList64, TimerAddress) == 8);
static_assert(offsetof(TDmaList64, TimerMask) == 16);
static_assert(offsetof(TDmaList64, TimerTicks) == 24);
static_assert(offsetof(TDmaList64, EntryCount) == 40);
static_assert(offsetof(TDmaList64, RegAddress) == 48);
static_assert(offsetof(TDmaList64, VarWordAddress) == 56);
static_assert(offsetof(TDmaList64, Entries) == 104);

// Shared words of the timer and DMA protocol (VarArea byte offsets); the
// per-channel words lie 4 bytes apart.
constexpr std::uint32_t kVarTimerEnable = 24;
constexpr std::uint32_t kVarDmaArm = 48;
constexpr std::uint32_t kVarDmaMark = 64;
constexpr std::uint32_t kVarDmaCommand = 80;
// The words of DMA channel Channel.
constexpr std::uint32_t VarDmaArm(std::uint32_t Channel) { return kVarDmaArm + 4 * Channel; }
constexpr std::uint32_t VarDmaMark(std::uint32_t Channel) { return kVarDmaMark + 4 * Channel; }
constexpr std::uint32_t VarDmaCommand(std::uint32_t Channel) { return kVarDmaCommand + 4 * Channel; }
constexpr std::uint32_t kDmaCommandBuilding = 1;
constexpr std::uint32_t kDmaCommandArmed = 8;

// --- Builder arguments -------------------------------------------------------------
// One register write of a DMA entry; the default is an empty slot.
struct TDmaRegWrite {
  std::uint32_t Offset = kNoRegister;
  std::uint32_t Value = 0;
  std::uint32_t Extra = 0;
};

}  // namespace zq
