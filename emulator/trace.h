// The driver's event trace (ZQ_EMULATOR_TRACE); the line format is described
// in emulator/README.md. Callers hold no board state lock (mu_) when they
// trace: the trace reads the board's name and areas itself.
#pragma once

#include <cstdint>
#include <string>

namespace zq::emu {

class Board;

namespace trace {

// True while a trace file is open; the first call opens ZQ_EMULATOR_TRACE.
bool On();
// One event line (text after the time), then, for Board, a line for every
// program-table slot and DMA-list channel whose bytes changed since the
// board's last line.
void Event(const Board* board, const std::string& text);
// The areas of a mapping, one line each.
void Mapping(const Board& board);
void Forget(const Board* board);

// printf-style formatting of one event's text.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace trace
}  // namespace zq::emu
