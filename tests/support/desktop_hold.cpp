// Keeps the wine prefix's desktop in use for a whole test run. Wine starts
// the desktop's process for the first program that needs it, and that
// process inherits the program's standard streams and lives as long as any
// program uses the desktop: started from a test, it would hold the test
// runner's pipe open long after the test ended. Started first, from here,
// with its streams elsewhere, it serves every test of the run.
// Usage: zqdesktop <ready-file>; writes the file once the desktop is there,
// then waits until ended.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  const HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr || GetDesktopWindow() == nullptr) return 1;
  if (argc > 1) {
    if (FILE* ready = std::fopen(argv[1], "w")) std::fclose(ready);
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
