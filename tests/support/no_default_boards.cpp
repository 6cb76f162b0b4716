// Linked into every test program: tests plug the boards they need, so the
// emulator's default boards (and ZQ_EMULATOR_BOARDS) stay out of their way.
#include "emulator/boardkinds.h"

namespace {
const bool kNoDefaultBoards = [] {
  zq::emu::UseDefaultBoards(false);
  return true;
}();
}  // namespace
