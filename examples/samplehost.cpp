// Sample host: plugs emulated boards in, loads a board library the way an
// imaging program does and drives it through its exported names only.
// Usage: samplehost <library.so> <kernel name> [listed-name-prefix]
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/zqxxx.h"
#include "emulator/emulator.h"

namespace {

// Export looks the name up and casts it to the function-pointer type F; a missing name ends the
// process with status 2, so each call site can call the result directly.
template <class F>
F Export(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (p == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(p);
}
// The type comes from the declaration in zq::api::decl, so each looked-up name gets that
// function's signature; a variable named lib must be in scope.
#define EXPORT(name) Export<decltype(&zq::api::decl::name)>(lib, #name)

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <library> <kernel name>\n", argv[0]);
    return 2;
  }
  zq::emu::BoardConfig config;
  config.kernelName = argv[2];
  config.digit = 0;
  auto board = zq::emu::Plug(config);
  if (!board) {
    std::fprintf(stderr, "cannot plug an emulated %s board\n", argv[2]);
    return 1;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  std::printf("library version %#x\n", EXPORT(ZqxxxLibrary_Version)());

  // Entries come back 16 bytes apart and are printed with %.16s because an entry need not end in a
  // NUL; 256 bytes give room for 16 such entries.
  char list[256];
  const int count = EXPORT(ZqxxxDevice_GetDevicesList)(list);
  std::printf("%d board(s):", count);
  for (int i = 0; i < count; ++i) std::printf(" %.16s", list + 16 * i);
  std::printf("\n");
  if (count == 0) return 1;

  EXPORT(ZqxxxDevice_Create)();
  // The first entry names the board to open.
  const int opened = EXPORT(ZqxxxDevice_Open)(list, "");
  std::printf("open %.16s: %d\n", list, opened);
  if (opened == 0) {
    std::uint8_t info[512] = {};
    EXPORT(ZqxxxDevice_GetDeviceInfo)(info);
    std::printf("device info: %.32s\n", reinterpret_cast<const char*>(info));
    EXPORT(ZqxxxDevice_Close)();
  }
  EXPORT(ZqxxxDevice_Destroy)();
  dlclose(lib);
  // The exit status is Open's result, so 0 only when the board opened.
  return opened;
}
