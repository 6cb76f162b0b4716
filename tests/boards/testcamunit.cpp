#include "api/boardunit.h"
#include "tests/boards/testcamboard.h"

namespace zq::api {
const TBoardUnit kBoardUnit = {
    [] { return static_cast<TZq5xxDevice*>(new testboard::TZqTestCamDevice()); },
    [](void* list) { return ListPresentBoards(list, testboard::kKernelName, testboard::kListedName); },
    ListBaseFirmware,
};
}  // namespace zq::api
