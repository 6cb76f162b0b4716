/*
 * The video-processor test library's board unit: its traits, a factory for the base test board,
 * and listing by those traits.
 */
#include "api/boardunit.h"
#include "tests/boards/testboard.h"

namespace zq::api {
const TBoardUnit kBoardUnit = {
    testboard::kTestVpTraits,
    CreateBoard<testboard::TZqTestDevice>,
    [](void* list) { return ListPresentBoards(list, testboard::kTestVpTraits); },
    ListBaseFirmware,
};
}  // namespace zq::api
