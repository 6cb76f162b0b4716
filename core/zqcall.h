// Calling convention of every function that crosses the host interface:
// stdcall on 32-bit Windows, where hosts expect it; the platform default
// elsewhere (64-bit Windows and Linux have a single convention).
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define ZQ_STDCALL __stdcall
#else
#define ZQ_STDCALL
#endif
