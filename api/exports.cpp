// The exported functions, produced from the export catalogue. Compiled once
// per family: ZQ_CAMERA_LIBRARY selects whether the camera-only ones exist.
#include "api/boardunit.h"
#include "api/devicetable.h"
#include "api/familyfields.h"
#include "api/zqexport.h"
#include "core/zq5xxclass.h"

namespace zq::api {
constexpr std::int32_t kLibraryVersion = 0x2090000;
}

using namespace zq;
using namespace zq::api;

#if ZQ_CAMERA_LIBRARY
// In a camera build, an entry of family CAM expands to its export; in any other build it produces
// nothing.
#define ZQ_IF_CAM(...) __VA_ARGS__
#else
#define ZQ_IF_CAM(...)
#endif
// Entries of family ALL always expand to their export.
#define ZQ_IF_ALL(...) __VA_ARGS__

// An export that needs no device: Guard turns any thrown error into the failure value of R; the
// ordinal is not used here.
#define ZQ_FREE(fam, ord, R, Name, Params, Expr) \
  ZQ_IF_##fam(extern "C" ZQ_API R::type ZQ_STDCALL Name Params { return Guard<R>([&]() { return Expr; }); })
// Call runs on the current device d under its export lock; an empty entry or a thrown error gives
// R::Fail().
#define ZQ_DEV(fam, ord, R, Name, Params, Call)                                                 \
  ZQ_IF_##fam(extern "C" ZQ_API R::type ZQ_STDCALL Name Params {                                \
    return Forward<R>([&]([[maybe_unused]] TZq5xxDevice & d) { return Call; });                 \
  })
// The same, but it gives the catalogue's own Fail value instead of R::Fail().
#define ZQ_DEVF(fam, ord, R, Name, Params, Fail, Call)                                          \
  ZQ_IF_##fam(extern "C" ZQ_API R::type ZQ_STDCALL Name Params {                                \
    return Forward<R>(Fail, [&]([[maybe_unused]] TZq5xxDevice & d) { return Call; });           \
  })

#include "api/export_table.inc"
