// Image copy routines: the copy of a captured frame
// into a host buffer (depth conversion, 2:1 decimation, histogram), the copy
// of a host image into an output DMA buffer (depth conversion, line order,
// field order), the field duplication of the one-field display modes and the
// two frame-size routines.
//
// Plain functions with explicit parameters; the device passes its fields.
// Every routine exists twice: a scalar reference that states the rule as
// plainly as possible, and fast versions (SSE2, AVX2) that must give the same
// bytes. The dispatcher takes the best version the processor runs unless a
// test forces one with SetCopyLevel.
//
// Rules worth knowing (choices where several were possible, and mended faults):
// - Every sample of every line is processed: widths that are not a multiple
//   of a routine's block and frames whose size is not a multiple of a group
//   get the same rule on their tail; nothing is read or written past a line.
// - DuplicateField copies all B bytes of a line (not B div 4 words).
// - A decimated line holds Width div 2 samples: the odd samples 1, 3, ...,
//   2 (Width div 2) - 1 of each even line 0, 2, ..., 2 (Lines div 2 - 1).
// - The decimating 16-bit copy keeps every sample unchanged (no limit at
//   32767), as the non-decimating one does.
// - Histogram: Bins = min(2^SrcBits, capacity of the caller's buffer), where
//   SrcBits is taken as at most 8 for a byte source and at most 16 for a word
//   source. The routine zeroes those Bins counters and counts each sample v
//   in counter v when v < Bins; a sample with no counter of its own (v >=
//   Bins) is not counted. No sample folds onto another's counter, and nothing
//   is written past the buffer. Up to 12 bits the results equal the original
//   routines' for every sample the boards produce.
// - Buffers of word samples are aligned to 2 bytes (as DMA and host buffers
//   are); any other alignment is fine.
// - Shifts follow the processor's vector shifts: a shift by 16 or more gives
//   0; a left shift keeps the low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zq {

// --- Choice of implementation ---------------------------------------------
enum class CopyLevel : int {
  Scalar = 0,  // the reference routines
  Sse2 = 1,    // x86 builds
  Avx2 = 2,    // x86 processors that have AVX2
};

// The best level this processor runs.
CopyLevel BestCopyLevel();
// The level the dispatchers use now (the best one unless set).
CopyLevel CurrentCopyLevel();
// Makes the dispatchers use Level, or the best level the processor runs when
// Level is above it. Returns the level now in use. For tests and benchmarks.
CopyLevel SetCopyLevel(CopyLevel level);
const char* CopyLevelName(CopyLevel level);

// --- Histogram sizing ------------------------------------------------------
// Depth used for the histogram of a source: SrcBits limited to 0..8 for a
// byte source (SrcBits <= 8) and to 9..16 for a word source.
int HistogramBits(int srcBits);
// Counters a histogram buffer needs for sources up to MaxBits deep:
// 2^HistogramBits(MaxBits). Size a board's buffer with its deepest depth.
int HistogramBinsForDepth(int maxBits);
// Counters a copy zeroes and fills: min(2^HistogramBits(SrcBits), Capacity),
// 0 when Capacity <= 0.
int HistogramBins(int srcBits, int capacity);

// --- CopyImage: captured frames into host buffers ----------------------------
// Index of the routine: (Scale and 1) + 2 x (Hist given) + 4 x (exactly one
// of SrcBits, DstBits above 8) + 8 x (SrcBits > 8).
int CopyImageIndex(bool hist, int scale, int dstBits, int srcBits);
// Name of routine Index 0..15 (Copy8 ... Copy16To8HalfHist).
const char* CopyImageName(int index);

// The working tables of the fast histogram (sub-histograms, pair table),
// kept by their owner from copy to copy so that a frame's copy allocates
// only when it needs more than the one before. A device keeps one; copies
// from two threads at once are safe: while one copy uses the tables, another
// works on tables of its own for that call. Only CopyImage touches them.
struct CopyScratch {
  std::mutex busy;
  std::vector<std::uint32_t> sub;
  std::vector<std::uint32_t> pairs;  // zero between copies
  std::vector<std::uint16_t> narrow;
};

// Copies a Lines x Width source image into Dst.
// Hist: nil for no histogram, else HistCapacity 32-bit counters (a capacity
// <= 0 makes no histogram). Scale bit 0: decimate 2:1. Returns the number of
// histogram counters zeroed and filled (HistogramBins), 0 without histogram.
int CopyImage(CopyScratch& scratch, std::uint32_t* hist, int histCapacity, int scale, int dstBits, int srcBits,
              int lines, int width, void* dst, const void* src);
// The same with tables made for this call alone: for one-off copies.
int CopyImage(std::uint32_t* hist, int histCapacity, int scale, int dstBits, int srcBits, int lines, int width,
              void* dst, const void* src);

// --- CopyImageOut, DuplicateField, frame sizes --------------------------------
// Index: (Flags and 3) + 4 x (depth change) + 8 x (SrcBits > 8).
int CopyImageOutIndex(int flags, int dstBits, int srcBits);
// Name of routine Index 0..15 (Out8 ... Out16To8Serial Inverse).
const char* CopyImageOutName(int index);

// Copies a Lines x Width host image into Dst + (DstOffset with its low four
// bits cleared). Flags bit 0: inverse line order; bit 1: serial fields (the
// source is field-sequential, the destination interleaved).
void CopyImageOut(int flags, int dstOffset, int dstBits, int srcBits, int lines, int width, void* dst,
                  const void* src);

// Field 1 or 2 keeps that field (any other value does nothing); Parity bit 0
// set says the frame starts with the other field. Bits: storage per sample
// (<= 8: 1 byte, <= 16: 2 bytes, above: 4 bytes).
void DuplicateField(int field, int parity, int bits, int lines, int width, void* buffer);

// Width x Height x (2 when Bits > 8, else 1): OutFrameBytes with the output
// window and DACBits, InFrameBytes with the input window and ADCBits. A
// negative side counts as 0; a size beyond INT_MAX is given as INT_MAX, so
// that it never fits a buffer.
int OutFrameBytes(int width, int height, int dacBits);
int InFrameBytes(int width, int height, int adcBits);

}  // namespace zq
