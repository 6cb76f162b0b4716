// The emulated boards' DMA engines read and write host memory as a board
// does, beside the program's threads and with no lock of theirs: a host that
// is slower than the frame rate reads a buffer the next frame is being
// written into (a torn frame on a board too). That is no race between the
// program's threads, so ThreadSanitizer is told at the access itself to keep
// the board's side out of its records; what the program's own threads do to
// the buffer is still watched.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZQ_EMU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_EMU_TSAN 1
#endif
#endif

#if defined(ZQ_EMU_TSAN)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace zq::emu {

// While one lives, the calling thread's memory accesses are the board's.
class BoardDmaAccess {
 public:
#if defined(ZQ_EMU_TSAN)
  BoardDmaAccess() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  }
  ~BoardDmaAccess() {
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
#else
  BoardDmaAccess() = default;
#endif
  BoardDmaAccess(const BoardDmaAccess&) = delete;
  BoardDmaAccess& operator=(const BoardDmaAccess&) = delete;
};

}  // namespace zq::emu
