// The camera family's test board: the camera base class with the test
// boards' life cycle. Like the camera boards it fills its device
// information at Open and starts from the default settings.
#pragma once

#include "camera/zqxxxdcclass.h"
#include "tests/boards/testboard.h"

namespace zq::testboard {

constexpr std::int32_t kCamModel = 9400;
constexpr std::int32_t kCamRevision = 3;

class TZqTestCamDevice : public TTestBoard<TZqxxxDcDevice, true> {
 public:
  using TTestBoard::TTestBoard;
  ~TZqTestCamDevice() override { TearDown(); }
};

}  // namespace zq::testboard
