// The test camera library with a control panel (zqtestpanel).
#include "api/boardunit.h"
#include "tests/panel_testpanel.h"

namespace zq::api {
const TBoardUnit kBoardUnit = {
    [] { return static_cast<TZq5xxDevice*>(new testpanel::TPanelCamDevice()); },
    [](void* list) { return ListPresentBoards(list, testboard::kKernelName, testboard::kListedName); },
    ListBaseFirmware,
};
}  // namespace zq::api
