#pragma once

#include <cstdint>

#include "api/zqexport.h"

namespace zq::api {

std::int32_t CreateDevice();
bool SelectDevice(std::int32_t index);
void DestroyDevice();

}  // namespace zq::api
