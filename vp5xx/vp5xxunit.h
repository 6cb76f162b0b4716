// The board unit of a 5xx build: each library's unit hands its traits record
// here and gets the routines the export layer calls.
#pragma once

#include "api/boardunit.h"
#include "vp5xx/vp5xxdevice.h"

namespace zq::vp5xx {

// Replace: whether Open picks the board class by the board's revision (zq563vp).
template <const TVp5xxTraits& Traits, bool Replace = false>
constexpr api::TBoardUnit BoardUnit() {
  return {
      Traits,
      [](const TBoardTraits&) { return CreateDevice(Traits); },
      [](void* list) { return GetDevicesList(Traits, list); },
      api::ListBaseFirmware,
      Replace ? ReplacementFor : nullptr,
  };
}

}  // namespace zq::vp5xx
