/* Sample host: loads a board library by path, as an imaging program does,
 * and drives it through zqxxx_api.h alone: lists the boards, creates and
 * opens the first, captures frames continuously with a callback, and writes
 * the last frame as a PGM file.
 *
 *   samplehost [-l library] [-n frames] [-o file.pgm] [-q seconds]
 *
 * It prints the frames per second, the last frame's minimum and maximum, and
 * the callback latency: from the frame's time stamp (taken when the board
 * finished the frame) to the callback's first instruction. A board whose
 * frame is larger than the driver's DMA buffer delivers it in portions and
 * stamps the first one; the host cannot see when the last one arrived, so
 * for such a board it prints the time from that stamp to the callback (the
 * frame's transfer and the latency together) under its own name. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zqxxx_api.h"

/* The library loaded when none is given; the program finds it as a Windows
 * host finds its DLLs (beside itself, or where the system looks). */
#define DEFAULT_LIBRARY "zq6400multi"
#define DEFAULT_FRAMES 50
#define DEFAULT_OUTPUT "frame.pgm"
/* A capture is given up once the library has delivered neither a frame nor a
 * portion's progress for this many seconds; time-outs meanwhile do not count.
 * A busy machine may deliver slowly, so no total bounds a capture that still
 * delivers. */
#define DEFAULT_QUIET_SECONDS 10

/* --- The operating system: loading a library, a clock, a pause ------------- */

#include "examples/hostsystem.h"

/* --- The exports this host uses ------------------------------------------- */

#define ZQ_USED_EXPORTS(X)                                                                                  \
  X(ZqxxxLibrary_Version) X(ZqxxxDevice_GetDevicesList) X(ZqxxxDevice_SelectDevice) X(ZqxxxDevice_Create) \
  X(ZqxxxDevice_Destroy) X(ZqxxxDevice_Open) X(ZqxxxDevice_Close) X(ZqxxxDevice_GetDeviceInfo)            \
  X(ZqxxxDevice_Width) X(ZqxxxDevice_Height) X(ZqxxxDevice_ImageBits) X(ZqxxxDevice_ScalingMode)          \
  X(ZqxxxDevice_CaptureMode) X(ZqxxxDevice_SetCaptureMode) X(ZqxxxDevice_StartCaptureFrame)              \
  X(ZqxxxDevice_CaptureFrame) X(ZqxxxDevice_GetMinMax) X(ZqxxxDevice_CpuCount)                            \
  X(ZqxxxDevice_CurrentCpuCount) X(ZqxxxDevice_GetCpuFreq)

#define ZQ_FIELD(Name) Name##_fn Name;
static struct {
  ZQ_USED_EXPORTS(ZQ_FIELD)
} zq;
#undef ZQ_FIELD

static int ResolveExports(void* library) {
  int missing = 0;
#define ZQ_RESOLVE(Name)                                          \
  zq.Name = (Name##_fn)FindExport(library, #Name);                \
  if (zq.Name == NULL) {                                          \
    fprintf(stderr, "the library does not export %s\n", #Name); \
    missing = 1;                                                  \
  }
  ZQ_USED_EXPORTS(ZQ_RESOLVE)
#undef ZQ_RESOLVE
  return !missing;
}

/* --- Capture: the callback runs on the device's interrupt thread ----------- */

static struct {
  uint8_t* frame;      /* the host's frame buffer */
  int wanted;          /* frames to copy */
  double cpuFreq;      /* time-stamp ticks per second */
  double* latencies;   /* seconds, one per frame; negative when unknown */
  double firstAt;      /* host clock at the first and the last frame */
  double lastAt;
  int32_t min, max;    /* of the last frame */
  atomic_int frames;   /* copied so far */
  atomic_int calls;    /* frame and portion callbacks so far, counted twice */
  atomic_int lastStatus;
  atomic_int finished; /* set last by the callback; the main thread then reads the rest */
} capture;

static void TakeCallback(int32_t status, int32_t value, uint8_t* keepGoing) {
  const int64_t now = zq.ZqxxxDevice_CurrentCpuCount();
  (void)value;
  /* A board whose frames come in portions reports their progress: not a time-out. */
  if (status == ZQXXX_STATUS_NO_FRAME_YET) return;
  atomic_store(&capture.lastStatus, status);
  /* A time-out is no progress: a busy machine may miss a frame's deadline
   * and still deliver the next, so only the quiet wait gives up. */
  if (status != ZQXXX_STATUS_DONE) return;
  if (atomic_load(&capture.frames) < capture.wanted) {
    const int64_t stamp = zq.ZqxxxDevice_CpuCount();
    const double t = NowSeconds();
    const int n = atomic_load(&capture.frames);
    capture.latencies[n] =
        stamp > 0 && now >= stamp && capture.cpuFreq > 0 ? (double)(now - stamp) / capture.cpuFreq : -1.0;
    /* Copies the frame and hands the buffer back to the board for the next. */
    zq.ZqxxxDevice_CaptureFrame(capture.frame, 0);
    zq.ZqxxxDevice_GetMinMax(&capture.min, &capture.max);
    if (n == 0) capture.firstAt = t;
    capture.lastAt = t;
    atomic_store(&capture.frames, n + 1);
    if (n + 1 == capture.wanted) {
      *keepGoing = 0;
      atomic_store(&capture.finished, 1);
    }
  }
}

/* The library is heard from when it calls and again when the callback has
 * returned: it cannot call while the host copies a frame. */
static void ZQXXX_CALL OnFrame(int32_t status, int32_t value, uint8_t* keepGoing) {
  const int progress = status == ZQXXX_STATUS_DONE || status == ZQXXX_STATUS_NO_FRAME_YET;
  if (progress) atomic_fetch_add(&capture.calls, 1);
  TakeCallback(status, value, keepGoing);
  if (progress) atomic_fetch_add(&capture.calls, 1);
}

static int CompareDoubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* --- Output --------------------------------------------------------------- */

/* PGM: 8-bit samples as bytes, deeper ones as big-endian 16-bit words. */
static int WritePgm(const char* path, const uint8_t* frame, int width, int height, int bits) {
  FILE* f = fopen(path, "wb");
  const long samples = (long)width * height;
  long i;
  int ok;
  if (f == NULL) return 0;
  fprintf(f, "P5\n%d %d\n%ld\n", width, height, (1L << bits) - 1);
  if (bits <= 8) {
    fwrite(frame, 1, (size_t)samples, f);
  } else {
    for (i = 0; i < samples; ++i) { /* the library stores little-endian words */
      const uint8_t word[2] = {frame[2 * i + 1], frame[2 * i]};
      fwrite(word, 1, 2, f);
    }
  }
  ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

/* --- Main ----------------------------------------------------------------- */

static void Usage(const char* program) {
  fprintf(stderr,
          "usage: %s [-l library] [-n frames] [-o file.pgm] [-q seconds]\n"
          "  -l  board library to load (default %s%s)\n"
          "  -n  frames to capture (default %d)\n"
          "  -o  PGM file for the last frame (default %s)\n"
          "  -q  give up after this many seconds without a frame or portion (default %d)\n",
          program, DEFAULT_LIBRARY, LIBRARY_SUFFIX, DEFAULT_FRAMES, DEFAULT_OUTPUT, DEFAULT_QUIET_SECONDS);
}

/* Opens the first board and captures; returns the exit status. */
static int CaptureFromFirstBoard(int frames, const char* output, double quietSeconds) {
  TNameList list;
  TDeviceInfo info;
  char name[ZQXXX_NAME_SLOT_BYTES + 1];
  int count, i, width, height, bits, result, captured, portions, calls, seen;
  double seconds, frameBytes, heardAt;

  count = zq.ZqxxxDevice_GetDevicesList(list);
  printf("%d board(s):", count);
  for (i = 0; i < count; ++i) printf(" %.16s", list + ZQXXX_NAME_SLOT_BYTES * i);
  printf("\n");
  if (count <= 0) {
    fprintf(stderr, "no board found\n");
    return 1;
  }
  memcpy(name, list, ZQXXX_NAME_SLOT_BYTES);
  name[ZQXXX_NAME_SLOT_BYTES] = 0;

  zq.ZqxxxDevice_SelectDevice(0);
  zq.ZqxxxDevice_Create();
  result = zq.ZqxxxDevice_Open(name, "");
  if (result != orOpened) {
    fprintf(stderr, "opening %s failed: %d\n", name, result);
    zq.ZqxxxDevice_Destroy();
    return 1;
  }
  zq.ZqxxxDevice_GetDeviceInfo(&info);
  width = zq.ZqxxxDevice_Width();
  height = zq.ZqxxxDevice_Height();
  bits = zq.ZqxxxDevice_ImageBits();
  /* A frame larger than the driver's DMA buffer comes in portions. */
  frameBytes = (double)width * height * (bits > 8 ? 2 : 1);
  portions = info.MaxImageBytes > 0 && frameBytes > (double)info.MaxImageBytes;
  if (zq.ZqxxxDevice_ScalingMode()) {
    width /= 2;
    height /= 2;
  }
  printf("opened %.16s: model %d, %d x %d, %d bits\n", info.DeviceName, info.Model, width, height, bits);

  result = 1;
  capture.frame = (uint8_t*)calloc((size_t)width * (size_t)height, bits > 8 ? 2 : 1);
  capture.latencies = (double*)calloc((size_t)frames, sizeof(double));
  capture.wanted = frames;
  capture.cpuFreq = zq.ZqxxxDevice_GetCpuFreq();
  if (capture.frame == NULL || capture.latencies == NULL || width <= 0 || height <= 0) {
    fprintf(stderr, "no frame buffer for %d x %d\n", width, height);
  } else if ((zq.ZqxxxDevice_CaptureMode() != ZQXXX_CAPTURE_CONTINUOUS &&
              !zq.ZqxxxDevice_SetCaptureMode(ZQXXX_CAPTURE_CONTINUOUS)) ||
             !zq.ZqxxxDevice_StartCaptureFrame(OnFrame)) {
    fprintf(stderr, "continuous capture does not start\n");
  } else {
    /* A library that delivers neither frames nor portions for a while ends this wait. */
    seen = atomic_load(&capture.calls);
    heardAt = NowSeconds();
    while (!atomic_load(&capture.finished)) {
      const double now = NowSeconds();
      calls = atomic_load(&capture.calls);
      if (calls != seen) {
        seen = calls;
        heardAt = now;
      } else if (now - heardAt > quietSeconds) {
        fprintf(stderr, "nothing from the library for %.0f s\n", quietSeconds);
        break;
      }
      PauseMs(10);
    }
    if (!atomic_load(&capture.finished)) {
      /* Given up: no callback any more, and no copy after Close. */
      zq.ZqxxxDevice_StartCaptureFrame(NULL);
      zq.ZqxxxDevice_Close();
    }
    captured = atomic_load(&capture.frames);
    if (captured < frames) {
      fprintf(stderr, "%d of %d frames captured (last status %d)\n", captured, frames,
              atomic_load(&capture.lastStatus));
    }
    if (captured > 0) {
      seconds = capture.lastAt - capture.firstAt;
      printf("%d frames", captured);
      if (captured > 1 && seconds > 0) printf(", %.1f frames/s", (captured - 1) / seconds);
      printf("; last frame: minimum %d, maximum %d\n", (int)capture.min, (int)capture.max);
      /* Frames without a time stamp (a board may stamp only from its
         second frame on) sort first and are left out. */
      qsort(capture.latencies, (size_t)captured, sizeof(double), CompareDoubles);
      int unstamped = 0;
      while (unstamped < captured && capture.latencies[unstamped] < 0) ++unstamped;
      const char* measured = portions ? "first portion to callback" : "callback latency";
      if (unstamped < captured) {
        const double* stamped = capture.latencies + unstamped;
        const int count = captured - unstamped;
        printf("%s: minimum %.1f us, median %.1f us, maximum %.1f us", measured, stamped[0] * 1e6,
               stamped[count / 2] * 1e6, stamped[count - 1] * 1e6);
        if (unstamped > 0) printf(" (%d of %d frames without a time stamp)", unstamped, captured);
        printf("\n");
        if (portions) {
          printf("  (frames come in portions of %u bytes; the time stamp is the first portion's, so this\n"
                 "   spans the frame's transfer, not the callback latency alone)\n",
                 (unsigned)info.MaxImageBytes);
        }
      } else {
        printf("%s: the board gives no frame time stamps\n", measured);
      }
      if (WritePgm(output, capture.frame, width, height, bits)) {
        printf("last frame written to %s\n", output);
        if (captured == frames) result = 0;
      } else {
        fprintf(stderr, "cannot write %s\n", output);
      }
    }
  }
  zq.ZqxxxDevice_Close();
  zq.ZqxxxDevice_Destroy();
  free(capture.frame);
  free(capture.latencies);
  return result;
}

int main(int argc, char** argv) {
  const char* libraryPath = DEFAULT_LIBRARY LIBRARY_SUFFIX;
  const char* output = DEFAULT_OUTPUT;
  int frames = DEFAULT_FRAMES;
  double quietSeconds = DEFAULT_QUIET_SECONDS;
  void* library;
  int i, status;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
      libraryPath = argv[++i];
    } else if (strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      frames = atoi(argv[++i]);
      if (frames <= 0) {
        Usage(argv[0]);
        return 2;
      }
    } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (strcmp(argv[i], "-q") == 0 && i + 1 < argc) {
      quietSeconds = atof(argv[++i]);
      if (!(quietSeconds > 0)) {
        Usage(argv[0]);
        return 2;
      }
    } else {
      Usage(argv[0]);
      return 2;
    }
  }

  library = LoadBoardLibrary(libraryPath);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", libraryPath, LoadError());
    return 1;
  }
  if (!ResolveExports(library)) {
    UnloadBoardLibrary(library);
    return 1;
  }
  printf("%s: version %#x\n", libraryPath, (unsigned)zq.ZqxxxLibrary_Version());
  status = CaptureFromFirstBoard(frames, output, quietSeconds);
  UnloadBoardLibrary(library);
  return status;
}
