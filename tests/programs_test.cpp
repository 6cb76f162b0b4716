// Kernel programs, the program table, the timer header and the DMA lists, in
// both record forms, against the emulated driver. Expected records are
// written out field by field from the driver's layouts; the bus addresses
// follow from the emulated board's configuration:
//   64-bit board: register window at 0x1_FEB0_0000, shared block at
//     0x2_FFFF_F000 (shadow +0x1000, VarArea +0x2000, HistArea +0x3400,
//     DMA lists +0x8800), so every area but the window lies past 4 GiB;
//   32-bit board: register window at 0xFEB0_0000, shared block at 0x3F00_0000.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/kernelprog.h"
#include "core/zqdrvclass.h"
#include "emulator/emulator.h"
#include "tests/support/boardform.h"

namespace zq {
namespace {

// Open is given this name; OpenBoard plugs the board with digit 0 before the call.
constexpr char kName[] = "ZQ6400DC0";
constexpr std::uint8_t kFill = 0xA5;  // pre-set in every area so stray writes show

// Bus addresses the expected records are built from, as worked out from the board layout in the
// header comment. R is the register window; S, V, D and H are the shared block plus 0x1000,
// 0x2000, 0x8800 and 0x3400.
struct Bus {
  std::uint64_t R, S, V, D, H;
};
// 64-bit board: shared block 0x2_FFFF_F000, so for example V = 0x2_FFFF_F000 + 0x2000 =
// 0x3_0000_1000 and D = 0x2_FFFF_F000 + 0x8800 = 0x3_0000_7800.
constexpr Bus kBus64{0x1FEB00000ull, 0x300000000ull, 0x300001000ull, 0x300007800ull, 0x300002400ull};
// 32-bit board: shared block 0x3F00_0000, so S = 0x3F00_1000, V = 0x3F00_2000, D = 0x3F00_8800 and
// H = 0x3F00_3400.
constexpr Bus kBus32{0xFEB00000ull, 0x3F001000ull, 0x3F002000ull, 0x3F008800ull, 0x3F003400ull};

// One little-endian field of an expected record.
struct F {
  // Byte offset of the field inside the record; Image checks it with at(), so a field past the
  // record's size throws instead of writing out of bounds.
  std::size_t at;
  int width;
  std::uint64_t value;
};

// Builds an expected record of size bytes, all fill except the listed fields, each written low
// byte first. For example, {4, 4, 0xFEB00014} puts 14 00 B0 FE at bytes 4..7. Tests pass fill 0
// where the driver writes the whole record, and keep kFill where bytes must stay untouched.
std::vector<std::uint8_t> Image(std::size_t size, std::initializer_list<F> fields, std::uint8_t fill = kFill) {
  std::vector<std::uint8_t> b(size, fill);
  for (const F& f : fields)
    for (int i = 0; i < f.width; ++i) b.at(f.at + i) = static_cast<std::uint8_t>(f.value >> (8 * i));
  return b;
}

::testing::AssertionResult SameBytes(const std::uint8_t* actual, const std::vector<std::uint8_t>& expected) {
  // Compares only expected.size() bytes, so actual must point at least that far into valid memory;
  // the failure names the first differing byte, which locates the wrong field in the golden
  // layout.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure() << "first difference at byte " << i << ": 0x" << std::hex
                                           << int(actual[i]) << " instead of 0x" << int(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// True for n = 0; used to prove that bytes around a written record still hold the pre-set fill.
bool AllBytes(const std::uint8_t* p, std::size_t n, std::uint8_t v) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

// memcpy reads the field without relying on the pointer's alignment or type, in the host's byte
// order.
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Fixture that plugs one emulated board and opens a driver object on it. Tests call OpenBoard
// themselves, or get it from BothForms.
class ProgramsTest : public ::testing::Test {
 protected:
  // The driver is dropped before the boards are unplugged, so it never outlives the board it
  // opened; both calls also behave correctly when OpenBoard was never called.
  void TearDown() override {
    driver.reset();
    emu::UnplugAll();
  }

  // Plugs a board of the given form, opens the driver object on it and fills
  // the program table and the DMA list area with kFill.
  void OpenBoard(bool use64, std::uint64_t regBus = 0, std::uint64_t sharedBus = 0) {
    // Starts from the standard configuration of the given form; a zero regBus or sharedBus keeps
    // that form's default address.
    emu::BoardConfig config = test::FormConfig("ZQ6400DC", use64);
    config.digit = 0;
    if (regBus != 0) config.regBus = regBus;
    if (sharedBus != 0) config.sharedBus = sharedBus;
    // Plug returns null on failure, and the ASSERT then ends the test before the driver is
    // touched.
    board = emu::Plug(config);
    ASSERT_NE(board, nullptr);
    driver = std::make_unique<TZqDriverClass>();
    ASSERT_TRUE(driver->Open(kName));
    // Open must pick the record form that matches the board, or every offset the tests use would
    // be wrong.
    ASSERT_EQ(driver->Use64, use64);
    // Both areas are pre-filled after Open, so anything Open itself wrote there is overwritten and
    // only later calls can change these bytes.
    std::memset(board->ProgramTable(), kFill, emu::kProgramTableBytes);
    std::memset(board->DmaListArea(), kFill, emu::kDmaListBytes);
  }

  // Picks the address set that matches the form Open chose.
  const Bus& B() const { return driver->Use64 ? kBus64 : kBus32; }
  // The low 32 bits of the shared block's user address.
  std::uint32_t U() const { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(board->Shared())); }
  // Program slot n of the table: 576 bytes per slot in the 32-bit form and 1104 in the 64-bit
  // form, so 16 slots span 9216 or 17664 bytes.
  std::uint8_t* Slot(std::uint32_t n) const { return board->ProgramTable() + n * (driver->Use64 ? 1104 : 576); }
  // DMA list record of channel c: 800 bytes in the 32-bit form and 1024 in the 64-bit form.
  std::uint8_t* DmaRecord(std::uint32_t c) const { return board->DmaListArea() + c * (driver->Use64 ? 1024 : 800); }

  // Shared with the emulator, which keeps its own reference to the board until UnplugAll.
  std::shared_ptr<emu::Board> board;
  std::unique_ptr<TZqDriverClass> driver;
};

// Runs each TEST_P once per record form; the parameter is true for the 64-bit form.
class BothForms : public ProgramsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Every BothForms test starts with a freshly plugged board at the form's default addresses.
  void SetUp() override { OpenBoard(GetParam()); }
  bool Wide() const { return GetParam(); }
};

// The name generator gives the instances readable names (Form32, Form64) instead of index numbers.
INSTANTIATE_TEST_SUITE_P(Forms, BothForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Form64" : "Form32"; });

// --- Relocation of every opcode row --------------------------------------------------------

enum Base { Z, R, S, V, D, H, Uu };
// One expected field: a base address chosen by base plus add. Z means add alone, and Uu means a
// 32-bit sum with the user address.
struct Term {
  Base base;
  std::uint64_t add;
};
// Input A, Op, P, Q for AddCommand; storedOp is the opcode the record must hold; src, dst and arg
// are the three expected address fields.
struct CommandCase {
  std::uint32_t A, Op, P, Q;
  std::uint32_t storedOp;
  Term src, dst, arg;
};

// One row per opcode group. Register offsets address their shadow entry at twice the offset: A =
// 0x54 gives S + 0xA8. Opcode 51 is stored as 39, with the HistArea as its source.
const CommandCase kCommandCases[] = {
    // Register writes that also address the register's shadow entry.
    {0x54, 2, 7, 9, 2, {R, 0x54}, {Z, 7}, {S, 0xA8}},
    {0x54, 32, 7, 9, 32, {R, 0x54}, {Z, 7}, {S, 0xA8}},
    {0x10, 3, 0x90, 9, 3, {R, 0x10}, {V, 0x90}, {S, 0x20}},
    {0x10, 33, 0x90, 9, 33, {R, 0x10}, {V, 0x90}, {S, 0x20}},
    {0xC0, 5, 0x38, 9, 5, {V, 0xC0}, {R, 0x38}, {S, 0x70}},
    {0x20, 7, 5, 9, 7, {R, 0x20}, {S, 0x40}, {Z, 0}},
    {0x20, 9, 5, 9, 9, {S, 0x40}, {R, 0x20}, {Z, 0}},
    {0x94, 35, 0x24, 9, 35, {V, 0x94}, {S, 0x48}, {Z, 0}},
    {0x94, 67, 0x24, 9, 67, {V, 0x94}, {S, 0x48}, {Z, 0}},
    // User-side offsets: 32-bit sums, also in the 64-bit form.
    {0x14, 37, 0x2100, 0x77, 37, {R, 0x14}, {Uu, 0x2100}, {Z, 0x77}},
    {0x2100, 39, 0x14, 0x77, 39, {Uu, 0x2100}, {R, 0x14}, {Z, 0x77}},
    {0x14, 37, 0xFFFFFFF0u, 0, 37, {R, 0x14}, {Uu, 0xFFFFFFF0u}, {Z, 0}},
    // The flush, the DMA start, the histogram copy and the plain ones.
    {0x99, 41, 0x99, 0x99, 41, {R, 0}, {S, 0}, {Z, 0}},
    {0x99, 49, 3, 0x99, 49, {D, 0}, {Z, 1}, {Z, 0}},
    {0x99, 49, 2, 0x99, 49, {D, 0}, {Z, 0}, {Z, 0}},
    {0x99, 51, 0x1C, 0x400, 39, {H, 0}, {R, 0x1C}, {Z, 0x400}},
    {0x130, 53, 0x99, 0x99, 53, {V, 0x130}, {Z, 0}, {Z, 0}},
    {0xFFFFFFF0u, 53, 0, 0, 53, {V, 0xFFFFFFF0u}, {Z, 0}, {Z, 0}},  // carries in the 64-bit form
    {0x58, 64, 0x11, 0x99, 64, {S, 0xB0}, {Z, 0x11}, {Z, 0}},
    {0x58, 68, 0x11, 0x99, 68, {S, 0xB0}, {Z, 0x11}, {Z, 0}},
    {0x58, 70, 0x11, 0x99, 70, {S, 0xB0}, {Z, 0x11}, {Z, 0}},
    {0x58, 72, 0x11, 0x99, 72, {S, 0xB0}, {Z, 0x11}, {Z, 0}},
    {0x58, 65, 0x90, 0x99, 65, {S, 0xB0}, {V, 0x90}, {Z, 0}},
    {0x58, 69, 0x90, 0x99, 69, {S, 0xB0}, {V, 0x90}, {Z, 0}},
    {0x58, 71, 0x90, 0x99, 71, {S, 0xB0}, {V, 0x90}, {Z, 0}},
    {0x58, 73, 0x90, 0x99, 73, {S, 0xB0}, {V, 0x90}, {Z, 0}},
    {0x90, 148, 5, 6, 148, {V, 0x90}, {Z, 5}, {Z, 6}},
    {0x90, 149, 0x94, 6, 149, {V, 0x90}, {V, 0x94}, {Z, 6}},
    // Every other even opcode: VarArea source, value destination; odd: both in VarArea.
    {0xB0, 128, 0x77, 0x99, 128, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 129, 0x94, 0x99, 129, {V, 0xB0}, {V, 0x94}, {Z, 0}},
    {0xB0, 130, 0x77, 0x99, 130, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 132, 0x77, 0x99, 132, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 134, 0x77, 0x99, 134, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 135, 0x94, 0x99, 135, {V, 0xB0}, {V, 0x94}, {Z, 0}},
    {0xB0, 136, 0x77, 0x99, 136, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 138, 0x77, 0x99, 138, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 139, 0x94, 0x99, 139, {V, 0xB0}, {V, 0x94}, {Z, 0}},
    {0xB0, 0, 0x77, 0x99, 0, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 1, 0x94, 0x99, 1, {V, 0xB0}, {V, 0x94}, {Z, 0}},
    {0xB0, 34, 0x77, 0x99, 34, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 75, 0x94, 0x99, 75, {V, 0xB0}, {V, 0x94}, {Z, 0}},
    {0xB0, 150, 0x77, 0x99, 150, {V, 0xB0}, {Z, 0x77}, {Z, 0}},
    {0xB0, 0xFFFFFFFFu, 0x94, 0x99, 0xFFFFFFFFu, {V, 0xB0}, {V, 0x94}, {Z, 0}},
};

// Computes a field's expected value. In the 32-bit form the sum is cut to 32 bits afterwards; the
// Uu case is cut to 32 bits in both forms.
std::uint64_t Expected(const Term& t, const Bus& bus, std::uint32_t u, bool wide) {
  std::uint64_t v = 0;
  switch (t.base) {
    case Z: v = t.add; break;
    case R: v = bus.R + t.add; break;
    case S: v = bus.S + t.add; break;
    case V: v = bus.V + t.add; break;
    case D: v = bus.D + t.add; break;
    case H: v = bus.H + t.add; break;
    // Wraps at 32 bits: with P = 0xFFFFFFF0 the result is u - 16 taken modulo 2^32, never a carry
    // into the upper half.
    case Uu: v = static_cast<std::uint32_t>(u + t.add); break;
  }
  // The row A = 0xFFFFFFF0, Op 53: 0x3_0000_1000 + 0xFFFF_FFF0 = 0x4_0000_0FF0 in the 64-bit form,
  // while 0x3F00_2000 + 0xFFFF_FFF0 is cut to 0x3F00_1FF0 in the 32-bit form.
  return wide ? v : static_cast<std::uint32_t>(v);
}

TEST_P(BothForms, AddCommandRelocatesEveryOpcodeRow) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(::testing::Message() << "Op " << c.Op << " A 0x" << std::hex << c.A << " P 0x" << c.P);
    // Each row restarts the program, so the command is always the only one and lands in command
    // position 0 of slot 0.
    driver->BeginProgram(1, 1, 0);
    ASSERT_TRUE(driver->AddCommand(c.A, c.Op, c.P, c.Q));
    ASSERT_TRUE(driver->StoreProgram(0));
    const std::uint8_t* slot = Slot(0);
    // The 64-bit form holds Count at 76 and 8-byte command fields from 80; the 32-bit form holds
    // Count at 60 and 4-byte fields from 64.
    if (Wide()) {
      EXPECT_EQ(Get32(slot + 76), 1u) << "Count";
      EXPECT_EQ(Get64(slot + 80), c.storedOp) << "Op";
      EXPECT_EQ(Get64(slot + 88), Expected(c.src, B(), U(), true)) << "Src";
      EXPECT_EQ(Get64(slot + 96), Expected(c.dst, B(), U(), true)) << "Dst";
      EXPECT_EQ(Get64(slot + 104), Expected(c.arg, B(), U(), true)) << "Arg";
    } else {
      EXPECT_EQ(Get32(slot + 60), 1u) << "Count";
      EXPECT_EQ(Get32(slot + 64), c.storedOp) << "Op";
      EXPECT_EQ(Get32(slot + 68), Expected(c.src, B(), U(), false)) << "Src";
      EXPECT_EQ(Get32(slot + 72), Expected(c.dst, B(), U(), false)) << "Dst";
      EXPECT_EQ(Get32(slot + 76), Expected(c.arg, B(), U(), false)) << "Arg";
    }
  }
}

// --- Whole programs ---------------------------------------------------------------------------

// The program both golden tests build: four conditions, three commands.
void BuildSampleProgram(TZqDriverClass& d) {
  // P1 = 4, P2 = 4, P3 = 1. The four operands fill the four operand groups, and the three commands
  // are a register write, a flush and a VarArea-to-register write.
  d.BeginProgram(4, 4, 1);
  // A false flag places the operand's offset in the register window and true places it in the
  // VarArea; the empty fourth operand still gets the window base with zero values.
  d.SetProgramOperands({{false, 0x14, 0x40, 0x41}, {true, 0x90, 8, 9}, {false, 0x7FC, 1, 2}, {}});
  ASSERT_TRUE(d.AddCommand(0x54, 2, 7, 0));
  ASSERT_TRUE(d.AddCommand(0, 41, 0, 0));
  ASSERT_TRUE(d.AddCommand(0xC0, 5, 0x38, 0));
}

// Golden 32-bit layout: P1, P2, four 12-byte operand groups (Va, address, Vb) from byte 8, P3 at
// 56, Count at 60, then 16-byte commands (Op, Src, Dst, Arg) from 64.
TEST_F(ProgramsTest, StoredProgramIsByteExact32) {
  OpenBoard(false);
  BuildSampleProgram(*driver);
  // Slot 15 is the last one, so this also shows the driver's slot arithmetic stays inside the
  // table.
  ASSERT_TRUE(driver->StoreProgram(15));
  const auto golden = Image(576, {
                                     {0, 4, 4},            {4, 4, 4},            // P1, P2
                                     {8, 4, 0x40},         {12, 4, 0xFEB00014},  // group 0: Va, Address
                                     {16, 4, 0x41},                              // Vb
                                     {20, 4, 8},           {24, 4, 0x3F002090}, {28, 4, 9},
                                     {32, 4, 1},           {36, 4, 0xFEB007FC}, {40, 4, 2},
                                     {44, 4, 0},           {48, 4, 0xFEB00000}, {52, 4, 0},
                                     {56, 4, 1},           {60, 4, 3},            // P3, Count
                                     {64, 4, 2},           {68, 4, 0xFEB00054},  // command 0
                                     {72, 4, 7},           {76, 4, 0x3F0010A8},
                                     {80, 4, 41},          {84, 4, 0xFEB00000},  // command 1
                                     {88, 4, 0x3F001000},  {92, 4, 0},
                                     {96, 4, 5},           {100, 4, 0x3F0020C0},  // command 2
                                     {104, 4, 0xFEB00038}, {108, 4, 0x3F001070},
                                 },
                            0);
  // Slot 15 is bytes 8640..9215 of the table; nothing else changes.
  EXPECT_TRUE(SameBytes(board->ProgramTable() + 8640, golden));
  // Slots 0..14 keep the fill, so only slot 15 was written.
  EXPECT_TRUE(AllBytes(board->ProgramTable(), 8640, kFill));
  // The tail of the emulated area past the 9216-byte 32-bit table must also be untouched.
  EXPECT_TRUE(AllBytes(board->ProgramTable() + 9216, emu::kProgramTableBytes - 9216, kFill));
}

// Golden 64-bit layout: P1, P2, four 16-byte operand groups (8-byte address, Va, Vb) from byte 8,
// P3 at 72, Count at 76, then 32-byte commands of four 8-byte fields from 80.
TEST_F(ProgramsTest, StoredProgramIsByteExact64) {
  OpenBoard(true);
  BuildSampleProgram(*driver);
  ASSERT_TRUE(driver->StoreProgram(15));
  const auto golden = Image(1104, {
                                      {0, 4, 4},               {4, 4, 4},
                                      {8, 8, 0x1FEB00014},     {16, 4, 0x40},  {20, 4, 0x41},  // group 0
                                      {24, 8, 0x300001090},    {32, 4, 8},     {36, 4, 9},
                                      {40, 8, 0x1FEB007FC},    {48, 4, 1},     {52, 4, 2},
                                      {56, 8, 0x1FEB00000},    {64, 4, 0},     {68, 4, 0},
                                      {72, 4, 1},              {76, 4, 3},  // P3, Count
                                      {80, 8, 2},              {88, 8, 0x1FEB00054},
                                      {96, 8, 7},              {104, 8, 0x3000000A8},
                                      {112, 8, 41},            {120, 8, 0x1FEB00000},
                                      {128, 8, 0x300000000},   {136, 8, 0},
                                      {144, 8, 5},             {152, 8, 0x3000010C0},
                                      {160, 8, 0x1FEB00038},   {168, 8, 0x300000070},
                                  },
                             0);
  // Slot 15 of the 64-bit table is its last 1104 bytes.
  EXPECT_TRUE(SameBytes(board->ProgramTable() + 15 * 1104, golden));
  // Slot 15 ends at byte 17664, so only the slots before it need checking for the fill.
  EXPECT_TRUE(AllBytes(board->ProgramTable(), 15 * 1104, kFill));
}

// Every address in the 32-bit form is cut to its low 32 bits even when the sum crosses 4 GiB, and
// no error is reported.
TEST_F(ProgramsTest, ThirtyTwoBitFormCutsAddressesThatCarryPastFourGiB) {
  // A shared block just below 4 GiB: VarArea lies at 0x1_0000_1000 on the bus.
  OpenBoard(false, 0xFEB00000ull, 0xFFFFF000ull);
  // 0xFFFF_F000 + 0x2000 = 0x1_0000_1000: the driver keeps the full VarArea bus address.
  EXPECT_EQ(driver->VarBus, 0x100001000ull);
  driver->BeginProgram(1, 1, 0);
  driver->SetProgramOperands({{true, 0x10, 0, 0}});
  ASSERT_TRUE(driver->AddCommand(0x10, 53, 0, 0));
  ASSERT_TRUE(driver->StoreProgram(0));
  // 0x1_0000_1000 + 0x10 cut to 32 bits gives 0x0000_1010, the same in the operand group and in
  // the command.
  EXPECT_EQ(Get32(Slot(0) + 12), 0x00001010u) << "operand address";
  EXPECT_EQ(Get32(Slot(0) + 68), 0x00001010u) << "command source";
}

// BeginProgram must drop the operands and commands already built, not just reset the count.
TEST_P(BothForms, BeginProgramStartsFromZero) {
  driver->BeginProgram(8, 8, 2);
  driver->SetProgramOperands({{true, 4, 5, 6}, {true, 4, 5, 6}, {true, 4, 5, 6}, {true, 4, 5, 6}});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(driver->AddCommand(4, 130, 1, 0));
  driver->BeginProgram(32, 32, 0);
  // The golden has fill 0, so any operand or command left from the first program would show up as
  // a difference.
  ASSERT_TRUE(driver->StoreProgram(3));
  const std::size_t size = Wide() ? 1104 : 576;
  const auto golden = Image(size, {{0, 4, 32}, {4, 4, 32}}, 0);
  EXPECT_TRUE(SameBytes(Slot(3), golden));
}

// A program holds 32 commands. The 33rd AddCommand returns false and leaves the 32 already added
// unchanged.
TEST_P(BothForms, ProgramHoldsThirtyTwoCommandsAndNoMore) {
  driver->BeginProgram(1, 1, 0);
  // Opcode 128 takes a VarArea source, so command i's source is V + 4i and its destination is i;
  // the last command's fields show which command is stored last.
  for (std::uint32_t i = 0; i < 32; ++i) ASSERT_TRUE(driver->AddCommand(4 * i, 128, i, 0)) << i;
  EXPECT_FALSE(driver->AddCommand(0x200, 128, 99, 0)) << "the 33rd command";
  ASSERT_TRUE(driver->StoreProgram(0));
  const std::uint8_t* slot = Slot(0);
  if (Wide()) {
    EXPECT_EQ(Get32(slot + 76), 32u);
    EXPECT_EQ(Get64(slot + 80 + 31 * 32 + 8), kBus64.V + 4 * 31) << "the 32nd command is the last";
    EXPECT_EQ(Get64(slot + 80 + 31 * 32 + 16), 31u);
  } else {
    EXPECT_EQ(Get32(slot + 60), 32u);
    EXPECT_EQ(Get32(slot + 64 + 31 * 16 + 4), kBus32.V + 4 * 31);
    EXPECT_EQ(Get32(slot + 64 + 31 * 16 + 8), 31u);
  }
  // Writing a full program must not spill into the next slot.
  EXPECT_TRUE(AllBytes(Slot(1), Wide() ? 1104 : 576, kFill)) << "nothing past the slot";
}

// A Count larger than the record holds, set directly in the program held by the driver, must be
// treated as full rather than used as an index.
TEST_F(ProgramsTest, ACountPastTheEndIsAFullProgram) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    OpenBoard(wide);
    driver->BeginProgram(1, 1, 0);
    if (wide)
      driver->CurrentProgram64.Count = 1000;
    else
      driver->CurrentProgram.Count = 1000;
    // Both records are copied so that the test can show AddCommand changed neither form's data.
    const TKernelProgram before = driver->CurrentProgram;
    const TKernelProgram64 before64 = driver->CurrentProgram64;
    EXPECT_FALSE(driver->AddCommand(4, 128, 1, 0));
    EXPECT_EQ(std::memcmp(&before, &driver->CurrentProgram, sizeof before), 0);
    EXPECT_EQ(std::memcmp(&before64, &driver->CurrentProgram64, sizeof before64), 0);
    // Unplugs before the next iteration plugs a new board; the fixture's own TearDown runs again
    // at the end and copes with the empty state.
    TearDown();
  }
}

// StoreProgram copies the built program and leaves it in place, so it can be stored again.
TEST_P(BothForms, OneProgramStoresIntoSeveralSlots) {
  BuildSampleProgram(*driver);
  ASSERT_TRUE(driver->StoreProgram(2));
  ASSERT_TRUE(driver->StoreProgram(9));
  const std::size_t size = Wide() ? 1104 : 576;
  EXPECT_EQ(std::memcmp(Slot(2), Slot(9), size), 0);
  EXPECT_EQ(Get32(Slot(9) + (Wide() ? 76 : 60)), 3u);
}

// Slot numbers near 2^32 would overflow a slot-size multiplication; every one is refused and the
// table keeps its fill.
TEST_P(BothForms, SlotsPastFifteenAreRefused) {
  BuildSampleProgram(*driver);
  for (std::uint32_t slot : {16u, 17u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_FALSE(driver->StoreProgram(slot)) << slot;
  EXPECT_TRUE(AllBytes(board->ProgramTable(), emu::kProgramTableBytes, kFill));
}

// Only the current form's table size is zeroed: 9216 bytes in the 32-bit form and 17664 in the
// 64-bit form.
TEST_P(BothForms, ClearProgramTableZeroesExactlyTheTable) {
  const std::size_t size = Wide() ? 17664 : 9216;
  ASSERT_TRUE(driver->ClearProgramTable());
  EXPECT_TRUE(AllBytes(board->ProgramTable(), size, 0));
  EXPECT_TRUE(AllBytes(board->ProgramTable() + size, emu::kProgramTableBytes - size, kFill));
}

// --- Saving and restoring the table ----------------------------------------------------------

TEST_P(BothForms, SaveProgramTableWithoutBufferGivesTheSize) {
  // A null buffer with zero size asks only for the size a save needs.
  EXPECT_EQ(driver->SaveProgramTable(nullptr, 0), Wide() ? 17664u : 9216u);
}

// A save copies the table byte for byte and writes nothing past it, even when the buffer is larger
// (kSavedProgramsSize). Loading that buffer restores the table exactly.
TEST_P(BothForms, SavedTableRestoresExactly) {
  ASSERT_TRUE(driver->ClearProgramTable());
  BuildSampleProgram(*driver);
  ASSERT_TRUE(driver->StoreProgram(0));
  ASSERT_TRUE(driver->StoreProgram(15));
  // 0xEE marks the buffer so that bytes past the table show whether the save wrote them.
  std::vector<std::uint8_t> saved(kSavedProgramsSize, 0xEE);
  const std::uint32_t size = Wide() ? 17664 : 9216;
  ASSERT_EQ(driver->SaveProgramTable(saved.data(), saved.size()), size);
  EXPECT_EQ(std::memcmp(saved.data(), board->ProgramTable(), size), 0);
  EXPECT_TRUE(AllBytes(saved.data() + size, saved.size() - size, 0xEE)) << "nothing past the table";

  // Copies the live table before clearing it, so that the restore is compared against what was
  // saved.
  const std::vector<std::uint8_t> original(board->ProgramTable(), board->ProgramTable() + size);
  ASSERT_TRUE(driver->ClearProgramTable());
  ASSERT_TRUE(driver->LoadProgramTable(saved.data(), saved.size()));
  EXPECT_TRUE(SameBytes(board->ProgramTable(), original));
}

// In the 64-bit form a buffer of the 32-bit table size is too small: both save and load are
// refused and write nothing.
TEST_F(ProgramsTest, BufferSizedForTheSmallTableDoesNotTakeTheLargeOne) {
  OpenBoard(true);
  // What a buffer sized before Open (32-bit table) would hold.
  std::vector<std::uint8_t> small(9216 + 16, 0xEE);
  // Returns 0 instead of a partial size when the buffer is short.
  EXPECT_EQ(driver->SaveProgramTable(small.data(), 9216), 0u);
  EXPECT_TRUE(AllBytes(small.data(), small.size(), 0xEE)) << "a refused save writes nothing";
  EXPECT_FALSE(driver->LoadProgramTable(small.data(), 9216));
  EXPECT_TRUE(AllBytes(board->ProgramTable(), emu::kProgramTableBytes, kFill)) << "a refused load writes nothing";

  std::vector<std::uint8_t> full(kSavedProgramsSize, 0);
  // kSavedProgramsSize is the 64-bit table size, so a buffer of that size fits either form.
  EXPECT_EQ(kSavedProgramsSize, 17664u);
  EXPECT_EQ(driver->SaveProgramTable(full.data(), full.size()), 17664u);
}

// The length check is exact: one byte short fails, and a null buffer fails a load even with the
// right length.
TEST_F(ProgramsTest, OneByteShortIsRefusedInTheSmallFormToo) {
  OpenBoard(false);
  std::vector<std::uint8_t> buffer(9216, 0xEE);
  EXPECT_EQ(driver->SaveProgramTable(buffer.data(), 9215), 0u);
  EXPECT_FALSE(driver->LoadProgramTable(buffer.data(), 9215));
  EXPECT_FALSE(driver->LoadProgramTable(nullptr, 9216));
  EXPECT_EQ(driver->SaveProgramTable(buffer.data(), 9216), 9216u);
  EXPECT_TRUE(driver->LoadProgramTable(buffer.data(), 9216));
}

// --- Timer -------------------------------------------------------------------------------------

TEST_F(ProgramsTest, TimerHeaderIsByteExact32) {
  // The timer header sits at the start of DMA record 0 in the 32-bit form: address at 4, mask at
  // 8, parameter at 12, tick count at 16.
  OpenBoard(false);
  ASSERT_TRUE(driver->SetTimerControl(true, true, 0x14, 0x40, 5, 30000));
  const auto golden = Image(32, {{4, 4, 0xFEB00014}, {8, 4, 0x40}, {12, 4, 5}, {16, 4, 30000}});
  EXPECT_TRUE(SameBytes(DmaRecord(0), golden));
  // VarArea word 24 receives the enable word when the timer is enabled.
  EXPECT_EQ(board->Var(24), 0x2F176EA0u);
}

TEST_F(ProgramsTest, TimerHeaderIsByteExact64) {
  // In the 64-bit form the header has an 8-byte address at 8, then mask at 16, parameter at 20 and
  // ticks at 24.
  OpenBoard(true);
  ASSERT_TRUE(driver->SetTimerControl(true, true, 0x14, 0x40, 5, 30000));
  const auto golden = Image(40, {{8, 8, 0x1FEB00014}, {16, 4, 0x40}, {20, 4, 5}, {24, 4, 30000}});
  EXPECT_TRUE(SameBytes(DmaRecord(0), golden));
  EXPECT_EQ(board->Var(24), 0x2F176EA0u);
}

// Enabling sets the enable word even when no header is written, and disabling writes 0. The header
// is filled only for enable, active and nonzero ticks; otherwise it is written as zeros.
TEST_P(BothForms, TimerHeaderOnlyWhenEnabledActiveAndTicking) {
  struct Case {
    bool enable, active;
    std::uint32_t ticks;
    std::uint32_t enableWord;
    bool header;
  };
  const Case cases[] = {
      {true, true, 30000, 0x2F176EA0, true},
      {true, true, 0, 0x2F176EA0, false},  // enabled, but a zero header
      {true, false, 30000, 0x2F176EA0, false},
      {false, true, 30000, 0, false},
      {false, false, 0, 0, false},
  };
  const std::uint32_t addrAt = Wide() ? 8 : 4, maskAt = Wide() ? 16 : 8, paramAt = Wide() ? 20 : 12,
                      ticksAt = Wide() ? 24 : 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enable << c.active << " ticks " << c.ticks);
    // Word 24 is pre-set so that every case, including the disabling ones, has to overwrite it.
    board->SetVar(24, 0x12345678);
    ASSERT_TRUE(driver->SetTimerControl(c.enable, c.active, 0x14, 0x40, 5, c.ticks));
    EXPECT_EQ(board->Var(24), c.enableWord);
    const std::uint8_t* head = DmaRecord(0);
    const std::uint64_t address = Wide() ? Get64(head + addrAt) : Get32(head + addrAt);
    EXPECT_EQ(address, c.header ? B().R + 0x14 : 0);
    EXPECT_EQ(Get32(head + maskAt), c.header ? 0x40u : 0u);
    EXPECT_EQ(Get32(head + paramAt), c.header ? 5u : 0u);
    EXPECT_EQ(Get32(head + ticksAt), c.header ? c.ticks : 0u);
  }
}

// Offset 0xFFFF is a real register here (R + 0xFFFF), whereas DMA lists and entries turn 0xFFFF
// into an empty address.
TEST_P(BothForms, TimerAddressHasNoNoRegisterRule) {
  ASSERT_TRUE(driver->SetTimerControl(true, true, 0xFFFF, 1, 0, 1));
  const std::uint8_t* head = DmaRecord(0);
  const std::uint64_t address = Wide() ? Get64(head + 8) : Get32(head + 4);
  EXPECT_EQ(address, B().R + 0xFFFF);
}

// --- DMA lists -----------------------------------------------------------------------------------

TEST_F(ProgramsTest, DmaListIsByteExact32) {
  // 32-bit record: EntryCount at 32, register address at 36, VarArea word address at 40, then
  // 96-byte entries from 64. Each entry holds a 4-byte value, two zero words and seven 12-byte
  // triplets (address, value, value).
  OpenBoard(false);
  ASSERT_TRUE(driver->SetDmaListAddresses(2, 0x38, 0xB4));
  ASSERT_TRUE(driver->ResetDmaList(2));
  ASSERT_TRUE(driver->AddDmaEntry(
      2, 0x11, {{0x38, 0x1000, 0x2000}, {0x3C, 5, 6}, {0xFFFE, 7, 8}, {}, {}, {}, {0xFFFF, 9, 10}}));
  // A shorter list leaves its remaining triplets zeroed.
  ASSERT_TRUE(driver->AddDmaEntry(2, 0x22, {{0x40, 1, 2}}));
  const auto golden = Image(800, {
                                     {32, 4, 2},            // EntryCount
                                     {36, 4, 0xFEB00038},   // RegAddress
                                     {40, 4, 0x3F0020B4},   // VarWordAddress
                                     {64, 4, 0x11},       {68, 4, 0},  {72, 4, 0},  // entry 0
                                     {76, 4, 0xFEB00038}, {80, 4, 0x1000}, {84, 4, 0x2000},
                                     {88, 4, 0xFEB0003C}, {92, 4, 5},  {96, 4, 6},
                                     {100, 4, 0xFEB0FFFE}, {104, 4, 7}, {108, 4, 8},
                                     {112, 4, 0},         {116, 4, 0}, {120, 4, 0},
                                     {124, 4, 0},         {128, 4, 0}, {132, 4, 0},
                                     {136, 4, 0},         {140, 4, 0}, {144, 4, 0},
                                     {148, 4, 0},         {152, 4, 9}, {156, 4, 10},
                                     {160, 4, 0x22},      {164, 4, 0}, {168, 4, 0},  // entry 1
                                     {172, 4, 0xFEB00040}, {176, 4, 1}, {180, 4, 2},
                                     {184, 4, 0},         {188, 4, 0}, {192, 4, 0},
                                     {196, 4, 0},         {200, 4, 0}, {204, 4, 0},
                                     {208, 4, 0},         {212, 4, 0}, {216, 4, 0},
                                     {220, 4, 0},         {224, 4, 0}, {228, 4, 0},
                                     {232, 4, 0},         {236, 4, 0}, {240, 4, 0},
                                     {244, 4, 0},         {248, 4, 0}, {252, 4, 0},
                                 });
  // The golden keeps kFill outside the written fields, including the first 32 bytes, so the entry
  // writes stay within their own bytes.
  EXPECT_TRUE(SameBytes(DmaRecord(2), golden));
  // Channels 0 and 1 span 2 × 800 bytes before channel 2, and channel 3 starts at 2400.
  EXPECT_TRUE(AllBytes(board->DmaListArea(), 1600, kFill)) << "channels 0 and 1";
  EXPECT_TRUE(AllBytes(board->DmaListArea() + 2400, 800, kFill)) << "channel 3";
}

TEST_F(ProgramsTest, DmaListIsByteExact64) {
  // 64-bit record: EntryCount at 40, 8-byte register address at 48, VarArea word address at 56,
  // then 120-byte entries from 104. Each entry holds a 4-byte value, a zero word and seven 16-byte
  // triplets (8-byte address, value, value).
  OpenBoard(true);
  ASSERT_TRUE(driver->SetDmaListAddresses(2, 0x38, 0xB4));
  ASSERT_TRUE(driver->ResetDmaList(2));
  ASSERT_TRUE(driver->AddDmaEntry(
      2, 0x11, {{0x38, 0x1000, 0x2000}, {0x3C, 5, 6}, {0xFFFE, 7, 8}, {}, {}, {}, {0xFFFF, 9, 10}}));
  ASSERT_TRUE(driver->AddDmaEntry(2, 0x22, {{0x40, 1, 2}}));
  const auto golden = Image(1024, {
                                      {40, 4, 2},               // EntryCount
                                      {48, 8, 0x1FEB00038},     // RegAddress
                                      {56, 8, 0x3000010B4},     // VarWordAddress
                                      {104, 4, 0x11},          {108, 4, 0},  // entry 0
                                      {112, 8, 0x1FEB00038},   {120, 4, 0x1000}, {124, 4, 0x2000},
                                      {128, 8, 0x1FEB0003C},   {136, 4, 5},  {140, 4, 6},
                                      {144, 8, 0x1FEB0FFFE},   {152, 4, 7},  {156, 4, 8},
                                      {160, 8, 0},             {168, 4, 0},  {172, 4, 0},
                                      {176, 8, 0},             {184, 4, 0},  {188, 4, 0},
                                      {192, 8, 0},             {200, 4, 0},  {204, 4, 0},
                                      {208, 8, 0},             {216, 4, 9},  {220, 4, 10},
                                      {224, 4, 0x22},          {228, 4, 0},  // entry 1
                                      {232, 8, 0x1FEB00040},   {240, 4, 1},  {244, 4, 2},
                                      {248, 8, 0},             {256, 4, 0},  {260, 4, 0},
                                      {264, 8, 0},             {272, 4, 0},  {276, 4, 0},
                                      {280, 8, 0},             {288, 4, 0},  {292, 4, 0},
                                      {296, 8, 0},             {304, 4, 0},  {308, 4, 0},
                                      {312, 8, 0},             {320, 4, 0},  {324, 4, 0},
                                      {328, 8, 0},             {336, 4, 0},  {340, 4, 0},
                                  });
  EXPECT_TRUE(SameBytes(DmaRecord(2), golden));
  // The 64-bit records are 1024 bytes, so channel 2 starts at 2048 and channel 3 at 3072.
  EXPECT_TRUE(AllBytes(board->DmaListArea(), 2048, kFill)) << "channels 0 and 1";
  EXPECT_TRUE(AllBytes(board->DmaListArea() + 3072, 1024, kFill)) << "channel 3";
}

// Both 0xFFFF and 0x10000 give a zero register address, while the VarArea word address is still V
// plus its offset.
TEST_P(BothForms, NoRegisterOffsetGivesAnEmptyAddress) {
  ASSERT_TRUE(driver->SetDmaListAddresses(1, 0xFFFF, 0));
  ASSERT_TRUE(driver->SetDmaListAddresses(3, 0x10000, 0xC8));
  const std::uint32_t regAt = Wide() ? 48 : 36, varAt = Wide() ? 56 : 40;
  auto read = [&](const std::uint8_t* p) { return Wide() ? Get64(p) : std::uint64_t{Get32(p)}; };
  EXPECT_EQ(read(DmaRecord(1) + regAt), 0u);
  EXPECT_EQ(read(DmaRecord(1) + varAt), B().V);
  EXPECT_EQ(read(DmaRecord(3) + regAt), 0u);
  EXPECT_EQ(read(DmaRecord(3) + varAt), B().V + 0xC8);
}

// A list holds seven entries. The eighth AddDmaEntry is refused without changing the record or the
// channel's arm word.
TEST_P(BothForms, ListHoldsSevenEntriesAndNoMore) {
  ASSERT_TRUE(driver->ResetDmaList(1));
  for (std::uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(driver->AddDmaEntry(1, i + 1, {{4 * i, i, i}})) << i;
  const std::vector<std::uint8_t> before(DmaRecord(1), DmaRecord(1) + (Wide() ? 1024 : 800));
  // Word 52 is channel 1's arm word (48 + 4 × 1); the value shows whether the refused add touched
  // it.
  board->SetVar(52, 0x5555);
  EXPECT_FALSE(driver->AddDmaEntry(1, 8, {{0x40, 1, 1}}));
  EXPECT_TRUE(SameBytes(DmaRecord(1), before));
  EXPECT_EQ(board->Var(52), 0x5555u) << "a refused entry leaves the arm word alone";
  EXPECT_EQ(Get32(DmaRecord(1) + (Wide() ? 40 : 32)), 7u);
  // The seventh entry is the list's last.
  const std::uint32_t lastAt = Wide() ? 104 + 6 * 120 : 64 + 6 * 96;
  EXPECT_EQ(Get32(DmaRecord(1) + lastAt), 7u);
  EXPECT_TRUE(AllBytes(DmaRecord(2), Wide() ? 1024 : 800, kFill)) << "nothing spills into channel 2";
}

// The count is read back from the record, so a corrupt count, even just 7, must make AddDmaEntry
// fail before anything is written.
TEST_P(BothForms, ACountFromTheDriverPastTheListIsRefused) {
  const std::uint32_t countAt = Wide() ? 40 : 32;
  for (std::uint32_t count : {7u, 8u, 0x10000u, 0xFFFFFFFFu}) {
    std::memcpy(DmaRecord(0) + countAt, &count, 4);
    const std::vector<std::uint8_t> before(board->DmaListArea(), board->DmaListArea() + emu::kDmaListBytes);
    EXPECT_FALSE(driver->AddDmaEntry(0, 1, {{0x38, 1, 1}})) << count;
    EXPECT_TRUE(SameBytes(board->DmaListArea(), before)) << count;
  }
}

// Per channel c, the arm word is Var(48 + 4c), the mark word Var(64 + 4c) and the command word
// Var(80 + 4c); the test pre-sets all four channels and follows channel 2.
TEST_P(BothForms, ArmingProtocolWords) {
  for (std::uint32_t c = 0; c < 4; ++c) {
    board->SetVar(48 + 4 * c, 0x2F176EA0);
    board->SetVar(64 + 4 * c, 0x1234);
    board->SetVar(80 + 4 * c, 8);
  }
  // A nonzero count that ResetDmaList must set back to 0.
  std::memcpy(DmaRecord(2) + (Wide() ? 40 : 32), "\x05\0\0\0", 4);
  ASSERT_TRUE(driver->ResetDmaList(2));
  // Reset clears the arm word and sets the command word to 1.
  EXPECT_EQ(board->Var(48 + 8), 0u) << "DmaArm";
  EXPECT_EQ(board->Var(80 + 8), 1u) << "DmaCommand";
  EXPECT_EQ(Get32(DmaRecord(2) + (Wide() ? 40 : 32)), 0u) << "EntryCount";

  // Arming writes command 8 and the arm value; with false the mark word keeps its old value.
  ASSERT_TRUE(driver->ArmDmaList(2, false));
  EXPECT_EQ(board->Var(80 + 8), 8u);
  EXPECT_EQ(board->Var(64 + 8), 0x1234u) << "no mark asked for";
  EXPECT_EQ(board->Var(48 + 8), 0x2F176EA0u);

  // Even an entry with no triplets disarms the list, so arming has to come after the last entry is
  // added.
  ASSERT_TRUE(driver->AddDmaEntry(2, 1, {}));
  EXPECT_EQ(board->Var(48 + 8), 0u) << "adding an entry takes the list back";
  EXPECT_EQ(board->Var(80 + 8), 1u);

  // Arming with true also writes the mark value into channel 0's mark word.
  ASSERT_TRUE(driver->ArmDmaList(0, true));
  EXPECT_EQ(board->Var(64), 0x5C4B29D3u);
  EXPECT_EQ(board->Var(48), 0x2F176EA0u);
  EXPECT_EQ(board->Var(80), 8u);
  // Channels 1 and 3 were not touched.
  for (std::uint32_t c : {1u, 3u}) {
    EXPECT_EQ(board->Var(48 + 4 * c), 0x2F176EA0u);
    EXPECT_EQ(board->Var(64 + 4 * c), 0x1234u);
    EXPECT_EQ(board->Var(80 + 4 * c), 8u);
  }
}

// Channels from 4 upward are refused by all four list calls. Neither the list area nor the first
// 0x400 bytes of the VarArea change.
TEST_P(BothForms, ChannelFourIsRefusedEverywhere) {
  // Snapshot of the VarArea words 0..0x3FC, to compare after the refused calls.
  const std::vector<std::uint32_t> varsBefore = [&] {
    std::vector<std::uint32_t> v;
    for (std::uint32_t o = 0; o < 0x400; o += 4) v.push_back(board->Var(o));
    return v;
  }();
  for (std::uint32_t channel : {4u, 5u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(driver->SetDmaListAddresses(channel, 0x38, 0xC0)) << channel;
    EXPECT_FALSE(driver->ResetDmaList(channel)) << channel;
    EXPECT_FALSE(driver->AddDmaEntry(channel, 1, {{0x38, 1, 1}})) << channel;
    EXPECT_FALSE(driver->ArmDmaList(channel, true)) << channel;
  }
  EXPECT_TRUE(AllBytes(board->DmaListArea(), emu::kDmaListBytes, kFill));
  for (std::uint32_t o = 0; o < 0x400; o += 4) ASSERT_EQ(board->Var(o), varsBefore[o / 4]) << o;
}

// --- A closed object -------------------------------------------------------------------------------

TEST_F(ProgramsTest, BuildersOnAClosedObjectFailAndTouchNothing) {
  // A closed object and one that was never opened fail every builder call and write to neither
  // area.
  OpenBoard(true);
  driver->Close();
  TZqDriverClass fresh;  // never opened
  for (TZqDriverClass* d : {driver.get(), &fresh}) {
    // BeginProgram and SetProgramOperands return nothing; the check is that the calls after them
    // still fail.
    d->BeginProgram(1, 1, 1);
    d->SetProgramOperands({{true, 4, 5, 6}});
    EXPECT_FALSE(d->AddCommand(4, 2, 1, 0));
    EXPECT_FALSE(d->StoreProgram(0));
    EXPECT_FALSE(d->ClearProgramTable());
    std::vector<std::uint8_t> buffer(kSavedProgramsSize, 0xEE);
    EXPECT_EQ(d->SaveProgramTable(buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(AllBytes(buffer.data(), buffer.size(), 0xEE));
    EXPECT_FALSE(d->LoadProgramTable(buffer.data(), buffer.size()));
    EXPECT_FALSE(d->SetTimerControl(true, true, 0x14, 0x40, 0, 1));
    EXPECT_FALSE(d->SetDmaListAddresses(0, 0x38, 0xC0));
    EXPECT_FALSE(d->ResetDmaList(0));
    EXPECT_FALSE(d->AddDmaEntry(0, 1, {}));
    EXPECT_FALSE(d->ArmDmaList(0, true));
  }
  // Asking for the size still answers on an object that is not open: 9216 for one never opened,
  // and the 64-bit size for one last opened on a 64-bit board.
  EXPECT_EQ(fresh.SaveProgramTable(nullptr, 0), 9216u) << "the size of the form last in use";
  EXPECT_EQ(driver->SaveProgramTable(nullptr, 0), 17664u);
  EXPECT_TRUE(AllBytes(board->ProgramTable(), emu::kProgramTableBytes, kFill));
  EXPECT_TRUE(AllBytes(board->DmaListArea(), emu::kDmaListBytes, kFill));
}

// --- Stored programs at an interrupt (the emulated driver) --------------------------------------------

TEST_P(BothForms, InterruptRunsStoredFlushesAndRaisesCompletionFlags) {
  // A cleared table leaves every slot but 0, 3 and 5 empty, which the counts of programs run
  // depend on.
  ASSERT_TRUE(driver->ClearProgramTable());
  // Slot 0: frame program with a flush; slot 3: output program without one;
  // slot 5: a flush with no completion flag.
  driver->BeginProgram(4, 4, 1);
  ASSERT_TRUE(driver->AddCommand(0, 41, 0, 0));
  ASSERT_TRUE(driver->StoreProgram(0));
  driver->BeginProgram(4, 4, 4);
  ASSERT_TRUE(driver->AddCommand(0xB0, 128, 0, 0));
  ASSERT_TRUE(driver->StoreProgram(3));
  driver->BeginProgram(1, 1, 0);
  ASSERT_TRUE(driver->AddCommand(0, 41, 0, 0));
  ASSERT_TRUE(driver->StoreProgram(5));

  // Queues a write of 77 to register 0x54 in its shadow entry, at 2 × 0x54: a pending word of 1,
  // then the value at +4.
  board->SetSharedWord(emu::kShadowOffset + 2 * 0x54, 1);
  board->SetSharedWord(emu::kShadowOffset + 2 * 0x54 + 4, 77);
  // Zeroed so that the count shows how many flushes ran.
  board->SetVar(emu::kVarKernelFlushCount, 0);
  const std::uint32_t signals = board->EventSignals();

  // A default interrupt runs the stored programs: slots 0, 3 and 5 give 3. Its vars are written
  // into the VarArea, and softTrigger sets Var(16).
  emu::Interrupt irq;
  irq.vars = {{144, 1}, {156, 0x2010}};
  irq.softTrigger = true;
  EXPECT_EQ(board->RaiseInterrupt(irq), 3u);
  EXPECT_EQ(board->LoadReg(0x54), 77u) << "the queued write was applied";
  EXPECT_EQ(board->Shadow(0x54).pending, 0u);
  // Slots 0 and 5 flush (two counts); slot 3 does not.
  EXPECT_EQ(board->Var(emu::kVarKernelFlushCount), 2u) << "one count per flush run";
  // The completion flag follows P3 as the cases show: P3 = 1 raises flag 5 and P3 = 4 raises flag
  // 17.
  EXPECT_EQ(board->Flag(5), 1u);
  EXPECT_EQ(board->Flag(17), 1u);
  EXPECT_EQ(board->Flag(1), 0u) << "P3 = 0 raises nothing";
  EXPECT_EQ(board->Var(144), 1u);
  EXPECT_EQ(board->Var(156), 0x2010u);
  EXPECT_EQ(board->Var(16), 1u) << "soft trigger";
  EXPECT_EQ(board->EventSignals(), signals + 1);

  // Only the chosen slots run; the empty ones never do.
  board->SetFlag(5, 0);
  board->SetFlag(17, 0);
  emu::Interrupt only3;
  // Bits select slots: slot 3 runs, while slot 7 is empty and does not count, so 1 is returned.
  only3.programs = (1u << 3) | (1u << 7);
  // With signal false no event is signalled, so the count stays at its earlier value.
  only3.signal = false;
  EXPECT_EQ(board->RaiseInterrupt(only3), 1u);
  EXPECT_EQ(board->Flag(5), 0u);
  EXPECT_EQ(board->Flag(17), 1u);
  EXPECT_EQ(board->Var(emu::kVarKernelFlushCount), 2u);
  EXPECT_EQ(board->EventSignals(), signals + 1);
}

// The interrupt runs only as many commands as the record holds, even when Count says 0x7FFFFFFF.
TEST_P(BothForms, InterruptStopsAtTheRecordEvenWithAWildCount) {
  ASSERT_TRUE(driver->ClearProgramTable());
  driver->BeginProgram(1, 1, 2);
  ASSERT_TRUE(driver->AddCommand(0, 41, 0, 0));
  ASSERT_TRUE(driver->StoreProgram(0));
  const std::uint32_t wild = 0x7FFFFFFF;
  // Overwrites Count in the stored slot directly: offset 76 in the 64-bit form and 60 in the
  // 32-bit form.
  std::memcpy(Slot(0) + (Wide() ? 76 : 60), &wild, 4);
  board->SetVar(emu::kVarKernelFlushCount, 0);
  emu::Interrupt irq;
  irq.signal = false;
  EXPECT_EQ(board->RaiseInterrupt(irq), 1u);
  EXPECT_EQ(board->Var(emu::kVarKernelFlushCount), 1u);
  // P3 = 2 raises flag 9, which shows the program ran to its end.
  EXPECT_EQ(board->Flag(9), 1u);
}

}  // namespace
}  // namespace zq
