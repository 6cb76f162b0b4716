// A host program for the contrast table test: it loads zq6400dc from its own
// folder, as a host finds its libraries, where the test may have put the
// table file "zq6400dc.ini" beside it; opens the single-camera board it plugs
// on the emulator, sets contrast 128 and writes front end Y's word (hex) to
// "result.txt" in its folder. Exit code 0 when all of that worked.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "platform/platform.h"
#include "tests/support/library.h"

int main() {
  using namespace zq;
  using namespace zq::test;
  const std::string folder = platform::ProgramFolder();
  std::vector<std::string> errors;
  const auto boards = emu::PlugBoards(emu::ParseBoardList("ZQ6400DC0:sensor=1k", &errors), &errors);
  if (boards.size() != 1) return 2;
  std::uint32_t word = 0;
  bool written = false;
  try {
    Library lib(folder + "zq6400dc" + kLibrarySuffix);
    // The device reads the table when it is made.
    if (ZQ_FN(lib, ZqxxxDevice_Create)() != 0) return 3;
    if (ZQ_FN(lib, ZqxxxDevice_Open)("ZQ6400DC0", "") != 0) return 4;
    boards.front()->ClearWriteLog();
    ZQ_FN(lib, ZqxxxDevice_SetContrast)(128);
    for (const emu::RegAccess& a : boards.front()->WriteLog())
      if (!a.kernel && a.offset == 0x50) {
        word = a.value;
        written = true;
      }
    ZQ_FN(lib, ZqxxxDevice_Close)();
    ZQ_FN(lib, ZqxxxDevice_Destroy)();
  } catch (const std::exception&) {
    return 5;
  }
  if (!written) return 6;
  std::ofstream(folder + "result.txt") << std::hex << word << "\n";
  return 0;
}
