// Fields and operations whose owner depends on the library family: a camera
// library keeps some settings in its camera class, a video-processor library
// in the base device class. The export layer reaches them through these
// routines, which are compiled once per family.
#pragma once

#include <cstdint>

#if ZQ_CAMERA_LIBRARY
#include "camera/zqxxxdcclass.h"
#endif

namespace zq {
class TZq5xxDevice;
class TZqxxxDcDevice;
}  // namespace zq

namespace zq::api {

// The external synchronisation mode that ZqxxxDevice_ExternalSyncMode reports.
std::int32_t ExternalSyncModeOf(const TZq5xxDevice& d);

// Camera libraries only: the camera device behind d. They construct nothing
// else, but should an entry ever hold another device the cast throws, and
// the export gives its failure value instead of reaching a wrong object.
TZqxxxDcDevice& Cam(TZq5xxDevice& d);

}  // namespace zq::api
