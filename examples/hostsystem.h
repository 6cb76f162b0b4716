/* What a C host of the board libraries needs of the operating system:
 * loading a library by path and finding its exports, a monotonic clock and
 * a pause. Shared by the sample host and the conformance program; a file
 * that includes it defines _POSIX_C_SOURCE first on Linux. */
#ifndef ZQ_HOSTSYSTEM_H
#define ZQ_HOSTSYSTEM_H

typedef void (*AnyFunction)(void);

#if defined(_WIN32)
#include <windows.h>
#define LIBRARY_SUFFIX ".dll"
static inline void* LoadBoardLibrary(const char* path) { return (void*)LoadLibraryA(path); }
static inline AnyFunction FindExport(void* library, const char* name) {
  return (AnyFunction)GetProcAddress((HMODULE)library, name);
}
static inline void UnloadBoardLibrary(void* library) { FreeLibrary((HMODULE)library); }
static inline const char* LoadError(void) { return "LoadLibrary failed"; }
static inline double NowSeconds(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart / (double)frequency.QuadPart;
}
static inline void PauseMs(int ms) { Sleep((DWORD)ms); }
#else
#include <dlfcn.h>
#include <time.h>
#define LIBRARY_SUFFIX ".so"
static inline void* LoadBoardLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static inline AnyFunction FindExport(void* library, const char* name) {
  union {
    void* object;
    AnyFunction function;
  } symbol;
  symbol.object = dlsym(library, name);
  return symbol.function;
}
static inline void UnloadBoardLibrary(void* library) { dlclose(library); }
static inline const char* LoadError(void) { return dlerror(); }
static inline double NowSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
static inline void PauseMs(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}
#endif

#endif /* ZQ_HOSTSYSTEM_H */
