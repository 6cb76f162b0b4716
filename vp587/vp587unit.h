// The board unit of a 587/589 build: each library's unit hands its traits
// record here and gets the routines the export layer calls.
#pragma once

#include "api/boardunit.h"
#include "vp587/vp587device.h"

namespace zq::vp587 {

template <const TVp587Traits& Traits>
constexpr api::TBoardUnit BoardUnit() {
  return {
      Traits,
      [](const TBoardTraits&) { return CreateDevice(Traits); },
      [](void* list) { return GetDevicesList(Traits, list); },
      [](void* list) { return GetFirmwaresList(Traits, list); },
  };
}

}  // namespace zq::vp587
