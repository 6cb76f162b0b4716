/* A C host's view of the board libraries through zqxxx_api.h alone, built as
 * C with warnings as errors:
 *  - the header declares every export of the catalogue, and a program that
 *    calls them links against a camera library (on Windows its import
 *    library, with the header's stdcall names);
 *  - each library named on the command line exports every name of its family
 *    and, when it is a video-processor library, none of the camera-only ones;
 *  - calls through the header's pointer types reach each library: the version
 *    functions, the device table, and records passed both ways;
 *  - each library unloads once checked.
 * Usage: header_exports_test camera:<library> | vp:<library> ...
 * Prints each failure; exit status 1 when there was one. */
#include "zqxxx_api.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef void (*AnyFunction)(void);

static int failures = 0;

static void Fail(const char* library, const char* what) {
  printf("%s: %s\n", library, what);
  ++failures;
}

/* --- Loading, as a host does ------------------------------------------------ */

#if defined(_WIN32)
typedef HMODULE Module;
static Module Load(const char* path) { return LoadLibraryA(path); }
static int Unload(Module module) { return FreeLibrary(module) != 0; }
static AnyFunction Find(Module module, const char* name) { return (AnyFunction)GetProcAddress(module, name); }
#else
typedef void* Module;
static Module Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static int Unload(Module module) { return dlclose(module) == 0; }
static AnyFunction Find(Module module, const char* name) {
  union {
    void* object;
    AnyFunction function;
  } symbol;
  symbol.object = dlsym(module, name);
  return symbol.function;
}
#endif

/* --- The catalogue, each name taken from the header ------------------------- */

struct Export {
  const char* name;
  int cameraOnly;
  AnyFunction linked; /* the header's declaration, as the linker resolved it */
};

#define ZQ_CAMERA_ONLY_ALL 0
#define ZQ_CAMERA_ONLY_CAM 1
#define ZQ_EXPORT(fam, Name) {#Name, ZQ_CAMERA_ONLY_##fam, (AnyFunction)&Name},
#define ZQ_FREE(fam, ord, R, Name, Params, Expr) ZQ_EXPORT(fam, Name)
#define ZQ_DEV(fam, ord, R, Name, Params, Call) ZQ_EXPORT(fam, Name)
#define ZQ_DEVF(fam, ord, R, Name, Params, Fail, Call) ZQ_EXPORT(fam, Name)
static const struct Export kExports[] = {
#include "api/export_table.inc"
};
#undef ZQ_FREE
#undef ZQ_DEV
#undef ZQ_DEVF
#undef ZQ_EXPORT

static void CheckNames(const char* library, Module module, int camera) {
  char what[160];
  size_t i;
  for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
    const int expected = camera || !kExports[i].cameraOnly;
    if ((Find(module, kExports[i].name) != NULL) != expected) {
      snprintf(what, sizeof what, "%s %s", kExports[i].name, expected ? "is missing" : "is exported");
      Fail(library, what);
    }
  }
}

/* --- Calls through the header's types --------------------------------------- */

#define ZQ_CALL(module, Name) ((Name##_fn)Find(module, #Name))

/* A record passed by value and one filled through a pointer, many times: a
 * stack size that differs between header and library (stdcall) would move
 * the stack pointer a little with each call. */
static int PassSignals(Module module, const TTvSignal* signal, int times) {
  ZqxxxDevice_CheckSignalFields_fn check = ZQ_CALL(module, ZqxxxDevice_CheckSignalFields);
  ZqxxxDevice_GetInSignal_fn get = ZQ_CALL(module, ZqxxxDevice_GetInSignal);
  ZqxxxDevice_SetTime_fn setTime = ZQ_CALL(module, ZqxxxDevice_SetTime);
  TBoardTime time;
  int same = 0;
  int i;
  memset(&time, 0, sizeof time);
  time.Hour = 13;
  for (i = 0; i < times; ++i) {
    TTvSignal back;
    (void)check(*signal, i & 1);
    (void)setTime(time);
    get(&back);
    same += memcmp(&back, signal, sizeof back) == 0;
  }
  return same;
}

/* A record with bytes behind it that the library must not write. */
struct GuardedSignal {
  TTvSignal record;
  unsigned char guard[64];
};
struct GuardedInfo {
  TDeviceInfo record;
  unsigned char guard[64];
};

static int Untouched(const unsigned char* bytes, size_t size) {
  size_t i;
  for (i = 0; i < size; ++i) {
    if (bytes[i] != 0xA5) return 0;
  }
  return 1;
}

static void CheckCalls(const char* library, Module module) {
  struct GuardedSignal signal;
  struct GuardedInfo info;
  if (ZQ_CALL(module, ZqxxxLibrary_InterfaceVersion)() != ZQXXX_INTERFACE_VERSION ||
      ZQ_CALL(module, ZqxxxLibrary_Version)() != ZQXXX_INTERFACE_VERSION) {
    Fail(library, "the version functions do not return ZQXXX_INTERFACE_VERSION");
  }
  if (ZQ_CALL(module, ZqxxxDevice_SelectDevice)(ZQXXX_DEVICE_COUNT) != 0 ||
      ZQ_CALL(module, ZqxxxDevice_SelectDevice)(ZQXXX_DEVICE_COUNT - 1) != 1 ||
      ZQ_CALL(module, ZqxxxDevice_DeviceIndex)() != ZQXXX_DEVICE_COUNT - 1) {
    Fail(library, "the device table does not take 0..ZQXXX_DEVICE_COUNT-1");
  }
  if (ZQ_CALL(module, ZqxxxDevice_Create)() != ZQXXX_DEVICE_COUNT - 1) {
    Fail(library, "ZqxxxDevice_Create does not return the selected index");
  }
  /* A device that was never opened: the library fills the whole record the
   * header gives, and not a byte more. */
  memset(&signal, 0xA5, sizeof signal);
  ZQ_CALL(module, ZqxxxDevice_GetInSignal)(&signal.record);
  if (signal.record.Interlace == (int32_t)0xA5A5A5A5 || signal.record.Control == (int32_t)0xA5A5A5A5 ||
      !Untouched(signal.guard, sizeof signal.guard)) {
    Fail(library, "ZqxxxDevice_GetInSignal does not fill exactly a TTvSignal");
  }
  if (PassSignals(module, &signal.record, 2000) != 2000) {
    Fail(library, "records passed by value disturb the records read back");
  }
  memset(&info, 0xA5, sizeof info);
  ZQ_CALL(module, ZqxxxDevice_GetDeviceInfo)(&info.record);
  if (info.record.Words380[32] == 0xA5A5A5A5u || !Untouched(info.guard, sizeof info.guard)) {
    Fail(library, "ZqxxxDevice_GetDeviceInfo does not fill exactly a TDeviceInfo");
  }
  ZQ_CALL(module, ZqxxxDevice_Destroy)();
  ZQ_CALL(module, ZqxxxDevice_SelectDevice)(0);
}

int main(int argc, char** argv) {
  int i;
  if (argc < 2) {
    printf("usage: %s camera:<library> | vp:<library> ...\n", argv[0]);
    return 2;
  }
  for (i = 0; i < (int)(sizeof kExports / sizeof kExports[0]); ++i) {
    if (kExports[i].linked == NULL) Fail(kExports[i].name, "is not linked");
  }
  for (i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const int camera = strncmp(arg, "camera:", 7) == 0;
    const char* path = strchr(arg, ':');
    Module module;
    if (!camera && strncmp(arg, "vp:", 3) != 0) {
      Fail(arg, "is neither camera:<library> nor vp:<library>");
      continue;
    }
    ++path;
    module = Load(path);
    if (module == NULL) {
      Fail(path, "does not load");
      continue;
    }
    CheckNames(path, module, camera);
    CheckCalls(path, module);
    /* A host unloads a library it is done with. */
    if (!Unload(module)) Fail(path, "does not unload");
    printf("%s: %s library checked\n", path, camera ? "camera" : "video-processor");
  }
  return failures == 0 ? 0 : 1;
}
