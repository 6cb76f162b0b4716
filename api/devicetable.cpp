// The table of ten device objects and the current device, one per library.
#include <memory>
#include <mutex>
#include <new>

#include "api/boardunit.h"
#include "api/devicetable.h"
#include "core/dspnames.h"
#include "core/irqthread.h"
#include "core/workerthread.h"
#include "core/zq5xxclass.h"
#include "platform/platform.h"

namespace zq::api {

namespace {

// The table and the current device. Every export holds the object it works
// on for the length of its call, so that an object taken out of the table
// (Destroy, zq563vp's Open) is freed only when the last export on it ends,
// on whichever thread that is. The guard is held only to read or change the
// entries, never while an object is made, opened, used or freed.
using TDevicePtr = std::shared_ptr<TZq5xxDevice>;
struct TTable {
  std::mutex Guard;
  TDevicePtr Devices[kDeviceCount];
  TDevicePtr Current;
  std::int32_t Index = 0;
};
// Never destroyed: a process that ends with devices in the table does not
// run their destructors (its threads are gone), as with plain pointers. It
// lives in the library's own data, so an unload leaves none of it on the heap.
TTable& Table() {
  alignas(TTable) static unsigned char storage[sizeof(TTable)];
  static TTable* table = new (storage) TTable;
  return *table;
}

// Lets go of an object taken out of the table, outside the guard: it is
// freed now, or by the last export still running on it (one that called a
// host's callback which destroyed the device goes on with a living object).
// Its interrupt thread ends first, here: an export that the thread's host
// callback runs on the object then returns (it finds the table without the
// object), and the object goes on this thread, with the window of its
// panel, before Destroy returns; were it freed on the interrupt thread, the
// panel's window would outlive Destroy until the host's loop ran again.
// An export that still holds the object (a modal show of its panel, whose
// loop runs until the panel closes) keeps it, but not its panel: that closes
// and stops acting on the device here.
// No run-time error escapes.
void Release(TDevicePtr& device) noexcept {
  try {
    if (device && device->InterruptThread) device->InterruptThread->Stop();
    if (device) device->Retire();
    device.reset();
  } catch (...) {
  }
}

// Every device left in the table (a host that unloads the library without
// Destroy), so that no thread of the library runs on in unloaded code.
void DestroyAllDevices() {
  TTable& t = Table();
  TDevicePtr all[kDeviceCount];
  TDevicePtr current;
  {
    const std::lock_guard<std::mutex> lock(t.Guard);
    current = std::move(t.Current);
    for (int i = 0; i < kDeviceCount; ++i) all[i] = std::move(t.Devices[i]);
  }
  Release(current);
  for (TDevicePtr& device : all) Release(device);
}

struct LibraryLifetime {
  LibraryLifetime() {
    LoadDspOperationNames();
    Table().Index = 0;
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
    if (kBoardUnit.Unloaded != nullptr) kBoardUnit.Unloaded();
  }
};

}  // namespace

std::shared_ptr<TZq5xxDevice> HoldCurrentDevice() {
  TTable& t = Table();
  const std::lock_guard<std::mutex> lock(t.Guard);
  return t.Current;
}

TDeviceLock& ExportLockOf(TZq5xxDevice& D) { return D.ExportLock; }

std::int32_t CurrentIndex() {
  TTable& t = Table();
  const std::lock_guard<std::mutex> lock(t.Guard);
  return t.Index;
}

std::int32_t CreateDevice() {
  TDevicePtr device(kBoardUnit.Create(kBoardUnit.Traits));
  static TableTeardown teardown;
  TTable& t = Table();
  TDevicePtr replaced;
  std::int32_t index = 0;
  {
    const std::lock_guard<std::mutex> lock(t.Guard);
    index = t.Index;
    if (!device) return index;
    // An object this replaces is closed and freed rather than left running
    // unreachable with its kernel device open.
    replaced = std::move(t.Devices[index]);
    t.Devices[index] = device;
    t.Current = std::move(device);
  }
  Release(replaced);
  return index;
}

bool SelectDevice(std::int32_t index) {
  if (index < 0 || index >= kDeviceCount) return false;
  TTable& t = Table();
  const std::lock_guard<std::mutex> lock(t.Guard);
  t.Current = t.Devices[index];
  t.Index = index;
  return true;
}

void DestroyDevice() {
  TTable& t = Table();
  TDevicePtr device;
  {
    const std::lock_guard<std::mutex> lock(t.Guard);
    device = std::move(t.Current);
    if (!device) return;
    // Cleared first, so that later calls on this entry get failure values.
    for (TDevicePtr& entry : t.Devices) {
      if (entry == device) entry.reset();
    }
  }
  Release(device);
}

std::int32_t OpenDevice(const char* name, const char* param) {
  TDevicePtr device = HoldCurrentDevice();
  if (!device) return orNoDevice;
  if (kBoardUnit.Replacement != nullptr) {
    if (TDevicePtr other{kBoardUnit.Replacement(name)}) {
      // Opened before it takes the entry: an export another thread makes
      // meanwhile still reaches the old object, never one half opened.
      const std::int32_t result = other->Open(name, param);
      {
        // The entry the old object held, if the host has not moved on.
        TTable& t = Table();
        const std::lock_guard<std::mutex> lock(t.Guard);
        for (TDevicePtr& entry : t.Devices) {
          if (entry == device) entry = other;
        }
        if (t.Current == device) t.Current = other;
      }
      // Freed once no export works on it any more.
      Release(device);
      return result;
    }
  }
  const TDeviceHold hold(device->ExportLock);
  if (!hold.Held()) return orNoDevice;
  return device->Open(name, param);
}

}  // namespace zq::api
