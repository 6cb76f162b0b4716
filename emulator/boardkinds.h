// Kinds of emulated boards and the boards a process sees without a test.
//
// Each board model registers its kind once, from its own file in
// emulator/models/, with one call at load time:
//
//   namespace {
//   const bool registered = zq::emu::RegisterBoardKind({
//       "ZQ6400DC",                            // kernel name
//       [] { zq::emu::BoardConfig c; c.bufferSize = 0x140000; return c; }(),
//       [](const std::shared_ptr<zq::emu::Board>& b) { return std::make_shared<MyBoard>(b); },
//       25.0});                                // frames per second
//   }
//
// With no setting, the first device or event open of the process plugs one
// board of every registered kind at digit 0, its model (when it is a
// FrameDriven model) running free at the kind's frame rate from the board's
// first open on. ZQ_EMULATOR_BOARDS
// chooses others (see ParseBoardList) or, as "none", no board at all.
// Test programs switch the defaults off (UseDefaultBoards) and plug their own
// boards; a Plug before the first open switches them off too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace zq::emu {

using ModelFactory = std::function<std::shared_ptr<BoardModel>(const std::shared_ptr<Board>& board)>;

struct BoardKind {
  std::string kernelName;
  BoardConfig config;        // its kernelName and digit are set from the entry
  ModelFactory makeModel;    // empty: plain registers
  double frameRate = 25.0;   // frames per second of a free-running board
};

// Registers a kind; false (and nothing changes) when the kernel name is
// empty or already taken (in any case).
bool RegisterBoardKind(BoardKind kind);
std::vector<BoardKind> BoardKinds();  // by kernel name
std::optional<BoardKind> FindBoardKind(const std::string& kernelName);

// One board of a list: kind, digit and what its options changed.
struct BoardEntry {
  BoardConfig config;         // the kind's, with kernel name, digit and options
  std::uint32_t periodMs = 40;  // frame period (from the kind's rate or period=)
  bool noSignal = false;
};

// Parses a board list: entries separated by ';' or white space, each a
// kernel name + digit, optionally followed by ':' and options separated by
// ',':
//   buffers=N        DMA buffers mapped, 0..4
//   size=N           bytes per buffer (N[k|m] for KiB / MiB; 0x.. for hex)
//   version=N        driver version (0x115 or 277)
//   form=32|64       record form of the driver's replies
//   nosignal         the board reports no input signal and delivers no frame
//   period=MS        frame period in milliseconds, 1..60000
//   pci=VVVV:DDDD[:RR]  PCI vendor, device and revision (hex)
// "none" alone is the empty list. An entry that is malformed, names no
// registered kind or repeats a board is left out, with one message in Errors.
std::vector<BoardEntry> ParseBoardList(const std::string& text, std::vector<std::string>* errors);
// Every registered kind at digit 0.
std::vector<BoardEntry> DefaultBoardList();
// Plugs the entries, each with its kind's model, running free at its period;
// entries whose board cannot be plugged are reported in Errors.
std::vector<std::shared_ptr<Board>> PlugBoards(const std::vector<BoardEntry>& entries,
                                               std::vector<std::string>* errors);
// The boards for a setting of ZQ_EMULATOR_BOARDS (nullptr: unset): plugged,
// with every message written to standard error.
std::vector<std::shared_ptr<Board>> PlugBoardsFor(const char* setting);

// Whether the first open plugs the boards of ZQ_EMULATOR_BOARDS (or the
// default ones); only a call before that open has an effect.
void UseDefaultBoards(bool on);
// Called by the device and event opens.
void EnsureDefaultBoards();
// Called by the device open once an open of Board is done and traced: the
// frames of a board EnsureDefaultBoards plugged start running free at its
// first open.
void NoteDeviceOpened(const std::shared_ptr<Board>& board);
// Plug() before the first open: the process plugs its own boards.
void NoteExplicitPlug();

}  // namespace zq::emu
