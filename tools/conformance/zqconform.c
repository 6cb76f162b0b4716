/* Conformance program: checks one built board library, Linux or Windows,
 * through its exports alone, the way a host uses it, over zqxxx_api.h:
 *
 *  - the library functions and the device table (indexes out of range);
 *  - the device and firmware lists, and Open with bad names, on the default
 *    board (the first listed);
 *  - every export of the library's family on a created device before Open
 *    and again once it is open, with null buffers where a nil is allowed,
 *    out-of-range values and indexes and records a host should not send;
 *  - one capture with a frame callback that copies the frame;
 *  - Close, Close again, Destroy;
 *  - a soak: rounds of create, open, capture, close and destroy for a few
 *    seconds, counting the process's threads, handles and memory from
 *    inside the process, failing when they grow past a small bound.
 *
 *   zqconform [-s seconds] [-n] [-v] <library>
 *     -s  length of the soak after its first rounds (default 3 s; 0 leaves it out)
 *     -n  no bound on memory (a sanitizer's allocator keeps freed memory)
 *     -v  a line per soak round
 *
 * Prints one line per failed check, naming the export, the state and the
 * arguments; the exit status is 1 when a check failed, 2 on bad usage. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zqxxx_api.h"

/* --- The operating system ------------------------------------------------- */

#include "examples/hostsystem.h"

/* Threads, handles and memory of this process. */
#if defined(_WIN32)
#include <tlhelp32.h>
/* Threads of this process in a snapshot of the system's. */
static long CountThreads(void) {
  /* Counts the threads whose owner is this process in a snapshot of every thread on the system. If
     no snapshot can be taken it returns -1, and Soak's "before.threads > 0" test then turns that
     into a failed check rather than a false pass. */
  const DWORD self = GetCurrentProcessId();
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry;
  long n = 0;
  if (snap == INVALID_HANDLE_VALUE) return -1;
  /* The Toolhelp walk functions need dwSize set to the size of the entry before they fill it in. */
  entry.dwSize = sizeof entry;
  if (Thread32First(snap, &entry)) {
    do {
      if (entry.th32OwnerProcessID == self) ++n;
      /* Set again before each Thread32Next, so every call in the walk is handed the entry's full
         size. */
      entry.dwSize = sizeof entry;
    } while (Thread32Next(snap, &entry));
  }
  /* The snapshot is itself a handle, so closing it keeps this count from adding to the count that
     CountHandles makes next in Measure. */
  CloseHandle(snap);
  return n;
}
/* Open handles, found by asking for each value's flags (the system's own
 * count is not kept everywhere the program runs, wine among them). */
static long CountHandles(void) {
  DWORD flags;
  uintptr_t h;
  long n = 0;
  /* Windows handle values are multiples of 4. The loop asks for the flags of each value from 4 up
     to 0x3FFFC, which is 65535 probes, and counts each value the system accepts as open. Values
     above that range are not counted. */
  for (h = 4; h < 0x40000; h += 4) n += GetHandleInformation((HANDLE)h, &flags) != 0;
  return n;
}
/* Committed private memory, kilobytes, summed over the address space. */
static long MemoryKb(void) {
  MEMORY_BASIC_INFORMATION region;
  const char* at = NULL;
  unsigned long long bytes = 0;
  /* Walks the address space region by region, starting at address 0. VirtualQuery stops returning
     a full record once the address passes the last region it can describe, and that ends the loop. */
  while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
    /* Only memory that is both committed and private is added. Mapped files and reserved address
       space stay out, so the sum follows what the process itself allocates. */
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
    at = (const char*)region.BaseAddress + region.RegionSize;
    /* Stops the walk if the next address wraps around past the top of the address space. */
    if ((uintptr_t)at < (uintptr_t)region.BaseAddress) break;
  }
  return (long)(bytes / 1024);
}
#else
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>
/* Counts the names in a directory that do not begin with a dot, which leaves out "." and "..". It
   returns -1 when the directory cannot be opened, so the soak's "> 0" checks reject a count that
   could not be made. */
static long CountEntries(const char* path) {
  DIR* dir = opendir(path);
  struct dirent* entry;
  long n = 0;
  if (dir == NULL) return -1;
  while ((entry = readdir(dir)) != NULL) n += entry->d_name[0] != '.';
  closedir(dir);
  return n;
}
/* Each thread of the process has one numbered entry under /proc/self/task. */
static long CountThreads(void) { return CountEntries("/proc/self/task"); }
/* Less the descriptor that reads the directory. */
static long CountHandles(void) { return CountEntries("/proc/self/fd") - 1; }
/* Anonymous resident memory, kilobytes: what a leak of buffers fills (not
 * the address space that cached thread stacks and idle heaps keep). */
static long MemoryKb(void) {
  char line[128];
  long kb = -1;
  /* Returns -1 when the status file cannot be opened, and also when it has no RssAnon line. Soak's
     "before.memoryKb > 0" check rejects either case. */
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL) {
    /* Lines look like "RssAnon:" followed by blanks, a number and "kB". Here atol skips the
       leading blanks and stops at the unit, so "RssAnon:     2048 kB" gives 2048. */
    if (strncmp(line, "RssAnon:", 8) == 0) {
      kb = atol(line + 8);
      break;
    }
  }
  fclose(f);
  return kb;
}
#endif

/* --- Reporting ------------------------------------------------------------ */

static int failures = 0;
/* Printed in brackets on every FAIL line. main and Soak move it on through loaded, created,
   opened, closed, reopened, destroyed and soak, so each report says which phase the device was in. */
static const char* state = "loaded"; /* where the checks stand, for the reports */

/* Every failed check goes through here. It prints one line and adds one to failures, which decides
   the exit status and the closing count. */
static void Fail(const char* format, ...) {
  va_list args;
  printf("FAIL [%s] ", state);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  /* Flushed at once so that a failure reported just before the library brings the process down
     still reaches the output. */
  fflush(stdout);
  ++failures;
}

/* The do/while(0) wrapper makes CHECK a single statement, so it can stand after an unbraced if
   such as "if (camera) CHECK(...)" without taking over a following else. */
#define CHECK(condition, ...)        \
  do {                               \
    if (!(condition)) Fail(__VA_ARGS__); \
  } while (0)

/* A Boolean result is one byte, 0 or 1; a 32-bit Boolean is -1 or 0. */
#define CHECK_BOOL(result, ...) CHECK((result) <= 1, __VA_ARGS__)
/* CHECK_BOOL relies on the result being unsigned, so "<= 1" accepts only 0 and 1. CHECK_BOOL32 is
   for the camera setters' 32-bit results, where true is -1. */
#define CHECK_BOOL32(result, ...) CHECK((result) == -1 || (result) == 0, __VA_ARGS__)

/* --- The exports ---------------------------------------------------------- */

/* Every export, by what it takes and gives. */
#define ZQ_LIBRARY_FUNCTIONS(X) X(ZqxxxLibrary_InterfaceVersion) X(ZqxxxLibrary_Version) X(ZqxxxLibrary_GetInfo)

/* Each of these lists is an X macro that applies X to every export name. The code below passes
   different X macros to declare the fields of zq, count the exports, resolve them by name and, for
   the reader and setter lists, call each one with its signature's hostile values. A new export is
   therefore handled by adding its name to the list that matches its signature. */
#define ZQ_TABLE_FUNCTIONS(X)                                                                                  \
  X(ZqxxxDevice_Create) X(ZqxxxDevice_Destroy) X(ZqxxxDevice_SelectDevice) X(ZqxxxDevice_DeviceIndex)          \
  X(ZqxxxDevice_GetDevicesList) X(ZqxxxDevice_GetFirmwaresList) X(ZqxxxDevice_Open) X(ZqxxxDevice_Close)       \
  X(ZqxxxDevice_CurrentCpuCount) X(ZqxxxDevice_GetCpuFreq)

/* () -> integer, no side effect. */
#define ZQ_INT_READERS(X)                                                                                        \
  X(ZqxxxDevice_CaptureRange) X(ZqxxxDevice_ExternalSyncMode) X(ZqxxxDevice_FreqDivider) X(ZqxxxDevice_Left)     \
  X(ZqxxxDevice_LeftMin) X(ZqxxxDevice_LeftMax) X(ZqxxxDevice_Top) X(ZqxxxDevice_TopMin) X(ZqxxxDevice_TopMax)   \
  X(ZqxxxDevice_Width) X(ZqxxxDevice_WidthMin) X(ZqxxxDevice_WidthMax) X(ZqxxxDevice_Height)                     \
  X(ZqxxxDevice_HeightMin) X(ZqxxxDevice_HeightMax) X(ZqxxxDevice_LenLine) X(ZqxxxDevice_LenLineMin)             \
  X(ZqxxxDevice_LenLineMax) X(ZqxxxDevice_LeftStb) X(ZqxxxDevice_LeftMinStb) X(ZqxxxDevice_LeftMaxStb)           \
  X(ZqxxxDevice_TopStb) X(ZqxxxDevice_TopMinStb) X(ZqxxxDevice_TopMaxStb) X(ZqxxxDevice_WidthStb)                \
  X(ZqxxxDevice_WidthMinStb) X(ZqxxxDevice_WidthMaxStb) X(ZqxxxDevice_HeightStb) X(ZqxxxDevice_HeightMinStb)     \
  X(ZqxxxDevice_HeightMaxStb) X(ZqxxxDevice_LeftOut) X(ZqxxxDevice_LeftMinOut) X(ZqxxxDevice_LeftMaxOut)         \
  X(ZqxxxDevice_TopOut) X(ZqxxxDevice_TopMinOut) X(ZqxxxDevice_TopMaxOut) X(ZqxxxDevice_WidthOut)                \
  X(ZqxxxDevice_WidthMinOut) X(ZqxxxDevice_WidthMaxOut) X(ZqxxxDevice_HeightOut) X(ZqxxxDevice_HeightMinOut)     \
  X(ZqxxxDevice_HeightMaxOut) X(ZqxxxDevice_LenLineOut) X(ZqxxxDevice_LenLineMinOut)                             \
  X(ZqxxxDevice_LenLineMaxOut) X(ZqxxxDevice_CaptureMode) X(ZqxxxDevice_CountFrames) X(ZqxxxDevice_VideoIn)      \
  X(ZqxxxDevice_Brightness) X(ZqxxxDevice_Contrast) X(ZqxxxDevice_BrightnessOut) X(ZqxxxDevice_ContrastOut)      \
  X(ZqxxxDevice_OffsetBlack) X(ZqxxxDevice_ADCBits) X(ZqxxxDevice_ADCBitsStb) X(ZqxxxDevice_DACBits)             \
  X(ZqxxxDevice_ADCMax) X(ZqxxxDevice_DACMax) X(ZqxxxDevice_ImageBits) X(ZqxxxDevice_ImageBitsStb)               \
  X(ZqxxxDevice_ImageBitsOut) X(ZqxxxDevice_FieldsShowMode) X(ZqxxxDevice_MirrorMode)                            \
  X(ZqxxxDevice_ContrastMul) X(ZqxxxDevice_ContrastOfs) X(ZqxxxDevice_ContrastMulStb)                            \
  X(ZqxxxDevice_ContrastOfsStb) X(ZqxxxDevice_FilterMode) X(ZqxxxDevice_AccumMethod) X(ZqxxxDevice_AccumValue)   \
  X(ZqxxxDevice_CountAccumFrames) X(ZqxxxDevice_AccumMethodStb) X(ZqxxxDevice_AccumValueStb)                     \
  X(ZqxxxDevice_CountAccumFramesStb) X(ZqxxxDevice_DspLevel) X(ZqxxxDevice_DspWeight)                            \
  X(ZqxxxDevice_RecurseIndex) X(ZqxxxDevice_DspLevelStb) X(ZqxxxDevice_DspWeightStb)                             \
  X(ZqxxxDevice_RecurseIndexStb) X(ZqxxxDevice_StatisticsChanel) X(ZqxxxDevice_GetCfgBlockSize)                  \
  X(ZqxxxDevice_IoDirection) X(ZqxxxDevice_InPort)

/* () -> Boolean. */
#define ZQ_BOOL_READERS(X)                                                                                     \
  X(ZqxxxDevice_CheckInSignal) X(ZqxxxDevice_ThroughMode) X(ZqxxxDevice_DmaSequenceMode)                       \
  X(ZqxxxDevice_PersonalMode) X(ZqxxxDevice_InverseOrderLines) X(ZqxxxDevice_InverseOrderLinesOut)             \
  X(ZqxxxDevice_SerialOrderFrames) X(ZqxxxDevice_SerialOrderFramesOut) X(ZqxxxDevice_SerialOrderFields)         \
  X(ZqxxxDevice_SerialOrderFieldsOut) X(ZqxxxDevice_ScalingMode) X(ZqxxxDevice_ShowStrobeRect)                 \
  X(ZqxxxDevice_ShowOut) X(ZqxxxDevice_OneFieldMode) X(ZqxxxDevice_SyncInOutSignals) X(ZqxxxDevice_HistogramMode)

/* () -> byte. */
#define ZQ_BYTE_READERS(X)                                                                                    \
  X(ZqxxxDevice_CapturePriority) X(ZqxxxDevice_AccumMode) X(ZqxxxDevice_AccumModeStb) X(ZqxxxDevice_DspOperation) \
  X(ZqxxxDevice_DspOperationStb)

/* () -> single. */
#define ZQ_FLOAT_READERS(X)                                                                                      \
  X(ZqxxxDevice_FreqPixel) X(ZqxxxDevice_FreqFrame) X(ZqxxxDevice_TimeFrame) X(ZqxxxDevice_FreqPixelOut)         \
  X(ZqxxxDevice_FreqFrameOut) X(ZqxxxDevice_TimeFrameOut) X(ZqxxxDevice_TimeCapture) X(ZqxxxDevice_TimeCaptureStb)

/* (integer) -> Boolean. */
#define ZQ_INT_SETTERS(X)                                                                                        \
  X(ZqxxxDevice_SetCaptureRange) X(ZqxxxDevice_SetExternalSyncMode) X(ZqxxxDevice_SetFreqDivider)                \
  X(ZqxxxDevice_SetCountFrames) X(ZqxxxDevice_SetVideoIn) X(ZqxxxDevice_SetBrightness) X(ZqxxxDevice_SetContrast) \
  X(ZqxxxDevice_SetBrightnessOut) X(ZqxxxDevice_SetContrastOut) X(ZqxxxDevice_SetOffsetBlack)                    \
  X(ZqxxxDevice_SetADCBits) X(ZqxxxDevice_SetADCBitsStb) X(ZqxxxDevice_SetDACBits) X(ZqxxxDevice_SetImageBits)   \
  X(ZqxxxDevice_SetImageBitsStb) X(ZqxxxDevice_SetImageBitsOut) X(ZqxxxDevice_SetFieldsShowMode)                 \
  X(ZqxxxDevice_SetContrastMul) X(ZqxxxDevice_SetContrastOfs) X(ZqxxxDevice_SetContrastMulStb)                   \
  X(ZqxxxDevice_SetContrastOfsStb) X(ZqxxxDevice_SetFilterMode) X(ZqxxxDevice_SetAccumMethod)                    \
  X(ZqxxxDevice_SetAccumValue) X(ZqxxxDevice_SetAccumMethodStb) X(ZqxxxDevice_SetAccumValueStb)                  \
  X(ZqxxxDevice_SetDspLevel) X(ZqxxxDevice_SetDspWeight) X(ZqxxxDevice_SetRecurseIndex)                          \
  X(ZqxxxDevice_SetDspLevelStb) X(ZqxxxDevice_SetDspWeightStb) X(ZqxxxDevice_SetRecurseIndexStb)                 \
  X(ZqxxxDevice_SetStatisticsChanel)

/* (integer), no result: the windows. */
#define ZQ_WINDOW_SETTERS(X)                                                                                    \
  X(ZqxxxDevice_SetLeft) X(ZqxxxDevice_SetTop) X(ZqxxxDevice_SetWidth) X(ZqxxxDevice_SetHeight)                 \
  X(ZqxxxDevice_SetLenLine) X(ZqxxxDevice_SetLeftStb) X(ZqxxxDevice_SetTopStb) X(ZqxxxDevice_SetWidthStb)       \
  X(ZqxxxDevice_SetHeightStb) X(ZqxxxDevice_SetLeftOut) X(ZqxxxDevice_SetTopOut) X(ZqxxxDevice_SetWidthOut)     \
  X(ZqxxxDevice_SetHeightOut) X(ZqxxxDevice_SetLenLineOut)

/* (Boolean or byte) -> Boolean. */
#define ZQ_BYTE_SETTERS(X)                                                                                      \
  X(ZqxxxDevice_SetCapturePriority) X(ZqxxxDevice_SetPersonalMode) X(ZqxxxDevice_SetInverseOrderLines)          \
  X(ZqxxxDevice_SetInverseOrderLinesOut) X(ZqxxxDevice_SetSerialOrderFrames)                                    \
  X(ZqxxxDevice_SetSerialOrderFramesOut) X(ZqxxxDevice_SetSerialOrderFields)                                    \
  X(ZqxxxDevice_SetSerialOrderFieldsOut) X(ZqxxxDevice_SetScalingMode) X(ZqxxxDevice_SetShowStrobeRect)         \
  X(ZqxxxDevice_SetShowOut) X(ZqxxxDevice_SetOneFieldMode) X(ZqxxxDevice_SetSyncInOutSignals)                   \
  X(ZqxxxDevice_SetAccumMode) X(ZqxxxDevice_SetAccumModeStb) X(ZqxxxDevice_SetDspOperation)                     \
  X(ZqxxxDevice_SetDspOperationStb) X(ZqxxxDevice_SetHistogramMode) X(ZqxxxDevice_SetIoDirection)

/* Everything else every library exports; each has its own calls below. */
#define ZQ_OTHER_FUNCTIONS(X)                                                                                     \
  X(ZqxxxDevice_GetDeviceInfo) X(ZqxxxDevice_GetDriverInfo) X(ZqxxxDevice_GetPCIConfig)                           \
  X(ZqxxxDevice_CheckSignalFields) X(ZqxxxDevice_SetInSignal) X(ZqxxxDevice_GetInSignal)                          \
  X(ZqxxxDevice_SetOutSignal) X(ZqxxxDevice_GetOutSignal) X(ZqxxxDevice_WinToCentre) X(ZqxxxDevice_WinStbToCentre) \
  X(ZqxxxDevice_WinOutToCentre) X(ZqxxxDevice_SetCaptureMode) X(ZqxxxDevice_StartCaptureFrame)                    \
  X(ZqxxxDevice_CaptureFrame) X(ZqxxxDevice_StartCaptureStrobe) X(ZqxxxDevice_CaptureStrobe)                      \
  X(ZqxxxDevice_DmaBufferPtr) X(ZqxxxDevice_DmaBufferPtrStb) X(ZqxxxDevice_StartOutFrame) X(ZqxxxDevice_OutFrame)  \
  X(ZqxxxDevice_OutRect) X(ZqxxxDevice_CreateMemoryBuffer) X(ZqxxxDevice_FreeMemoryBuffer)                        \
  X(ZqxxxDevice_CpuCount) X(ZqxxxDevice_CpuCountStb) X(ZqxxxDevice_GetCpuCount)                                   \
  X(ZqxxxDevice_AutoBrightnessContrast) X(ZqxxxDevice_SetMirrorMode) X(ZqxxxDevice_SetLUT) X(ZqxxxDevice_GetLUT)  \
  X(ZqxxxDevice_WriteDspOperand) X(ZqxxxDevice_ClearDspOperand) X(ZqxxxDevice_WriteDspOperandStb)                 \
  X(ZqxxxDevice_ClearDspOperandStb) X(ZqxxxDevice_GetMinMax) X(ZqxxxDevice_GetHistogram)                          \
  X(ZqxxxDevice_GetHardHistogram) X(ZqxxxDevice_GetCfg) X(ZqxxxDevice_SetCfg) X(ZqxxxDevice_SetCfgDefault)        \
  X(ZqxxxDevice_LoadCfg) X(ZqxxxDevice_SaveCfg) X(ZqxxxDevice_ShowControlPanel) X(ZqxxxDevice_SetControlPanelPos) \
  X(ZqxxxDevice_GetControlPanelPos) X(ZqxxxDevice_HideControlPanel) X(ZqxxxDevice_OutPort)                        \
  X(ZqxxxDevice_WaitPulse) X(ZqxxxDevice_OutSyncPulse) X(ZqxxxDevice_WriteBank) X(ZqxxxDevice_ReadBank)           \
  X(ZqxxxDevice_ClearBank) X(ZqxxxDevice_InReg) X(ZqxxxDevice_OutReg) X(ZqxxxDevice_InVar) X(ZqxxxDevice_OutVar)  \
  X(ZqxxxDevice_GetRomSize) X(ZqxxxDevice_UpdateFirmware) X(ZqxxxDevice_ReadRom) X(ZqxxxDevice_SetTime)           \
  X(ZqxxxDevice_GetTime) X(ZqxxxDevice_GetTimeBeginCapture)

/* The camera libraries' own. */
#define ZQ_CAMERA_INT_READERS(X)                                                                                  \
  X(ZqxxxDevice_TestMode) X(ZqxxxDevice_GainX) X(ZqxxxDevice_GainY) X(ZqxxxDevice_OffsetX) X(ZqxxxDevice_OffsetY) \
  X(ZqxxxDevice_ClockDivider) X(ZqxxxDevice_ShutterMode) X(ZqxxxDevice_FrameFactor) X(ZqxxxDevice_Phase1)         \
  X(ZqxxxDevice_Phase2) X(ZqxxxDevice_Phase3) X(ZqxxxDevice_Phase4) X(ZqxxxDevice_GetPixelsCount)
/* Setters that return a 32-bit Boolean, checked as -1 or 0 with CHECK_BOOL32 in HostileSetters. */
#define ZQ_CAMERA_BOOL32_SETTERS(X)                                                                               \
  X(ZqxxxDevice_SetTestMode) X(ZqxxxDevice_SetGainX) X(ZqxxxDevice_SetGainY) X(ZqxxxDevice_SetOffsetX)            \
  X(ZqxxxDevice_SetOffsetY) X(ZqxxxDevice_SetClockDivider) X(ZqxxxDevice_SetShutterMode)
/* Camera setters that take an integer and return a one-byte Boolean. They go through the same
   ZQ_SET_INT check as the family's integer setters. */
#define ZQ_CAMERA_INT_SETTERS(X)                                                                                  \
  X(ZqxxxDevice_SetFrameFactor) X(ZqxxxDevice_SetPhase1) X(ZqxxxDevice_SetPhase2) X(ZqxxxDevice_SetPhase3)        \
  X(ZqxxxDevice_SetPhase4)
/* Each of these has a different signature, so each is called by hand: Shutter in Readers,
   SetShutter, SetThresholds and SetMarkerPos in HostileSetters, and GetThresholds, GetMarkerPos,
   the service info and the timings in Processing. */
#define ZQ_CAMERA_OTHER_FUNCTIONS(X)                                                                              \
  X(ZqxxxDevice_Shutter) X(ZqxxxDevice_SetShutter) X(ZqxxxDevice_SetThresholds) X(ZqxxxDevice_GetThresholds)      \
  X(ZqxxxDevice_SetMarkerPos) X(ZqxxxDevice_GetMarkerPos) X(ZqxxxDevice_InServiceInfo)                           \
  X(ZqxxxDevice_OutServiceInfo) X(ZqxxxDevice_GetMatrixTimings)

/* Every library must export all of these. Each one FindExport cannot resolve is reported as its
   own failure. */
#define ZQ_ALL_FAMILY(X)                                                                                 \
  ZQ_LIBRARY_FUNCTIONS(X) ZQ_TABLE_FUNCTIONS(X) ZQ_INT_READERS(X) ZQ_BOOL_READERS(X) ZQ_BYTE_READERS(X) \
  ZQ_FLOAT_READERS(X) ZQ_INT_SETTERS(X) ZQ_WINDOW_SETTERS(X) ZQ_BYTE_SETTERS(X) ZQ_OTHER_FUNCTIONS(X)
/* Optional as a group. A library with none of them is treated as a video processor; a library with
   any of them must have them all. */
#define ZQ_CAMERA_ONLY(X) \
  ZQ_CAMERA_INT_READERS(X) ZQ_CAMERA_BOOL32_SETTERS(X) ZQ_CAMERA_INT_SETTERS(X) ZQ_CAMERA_OTHER_FUNCTIONS(X)

/* Gives zq one field per export, typed by the header's Name_fn pointer type and named after the
   export, so that zq.Name(...) calls through the resolved pointer. */
#define ZQ_FIELD(Name) Name##_fn Name;
/* Static, so every pointer is null until ResolveExports fills it in. main makes no calls through
   zq unless every family export resolved. */
static struct {
  ZQ_ALL_FAMILY(ZQ_FIELD)
  ZQ_CAMERA_ONLY(ZQ_FIELD)
} zq;
#undef ZQ_FIELD

/* The number of exports of each family. */
#define ZQ_COUNT(Name) +1
/* ZQ_COUNT turns each name into "+1", so each constant adds up to the length of its list. The
   camera lists give 13 + 7 + 5 + 9 = 34. */
enum { kAllFamily = 0 ZQ_ALL_FAMILY(ZQ_COUNT), kCameraOnly = 0 ZQ_CAMERA_ONLY(ZQ_COUNT) };
#undef ZQ_COUNT

/* Set by ResolveExports. It gates the camera-only calls and the checks that are stricter on
   cameras in Panel, Processing and OutFrame. */
static int camera; /* the library exports the camera family */

/* Looks up every export by name through FindExport and stores it in zq. It returns 1 only when no
   family export is missing and the camera group is either absent or complete. On 0, main runs no
   checks, since they would call through null pointers. */
static int ResolveExports(void* library) {
  int found = 0, missing = 0, cameraFound = 0;
#define ZQ_RESOLVE(Name)                                       \
  zq.Name = (Name##_fn)FindExport(library, #Name);             \
  if (zq.Name == NULL) {                                       \
    Fail("the library does not export %s", #Name);             \
    ++missing;                                                 \
  } else {                                                     \
    ++found;                                                   \
  }
  /* Family exports. Each lookup failure is reported by name as soon as it is found. */
  ZQ_ALL_FAMILY(ZQ_RESOLVE)
#undef ZQ_RESOLVE
#define ZQ_RESOLVE_CAMERA(Name)                    \
  zq.Name = (Name##_fn)FindExport(library, #Name); \
  cameraFound += zq.Name != NULL;
  ZQ_CAMERA_ONLY(ZQ_RESOLVE_CAMERA)
#undef ZQ_RESOLVE_CAMERA
  camera = cameraFound > 0;
  /* A partial camera set counts as missing. For example, 30 of the 34 found prints "exports 30 of
     the 34 camera functions" and makes the function return 0. */
  if (camera && cameraFound != kCameraOnly) {
    Fail("the library exports %d of the %d camera functions", cameraFound, kCameraOnly);
    ++missing;
  }
  /* The library's kind and the number of exports resolved, printed whether or not the checks go
     on. */
  printf("%s library: %d exports\n", camera ? "camera" : "video-processor", found + cameraFound);
  (void)kAllFamily;
  return missing == 0;
}

/* --- Values a host should not send ------------------------------------------ */

static const int32_t kHostileInts[] = {INT32_MIN, -1, 0x10000, INT32_MAX};
/* Neither value is 0 or 1, so these test how the Boolean and byte setters cope with values outside
   a Boolean's range. */
static const uint8_t kHostileBytes[] = {0x80, 0xFF};
/* Only valid on a real array: on a pointer, sizeof would measure the pointer instead of the array. */
#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

/* Signal records: empty, greatest, negative sizes. */
static TTvSignal HostileSignal(int which) {
  TTvSignal s;
  /* Zeroing the whole record first leaves every field not set below at 0. Record 0, and any number
     other than 1 or 2, is the empty record. */
  memset(&s, 0, sizeof s);
  if (which == 1) {
    s.Interlace = INT32_MAX;
    s.LinePeriod = UINT32_MAX;
    /* Record 1 puts every size and position at INT32_MAX, so any sum of two of them overflows a
       32-bit integer. */
    s.LenLine = s.LinesPerFrame = s.Width = s.Height = s.Left = s.Top = INT32_MAX;
    s.ControlParam = s.Control = INT32_MAX;
  } else if (which == 2) {
    /* Record 2 keeps a line period that is neither zero nor greatest, so the negative sizes and
       positions are what the library must cope with. */
    s.LinePeriod = 64000;
    s.LenLine = s.LinesPerFrame = s.Width = s.Height = s.Left = s.Top = -1;
    s.ControlParam = s.Control = INT32_MIN;
  }
  return s;
}

/* --- Callbacks ------------------------------------------------------------ */

static struct {
  /* Where OnFrame copies each frame. main allocates it with BIG_BUFFER_BYTES, zeroed. */
  uint8_t* frame;
  atomic_int frames;   /* frames copied */
  atomic_int others;   /* calls with another status */
  atomic_int done;     /* the capture ended */
  atomic_int calls;    /* every call */
} capture;

/* Runs on the library's thread. It counts every call; on a finished frame it copies the frame,
   counts it, asks the library to stop, and only then sets done. With sequentially consistent
   atomics, CaptureOne sees the frame already counted once it sees done. */
static void ZQXXX_CALL OnFrame(int32_t status, int32_t value, uint8_t* keepGoing) {
  (void)value;
  atomic_fetch_add(&capture.calls, 1);
  if (status == ZQXXX_STATUS_DONE) {
    zq.ZqxxxDevice_CaptureFrame(capture.frame, 0);
    atomic_fetch_add(&capture.frames, 1);
    *keepGoing = 0;
    atomic_store(&capture.done, 1);
  } else if (status != ZQXXX_STATUS_NO_FRAME_YET) {
    /* A time-out: on a busy machine the board's frame may just be late, and
     * the library goes on waiting for it. (Status 4 is progress of a frame
     * that comes in portions.) */
    atomic_fetch_add(&capture.others, 1);
  }
}

/* Counts calls to OnQuiet. ClosedDevice requires it to stay 0, because a device that is not open
   must never call back. */
static atomic_int quietCalls;
/* Handed to every start or wait call that takes a callback but whose frames are not wanted. It
   clears keepGoing, so anything it does start ends after one call. */
static void ZQXXX_CALL OnQuiet(int32_t status, int32_t value, uint8_t* keepGoing) {
  (void)status;
  (void)value;
  atomic_fetch_add(&quietCalls, 1);
  *keepGoing = 0;
}

/* Does nothing: it only gives ReadRom and UpdateFirmware a real callback to report progress to. */
static void ZQXXX_CALL OnProgress(int32_t stage, int32_t done, uint8_t* keepGoing) {
  (void)stage;
  (void)done;
  (void)keepGoing;
}

/* Not here: Open when the driver's event is missing needs a board without
 * its event (the emulator's event=none board option); the library tests
 * cover it. */

/* Frames copied outside the frame callback: the emulated board writes its
 * buffers from a thread of its own, so ThreadSanitizer would see the board's
 * DMA race with the copy (on a real board it tears the frame at worst). Its
 * builds copy only inside the callback. */
#if defined(__SANITIZE_THREAD__)
#define COPY_OUTSIDE_CALLBACK 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
/* Clang builds announce ThreadSanitizer through __has_feature rather than the GCC macro tested
   above. */
#define COPY_OUTSIDE_CALLBACK 0
#endif
#endif
#ifndef COPY_OUTSIDE_CALLBACK
/* Every other build also copies frames and strobes from the host's thread, which HostileSetters
   and OpenedDevice do only when this is 1. */
#define COPY_OUTSIDE_CALLBACK 1
#endif

/* --- Buffers -------------------------------------------------------------- */

#define BIG_BUFFER_BYTES (16u << 20) /* more than any frame, LUT or bank transfer below asks for */
/* Zeroed in main, 16 << 20 = 16777216 bytes. Every call in the checks that takes a buffer, apart
   from OnFrame's copy, reads or writes here. */
static uint8_t* big;

/* --- The device table and the lists ----------------------------------------- */

static void CheckLibraryFunctions(void) {
  /* Static and zeroed; only the result of GetInfo is checked, not what it writes. */
  static uint8_t scratch[64];
  /* Both version exports must give the interface version of the header this program was built
     with. A library built against another header fails here. */
  CHECK(zq.ZqxxxLibrary_InterfaceVersion() == ZQXXX_INTERFACE_VERSION, "ZqxxxLibrary_InterfaceVersion() = %#x",
        (unsigned)zq.ZqxxxLibrary_InterfaceVersion());
  CHECK(zq.ZqxxxLibrary_Version() == ZQXXX_INTERFACE_VERSION, "ZqxxxLibrary_Version() = %#x",
        (unsigned)zq.ZqxxxLibrary_Version());
  /* GetInfo must give 0 whether it is passed nil or a buffer. */
  CHECK(zq.ZqxxxLibrary_GetInfo(NULL) == 0, "ZqxxxLibrary_GetInfo(NULL) is not 0");
  CHECK(zq.ZqxxxLibrary_GetInfo(scratch) == 0, "ZqxxxLibrary_GetInfo(buffer) is not 0");
  /* A freshly loaded library starts on entry 0. CheckSelectDevice relies on that to see whether a
     refused index left the selection where it was. */
  CHECK(zq.ZqxxxDevice_DeviceIndex() == 0, "ZqxxxDevice_DeviceIndex() = %d right after load",
        (int)zq.ZqxxxDevice_DeviceIndex());
}

static void CheckSelectDevice(void) {
  /* Together with the check on 9 below, these bound the table to entries 0 to 9: 9 must be
     accepted, while 10, -1 and the extremes must be refused. */
  static const int32_t bad[] = {-1, 10, INT32_MIN, INT32_MAX};
  size_t i;
  for (i = 0; i < COUNT_OF(bad); ++i) {
    const uint8_t r = zq.ZqxxxDevice_SelectDevice(bad[i]);
    /* A refusal must both return false and leave DeviceIndex at 0, which the next check reads
       after each bad index. */
    CHECK(r == 0, "ZqxxxDevice_SelectDevice(%d) = %u, not false", (int)bad[i], r);
    CHECK(zq.ZqxxxDevice_DeviceIndex() == 0, "ZqxxxDevice_SelectDevice(%d) moved the index to %d", (int)bad[i],
          (int)zq.ZqxxxDevice_DeviceIndex());
  }
  CHECK(zq.ZqxxxDevice_SelectDevice(9) == 1, "ZqxxxDevice_SelectDevice(9) is not true");
  CHECK(zq.ZqxxxDevice_DeviceIndex() == 9, "ZqxxxDevice_DeviceIndex() is not 9 after selecting it");
  /* Entry 9 was never created, so this checks that Destroy on an empty entry returns quietly. */
  zq.ZqxxxDevice_Destroy(); /* an empty entry: nothing happens */
  /* Back to entry 0, where main creates and opens the device that the rest of the checks use. */
  CHECK(zq.ZqxxxDevice_SelectDevice(0) == 1, "ZqxxxDevice_SelectDevice(0) is not true");
}

/* A name list: Count names, each NUL-terminated within its slot or filling
 * it, zeros after the last. */
static void CheckNameList(const char* what, const TNameList list, int count, int most) {
  int i, j, end;
  /* A count below 0 or above most is reported, and the byte checks are skipped so that no index is
     worked out from it. */
  CHECK(count >= 0 && count <= most, "%s returned %d entries", what, count);
  if (count < 0 || count > most) return;
  /* Each listed entry must begin with a character: an empty first byte fails even if names follow
     it. */
  for (i = 0; i < count; ++i) CHECK(list[ZQXXX_NAME_SLOT_BYTES * i] != 0, "%s: entry %d is empty", what, i);
  /* end is the first byte after the last listed slot. With slots of S bytes and a count of 2, end
     is 2S. */
  end = ZQXXX_NAME_SLOT_BYTES * count;
  /* The terminator of a 16-character last name falls on the next slot. */
  if (count > 0 && memchr(list + end - ZQXXX_NAME_SLOT_BYTES, 0, ZQXXX_NAME_SLOT_BYTES) == NULL) ++end;
  /* From end to the close of the whole TNameList every byte must be zero. The caller fills the
     list with 0x5A first, so bytes the library left unwritten are caught, and only the first one
     found is reported. */
  for (j = end; j < (int)sizeof(TNameList); ++j) {
    if (list[j] != 0) {
      Fail("%s: byte %d after the last of %d entries is %#x", what, j, count, (unsigned)(uint8_t)list[j]);
      break;
    }
  }
}

/* The first listed board's name; 0 when none. */
static int ListBoards(char* name) {
  TNameList list;
  int count;
  /* The 0x5A fill makes any byte the library leaves unwritten show up in CheckNameList. */
  memset(list, 0x5A, sizeof list);
  count = zq.ZqxxxDevice_GetFirmwaresList(list);
  /* The firmware list may hold from 0 to 16 entries. An empty firmware list is not a failure,
     unlike an empty device list. */
  CheckNameList("ZqxxxDevice_GetFirmwaresList", list, count, 16);
  memset(list, 0x5A, sizeof list);
  count = zq.ZqxxxDevice_GetDevicesList(list);
  /* The device list is bounded by the table's size, ZQXXX_DEVICE_COUNT. */
  CheckNameList("ZqxxxDevice_GetDevicesList", list, count, ZQXXX_DEVICE_COUNT);
  /* With no board listed there is nothing to open, so main skips every device check and goes
     straight to unloading. */
  if (count < 1 || count > ZQXXX_DEVICE_COUNT) {
    Fail("ZqxxxDevice_GetDevicesList lists no board (%d)", count);
    return 0;
  }
  /* Copies the first slot and terminates it at the slot's length. The caller's buffer therefore
     needs one byte more than a slot, as main's name has. */
  memcpy(name, list, ZQXXX_NAME_SLOT_BYTES);
  name[ZQXXX_NAME_SLOT_BYTES] = 0;
  printf("board: %s\n", name);
  return 1;
}

/* --- Every export on the current device --------------------------------------- */

static void Readers(void) {
/* Integer and byte readers may give any value; they are called only to see that the call returns. */
#define ZQ_READ_INT(Name) (void)zq.Name();
/* A one-byte Boolean must be 0 or 1; anything else is reported with its value. */
#define ZQ_READ_BOOL(Name)                                     \
  {                                                            \
    const uint8_t r = zq.Name();                               \
    CHECK_BOOL(r, "%s() = %u, not a Boolean", #Name, r);       \
  }
/* Only NaN is rejected: infinities and negative values pass. */
#define ZQ_READ_FLOAT(Name)                                    \
  {                                                            \
    const float r = zq.Name();                                 \
    CHECK(!isnan(r), "%s() is not a number", #Name);           \
  }
  /* Each list expands to one call or one checked block per export, in list order. */
  ZQ_INT_READERS(ZQ_READ_INT)
  ZQ_BOOL_READERS(ZQ_READ_BOOL)
  ZQ_BYTE_READERS(ZQ_READ_INT)
  ZQ_FLOAT_READERS(ZQ_READ_FLOAT)
  if (camera) {
    /* Camera integer readers, plus Shutter, the one camera reader that returns a single. */
    ZQ_CAMERA_INT_READERS(ZQ_READ_INT)
    ZQ_READ_FLOAT(ZqxxxDevice_Shutter)
  }
  (void)zq.ZqxxxDevice_DmaBufferPtr();
  (void)zq.ZqxxxDevice_DmaBufferPtrStb();
#undef ZQ_READ_INT
#undef ZQ_READ_BOOL
#undef ZQ_READ_FLOAT
}

/* Opened: after each value the frame and strobe are copied as the windows
 * now stand, into a buffer larger than any window. */
static void HostileSetters(int opened) {
  /* For each of the four hostile integers, every integer, window and camera setter is called. Then
     every reader runs, so a setter that leaves the device in a bad state shows up in the next
     results. */
  size_t i;
  for (i = 0; i < COUNT_OF(kHostileInts); ++i) {
    const int32_t v = kHostileInts[i];
/* These macros use v from the loop they are expanded in. In the byte loop below, ZQ_SET_INT
   therefore passes the byte v, not the integer one. */
#define ZQ_SET_INT(Name)                                                       \
  {                                                                            \
    const uint8_t r = zq.Name(v);                                              \
    CHECK_BOOL(r, "%s(%d) = %u, not a Boolean", #Name, (int)v, r);             \
  }
#define ZQ_SET_BOOL32(Name)                                                    \
  {                                                                            \
    const int32_t r = zq.Name(v);                                              \
    CHECK_BOOL32(r, "%s(%d) = %d, not a 32-bit Boolean", #Name, (int)v, (int)r); \
  }
/* Window setters return nothing, so only their return is observed. */
#define ZQ_SET_WINDOW(Name) zq.Name(v);
    ZQ_INT_SETTERS(ZQ_SET_INT)
    ZQ_WINDOW_SETTERS(ZQ_SET_WINDOW)
    ZQ_SET_BOOL32(ZqxxxDevice_SetMirrorMode)
    if (camera) {
      ZQ_CAMERA_INT_SETTERS(ZQ_SET_INT)
      ZQ_CAMERA_BOOL32_SETTERS(ZQ_SET_BOOL32)
    }
    /* Read back after every value, not once at the end, so a failure can be traced to the value
       that caused it. */
    Readers();
    /* The copies use the windows just set, possibly at INT32_MIN or INT32_MAX sizes. big is larger
       than any window the library accepts, so only the Boolean result is checked. */
    if (opened && COPY_OUTSIDE_CALLBACK) {
      CHECK_BOOL(zq.ZqxxxDevice_CaptureFrame(big, 0), "ZqxxxDevice_CaptureFrame(buffer, 0) after setters with %d",
                 (int)v);
      CHECK_BOOL(zq.ZqxxxDevice_CaptureStrobe(big, 0), "ZqxxxDevice_CaptureStrobe(buffer, 0) after setters with %d",
                 (int)v);
    }
  }
  for (i = 0; i < COUNT_OF(kHostileBytes); ++i) {
    const uint8_t v = kHostileBytes[i];
    /* The same setter macro, now with v as a byte from kHostileBytes. */
    ZQ_BYTE_SETTERS(ZQ_SET_INT)
    zq.ZqxxxDevice_OutPort(v);
  }
  if (camera) {
    /* A negative time, zero and a time far beyond any exposure. */
    static const float seconds[] = {-1.0f, 0.0f, 1e30f};
    for (i = 0; i < COUNT_OF(seconds); ++i) {
      const int32_t r = zq.ZqxxxDevice_SetShutter(seconds[i]);
      CHECK_BOOL32(r, "ZqxxxDevice_SetShutter(%g) = %d, not a 32-bit Boolean", (double)seconds[i], (int)r);
    }
    for (i = 0; i < COUNT_OF(kHostileInts); ++i) {
      const int32_t v = kHostileInts[i];
      /* Pairs each value with its negation, except INT32_MIN, whose negation does not fit in 32
         bits and is replaced by INT32_MAX. The pairs are (INT32_MIN, INT32_MAX), (-1, 1), (65536,
         -65536) and (INT32_MAX, -INT32_MAX). */
      const int32_t w = v == INT32_MIN ? INT32_MAX : -v;
      CHECK_BOOL(zq.ZqxxxDevice_SetThresholds(v, w), "ZqxxxDevice_SetThresholds(%d, %d) is not a Boolean", (int)v,
                 (int)w);
      CHECK_BOOL(zq.ZqxxxDevice_SetMarkerPos(v, v, v), "ZqxxxDevice_SetMarkerPos(%d, ...) is not a Boolean", (int)v);
    }
    Readers();
  }
#undef ZQ_SET_INT
#undef ZQ_SET_BOOL32
#undef ZQ_SET_WINDOW
}

static void Signals(void) {
  TTvSignal s;
  int which;
  /* Read before any hostile record is set, so the first reads see the library's own signals. */
  zq.ZqxxxDevice_GetInSignal(&s);
  zq.ZqxxxDevice_GetOutSignal(&s);
  for (which = 0; which < 3; ++which) {
    const TTvSignal bad = HostileSignal(which);
    /* Each record is checked against flags 0 and -1. Only a Boolean is required, since which
       records a library accepts is its own matter. */
    CHECK_BOOL(zq.ZqxxxDevice_CheckSignalFields(bad, 0), "ZqxxxDevice_CheckSignalFields(record %d, 0)", which);
    CHECK_BOOL(zq.ZqxxxDevice_CheckSignalFields(bad, -1), "ZqxxxDevice_CheckSignalFields(record %d, -1)", which);
    CHECK_BOOL(zq.ZqxxxDevice_SetInSignal(bad), "ZqxxxDevice_SetInSignal(record %d) is not a Boolean", which);
    CHECK_BOOL(zq.ZqxxxDevice_SetOutSignal(bad), "ZqxxxDevice_SetOutSignal(record %d) is not a Boolean", which);
    zq.ZqxxxDevice_GetInSignal(&s);
    zq.ZqxxxDevice_GetOutSignal(&s);
    /* Centring the windows after each hostile signal makes the library work out positions from the
       bad sizes, and Readers then shows whether the results stay usable. */
    zq.ZqxxxDevice_WinToCentre();
    zq.ZqxxxDevice_WinStbToCentre();
    zq.ZqxxxDevice_WinOutToCentre();
    Readers();
  }
}

/* The configuration block: the device's own is taken back, a changed one is not. */
static void Configuration(int opened) {
  const int32_t size = zq.ZqxxxDevice_GetCfgBlockSize();
  uint8_t* block;
  /* Bounded to between 40 bytes and 1 << 20 = 1048576 bytes. A size outside that range is
     reported, and no block is allocated for it. */
  CHECK(size >= 40 && size <= 1 << 20, "ZqxxxDevice_GetCfgBlockSize() = %d", (int)size);
  if (size < 40 || size > 1 << 20) return;
  block = (uint8_t*)calloc(1, (size_t)size);
  if (block == NULL) return;
  zq.ZqxxxDevice_GetCfg(block);
  if (opened) {
    CHECK(zq.ZqxxxDevice_SetCfg(block) == 1, "ZqxxxDevice_SetCfg(its own block) is not true");
    /* XOR with 0x55 changes the byte whatever its value, and the same XOR at the next step
       restores it: 0x00 becomes 0x55 and then 0x00 again. */
    block[size - 1] ^= 0x55;
    CHECK(zq.ZqxxxDevice_SetCfg(block) == 0, "ZqxxxDevice_SetCfg(a block with its last byte changed) is not false");
    block[size - 1] ^= 0x55;
    /* Flips one bit of the first byte. The block, now correct except at its start, must be
       refused. */
    block[0] ^= 0x20;
    CHECK(zq.ZqxxxDevice_SetCfg(block) == 0, "ZqxxxDevice_SetCfg(a block without its mark) is not false");
    memset(block, 0, (size_t)size);
    CHECK(zq.ZqxxxDevice_SetCfg(block) == 0, "ZqxxxDevice_SetCfg(zeros) is not false");
  } else {
    /* A device that is not open may accept or refuse its own block, but the answer must be a
       Boolean. */
    CHECK_BOOL(zq.ZqxxxDevice_SetCfg(block), "ZqxxxDevice_SetCfg(its own block) is not a Boolean");
  }
  /* Results of Save and Load are not checked: a host may call them in any state, and they must
     only return. */
  CHECK_BOOL(zq.ZqxxxDevice_SetCfgDefault(), "ZqxxxDevice_SetCfgDefault() is not a Boolean");
  (void)zq.ZqxxxDevice_SaveCfg();
  (void)zq.ZqxxxDevice_LoadCfg();
  free(block);
}

static void Panel(void) {
  /* Modes below, just above and far above the accepted ones, all with no parent window. */
  static const int32_t modes[] = {-1, 4, INT32_MAX};
  int32_t x = 0, y = 0;
  size_t i;
  for (i = 0; i < COUNT_OF(modes); ++i) {
    const uint8_t r = zq.ZqxxxDevice_ShowControlPanel(0, modes[i], NULL);
    CHECK_BOOL(r, "ZqxxxDevice_ShowControlPanel(0, %d, nil) = %u", (int)modes[i], r);
    /* Camera libraries must accept every mode with a nil parent, while video processors only have
       to answer with a Boolean. */
    if (camera) CHECK(r == 1, "ZqxxxDevice_ShowControlPanel(0, %d, nil) is not true", (int)modes[i]);
  }
  CHECK_BOOL(zq.ZqxxxDevice_SetControlPanelPos(100, 50), "ZqxxxDevice_SetControlPanelPos(100, 50)");
  CHECK_BOOL(zq.ZqxxxDevice_GetControlPanelPos(&x, &y), "ZqxxxDevice_GetControlPanelPos");
  /* Only cameras must give back the position just set; the others only have to answer with a
     Boolean. */
  if (camera) CHECK(x == 100 && y == 50, "ZqxxxDevice_GetControlPanelPos gives %d, %d after 100, 50", (int)x, (int)y);
  CHECK_BOOL(zq.ZqxxxDevice_HideControlPanel(), "ZqxxxDevice_HideControlPanel");
}

static void Processing(void) {
  void* histogram = NULL;
  int32_t a = 0, b = 0, c = 0;
  const int32_t adcMax = zq.ZqxxxDevice_ADCMax();
  /* A nil LUT buffer must be ignored before any table is read. */
  zq.ZqxxxDevice_GetLUT(NULL);
  /* The table is read into big and written back unchanged only for an ADCMax from 0 to 16. */
  if (adcMax >= 0 && adcMax <= 16) {
    zq.ZqxxxDevice_GetLUT(big);
    (void)zq.ZqxxxDevice_SetLUT(big);
  }
  /* Nil operand data, first with a small size and then with INT32_MAX, must get a Boolean answer
     rather than a read through nil. */
  CHECK_BOOL(zq.ZqxxxDevice_WriteDspOperand(NULL, 8, 0, 0), "ZqxxxDevice_WriteDspOperand(nil, 8, 0, 0)");
  CHECK_BOOL(zq.ZqxxxDevice_WriteDspOperand(NULL, INT32_MAX, 0xFF, 0xFF),
             "ZqxxxDevice_WriteDspOperand(nil, INT32_MAX, 255, 255)");
  CHECK_BOOL(zq.ZqxxxDevice_WriteDspOperandStb(NULL, -1, 0xFF, 0), "ZqxxxDevice_WriteDspOperandStb(nil, -1, 255, 0)");
  CHECK_BOOL(zq.ZqxxxDevice_ClearDspOperand(), "ZqxxxDevice_ClearDspOperand");
  CHECK_BOOL(zq.ZqxxxDevice_ClearDspOperandStb(), "ZqxxxDevice_ClearDspOperandStb");
  zq.ZqxxxDevice_GetMinMax(&a, &b);
  /* The library may set histogram to a buffer of its own; this program never reads through it. */
  CHECK_BOOL(zq.ZqxxxDevice_GetHistogram(&histogram, &a, &b), "ZqxxxDevice_GetHistogram");
  CHECK_BOOL(zq.ZqxxxDevice_GetHardHistogram(&histogram, &a, &b), "ZqxxxDevice_GetHardHistogram");
  (void)zq.ZqxxxDevice_CreateMemoryBuffer(&a, &b, &c);
  zq.ZqxxxDevice_FreeMemoryBuffer();
  if (camera) {
    CHECK_BOOL(zq.ZqxxxDevice_GetThresholds(&a, &b), "ZqxxxDevice_GetThresholds");
    /* A camera must always report a marker position, even after SetMarkerPos was given hostile
       values. */
    CHECK(zq.ZqxxxDevice_GetMarkerPos(&a, &b, &c) == 1, "ZqxxxDevice_GetMarkerPos is not true");
    (void)zq.ZqxxxDevice_InServiceInfo(0, 0);
    (void)zq.ZqxxxDevice_OutServiceInfo(0, 0);
    (void)zq.ZqxxxDevice_GetMatrixTimings(0, 0, 0, 0, 0, 0, 0);
  }
}

/* Banks and output rectangles a host may ask for but the board must refuse. */
static void RefusedTransfers(void) {
  struct Bank {
    int32_t bank, offset, size;
  };
  /* Zero and negative sizes, a negative offset, and three triples whose offset plus size passes
     INT32_MAX. For example, 0x7FFFFFF0 + 0x7FFFFFF0 = 0xFFFFFFE0, beyond 0x7FFFFFFF. All must be
     refused. */
  static const struct Bank refused[] = {
      {0, 0, 0}, {0, 0, -16}, {0, -16, 16}, {0, 0x7FFFFFF0, 0x7FFFFFF0}, {0, 16, INT32_MAX}, {0, INT32_MAX, 16}};
  struct Rect {
    int32_t x, y, w, h;
  };
  /* Negative positions and sizes, rectangles whose right or bottom edge passes INT32_MAX
     (INT32_MAX - 8 + 16), and the empty rectangle. OutRect must refuse every one. */
  static const struct Rect rects[] = {{-16, 0, 16, 2}, {0, -2, 16, 2}, {0, 0, -16, 2}, {0, 0, 16, -2},
                                      {INT32_MAX - 8, 0, 16, 2}, {0, INT32_MAX - 1, 16, 2}, {0, 0, 0, 0}};
  size_t i;
  /* A read into nil must be refused even with a plain bank, offset and size. */
  CHECK(zq.ZqxxxDevice_ReadBank(NULL, 0, 0, 16) == 0, "ZqxxxDevice_ReadBank(nil, 0, 0, 16) is not false");
  for (i = 0; i < COUNT_OF(refused); ++i) {
    const struct Bank* r = &refused[i];
    CHECK(zq.ZqxxxDevice_WriteBank(NULL, r->bank, r->offset, r->size) == 0,
          "ZqxxxDevice_WriteBank(nil, %d, %d, %d) is not false", (int)r->bank, (int)r->offset, (int)r->size);
    CHECK(zq.ZqxxxDevice_ReadBank(big, r->bank, r->offset, r->size) == 0,
          "ZqxxxDevice_ReadBank(buffer, %d, %d, %d) is not false", (int)r->bank, (int)r->offset, (int)r->size);
    CHECK(zq.ZqxxxDevice_ClearBank(r->bank, r->offset, r->size, 0) == 0,
          "ZqxxxDevice_ClearBank(%d, %d, %d, 0) is not false", (int)r->bank, (int)r->offset, (int)r->size);
  }
  /* Bank 99 only needs a Boolean answer. */
  CHECK_BOOL(zq.ZqxxxDevice_ReadBank(big, 99, 0, 16), "ZqxxxDevice_ReadBank(buffer, 99, 0, 16)");
  for (i = 0; i < COUNT_OF(rects); ++i) {
    const struct Rect* r = &rects[i];
    CHECK(zq.ZqxxxDevice_OutRect(big, r->x, r->y, r->w, r->h) == 0, "ZqxxxDevice_OutRect(buffer, %d, %d, %d, %d) is not false",
          (int)r->x, (int)r->y, (int)r->w, (int)r->h);
  }
}

static void PortsAndPulses(void) {
  /* Lines below, inside and far above any the board may have, each with mode 0, which OutSyncPulse
     must refuse. */
  static const int32_t lines[] = {0, 5, -1, INT32_MAX};
  size_t i;
  for (i = 0; i < COUNT_OF(lines); ++i) {
    CHECK(zq.ZqxxxDevice_OutSyncPulse(lines[i], 0) == 0, "ZqxxxDevice_OutSyncPulse(%d, 0) is not false",
          (int)lines[i]);
    /* The wait is handed OnQuiet. On a closed device, ClosedDevice later requires that it never
       ran. */
    CHECK_BOOL(zq.ZqxxxDevice_WaitPulse(lines[i], 1, 1, 0, OnQuiet), "ZqxxxDevice_WaitPulse(%d, 1, 1, 0, callback)",
               (int)lines[i]);
  }
  CHECK(zq.ZqxxxDevice_OutSyncPulse(1, 3) == 0, "ZqxxxDevice_OutSyncPulse(1, 3) is not false");
  CHECK(zq.ZqxxxDevice_OutSyncPulse(1, -1) == 0, "ZqxxxDevice_OutSyncPulse(1, -1) is not false");
  (void)zq.ZqxxxDevice_InPort();
}

static void Clock(void) {
  TBoardTime t;
  /* Zeroed first so any field not set below is 0. Each time field is then set to its type's
     greatest value. */
  memset(&t, 0, sizeof t);
  t.Hour = 0xFFFF;
  t.Minute = 0xFFFF;
  t.Second = 0xFFFF;
  t.Fraction = UINT32_MAX;
  CHECK_BOOL(zq.ZqxxxDevice_SetTime(t), "ZqxxxDevice_SetTime(65535:65535:65535)");
  /* GetTime writes into the same record that was just sent, so only its Boolean answer is checked. */
  CHECK_BOOL(zq.ZqxxxDevice_GetTime(&t), "ZqxxxDevice_GetTime");
  CHECK_BOOL(zq.ZqxxxDevice_GetTimeBeginCapture(&t), "ZqxxxDevice_GetTimeBeginCapture");
}

/* Every export on a created device that is not open. */
static void ClosedDevice(int firstOpen) {
  uint8_t info[ZQXXX_DRIVER_INFO_BYTES];
  uint8_t pci[ZQXXX_PCI_CONFIG_BYTES];
  size_t i;
  Readers();
  zq.ZqxxxDevice_GetDeviceInfo(big);
  /* Filled with 0x5A. Before the first Open, every byte the library returns must be zero; after a
     Close any content is accepted. */
  memset(info, 0x5A, sizeof info);
  zq.ZqxxxDevice_GetDriverInfo(info);
  if (firstOpen) {
    for (i = 0; i < sizeof info; ++i) {
      if (info[i] != 0) {
        Fail("ZqxxxDevice_GetDriverInfo before the first Open: byte %u is %#x, not 0", (unsigned)i, info[i]);
        break;
      }
    }
  }
  memset(pci, 0x5A, sizeof pci);
  /* A closed device must refuse with false and leave every byte of the host's 0x5A fill as it was. */
  CHECK(zq.ZqxxxDevice_GetPCIConfig(pci) == 0, "ZqxxxDevice_GetPCIConfig is not false");
  for (i = 0; i < sizeof pci; ++i) {
    if (pci[i] != 0x5A) {
      Fail("ZqxxxDevice_GetPCIConfig changed byte %u of the host's buffer", (unsigned)i);
      break;
    }
  }
  {
    const uint8_t r = zq.ZqxxxDevice_SetCaptureMode(ZQXXX_CAPTURE_CONTINUOUS);
    CHECK(r == 0, "ZqxxxDevice_SetCaptureMode(1) = %u, not false", r);
  }
  {
    const uint8_t r = zq.ZqxxxDevice_StartCaptureFrame(OnQuiet);
    CHECK(r == 0, "ZqxxxDevice_StartCaptureFrame(callback) = %u, not false", r);
    /* A start with nil stops any capture that may have begun, whatever the previous call answered. */
    zq.ZqxxxDevice_StartCaptureFrame(NULL);
  }
  CHECK(zq.ZqxxxDevice_StartCaptureStrobe(OnQuiet) == 0, "ZqxxxDevice_StartCaptureStrobe(callback) is not false");
  CHECK(zq.ZqxxxDevice_StartOutFrame(OnQuiet) == 0, "ZqxxxDevice_StartOutFrame(callback) is not false");
  CHECK(zq.ZqxxxDevice_AutoBrightnessContrast(OnQuiet) == 0,
        "ZqxxxDevice_AutoBrightnessContrast(callback) is not false");
  CHECK_BOOL(zq.ZqxxxDevice_CaptureFrame(NULL, 0), "ZqxxxDevice_CaptureFrame(nil, 0)");
  CHECK_BOOL(zq.ZqxxxDevice_CaptureStrobe(NULL, 0), "ZqxxxDevice_CaptureStrobe(nil, 0)");
  /* Frame counting must be refused while closed, and the count must read -1. */
  CHECK(zq.ZqxxxDevice_SetCountFrames(5) == 0, "ZqxxxDevice_SetCountFrames(5) is not false");
  CHECK(zq.ZqxxxDevice_CountFrames() == -1, "ZqxxxDevice_CountFrames() = %d, not -1", (int)zq.ZqxxxDevice_CountFrames());
  Processing();
  Configuration(0);
  Panel();
  PortsAndPulses();
  Clock();
  Signals();
  HostileSetters(0);
  /* Every check above that took a callback used OnQuiet, so any call counted here came from a
     device that was not open. */
  CHECK(atomic_load(&quietCalls) == 0, "a callback ran on a device that is not open");
}

/* Open with names a host may pass but no board answers to. */
static void BadNames(const char* name) {
  char noDigit[ZQXXX_NAME_SLOT_BYTES + 1];
  char otherDigit[ZQXXX_NAME_SLOT_BYTES + 2];
  char letter[ZQXXX_NAME_SLOT_BYTES + 2];
  char longName[301];
  /* The listed name is at most a slot long, which the buffers sized a slot plus one or two bytes
     leave room for, terminator included. */
  const size_t n = strlen(name);
  const char* names[6];
  size_t i;
  memcpy(noDigit, name, n);
  /* Drops the last character. With an empty name it writes the terminator at 0 instead of before
     the start. */
  noDigit[n > 0 ? n - 1 : 0] = 0;
  memcpy(otherDigit, name, n + 1);
  /* The last character becomes 9, or 8 when it was already 9, so the name never matches the listed
     one. For a name ending in 0, the three variants end with nothing, with 9 and with Z. */
  if (n > 0) otherDigit[n - 1] = name[n - 1] == '9' ? '8' : '9';
  memcpy(letter, name, n + 1);
  if (n > 0) letter[n - 1] = 'Z';
  /* 300 characters, far longer than a slot, so a library that copies the name without a bound is
     exercised. */
  memset(longName, 'Q', 300);
  longName[300] = 0;
  names[0] = "";
  names[1] = noDigit;
  names[2] = otherDigit;
  names[3] = letter;
  names[4] = longName;
  names[5] = "ZQ";
  for (i = 0; i < COUNT_OF(names); ++i) {
    const int32_t r = zq.ZqxxxDevice_Open(names[i], "");
    CHECK(r == orNoDevice, "ZqxxxDevice_Open(\"%.40s\", \"\") = %d, not %d", names[i], (int)r, orNoDevice);
    /* If a bad name does open, it is closed again so the checks that follow start from a closed
       device. */
    if (r == orOpened) zq.ZqxxxDevice_Close();
  }
  {
    /* Nil for both the name and the second string must also be refused with orNoDevice. */
    const int32_t r = zq.ZqxxxDevice_Open(NULL, NULL);
    CHECK(r == orNoDevice, "ZqxxxDevice_Open(nil, nil) = %d, not %d", (int)r, orNoDevice);
    if (r == orOpened) zq.ZqxxxDevice_Close();
  }
}

/* How long a capture waits for its frame: on a loaded machine the emulated
 * board's frames may come late, and lateness is no verdict on the library. */
#define FRAME_WAIT_SECONDS 60

/* One capture: the callback copies the frame on the interrupt thread. */
static int CaptureOne(const char* where) {
  double until;
  /* Counters reset before the start, so calls left over from an earlier capture are not counted
     for this one. */
  atomic_store(&capture.frames, 0);
  atomic_store(&capture.others, 0);
  atomic_store(&capture.done, 0);
  atomic_store(&capture.calls, 0);
  /* The mode is set only when it is not already continuous, and a refusal ends this capture with a
     failure. */
  if (zq.ZqxxxDevice_CaptureMode() != ZQXXX_CAPTURE_CONTINUOUS &&
      !zq.ZqxxxDevice_SetCaptureMode(ZQXXX_CAPTURE_CONTINUOUS)) {
    Fail("%s: ZqxxxDevice_SetCaptureMode(1) refused", where);
    return 0;
  }
  if (zq.ZqxxxDevice_StartCaptureFrame(OnFrame) != 1) {
    Fail("%s: ZqxxxDevice_StartCaptureFrame(callback) is not true", where);
    return 0;
  }
  /* Polls every 2 ms until OnFrame sets done or the wait runs out. */
  until = NowSeconds() + FRAME_WAIT_SECONDS;
  while (!atomic_load(&capture.done) && NowSeconds() < until) PauseMs(2);
  if (!atomic_load(&capture.done)) {
    /* A start with nil stops the capture that never delivered, before the failure is reported and
       the caller goes on. */
    zq.ZqxxxDevice_StartCaptureFrame(NULL);
    Fail("%s: no frame within %d s (the callback reported %d time-outs)", where, FRAME_WAIT_SECONDS,
         atomic_load(&capture.others));
    return 0;
  }
  /* OnFrame clears keepGoing on the first finished frame. A second call with a finished frame that
     arrives before this read makes the count 2 and fails the check. */
  if (atomic_load(&capture.frames) != 1) {
    Fail("%s: %d frames reported to one capture", where, atomic_load(&capture.frames));
    return 0;
  }
  return 1;
}

/* Every export on the opened device, after one capture. */
static void OpenedDevice(void) {
  uint8_t pci[ZQXXX_PCI_CONFIG_BYTES];
  TDeviceInfo info;
  int32_t min = 0, max = 0;
  static const int32_t channels[] = {-1, 2, INT32_MAX};
  size_t i;

  zq.ZqxxxDevice_GetDeviceInfo(&info);
  Readers();
  /* Minimum and maximum are only compared once a frame has come in; without a frame they may be
     anything. */
  if (CaptureOne("opened device")) {
    zq.ZqxxxDevice_GetMinMax(&min, &max);
    CHECK(min <= max, "ZqxxxDevice_GetMinMax after a frame: minimum %d above maximum %d", (int)min, (int)max);
  }
  /* Stopped from here on: a frame copied outside the callback while the board
   * still writes its buffers would race with the board, whatever the library. */
  CHECK(zq.ZqxxxDevice_SetCaptureMode(ZQXXX_CAPTURE_STOPPED) == 1, "ZqxxxDevice_SetCaptureMode(0) is not true");
  (void)zq.ZqxxxDevice_CpuCount();
  (void)zq.ZqxxxDevice_CpuCountStb();
  (void)zq.ZqxxxDevice_GetCpuCount(0);
  for (i = 0; i < COUNT_OF(channels); ++i) {
    /* Channels -1, 2 and INT32_MAX must give 0; the result for channel 0 above is not checked. */
    CHECK(zq.ZqxxxDevice_GetCpuCount(channels[i]) == 0, "ZqxxxDevice_GetCpuCount(%d) is not 0", (int)channels[i]);
  }
  /* Written into big, since the driver information of an open device may be larger than the closed
     check's array. */
  zq.ZqxxxDevice_GetDriverInfo(big);
  CHECK_BOOL(zq.ZqxxxDevice_GetPCIConfig(pci), "ZqxxxDevice_GetPCIConfig");
  CHECK_BOOL(zq.ZqxxxDevice_CaptureFrame(NULL, 0), "ZqxxxDevice_CaptureFrame(nil, 0)");
  if (COPY_OUTSIDE_CALLBACK) CHECK_BOOL(zq.ZqxxxDevice_CaptureFrame(big, 0), "ZqxxxDevice_CaptureFrame(buffer, 0)");
  CHECK_BOOL(zq.ZqxxxDevice_StartCaptureStrobe(NULL), "ZqxxxDevice_StartCaptureStrobe(nil)");
  CHECK_BOOL(zq.ZqxxxDevice_CaptureStrobe(NULL, 0), "ZqxxxDevice_CaptureStrobe(nil, 0)");
  CHECK_BOOL(zq.ZqxxxDevice_StartOutFrame(NULL), "ZqxxxDevice_StartOutFrame(nil)");
  {
    /* Nil plays the output buffer as it is: true on the video processors. */
    const uint8_t r = zq.ZqxxxDevice_OutFrame(NULL);
    if (camera) {
      CHECK_BOOL(r, "ZqxxxDevice_OutFrame(nil) = %u", r);
    } else {
      /* Video processors must accept nil for OutFrame, while cameras only have to answer with a
         Boolean. */
      CHECK(r == 1, "ZqxxxDevice_OutFrame(nil) = %u, not true", r);
    }
    CHECK_BOOL(zq.ZqxxxDevice_OutFrame(big), "ZqxxxDevice_OutFrame(buffer)");
  }
  /* Counting must be accepted once the device is open, and the count must then not be negative. */
  CHECK(zq.ZqxxxDevice_SetCountFrames(0) == 1, "ZqxxxDevice_SetCountFrames(0) is not true");
  CHECK(zq.ZqxxxDevice_CountFrames() >= 0, "ZqxxxDevice_CountFrames() = %d", (int)zq.ZqxxxDevice_CountFrames());

  /* Registers and shared words at offsets a host may use, written back as read. */
  {
    /* Each value is read first and written back unchanged afterwards, so the board keeps its
       state. Only the third read is not written back. */
    const int32_t reg = zq.ZqxxxDevice_InReg(0x7FC);
    const int32_t var = zq.ZqxxxDevice_InVar(0x130);
    (void)zq.ZqxxxDevice_InReg(0x14);
    zq.ZqxxxDevice_OutReg(0x7FC, reg);
    zq.ZqxxxDevice_OutVar(0x130, var);
  }
  /* The flash, read and updated with nothing. */
  if (zq.ZqxxxDevice_GetRomSize() > 0) {
    /* When the board reports a flash, both a 16-byte read with a progress callback and a
       zero-length read with none must return 0. */
    CHECK(zq.ZqxxxDevice_ReadRom(big, 0, 16, OnProgress, 0) == 0, "ZqxxxDevice_ReadRom(buffer, 0, 16) is not 0");
    CHECK(zq.ZqxxxDevice_ReadRom(big, 0, 0, NULL, 0) == 0, "ZqxxxDevice_ReadRom(buffer, 0, 0) is not 0");
  } else {
    (void)zq.ZqxxxDevice_ReadRom(big, 0, 16, OnProgress, 0);
  }
  (void)zq.ZqxxxDevice_UpdateFirmware(big, 0, OnProgress, 0);

  Processing();
  RefusedTransfers();
  Configuration(1);
  Panel();
  PortsAndPulses();
  Clock();
  Signals();
  CHECK_BOOL(zq.ZqxxxDevice_AutoBrightnessContrast(OnQuiet), "ZqxxxDevice_AutoBrightnessContrast(callback)");
  HostileSetters(1);
  {
    /* Ends with the stopped mode, so the device stays stopped for the RefusedTransfers and Readers
       that follow. */
    static const int32_t modes[] = {-1, 99, INT32_MAX, ZQXXX_CAPTURE_STOPPED};
    for (i = 0; i < COUNT_OF(modes); ++i) {
      CHECK_BOOL(zq.ZqxxxDevice_SetCaptureMode(modes[i]), "ZqxxxDevice_SetCaptureMode(%d)", (int)modes[i]);
    }
  }
  /* Run again after the hostile setters and modes, so the refusals must hold whatever windows and
     settings the device now has. */
  RefusedTransfers();
  Readers();
}

/* --- Destroy from inside the frame callback --------------------------------- */

/* Set once the Destroy made in the callback has returned: the host's thread
 * calls the library again only then, as the interface is not thread-safe. */
static atomic_int destroyedInCallback;
/* The exchange lets only the first callback call Destroy. A later callback, or the host's cleanup
   below, does not destroy the same entry twice. */
static atomic_int destroyStarted;
static void ZQXXX_CALL OnFrameDestroy(int32_t status, int32_t value, uint8_t* keepGoing) {
  (void)status;
  (void)value;
  *keepGoing = 0;
  if (atomic_exchange(&destroyStarted, 1) == 0) {
    /* Destroyed on the library's own callback thread, while the library may still be running that
       capture. */
    zq.ZqxxxDevice_Destroy();
    atomic_store(&destroyedInCallback, 1);
  }
}

static void DestroyInCallback(const char* name) {
  double until;
  /* Said first: a library that fails this may not survive it. */
  printf("destroying a device from inside its frame callback\n");
  /* Entry 1, so that entry 0, already destroyed in main and reused by the soak, is left alone. */
  zq.ZqxxxDevice_SelectDevice(1);
  zq.ZqxxxDevice_Create();
  if (zq.ZqxxxDevice_Open(name, "") != orOpened) {
    Fail("ZqxxxDevice_Open(\"%s\") for the destroy in the callback failed", name);
    /* The entry was created but not opened, so it is destroyed here to leave the table empty. */
    zq.ZqxxxDevice_Destroy();
  } else {
    if (zq.ZqxxxDevice_CaptureMode() != ZQXXX_CAPTURE_CONTINUOUS) zq.ZqxxxDevice_SetCaptureMode(1);
    zq.ZqxxxDevice_StartCaptureFrame(OnFrameDestroy);
    until = NowSeconds() + FRAME_WAIT_SECONDS;
    while (!atomic_load(&destroyedInCallback) && NowSeconds() < until) PauseMs(2);
    CHECK(atomic_load(&destroyedInCallback), "no frame callback to destroy the device from");
    /* If no callback ever started, the host destroys the entry itself. If one started but has not
       finished, the entry is left to that callback. */
    if (!atomic_load(&destroyStarted)) zq.ZqxxxDevice_Destroy();
  }
  /* Back to entry 0, which Round selects again in any case. */
  zq.ZqxxxDevice_SelectDevice(0);
}

/* --- The soak --------------------------------------------------------------- */

struct Usage {
  /* Each count is -1 when it could not be taken, which Soak's "> 0" checks turn into failures. */
  long threads, handles, memoryKb;
};

static struct Usage Measure(void) {
  struct Usage u;
#if defined(__GLIBC__)
  /* Hands free heap pages back to the system so that RssAnon follows memory still held, not memory
     the allocator keeps for reuse. */
  malloc_trim(0); /* what the allocator keeps free is not held */
#endif
  u.threads = CountThreads();
  u.handles = CountHandles();
  u.memoryKb = MemoryKb();
  return u;
}

/* Set by -v. Round then measures and prints usage after each capture, while the device is still
   open. */
static int verbose = 0;

/* One full cycle on entry 0: create, open, capture one frame, close, destroy. It returns 0 when
   the open or the capture fails. A failed open still destroys the created entry. */
static int Round(const char* name, int round) {
  char where[64];
  int ok;
  snprintf(where, sizeof where, "soak round %d", round);
  zq.ZqxxxDevice_SelectDevice(0);
  zq.ZqxxxDevice_Create();
  if (zq.ZqxxxDevice_Open(name, "") != orOpened) {
    Fail("%s: ZqxxxDevice_Open(\"%s\") failed", where, name);
    zq.ZqxxxDevice_Destroy();
    return 0;
  }
  ok = CaptureOne(where);
  if (verbose) {
    const struct Usage u = Measure();
    printf("round %d: %ld threads, %ld handles, %ld kB\n", round, u.threads, u.handles, u.memoryKb);
  }
  zq.ZqxxxDevice_Close();
  zq.ZqxxxDevice_Destroy();
  return ok;
}

/* The first rounds fill what the process keeps for later (the allocator's
 * heaps for each new thread, cached thread stacks) and are not counted. Then
 * threads and handles may grow by a few, memory by 2 MB. Without a bound on
 * memory only the threads and handles are counted, and they settle in the
 * first rounds. */
#define SOAK_WARMUP_ROUNDS 10
/* Without a memory bound only threads and handles are compared, and they settle within two rounds. */
#define SOAK_WARMUP_ROUNDS_UNBOUNDED 2
/* Allowed growth over the soak: two threads, eight handles and 2L * 1024 = 2048 kB. For example, a
   start of 5 threads passes with up to 7. */
#define SOAK_THREADS 2
#define SOAK_HANDLES 8
#define SOAK_MEMORY_KB (2L * 1024)

static void Soak(const char* name, double seconds, int boundMemory) {
  struct Usage before, after;
  double until;
  int rounds = 0, settle;
  /* The warm-up rounds fill the allocator's per-thread heaps and cached stacks before the baseline
     is measured. */
  const int warmup = boundMemory ? SOAK_WARMUP_ROUNDS : SOAK_WARMUP_ROUNDS_UNBOUNDED;
  state = "soak";
  while (rounds < warmup) {
    /* Any failed round ends the soak without the usage checks. The failure has already been
       reported by Round or CaptureOne. */
    if (!Round(name, rounds++)) return;
  }
  before = Measure();
  until = NowSeconds() + seconds;
  /* Rounds go on until the time runs out, or until 100000 rounds on a very fast machine. */
  while (NowSeconds() < until && rounds < 100000) {
    if (!Round(name, rounds++)) return;
  }
  /* A thread that ended may take a moment to leave the process's list. */
  for (settle = 0; settle < 100; ++settle) {
    after = Measure();
    if (after.threads <= before.threads + SOAK_THREADS && after.handles <= before.handles + SOAK_HANDLES) break;
    PauseMs(20);
  }
  /* Only the rounds after the warm-up are reported, since only they fall between the two
     measurements. */
  rounds -= warmup;
  printf("soak: %d rounds in %.1f s; threads %ld -> %ld, handles %ld -> %ld, memory %ld -> %ld kB\n", rounds,
         seconds, before.threads, after.threads, before.handles, after.handles, before.memoryKb, after.memoryKb);
  /* A start of -1 or 0 fails the check as well, so a count that could not be taken is never passed
     as no growth. */
  CHECK(before.threads > 0 && after.threads <= before.threads + SOAK_THREADS,
        "threads grew from %ld to %ld over %d rounds", before.threads, after.threads, rounds);
  CHECK(before.handles > 0 && after.handles <= before.handles + SOAK_HANDLES,
        "handles grew from %ld to %ld over %d rounds", before.handles, after.handles, rounds);
  if (boundMemory) {
    CHECK(before.memoryKb > 0 && after.memoryKb <= before.memoryKb + SOAK_MEMORY_KB,
          "memory grew from %ld to %ld kB over %d rounds", before.memoryKb, after.memoryKb, rounds);
  }
}

/* --- Main ----------------------------------------------------------------- */

static void UsageText(const char* program) {
  /* Printed to standard error on any argument it does not know, and on a missing library path;
     main then exits with 2. */
  fprintf(stderr,
          "usage: %s [-s seconds] [-n] [-v] <library>\n"
          "  -s  length of the soak after its first rounds (default 3; 0: none)\n"
          "  -n  no bound on the memory of the soak\n"
          "  -v  a line per soak round\n",
          program);
}

int main(int argc, char** argv) {
  const char* path = NULL;
  double soakSeconds = 3.0;
  int boundMemory = 1;
  char name[ZQXXX_NAME_SLOT_BYTES + 1];
  void* library;
  int i;

  for (i = 1; i < argc; ++i) {
    /* -s takes the next argument. A trailing -s with nothing after it falls through to the usage
       text. atof gives 0 for text that is not a number, which leaves the soak out. */
    if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      soakSeconds = atof(argv[++i]);
    } else if (strcmp(argv[i], "-n") == 0) {
      boundMemory = 0;
    } else if (strcmp(argv[i], "-v") == 0) {
      verbose = 1;
    } else if (argv[i][0] != '-' && path == NULL) {
      path = argv[i];
    } else {
      UsageText(argv[0]);
      return 2;
    }
  }
  /* A missing library path or a negative soak length is bad usage. */
  if (path == NULL || soakSeconds < 0) {
    UsageText(argv[0]);
    return 2;
  }
  /* Line buffering makes each report line appear as soon as it is complete, even if the library
     later ends the process. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  big = (uint8_t*)calloc(1, BIG_BUFFER_BYTES);
  /* Allocated zeroed and at the same size as big, so any frame OnFrame copies fits. */
  capture.frame = (uint8_t*)calloc(1, BIG_BUFFER_BYTES);
  if (big == NULL || capture.frame == NULL) {
    fprintf(stderr, "no memory for the buffers\n");
    return 1;
  }
  /* The process exits with 1 without running any check when the library cannot be loaded. */
  library = LoadBoardLibrary(path);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, LoadError());
    return 1;
  }
  printf("%s\n", path);
  /* With an export missing, every check is skipped, since calls would go through null pointers.
     The failures already reported still make the status 1. */
  if (ResolveExports(library)) {
    CheckLibraryFunctions();
    CheckSelectDevice();
    (void)zq.ZqxxxDevice_CurrentCpuCount();
    CHECK(zq.ZqxxxDevice_GetCpuFreq() > 0, "ZqxxxDevice_GetCpuFreq() is not above 0");
    if (ListBoards(name)) {
      state = "created";
      /* Create must return 0 on entry 0, which CheckSelectDevice selected last. */
      CHECK(zq.ZqxxxDevice_Create() == 0, "ZqxxxDevice_Create() is not 0");
      /* Run with firstOpen at 1 before any Open, so the driver information must still be all
         zeros. */
      ClosedDevice(1);
      BadNames(name);
      state = "opened";
      {
        const int32_t r = zq.ZqxxxDevice_Open(name, "");
        CHECK(r == orOpened, "ZqxxxDevice_Open(\"%s\", \"\") = %d", name, (int)r);
        if (r == orOpened) {
          TDeviceInfo info;
          zq.ZqxxxDevice_GetDeviceInfo(&info);
          /* The listed name; the video processors' without its board digit. */
          char bare[ZQXXX_NAME_SLOT_BYTES + 1];
          /* Copies the whole buffer, terminator included, then drops the last character. A listed
             name ending in 0 compares as the same name without the 0. */
          memcpy(bare, name, sizeof bare);
          bare[strlen(bare) - 1] = 0;
          /* Either form of the name is accepted, each compared over at most the DeviceName field's
             length. */
          CHECK(strncmp(info.DeviceName, name, sizeof info.DeviceName) == 0 ||
                    strncmp(info.DeviceName, bare, sizeof info.DeviceName) == 0,
                "ZqxxxDevice_GetDeviceInfo names the device \"%.16s\", not \"%s\"", info.DeviceName, name);
          OpenedDevice();
        }
      }
      state = "closed";
      /* After the Close, every export runs again on a device that was open. The second Close shows
         that closing a closed device is harmless. */
      zq.ZqxxxDevice_Close();
      ClosedDevice(0);
      zq.ZqxxxDevice_Close();
      /* Open starts from the defaults, whatever was set before. */
      state = "reopened";
      {
        const int32_t r = zq.ZqxxxDevice_Open(name, "");
        CHECK(r == orOpened, "ZqxxxDevice_Open(\"%s\", \"\") after the hostile values = %d", name, (int)r);
        /* A frame must still come after every hostile value and configuration used above. */
        if (r == orOpened) CaptureOne("reopened after the hostile values");
        zq.ZqxxxDevice_Close();
      }
      state = "destroyed";
      /* Entry 0 is destroyed before DestroyInCallback uses entry 1 and the soak recreates entry 0
         in each round. */
      zq.ZqxxxDevice_Destroy();
      DestroyInCallback(name);
      if (soakSeconds > 0) Soak(name, soakSeconds, boundMemory);
    }
  }
  /* Reached on every path after a successful load, whether or not the checks ran. */
  UnloadBoardLibrary(library);
  free(big);
  free(capture.frame);
  printf("%s: %s (%d failed)\n", path, failures == 0 ? "conforms" : "does not conform", failures);
  /* 0 when every check passed, 1 otherwise. Bad usage has already returned 2 above. */
  return failures == 0 ? 0 : 1;
}
