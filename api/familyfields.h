// Fields whose owner depends on the library family: a camera library keeps
// some settings in its camera class, a video-processor library in the base
// device class. The export layer reads them through these routines, which are
// compiled once per family.
#pragma once

#include <cstdint>

namespace zq {
class TZq5xxDevice;
}

namespace zq::api {

// The external synchronisation mode that ZqxxxDevice_ExternalSyncMode reports.
std::int32_t ExternalSyncModeOf(const TZq5xxDevice& d);

}  // namespace zq::api
