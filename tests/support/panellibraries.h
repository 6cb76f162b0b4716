// The libraries with a camera control panel, each with a board list that
// plugs its board delivering frames, for tests run over all of them.
#pragma once

#include <ostream>

namespace zq::test {

struct PanelLibrary {
  const char* library;
  const char* boards;  // a board list plugging the board, delivering frames
  const char* board;   // as the library names it
};

inline const PanelLibrary kPanelLibraries[] = {
    {"zq6400multi", "ZQ6400DC0:sensor=x6", "ZQ6400Multi0"},
    {"zq6400r2multi", "ZQ6400DC0:sensor=x6", "ZQ6400r4Multi0"},
    {"zq6470dc", "ZQ6470DC0", "ZQ6470DC0"},
    {"zq6470r2dc", "ZQ6470DC0", "ZQ6470r2DC0"},
    {"zq6400r3c", "ZQ6400DC0:sensor=1k", "ZQ6400R3DC0"},
    {"zq6400r2c", "ZQ6400DC0:sensor=1k", "ZQ6400R2DC0"},
    {"zq6400r5c", "ZQ6400DC0:sensor=1k", "ZQ6400r5DC0"},
    {"zq6400dc", "ZQ6400DC0:sensor=1k", "ZQ6400DC0"},
    {"zq93000dc", "ZQ93000DC0:period=25", "ZQ93000DC0"},
};

inline void PrintTo(const PanelLibrary& Case, std::ostream* Out) { *Out << Case.library; }

}  // namespace zq::test
