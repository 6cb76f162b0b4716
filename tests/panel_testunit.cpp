// The test camera library with a control panel (zqtestpanel).
#include "api/boardunit.h"
#include "tests/panel_testpanel.h"

namespace zq::api {
const TBoardUnit kBoardUnit = {
    testboard::kTestCamTraits,
    CreateBoard<testpanel::TPanelCamDevice>,
    [](void* list) { return ListPresentBoards(list, testboard::kTestCamTraits); },
    ListBaseFirmware,
    nullptr,
    panel::UnloadPanels,
};
}  // namespace zq::api
