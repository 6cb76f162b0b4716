// Loads a board library the way a host does (dlopen / LoadLibraryA + exported
// names).
#pragma once

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "api/zqxxx.h"
#include "tests/support/tempdir.h"

namespace zq::test {

#if defined(_WIN32)
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr const char* kLibrarySuffix = ".so";
#endif

#if defined(ZQ_LIB_DIR) && defined(ZQ_LOADED_LIBRARIES)
// A library of the build's libraries folder is one the test program depends
// on (tests/CMakeLists.txt takes them from the names its source writes in
// quotes): any other may be missing or stale when only the program was built.
inline void RequireDependency(const std::string& dir, const std::string& name) {
  if (dir != ZQ_LIB_DIR) return;
  const std::string loaded = std::string(",") + ZQ_LOADED_LIBRARIES + ",";
  if (loaded.find("," + name + ",") != std::string::npos) return;
  throw std::runtime_error("the test program does not depend on " + name + ", which it loads from " + dir +
                           ": write its name in quotes in the test's source (tests/CMakeLists.txt)");
}
#else
inline void RequireDependency(const std::string&, const std::string&) {}
#endif

// <dir>/<name>.so or <dir>/<name>.dll.
inline std::string LibraryFile(const std::string& dir, const std::string& name) {
  RequireDependency(dir, name);
  return dir + "/" + name + kLibrarySuffix;
}

// Whether the library at Path is still mapped into this process (a thread
// of its own may hold it after the host's last unload).
bool LibraryMapped(const std::string& path);

class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void* Symbol(const char* name) const;
  const std::string& Path() const { return path_; }
  // What the library exports: the defined dynamic symbols on Linux; the names
  // of the export directory on Windows, where an export without a name
  // appears as "#<ordinal>".
  std::set<std::string> ExportedSymbols() const;
#if defined(_WIN32)
  // String resource Id of the library as UTF-8; empty when it has none.
  std::string StringResource(unsigned id) const;
#endif

 private:
  std::string path_;
  void* handle_ = nullptr;
};

#if !defined(_WIN32)
// Windows: tests/support/library_win32.cpp, which keeps windows.h out of the tests.
inline Library::Library(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

inline Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

inline void* Library::Symbol(const char* name) const { return dlsym(handle_, name); }

inline bool LibraryMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

inline std::set<std::string> Library::ExportedSymbols() const {
  std::set<std::string> names;
  const std::string cmd = "nm -D --defined-only '" + path_ + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    char addr[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  pclose(pipe);
  return names;
}
#endif

// Typed access to one export: ZQ_FN(lib, ZqxxxDevice_Open)("ZQTest0", "").
#define ZQ_FN(lib, name) \
  (reinterpret_cast<decltype(&zq::api::decl::name)>(RequireSymbol((lib), #name)))

inline void* RequireSymbol(const Library& lib, const char* name) {
  void* p = lib.Symbol(name);
  if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  return p;
}

// Destroys the device of every table entry and selects entry 0 again, so the
// next test finds the library as a host that just loaded it would.
inline void EmptyDeviceTable(const Library& lib) {
  for (int i = 0; i < 10; ++i) {
    ZQ_FN(lib, ZqxxxDevice_SelectDevice)(i);
    ZQ_FN(lib, ZqxxxDevice_Destroy)();
  }
  ZQ_FN(lib, ZqxxxDevice_SelectDevice)(0);
}

// The test library Name in Dir, loaded once per test program and kept
// loaded, as a host keeps it; LoadedNow says whether this call loaded it.
inline Library& LoadedOnce(const std::string& dir, const std::string& name, bool* loadedNow = nullptr) {
  static std::map<std::string, std::unique_ptr<Library>> libs;
  auto& slot = libs[LibraryFile(dir, name)];
  if (loadedNow) *loadedNow = !slot;
  if (!slot) slot = std::make_unique<Library>(LibraryFile(dir, name));
  return *slot;
}

// A folder of its own (removed with the object) holding a copy of the
// library Name from Dir, loaded from there as a host loads it: its INI file
// and the files a test puts beside it stay out of the build's folders.
class LibraryInFolder {
 public:
  LibraryInFolder(const std::string& dir, const std::string& name) {
    namespace fs = std::filesystem;
    folder_ = MakeTempDir(name + "-");
    const fs::path copy = folder_ / (name + kLibrarySuffix);
    fs::copy_file(LibraryFile(dir, name), copy);
    lib_ = std::make_unique<Library>(copy.string());
  }
  ~LibraryInFolder() {
    lib_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  LibraryInFolder(const LibraryInFolder&) = delete;
  LibraryInFolder& operator=(const LibraryInFolder&) = delete;

  const Library& Lib() const { return *lib_; }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<Library> lib_;
};

// The catalogue as the build sees it: name, family (true: camera only), ordinal.
struct ExportEntry {
  const char* name;
  bool cameraOnly;
  int ordinal;
};

}  // namespace zq::test
