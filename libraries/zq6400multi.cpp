// zq6400multi: the six-channel camera board.
#include "api/boardunit.h"
#include "camera/zq6400x6.h"
#include "panel/zq6400panel.h"

namespace zq::api {
// Pairs the six-channel build with a factory that ignores its traits and builds the device with
// its panel, plus listers of present boards and firmware.
const TBoardUnit kBoardUnit = {
    kZq6400MultiBuild,
    [](const TBoardTraits&) -> TZq5xxDevice* { return panel::NewZq6400WithPanel(kZq6400MultiBuild); },
    [](void* list) { return ListPresentBoards(list, kZq6400MultiBuild); },
    ListBaseFirmware,
};
}  // namespace zq::api
