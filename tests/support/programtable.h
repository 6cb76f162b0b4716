// Kernel-program tables as the tests write them out: programs as tuples,
// their relocation into the driver's record forms (32 and 64 bits) at a
// board's bus addresses, and the first byte where two tables differ. Written
// independently of the library's builders, so a golden table can catch them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace zq::test::progtable {

// One command as a test writes it: an opcode and three operands. Relocate decides, per opcode,
// whether each operand is an offset from a bus base or a plain value.
struct Cmd {
  std::uint32_t op, a, p, q;
};
using Cmds = std::vector<Cmd>;

inline Cmds operator+(Cmds x, const Cmds& y) {
  x.insert(x.end(), y.begin(), y.end());
  return x;
}

// One (offset, mask, value) triple. Var measures its offset from the variables' bus address, Reg
// from the registers'. Encode always writes four groups and pads a shorter list with Var(0, 0, 0).
struct Group {
  bool var;
  std::uint32_t offset, mask, value;
};
inline Group Reg(std::uint32_t o, std::uint32_t m, std::uint32_t v) { return {false, o, m, v}; }
inline Group Var(std::uint32_t o, std::uint32_t m, std::uint32_t v) { return {true, o, m, v}; }

struct Prog {
  std::uint32_t words, flag;
  bool none;  // SetProgramOperands not called
  std::vector<Group> groups;
  Cmds cmds;
};
using Progs = std::map<std::uint32_t, Prog>;

inline Prog With(std::uint32_t words, std::uint32_t flag, std::vector<Group> groups, Cmds cmds) {
  return {words, flag, false, std::move(groups), std::move(cmds)};
}
inline Prog Bare(std::uint32_t words, Cmds cmds) { return {words, 0, true, {}, std::move(cmds)}; }

inline constexpr std::uint32_t CM = 0x5C4B29D3;

// --- Encoding ----------------------------------------------------------------------------

struct Bus {
  // R is the register window. S, V, D and H sit at fixed offsets from the board's shared region,
  // as BusOf computes them.
  std::uint64_t R, S, V, D, H;
};

inline Bus BusOf(const emu::Board& b) {
  const std::uint64_t shared = b.SharedBus();
  return {b.RegBus(), shared + emu::kShadowOffset, shared + emu::kVarOffset, shared + emu::kDmaListOffset,
          shared + emu::kHistOffset};
}

struct Rel {
  std::uint64_t op, src, dst, arg;
};

// The stored form of a command of the opcodes the boards use.
inline Rel Relocate(const Cmd& c, const Bus& b) {
  const std::uint64_t a = c.a, p = c.p, q = c.q;
  switch (c.op) {
    // Each case turns offsets into bus addresses. For example, op 2 with a=4 and p=7 is stored as
    // {2, R+4, 7, S+8}: the shadow address takes twice the register offset. Op 51 is stored under
    // opcode 39, with H as its source. An unknown opcode fails the test and yields all zeros.
    case 2: return {2, b.R + a, p, b.S + 2 * a};
    case 3: case 33: return {c.op, b.R + a, b.V + p, b.S + 2 * a};
    case 5: return {5, b.V + a, b.R + p, b.S + 2 * p};
    case 41: return {41, b.R, b.S, 0};
    case 49: return {49, b.D, p & 1, 0};
    case 51: return {39, b.H, b.R + p, q};
    case 53: return {53, b.V + a, 0, 0};
    case 67: return {67, b.V + a, b.S + 2 * p, 0};
    case 70: return {70, b.S + 2 * a, p, 0};
    case 148: return {148, b.V + a, p, q};
    case 149: return {149, b.V + a, b.V + p, q};
    case 128: case 130: case 132: case 134: case 136: return {c.op, b.V + a, p, 0};
    case 129: case 135: case 139: return {c.op, b.V + a, b.V + p, 0};
    default: ADD_FAILURE() << "opcode " << c.op; return {};
  }
}

// Keeps only the low 32 bits, in host byte order.
inline void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  const auto w = static_cast<std::uint32_t>(v);
  std::memcpy(out.data() + at, &w, 4);
}
inline void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) { std::memcpy(out.data() + at, &v, 8); }

inline std::vector<std::uint8_t> Encode(const Progs& progs, bool form64, const Bus& b) {
  // The table holds 16 slots of fixed size: 576 bytes in the 32-bit form, 1104 in the 64-bit form.
  // Bytes that are not written stay zero.
  const std::size_t slotBytes = form64 ? 1104 : 576;
  std::vector<std::uint8_t> t(16 * slotBytes, 0);
  for (const auto& [slot, p] : progs) {
    const std::size_t s = slot * slotBytes;
    // The word count goes in twice, at bytes 0 and 4.
    Put32(t, s, p.words);
    Put32(t, s + 4, p.words);
    if (!p.none) {
      // Groups start at byte 8. Each takes 16 bytes in the 64-bit form (address, mask, value) and
      // 12 bytes in the 32-bit form (mask, address, value). A Bare program leaves this area zero.
      for (std::size_t g = 0; g < 4; ++g) {
        const Group x = g < p.groups.size() ? p.groups[g] : Var(0, 0, 0);
        const std::uint64_t address = (x.var ? b.V : b.R) + x.offset;
        if (form64) {
          Put64(t, s + 8 + 16 * g, address);
          Put32(t, s + 16 + 16 * g, x.mask);
          Put32(t, s + 20 + 16 * g, x.value);
        } else {
          Put32(t, s + 8 + 12 * g, x.mask);
          Put32(t, s + 12 + 12 * g, address);
          Put32(t, s + 16 + 12 * g, x.value);
        }
      }
    }
    // The flag and the command count sit at 72/76 (64-bit) or 56/60 (32-bit). Commands follow from
    // byte 80 or 64, with four fields of 8 or 4 bytes each. Command 2 in the 32-bit form therefore
    // starts at 64 + 2*16 = 96.
    Put32(t, s + (form64 ? 72 : 56), p.flag);
    Put32(t, s + (form64 ? 76 : 60), p.cmds.size());
    for (std::size_t k = 0; k < p.cmds.size(); ++k) {
      const Rel r = Relocate(p.cmds[k], b);
      const std::uint64_t fields[4] = {r.op, r.src, r.dst, r.arg};
      for (std::size_t f = 0; f < 4; ++f) {
        if (form64) {
          Put64(t, s + 80 + 32 * k + 8 * f, fields[f]);
        } else {
          Put32(t, s + 64 + 16 * k + 4 * f, fields[f]);
        }
      }
    }
  }
  return t;
}

// Where two tables first differ, by slot and byte.
inline std::string FirstDifference(const std::vector<std::uint8_t>& want, const std::uint8_t* got, bool form64) {
  // Got must hold at least want.size() bytes. An empty string means no difference. Index 1200 in
  // the 32-bit form reports slot 2, byte 48.
  const std::size_t slotBytes = form64 ? 1104 : 576;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      return "slot " + std::to_string(i / slotBytes) + " byte " + std::to_string(i % slotBytes) + ": want " +
             std::to_string(want[i]) + ", got " + std::to_string(got[i]);
    }
  }
  return "";
}

}  // namespace zq::test::progtable
