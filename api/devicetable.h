#pragma once

#include <cstdint>

#include "api/zqexport.h"

namespace zq::api {

std::int32_t CreateDevice();
bool SelectDevice(std::int32_t index);
void DestroyDevice();
// ZqxxxDevice_Open: the current device, or the object that replaces it
// (TBoardUnit::Replacement), opens Name.
std::int32_t OpenDevice(const char* name, const char* param);

}  // namespace zq::api
