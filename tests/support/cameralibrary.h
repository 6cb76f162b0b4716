// A camera library of the family and the emulated board kind it drives, for
// the tests that run several of them through their exports.
#pragma once

#include <memory>
#include <optional>
#include <ostream>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"

namespace zq::test {

struct CameraLibrary {
  const char* library;
  const char* kernelName;
  const char* sensor;  // the board kind under that kernel name
};

inline void PrintTo(const CameraLibrary& c, std::ostream* os) { *os << c.library; }

// The library's board kind plugged at digit 0, and the model made for it
// (not yet set on the board); no board when the kind is unknown.
struct PluggedKind {
  std::shared_ptr<emu::Board> board;
  std::shared_ptr<emu::BoardModel> model;
};
inline PluggedKind PlugKindOf(const CameraLibrary& c) {
  const auto kind = emu::FindBoardKind(c.kernelName, c.sensor);
  if (!kind.has_value() || !kind->makeModel) return {};
  emu::BoardConfig config = kind->config;
  config.kernelName = c.kernelName;
  config.digit = 0;
  PluggedKind plugged;
  plugged.board = emu::Plug(config);
  if (plugged.board) plugged.model = kind->makeModel(plugged.board);
  return plugged;
}

}  // namespace zq::test
