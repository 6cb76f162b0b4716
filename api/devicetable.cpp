// The table of ten device objects and the current device, one per library.
#include <memory>

#include "api/boardunit.h"
#include "api/devicetable.h"
#include "core/dspnames.h"
#include "core/workerthread.h"
#include "core/zq5xxclass.h"
#include "platform/platform.h"

namespace zq::api {

namespace {

TZq5xxDevice* Devices[kDeviceCount] = {};
TZq5xxDevice* Current = nullptr;
std::int32_t DeviceIndex = 0;

// Added to a device's export count by Destroy.
constexpr std::uint32_t kDestroyed = 0x80000000u;

// Frees an object taken out of the table now, or leaves it to the last
// export still running on it.
void Release(TZq5xxDevice* device) {
  if (device == nullptr) return;
  for (TZq5xxDevice*& entry : Devices) {
    if (entry == device) entry = nullptr;
  }
  if (device->ExportCalls.fetch_add(kDestroyed) == 0) delete device;
}

// Every device left in the table (a host that unloads the library without
// Destroy), so that no thread of the library runs on in unloaded code.
void DestroyAllDevices() {
  Current = nullptr;
  for (TZq5xxDevice*& entry : Devices) {
    TZq5xxDevice* device = entry;
    if (device == nullptr) continue;
    for (TZq5xxDevice*& other : Devices) {
      if (other == device) other = nullptr;
    }
    try {
      delete device;
    } catch (...) {
    }
  }
}

struct LibraryLifetime {
  LibraryLifetime() {
    LoadDspOperationNames();
    DeviceIndex = 0;
  }
  ~LibraryLifetime() { FreeDspOperationNames(); }
};
LibraryLifetime lifetime;

// Made at the first Create, so that the unload ends the devices before the
// objects of static life they use (made before it) are gone.
struct TableTeardown {
  ~TableTeardown() {
    const platform::TUnload unload = platform::UnloadState();
    // A process that ends has no threads left to stop.
    if (unload.Exiting) return;
    WorkerThread::BeginUnload(unload.MayJoinThreads);
    DestroyAllDevices();
    WorkerThread::EndUnload();
  }
};

}  // namespace

TZq5xxDevice* CurrentDevice() { return Current; }
std::int32_t CurrentIndex() { return DeviceIndex; }

std::int32_t CreateDevice() {
  std::unique_ptr<TZq5xxDevice> device(kBoardUnit.Create(kBoardUnit.Traits));
  static TableTeardown teardown;
  if (!device) return DeviceIndex;
  // An object this replaces is closed and freed rather than left running
  // unreachable with its kernel device open.
  Release(Devices[DeviceIndex]);
  Devices[DeviceIndex] = device.release();
  Current = Devices[DeviceIndex];
  return DeviceIndex;
}

bool SelectDevice(std::int32_t index) {
  if (index < 0 || index >= kDeviceCount) return false;
  Current = Devices[index];
  DeviceIndex = index;
  return true;
}

void DestroyDevice() {
  TZq5xxDevice* device = Current;
  if (device == nullptr) return;
  // Cleared first, so that nothing reaches the object while it is torn down
  // and later calls on this entry get failure values instead of freed memory.
  Current = nullptr;
  Release(device);
}

TExportCall::TExportCall(TZq5xxDevice& device) noexcept : device_(device) { device_.ExportCalls.fetch_add(1); }

TExportCall::~TExportCall() {
  if (device_.ExportCalls.fetch_sub(1) != kDestroyed + 1) return;
  try {
    delete &device_;
  } catch (...) {
  }
}

}  // namespace zq::api
