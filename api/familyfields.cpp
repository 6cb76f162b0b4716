#include "api/familyfields.h"

#include "core/zq5xxclass.h"

namespace zq::api {

#if ZQ_CAMERA_LIBRARY

// Camera libraries report the camera class's own mode, which its setter keeps
// apart from the base field. Until that class exists every camera device is a
// plain base device and the base field is the only one there is.
// With the camera class: return static_cast<const TZqxxxDcDevice&>(d).ExternalSyncMode;
std::int32_t ExternalSyncModeOf(const TZq5xxDevice& d) { return d.ExternalSyncMode; }

#else

std::int32_t ExternalSyncModeOf(const TZq5xxDevice& d) { return d.ExternalSyncMode; }

#endif

}  // namespace zq::api
