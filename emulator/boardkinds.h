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
// first open on. Where kinds share a kernel name, the kind plugged is the one
// the first library to name one (PreferBoardKind) chose, else the first
// registered. ZQ_EMULATOR_BOARDS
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
  // Boards that answer to one kernel name (the six-channel camera and the
  // single-camera ones) are told apart by the sensor= option; the first
  // kind registered under a name is the one a list gets without it.
  std::string sensor;
};

// Registers a kind; false (and nothing changes) when the kernel name is
// empty, or taken (in any case) by a kind of the same sensor, or when either
// of two kinds of one name has no sensor name.
bool RegisterBoardKind(BoardKind kind);
std::vector<BoardKind> BoardKinds();  // the first kind of each kernel name, by name
// The kind of that kernel name and sensor (any case); an empty sensor names
// the first kind of the name.
std::optional<BoardKind> FindBoardKind(const std::string& kernelName, const std::string& sensor = {});

// One board of a list: kind, digit and what its options changed.
struct BoardEntry {
  BoardConfig config;         // the kind's, with kernel name, digit and options
  std::string sensor;         // the kind's sensor
  std::uint32_t periodMs = 40;  // frame period (from the kind's rate or period=)
  bool periodSet = false;       // period= given: it holds whatever the board's timing
  bool noSignal = false;
  // Fault switches for the board or its model, applied once it is plugged,
  // in order: "key" or "key=value".
  std::vector<std::pair<std::string, std::string>> switches;
};

// A library names the kind of its boards of KernelName (the sensor name) before
// it opens one. While the process's default boards are still to be plugged,
// the first kind named for a kernel name is the one they and a board list
// entry without sensor= get; once they are plugged, or switched off (test
// programs), a name changes nothing. False when the name was not taken (no
// such kind, defaults done, or another kind already named for that name).
bool PreferBoardKind(const std::string& kernelName, const std::string& sensor);

// Parses a board list: entries separated by ';' or white space, each a
// kernel name + digit, optionally followed by ':' and options separated by
// ',':
//   buffers=N        DMA buffers mapped, 0..4
//   size=N           bytes per buffer (N[k|m] for KiB / MiB; 0x.. for hex)
//   version=N        driver version (0x115 or 277)
//   form=32|64       record form of the driver's replies
//   sensor=NAME      which of the kinds of that kernel name (without it:
//                    the kind a library named, else the first one
//                    registered)
//   nosignal         the board reports no input signal and delivers no frame
//   period=MS        frame period in milliseconds, 1..60000 (held: the
//                    board's timing registers do not change it)
//   pci=VVVV:DDDD[:RR]  PCI vendor, device and revision (hex)
//   present=N        the board-present word of the driver's reply
//   event=byversion|local|global|both|none
//                    where the driver publishes the interrupt event
// Fault switches (a board without the part says so in Errors when plugged):
//   failopen         the device file exists but cannot be opened
//   mappedzero       the mapping request maps nothing
//   reply=CODE:LEN   request CODE (hex) returns LEN bytes, 0 = refused
//   withhold         signal present, but no frames come
//   dmabusy          the DMA engine reports busy (until an abort)
//   dmastuck         ... and stays busy after one; its transfers never end
//   unfinished       bank transfers never end (video processors)
//   short=N          each capture transfer ends N bytes short (cameras)
//   caps=N           the capability register (video processors)
//   pixels=N         the detector count of the status register (cameras)
//   fpga=nowait|nodone|fail:N   the 587's FPGA never waits for data, never
//                    ends configured, or fails its first N attempts
//   flash=busy:N|stuck|id:N|stick:CMD:N   the 589's flash: busy for N status
//                    reads after each command, busy for good, answering
//                    identity N, or busy for good after N more commands CMD
// "none" alone is the empty list. An entry that is malformed, names no
// registered kind or repeats a board is left out, with one message in Errors.
std::vector<BoardEntry> ParseBoardList(const std::string& text, std::vector<std::string>* errors);
// A number of an option: decimal, or hexadecimal after "0x"; false on
// anything else or past Max.
bool ParseOptionNumber(const std::string& text, std::uint64_t max, std::uint64_t* value);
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
// Tests of the default boards: the next open plugs them again, no kind named
// (the boards plugged before stay until UnplugAll).
void ResetDefaultBoards();
// Called by the device open once an open of Board is done and traced: the
// frames of a board EnsureDefaultBoards plugged start running free at its
// first open.
void NoteDeviceOpened(const std::shared_ptr<Board>& board);
// Plug() before the first open: the process plugs its own boards.
void NoteExplicitPlug();

}  // namespace zq::emu
