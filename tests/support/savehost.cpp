// A host program for the settings-file save tests: it loads a camera
// library from the path it is given (its settings file beside it), opens the
// board the library drives on the emulator, sets the exposure and saves the
// settings with SaveCfg. What the host meets while it saves is chosen on the
// command line:
//   savehost LIBRARY KERNEL SENSOR SHUTTER MODE [ARG...]
//   once LIMIT IGNORE  one SaveCfg with the file size limited to LIMIT bytes
//                      (-1: none); IGNORE 1 ignores SIGXFSZ, so a write past
//                      the limit fails as on a full disk instead of killing
//                      the host
//   load               LoadCfg instead (exit code 10 + its result)
//   loop               SaveCfg for ever, SHUTTER and twice SHUTTER in turn,
//                      one byte to stdout after each
//   tmpfs DIR BYTES OLD AFTER
//                      in a mount namespace of its own, a file system of
//                      BYTES on DIR holding a copy of OLD as "settings.ini"
//                      (which the library's settings file links to), then
//                      one SaveCfg; the file as the save left it is copied
//                      to AFTER
// Exit code: 10 + SaveCfg's result; 20 when no file system may be mounted
// here; lower codes for a host that could not get as far as the save.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "emulator/boardkinds.h"
#include "emulator/emulator.h"
#include "tests/support/cameralibrary.h"
#include "tests/support/library.h"

namespace {

using namespace zq;
using namespace zq::test;

int Run(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string library = argv[1];
  const std::string mode = argv[5];
  const float shutter = std::strtof(argv[4], nullptr);
  const CameraLibrary kind{"", argv[2], argv[3]};

  if (mode == "tmpfs") {
    if (argc < 10) return 2;
    namespace fs = std::filesystem;
    const std::string dir = argv[6];
    // Private mounts: the file system goes with this process.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + argv[7]).c_str()) != 0)
      return 20;
    std::error_code ec;
    fs::copy_file(argv[8], fs::path(dir) / "settings.ini", ec);
    if (ec) return 3;
  }

  PluggedKind plugged = PlugKindOf(kind);
  if (!plugged.board || !plugged.model) return 4;
  plugged.board->SetModel(plugged.model);
  Library lib(library);
  if (ZQ_FN(lib, ZqxxxDevice_Create)() != 0) return 5;
  char list[64][16]{};
  if (ZQ_FN(lib, ZqxxxDevice_GetDevicesList)(list) < 1) return 6;
  if (ZQ_FN(lib, ZqxxxDevice_Open)(list[0], "") != 0) return 7;
  ZQ_FN(lib, ZqxxxDevice_SetShutter)(shutter);

  if (mode == "load") std::_Exit(10 + ZQ_FN(lib, ZqxxxDevice_LoadCfg)());
  if (mode == "loop") {
    for (int i = 0;; ++i) {
      ZQ_FN(lib, ZqxxxDevice_SetShutter)(i % 2 == 0 ? shutter : 2 * shutter);
      if (ZQ_FN(lib, ZqxxxDevice_SaveCfg)() != 0) return 8;
      if (::write(1, "s", 1) != 1) return 9;
    }
  }
  if (mode == "once" && argc >= 8) {
    ::rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    if (std::atoi(argv[7]) != 0) ::signal(SIGXFSZ, SIG_IGN);
    const long long limit = std::atoll(argv[6]);
    if (limit >= 0) {
      ::rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
    }
  }
  const std::int32_t result = ZQ_FN(lib, ZqxxxDevice_SaveCfg)();
  if (mode == "tmpfs") {
    std::error_code ec;
    std::filesystem::copy_file(std::filesystem::path(argv[6]) / "settings.ini", argv[9],
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return 3;
  }
  // The process ends here: the test looks only at the file.
  std::_Exit(10 + result);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception&) {
    return 1;
  }
}
