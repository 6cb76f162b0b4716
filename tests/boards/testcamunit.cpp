/*
 * The camera test library's board unit: its traits, a factory for the camera test board, and
 * listing by those traits.
 */
#include "api/boardunit.h"
#include "tests/boards/testcamboard.h"

namespace zq::api {
const TBoardUnit kBoardUnit = {
    testboard::kTestCamTraits,
    CreateBoard<testboard::TZqTestCamDevice>,
    [](void* list) { return ListPresentBoards(list, testboard::kTestCamTraits); },
    ListBaseFirmware,
};
}  // namespace zq::api
