// The camera family's test board: the camera base class with the base
// device's life cycle. Like the camera boards it fills its device
// information at Open and starts from the default settings.
#pragma once

#include "camera/zqxxxdcclass.h"
#include "tests/boards/testboard.h"

namespace zq::testboard {

constexpr std::int32_t kCamModel = 9400;
constexpr std::int32_t kCamRevision = 3;

class TZqTestCamDevice : public TZqxxxDcDevice {
 public:
  explicit TZqTestCamDevice(const TBoardTraits& BoardTraits) : TZqxxxDcDevice(BoardTraits) {}
  ~TZqTestCamDevice() override { TearDown(); }
  TOpenResult Open(const char* Name, const char* Param) override;
  void Close() override;
};

}  // namespace zq::testboard
