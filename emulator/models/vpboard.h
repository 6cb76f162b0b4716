// A video-processor board behind the register window: frames of its video
// input into eight banks of board memory, the bank DMA engine, the status
// bits, the port lines, the frame statistics, the board clock and the
// capability register, with the fault switches a test needs to reach the
// library's error paths. A board family adds what is its own on top
// (Vp587BoardModel: the 587's FPGA port and the 589's flash).
//
// Registers modelled (everything else is plain register memory):
//   0x00, 0x04 read   start of the last captured frame: seconds, 100 ns units
//   0x04 write        bit 1 aborts the DMA engine
//   0x14 read         status: bits 0-1 windows ended (while a frame's
//                     programs run), bit 4 no signal, bit 6 DMA busy, and
//                     the family's own bits
//   0x08 write        starts a transfer between board memory and a driver
//                     buffer (BankDma: bank transfers, DSP operands, the
//                     output start, and each repeat of a DMA list entry)
//   0x50 read         minimum (byte 0) and maximum (byte 1) of the last
//                     frame of the channel bit 0 of 0x50 names (0 capture,
//                     1 strobe)
//   0xD0              histogram port: a write starts over, each read gives
//                     the next of the 256 counts of that channel's frame
//   0x18              port lines 1-4: inputs the test sets, outputs latched
//                     from writes; lines are outputs by bits 9-12 of 0x00
//   0x1C              board clock: write seconds; read seconds shl 15 or the
//                     sub-second count in units of 51200 ns
//   0xFC read         capability register
//
// Frames (one per period of Source(): on request with Step, with the manual
// clock, or free-running; the period follows the input timing the library
// wrote unless SetFramePeriod fixed it). While bit 0 of 0x00 is set and the
// board has a signal, each frame period, under the register lock:
//   1. while bit 2 of 0x00 runs the input, the video input writes a test pattern frame of the capture window
//      (width 0x60 + 1, height 0x6C + 1, two bytes a sample with bit 7 of
//      0x3C, interlaced when 0x68 differs from 0x64) into the bank in bits
//      0-2 of 0x3C, and the strobe window (0xB0, 0xBC, 0xA8 bit 7, 0xB8 /
//      0xB4) into the bank in bits 0-2 of 0xA8; an interlaced frame lies in
//      its bank as its two fields, one after the other. Sample (x, y) of
//      frame f (frames counted from 0) has the level
//        Levels[(x + y + f) mod 256]
//      (Levels: the level source, by default the raw value itself), stored
//      as a byte or, at two bytes, as the level shl 4. The frame's minimum,
//      maximum and histogram of levels are what 0x50 and 0xD0 report;
//   2. the frame interrupt: kCauseFrame while the input runs, with status
//      bits 0 and 1 reading set (capture and strobe windows ended) while its
//      programs run, and kCauseOutFrame while bit 3 of 0x00 runs the output; the programs move the
//      bank words and start the armed lists, whose transfers run through
//      BankDma and are answered by DMA-done interrupts (emulator/README.md);
//   3. the event is signalled, once the register lock is released (the
//      woken handler's first register read does not wait for the board).
// The output shows the bank in bits 0-2 of 0x40 (ShownBank, after the
// output frame's programs).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/models/bankdma.h"
#include "emulator/models/capture.h"

namespace zq::emu {

// What a family of video-processor boards sets: its bank size, the
// register that holds the line period the input timing follows and the
// reference clock that period counts.
struct VideoProcessorParams {
  std::uint32_t bankBytes = 2097152;
  std::uint32_t linePeriodReg = 0x94;
  double referenceTicksPerMs = 59000.0;  // the 587/589 boards' 59 MHz
};

class VideoProcessorModel : public BoardModel, public FrameDriven {
 public:
  // Levels of the 256 raw pattern values, asked once per frame under the
  // register lock (a video-input model reads its brightness and contrast
  // registers from Board).
  using Levels = std::array<std::uint8_t, 256>;
  using LevelSource = std::function<Levels(Board& board)>;
  static constexpr std::uint32_t kDefaultPeriodMs = 40;

  VideoProcessorModel(const VideoProcessorParams& params, std::uint32_t capabilities);

  void OnRegWrite(Board& board, std::uint32_t offset, std::uint32_t value) override;
  std::uint32_t OnRegRead(Board& board, std::uint32_t offset) override;
  void OnRegWriteByte(Board& board, std::uint32_t offset, std::uint8_t value) override;
  void OnAttached(Board& board) override;
  DmaStart StartDmaList(Board& board, std::uint32_t channel) override;
  // The registers the board answers a write of: 0x00-0x0C, 0x18-0xDC (the
  // read-only 0x10, 0x14 and 0xFC and the unused 0xE0-0xF8 are not).
  bool InRegisterMap(std::uint32_t offset) const override;
  // withhold, dmabusy, dmastuck, unfinished, caps=N, then the family's.
  std::string SetSwitch(Board& board, const std::string& key, const std::string& value) override;
  void HoldPeriod(std::uint32_t ms) override { SetFramePeriod(ms); }

  // --- Board state and switches ---
  void SetCapabilities(std::uint32_t value);
  void SetNoSignal(bool on) override;
  // The DMA engine reports busy until an abort; stuck: also after one.
  void SetDmaBusy(bool on);
  void SetDmaStuck(bool on);
  void SetCaptureStart(std::uint32_t seconds, std::uint32_t hundredNs);
  void ClearFaults();

  // --- Frames ---
  FrameSource& Source() override { return source_; }
  void Step() { source_.Step(); }  // one frame period now, on this thread
  // A fixed frame period (ms); FollowTiming(true) goes back to the period of
  // the input timing: (0x70 + 1) lines of (line period register + 1) ticks
  // of the reference clock.
  void SetFramePeriod(std::uint32_t ms);
  void FollowTiming(bool on);
  void SetWithholdFrames(bool on);  // signal present, but no frames come
  void SetLevelSource(LevelSource source);  // nullptr: the raw values
  std::uint64_t InputFrames() const;   // frame periods that wrote the input
  std::uint64_t OutputFrames() const;  // of them, those that showed an output frame
  std::uint32_t ShownBank() const;     // the bank the output showed last
  // When the last frame period signalled the event (steady clock, ns), for
  // the latency benchmarks.
  std::int64_t LastSignalNs() const { return lastSignal_.load(); }
  // The level of sample (x, y) of frame f under the levels of the last frame.
  std::uint8_t LevelAt(std::uint32_t x, std::uint32_t y, std::uint64_t frame) const;
  // Minimum | maximum shl 8 and the histogram of the last frame of a channel
  // (0 capture, 1 strobe).
  std::uint32_t MinMax(std::uint32_t channel) const;
  std::array<std::uint32_t, 256> Histogram(std::uint32_t channel) const;

  // --- Board memory and port lines ---
  BankDma& Banks() { return banks_; }
  // Levels on the input lines. A line that changes while its interrupt (bit
  // line + 4 of 0x00) is on raises the port interrupt: the pulse program in
  // slot 15 runs when its condition holds, with the port latched at
  // VarArea+160.
  void SetPortInputs(Board& board, std::uint32_t lines);
  std::uint32_t PortOutputs() const;  // the output latch

 protected:
  // The family's own registers, under mu_: the status bits it adds, and
  // the writes of registers the common board does not answer.
  virtual std::uint32_t FamilyStatus() { return 0; }
  virtual void FamilyWrite(std::uint32_t offset, std::uint32_t value) { (void)offset, (void)value; }
  virtual void FamilyWriteByte(std::uint32_t offset, std::uint8_t value) { (void)offset, (void)value; }
  virtual void ClearFamilyFaults() {}
  // Status bits 0-1 while a frame's programs run (under mu_): by default
  // both windows ended.
  virtual std::uint32_t EndedStatus(const Board& board) const {
    (void)board;
    return 0x3;
  }
  // The line period (ns) of a board whose line-period register holds 0,
  // under mu_: 0 keeps the frame period as it is.
  virtual double FreeLinePeriodNs(const Board& board) const {
    (void)board;
    return 0;
  }
  // The board this model serves, if it is still there.
  std::shared_ptr<Board> Attached() const;
  // The frame period again from the timing registers (under mu_).
  void FollowPeriod(const Board& board);
  bool FollowsTiming() const { return followTiming_; }
  // The family's switches (not under mu_); an error message or empty.
  virtual std::string FamilySwitch(Board& board, const std::string& key, const std::string& value) {
    return BoardModel::SetSwitch(board, key, value);
  }

  mutable std::mutex mu_;

 private:
  std::atomic<std::int64_t> lastSignal_{0};
  // Timing registers the frame period follows.
  static constexpr std::uint32_t kRegInLines = 0x70;
  struct Window {
    std::uint32_t width = 0, height = 0;
    bool twoBytes = false, interlaced = false;
  };
  struct Statistics {
    std::uint32_t minMax = 0;
    std::array<std::uint32_t, 256> counts{};
  };

  // Each raw value its own level: the board with no level source.
  static Levels RawLevels();
  void DeliverFrame();
  void WriteInput(Board& board, const LevelSource& source, std::uint64_t frame);
  Window WindowOf(const Board& board, bool strobe) const;
  Statistics WriteWindow(const Window& w, std::uint32_t bank, std::uint64_t frame, const Levels& levels);

  std::uint32_t Status();
  std::uint32_t PortLines(const Board& board) const;
  std::uint32_t ClockValue() const;

  const VideoProcessorParams params_;
  std::uint32_t caps_;
  bool noSignal_ = false;
  bool dmaBusy_ = false;
  bool dmaStuck_ = false;
  std::uint32_t startSeconds_ = 0;
  std::uint32_t startHundredNs_ = 0;

  BankDma banks_;
  std::uint32_t portInputs_ = 0;
  std::uint32_t portLatch_ = 0;

  std::uint32_t clockBase_ = 0;     // seconds at clockSetNs_
  std::uint64_t clockSetNs_ = 0;

  std::weak_ptr<Board> board_;
  bool withhold_ = false;
  bool followTiming_ = true;
  std::uint32_t frameStatus_ = 0;  // status bits of the frame being served
  bool inList_ = false;            // a DMA list runs through the engine
  bool listFinished_ = true;
  LevelSource levelSource_;
  Levels levels_{};
  Statistics stats_[2];
  std::uint32_t histIndex_ = 0;
  std::uint64_t inputFrames_ = 0;
  std::uint64_t outputFrames_ = 0;
  std::uint32_t shownBank_ = 0;
  FrameSource source_;  // declared last, so destroyed first: no frame runs while the rest goes
};

}  // namespace zq::emu
