// Machinery of the exported interface: result encodings, the device table and
// the forwarding used by every export of api/export_table.inc.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>

#include "core/devicelock.h"
#include "core/zqcall.h"

#if defined(_WIN32)
#define ZQ_API
#else
#define ZQ_API __attribute__((visibility("default")))
#endif

namespace zq {
class TZq5xxDevice;
}

namespace zq::api {

// Result encodings of the exports.
struct B8 {  // Boolean, one byte 0/1
  using type = std::uint8_t;
  template <class V> static type From(V v) { return v ? 1 : 0; }
  static type Fail() { return 0; }
};
struct B32 {  // Boolean widened to 32 bits: -1/0
  using type = std::int32_t;
  template <class V> static type From(V v) { return v ? -1 : 0; }
  static type Fail() { return 0; }
};
struct I32 {
  using type = std::int32_t;
  template <class V> static type From(V v) { return static_cast<type>(v); }
  static type Fail() { return 0; }
};
struct U8 {
  using type = std::uint8_t;
  template <class V> static type From(V v) { return static_cast<type>(v); }
  static type Fail() { return 0; }
};
struct F32 {
  using type = float;
  template <class V> static type From(V v) { return static_cast<type>(v); }
  static type Fail() { return 0.0f; }
};
struct I64 {
  using type = std::int64_t;
  template <class V> static type From(V v) { return static_cast<type>(v); }
  static type Fail() { return 0; }
};
struct PTR {
  using type = void*;
  template <class V> static type From(V v) { return (void*)(v); }
  static type Fail() { return nullptr; }
};
struct VOID {
  using type = void;
  static void Fail() {}
};

// The device table. Each library has its own (this code is linked into each).
constexpr int kDeviceCount = 10;
// The current device, held for the length of one export: an object that
// leaves the table meanwhile lives on until the export is done with it.
std::shared_ptr<TZq5xxDevice> HoldCurrentDevice();
std::int32_t CurrentIndex();
// The lock the exports on D take (TZq5xxDevice::ExportLock).
TDeviceLock& ExportLockOf(TZq5xxDevice& D);

// Runs Call on the current device and encodes its result; an empty entry or a
// run-time error gives the export's failure value instead.
template <class R, class Call>
typename R::type Forward(typename R::type fail, Call&& call) noexcept {
  try {
    const std::shared_ptr<TZq5xxDevice> d = HoldCurrentDevice();
    if (d == nullptr) return fail;
    // Let go before the object: the hold above may be its last.
    const TDeviceHold hold(ExportLockOf(*d));
    if (!hold.Held()) return fail;
    if constexpr (std::is_void_v<typename R::type>) {
      call(*d);
    } else {
      return R::From(call(*d));
    }
  } catch (...) {
    return fail;
  }
}
template <class R, class Call>
typename R::type Forward(Call&& call) noexcept {
  if constexpr (std::is_void_v<typename R::type>) {
    try {
      if (const std::shared_ptr<TZq5xxDevice> d = HoldCurrentDevice()) {
        const TDeviceHold hold(ExportLockOf(*d));
        if (hold.Held()) call(*d);
      }
    } catch (...) {
    }
  } else {
    return Forward<R>(R::Fail(), static_cast<Call&&>(call));
  }
}

// Runs Call that needs no device.
template <class R, class Call>
typename R::type Guard(Call&& call) noexcept {
  try {
    if constexpr (std::is_void_v<typename R::type>) {
      call();
    } else {
      return R::From(call());
    }
  } catch (...) {
    if constexpr (!std::is_void_v<typename R::type>) return R::Fail();
  }
}

}  // namespace zq::api
