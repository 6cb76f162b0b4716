#include "api/familyfields.h"

#include "core/zq5xxclass.h"

#if ZQ_CAMERA_LIBRARY
#include <typeinfo>

#include "camera/zqxxxdcclass.h"
#endif

namespace zq::api {

#if ZQ_CAMERA_LIBRARY

TZqxxxDcDevice& Cam(TZq5xxDevice& d) { return dynamic_cast<TZqxxxDcDevice&>(d); }

// The camera class's own mode, which the camera setters keep apart from the
// base field of the same name.
std::int32_t ExternalSyncModeOf(const TZq5xxDevice& d) {
  return dynamic_cast<const TZqxxxDcDevice&>(d).ExternalSyncMode;
}

#else

std::int32_t ExternalSyncModeOf(const TZq5xxDevice& d) { return d.ExternalSyncMode; }

#endif

}  // namespace zq::api
