// TZq5xxDevice: the base of every board class. The export layer reaches the
// boards through its virtual operations, declared here in table order (the
// number on each is its slot); a board overrides what its hardware supports.
// The base behaviour of an operation is what a board without an override
// shows: setters store the neutral value and report whether they were asked
// for it, getters return a field, hardware operations report false.
//
// Fields are public: the export layer returns many of them directly and the
// boards work on them. Fields that the interrupt thread shares with host
// threads are atomics; access them with relaxed loads and stores.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/devicelock.h"
#include "core/imagecopy.h"
#include "core/zq5xxtypes.h"
#include "core/zq5xxunit.h"

namespace zq {

class TZqDriverClass;
class TIrqThread;

// A host callback field. A host may store one from any thread while the
// interrupt thread runs the one stored before; a callback that asks to stop
// clears the field only when nothing was stored since it was read, not even
// the same function again (a capture started anew the moment the last
// frame came).
class THostCallback {
 public:
  // The callback now (an acquiring read).
  TCaptureCallback Get() const { return Callback.load(std::memory_order_acquire); }
  // Installs Value, counted as a store.
  void Set(TCaptureCallback Value) {
    std::lock_guard<std::mutex> lock(Mu);
    ++Stores;
    Callback.store(Value, std::memory_order_release);
  }
  THostCallback& operator=(TCaptureCallback Value) {
    Set(Value);
    return *this;
  }
  // Installs Value and returns the callback it replaced, counted as a store.
  TCaptureCallback Swap(TCaptureCallback Value) {
    std::lock_guard<std::mutex> lock(Mu);
    ++Stores;
    return Callback.exchange(Value, std::memory_order_acq_rel);
  }
  // The callback and the count of stores so far, read together.
  std::pair<TCaptureCallback, std::uint64_t> Read() const {
    std::lock_guard<std::mutex> lock(Mu);
    return {Callback.load(std::memory_order_acquire), Stores};
  }
  // Clears the field unless something was stored after the Read that gave Seen.
  void ClearUnlessStored(std::uint64_t Seen) {
    std::lock_guard<std::mutex> lock(Mu);
    if (Stores != Seen) return;
    ++Stores;
    Callback.store(nullptr, std::memory_order_release);
  }

 private:
  mutable std::mutex Mu;
  std::atomic<TCaptureCallback> Callback{nullptr};
  std::uint64_t Stores = 0;  // under Mu
};

// Shared by the export layer's table; a panel handler still running as
// Destroy gives up waiting for it holds the object until it returns.
class TZq5xxDevice : public std::enable_shared_from_this<TZq5xxDevice> {
 public:
  static constexpr std::int32_t kDefaultLenLineTolerance = 20;  // percent
  static constexpr std::uint8_t kDefaultCapturePriority = 3;   // normal
  static constexpr std::uint8_t kMaxCapturePriority = 6;       // time-critical
  static constexpr std::uint32_t kCfgBlockSize = kCfgHeaderSize + kCfgBodySize;

  // A bare device: no driver object, no thread, no build constants.
  TZq5xxDevice();
  // A board's device: also the driver object, the interrupt thread (created
  // suspended, calling HandleInterrupt), the saved program table and the
  // histogram buffer sized by the build's template.
  explicit TZq5xxDevice(const TBoardTraits& BoardTraits);
  virtual ~TZq5xxDevice();
  TZq5xxDevice(const TZq5xxDevice&) = delete;
  TZq5xxDevice& operator=(const TZq5xxDevice&) = delete;

  // The host destroyed the object and its interrupt thread has ended; an
  // export may still hold it (a modal panel's show). What must not outlive
  // Destroy ends here; the rest goes with the last hold.
  virtual void Retire() {}

  // Held by every export on this object and by its panel's handlers: host
  // threads calling into one device take turns (core/devicelock.h).
  TDeviceLock ExportLock;

  // --- Virtual operations, in slot order ------------------------------------
  virtual void LoadInTiming();                                     // 0
  virtual void LoadOutTiming();                                    // 1
  virtual void LoadStrobeTiming();                                 // 2
  virtual void ApplyInWindow(TWindowChange What);                  // 3
  virtual void ApplyStrobeWindow(TWindowChange What);              // 4
  virtual void ApplyOutWindow(TWindowChange What);                 // 5
  virtual void SetInBank(std::uint8_t Bank);                       // 6
  virtual void SetOutBank(std::uint8_t Bank);                      // 7
  virtual void SetDmaBank(std::uint8_t Bank);                      // 8
  virtual void SetDspBank(std::uint8_t Bank);                      // 9
  virtual void SetStbBank(std::uint8_t Bank);                      // 10
  virtual void SetDspBankStb(std::uint8_t Bank);                   // 11
  virtual bool WaitIdle();                                         // 12
  virtual bool StartOutDma();                                      // 13
  virtual void HandleInterrupt(std::int32_t Reason);               // 14
  virtual bool WriteDspOperandEx(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                                 std::uint8_t Reserved, bool Stb);  // 15
  virtual TOpenResult Open(const char* Name, const char* Param);   // 16
  virtual void GetDeviceInfo(void* Dest);                          // 17
  virtual void Close();                                            // 18
  virtual bool CheckSignalFields(const TTvSignal& S, std::int32_t IsOut);  // 19
  virtual bool SetInSignal(const TTvSignal& S);                    // 20
  virtual bool SetOutSignal(const TTvSignal& S);                   // 21
  virtual bool CheckInSignal();                                    // 22
  virtual bool SetCaptureRange(std::int32_t Value);                // 23
  virtual bool SetExternalSyncMode(std::int32_t Value);            // 24
  virtual bool SetBrightness(std::int32_t Value);                  // 25
  virtual bool SetContrast(std::int32_t Value);                    // 26
  virtual bool SetBrightnessOut(std::int32_t Value);               // 27
  virtual bool SetContrastOut(std::int32_t Value);                 // 28
  virtual bool SetOffsetBlack(std::int32_t Value);                 // 29
  virtual bool AutoBrightnessContrast(TCaptureCallback Callback);  // 30
  virtual bool SetContrastMul(std::int32_t Value);                 // 31
  virtual bool SetContrastOfs(std::int32_t Value);                 // 32
  virtual bool SetContrastMulStb(std::int32_t Value);              // 33
  virtual bool SetContrastOfsStb(std::int32_t Value);              // 34
  virtual std::int32_t SetLUT(const void* Table);                  // 35
  virtual void GetLUT(std::uint16_t* Dest);                        // 36
  virtual bool SetFilterMode(std::int32_t Value);                  // 37
  virtual bool SetVideoIn(std::int32_t Value);                     // 38
  virtual bool SetPersonalMode(std::uint8_t Value);                // 39
  virtual bool SetADCBits(std::int32_t Bits);                      // 40
  virtual bool SetADCBitsStb(std::int32_t Bits);                   // 41
  virtual bool SetDACBits(std::int32_t Bits);                      // 42
  virtual bool SetImageBits(std::int32_t Bits);                    // 43
  virtual bool SetImageBitsStb(std::int32_t Bits);                 // 44
  virtual bool SetImageBitsOut(std::int32_t Bits);                 // 45
  virtual std::int32_t ADCBits();                                  // 46
  virtual std::int32_t ADCBitsStb();                               // 47
  virtual std::int32_t DACBits();                                  // 48
  virtual std::int32_t ADCMax();                                   // 49
  virtual std::int32_t DACMax();                                   // 50
  virtual std::int32_t ImageBits();                                // 51
  virtual std::int32_t ImageBitsStb();                             // 52
  virtual std::int32_t ImageBitsOut();                             // 53
  virtual bool SetInverseOrderLines(std::uint8_t Value);           // 54
  virtual bool SetSerialOrderFrames(std::uint8_t Value);           // 55
  virtual bool SetSerialOrderFields(std::uint8_t Value);           // 56
  virtual bool SetFieldsShowMode(std::int32_t Mode);               // 57
  virtual bool SetMirrorMode(std::uint8_t Mode);                   // 58
  virtual bool SetInverseOrderLinesOut(std::uint8_t Value);        // 59
  virtual bool SetSerialOrderFramesOut(std::uint8_t Value);        // 60
  virtual bool SetSerialOrderFieldsOut(std::uint8_t Value);        // 61
  virtual bool SetScalingMode(std::uint8_t Value);                 // 62
  virtual bool SetShowOut(std::uint8_t Value);                     // 63
  virtual bool SetOneFieldMode(std::uint8_t Value);                // 64
  virtual bool SetSyncInOutSignals(std::uint8_t Value);            // 65
  virtual bool SetShowStrobeRect(std::uint8_t Value);              // 66
  virtual void SynchronizeCall(const std::function<void()>& Method);  // 67
  virtual bool SetCaptureMode(std::int32_t Mode);                  // 68
  virtual bool StartCaptureFrame(TCaptureCallback Callback);       // 69
  virtual bool StartCaptureStrobe(TCaptureCallback Callback);      // 70
  virtual bool CaptureFrame(void* Dest, std::uint8_t Reserved);    // 71
  virtual bool CaptureStrobe(void* Dest, std::uint8_t Reserved);   // 72
  virtual void* DmaBufferPtr();                                    // 73
  virtual void* DmaBufferPtrStb();                                 // 74
  virtual bool DmaSequenceMode();                                  // 75
  virtual std::uint64_t CpuCount();                                // 76
  virtual std::uint64_t CpuCountStb();                             // 77
  virtual bool StartOutFrame(TCaptureCallback Callback);           // 78
  virtual bool OutFrame(const void* Src);                          // 79
  virtual bool OutRect(const void* Src, std::int32_t X, std::int32_t Y, std::int32_t Width,
                       std::int32_t Height);                       // 80
  virtual bool SetCountFrames(std::int32_t Count);                 // 81
  virtual std::int32_t CountFrames();                              // 82
  virtual float TimeCapture();                                     // 83
  virtual float TimeCaptureStb();                                  // 84
  // Signal rates and windows (zq5xx_signal.cpp).
  virtual float FreqPixel();                                       // 85
  virtual float FreqPixelOut();                                    // 86
  virtual float TimeFrame();                                       // 87
  virtual float TimeFrameOut();                                    // 88
  virtual float FreqFrame();                                       // 89
  virtual float FreqFrameOut();                                    // 90
  virtual void SetLeft(std::int32_t V);                            // 91
  virtual std::int32_t Left();                                     // 92
  virtual std::int32_t LeftMin();                                  // 93
  virtual std::int32_t LeftMax();                                  // 94
  virtual void SetTop(std::int32_t V);                             // 95
  virtual std::int32_t Top();                                      // 96
  virtual std::int32_t TopMin();                                   // 97
  virtual std::int32_t TopMax();                                   // 98
  virtual void SetWidth(std::int32_t V);                           // 99
  virtual std::int32_t Width();                                    // 100
  virtual std::int32_t WidthMin();                                 // 101
  virtual std::int32_t WidthMax();                                 // 102
  virtual void SetHeight(std::int32_t V);                          // 103
  virtual std::int32_t Height();                                   // 104
  virtual std::int32_t HeightMin();                                // 105
  virtual std::int32_t HeightMax();                                // 106
  virtual void SetLenLine(std::int32_t V);                         // 107
  virtual std::int32_t LenLine();                                  // 108
  virtual std::int32_t LenLineMin();                               // 109
  virtual std::int32_t LenLineMax();                               // 110
  virtual void SetLeftOut(std::int32_t V);                         // 111
  virtual std::int32_t LeftOut();                                  // 112
  virtual std::int32_t LeftMinOut();                               // 113
  virtual std::int32_t LeftMaxOut();                               // 114
  virtual void SetTopOut(std::int32_t V);                          // 115
  virtual std::int32_t TopOut();                                   // 116
  virtual std::int32_t TopMinOut();                                // 117
  virtual std::int32_t TopMaxOut();                                // 118
  virtual void SetWidthOut(std::int32_t V);                        // 119
  virtual std::int32_t WidthOut();                                 // 120
  virtual std::int32_t WidthMinOut();                              // 121
  virtual std::int32_t WidthMaxOut();                              // 122
  virtual void SetHeightOut(std::int32_t V);                       // 123
  virtual std::int32_t HeightOut();                                // 124
  virtual std::int32_t HeightMinOut();                             // 125
  virtual std::int32_t HeightMaxOut();                             // 126
  virtual void SetLenLineOut(std::int32_t V);                      // 127
  virtual std::int32_t LenLineOut();                               // 128
  virtual std::int32_t LenLineMinOut();                            // 129
  virtual std::int32_t LenLineMaxOut();                            // 130
  virtual void SetLeftStb(std::int32_t V);                         // 131
  virtual std::int32_t LeftStb();                                  // 132
  virtual std::int32_t LeftMinStb();                               // 133
  virtual std::int32_t LeftMaxStb();                               // 134
  virtual void SetTopStb(std::int32_t V);                          // 135
  virtual std::int32_t TopStb();                                   // 136
  virtual std::int32_t TopMinStb();                                // 137
  virtual std::int32_t TopMaxStb();                                // 138
  virtual void SetWidthStb(std::int32_t V);                        // 139
  virtual std::int32_t WidthStb();                                 // 140
  virtual std::int32_t WidthMinStb();                              // 141
  virtual std::int32_t WidthMaxStb();                              // 142
  virtual void SetHeightStb(std::int32_t V);                       // 143
  virtual std::int32_t HeightStb();                                // 144
  virtual std::int32_t HeightMinStb();                             // 145
  virtual std::int32_t HeightMaxStb();                             // 146
  // Accumulation and processing.
  virtual bool SetAccumMode(std::uint8_t Mode);                    // 147
  virtual bool SetAccumValue(std::int32_t Frames);                 // 148
  virtual std::int32_t AccumValue();                               // 149
  virtual bool SetAccumMethod(std::int32_t Value);                 // 150
  virtual std::int32_t CountAccumFrames();                         // 151
  virtual bool SetAccumModeStb(std::uint8_t Mode);                 // 152
  virtual bool SetAccumValueStb(std::int32_t Frames);              // 153
  virtual std::int32_t AccumValueStb();                            // 154
  virtual bool SetAccumMethodStb(std::int32_t Value);              // 155
  virtual std::int32_t CountAccumFramesStb();                      // 156
  virtual bool SetDspOperation(std::uint8_t Op);                   // 157
  virtual bool SetDspLevel(std::int32_t Value);                    // 158
  virtual bool SetRecurseIndex(std::int32_t Value);                // 159
  virtual bool SetDspWeight(std::int32_t Value);                   // 160
  virtual bool WriteDspOperand(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                               std::uint8_t Reserved);             // 161
  virtual bool ClearDspOperand();                                  // 162
  virtual bool SetDspOperationStb(std::uint8_t Op);                // 163
  virtual bool SetDspLevelStb(std::int32_t Value);                 // 164
  virtual bool SetRecurseIndexStb(std::int32_t Value);             // 165
  virtual bool SetDspWeightStb(std::int32_t Value);                // 166
  virtual bool WriteDspOperandStb(const void* Src, std::int32_t SrcBits, std::uint8_t LineOrder,
                                  std::uint8_t Reserved);          // 167
  virtual bool ClearDspOperandStb();                               // 168
  // Statistics.
  virtual bool SetHistogramMode(std::uint8_t Value);               // 169
  virtual bool HistogramMode();                                    // 170
  virtual bool SetStatisticsChanel(std::int32_t Value);            // 171
  virtual std::int32_t StatisticsChanel();                         // 172
  virtual void GetMinMax(std::int32_t* Min, std::int32_t* Max);    // 173
  virtual bool GetHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits);      // 174
  virtual bool GetHardHistogram(void** Buffer, std::int32_t* Entries, std::int32_t* Bits);  // 175
  // Configuration block (zq5xx_cfg.cpp).
  virtual std::int32_t GetCfgBlockSize();                          // 176
  virtual void GetCfg(void* Dest);                                 // 177
  virtual bool SetCfg(const void* Src);                            // 178
  virtual bool SetCfgDefault();                                    // 179
  virtual std::int32_t LoadCfg();                                  // 180
  virtual std::int32_t SaveCfg();                                  // 181
  // Control panel.
  virtual bool ShowControlPanel(std::int32_t Reserved, std::int32_t Mode, TPanelCallback Callback);  // 182
  virtual bool SetControlPanelPos(std::int32_t Left, std::int32_t Top);  // 183
  virtual bool GetControlPanelPos(std::int32_t* Left, std::int32_t* Top);  // 184
  virtual bool HideControlPanel();                                 // 185
  // Ports, pulses, priority, memory, banks, ROM, clock.
  virtual bool SetIoDirection(std::uint8_t Mask);                  // 186
  virtual bool WaitPulse(std::int32_t Line, std::int32_t Level, std::int32_t Timeout, std::uint8_t Force,
                         TCaptureCallback Callback);               // 187
  virtual void OutPort(std::uint8_t Value);                        // 188
  virtual std::int32_t InPort();                                   // 189
  virtual bool OutSyncPulse(std::int32_t Line, std::int32_t Mode);  // 190
  virtual bool SetCapturePriority(std::uint8_t Priority);          // 191
  virtual std::uint8_t CapturePriority();                          // 192
  virtual std::int32_t CreateMemoryBuffer(std::int32_t* A, std::int32_t* B, std::int32_t* C);  // 193
  virtual void FreeMemoryBuffer();                                 // 194
  virtual bool WriteBank(const void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size);  // 195
  virtual bool ReadBank(void* Buffer, std::int32_t Bank, std::int32_t Offset, std::int32_t Size);  // 196
  virtual bool ClearBank(std::int32_t Bank, std::int32_t Offset, std::int32_t Size, std::int32_t Ignored);  // 197
  virtual std::int32_t GetRomSize();                               // 198
  virtual std::int32_t UpdateFirmware(const void* Image, std::int32_t Size, TProgressCallback Callback,
                                      std::int32_t Interval);      // 199
  virtual std::int32_t ReadRom(void* Dest, std::int32_t Offset, std::int32_t Count, TProgressCallback Callback,
                               std::int32_t Interval);             // 200
  virtual bool SetTime(const TBoardTime& Time);                    // 201
  virtual bool GetTime(TBoardTime* Dest);                          // 202
  virtual bool GetTimeBeginCapture(TBoardTime* Dest);              // 203
  virtual bool SetFreqDivider(std::int32_t Value);                 // 204

  // --- Board life cycle -------------------------------------------------------
  // A board's Open is its own checks and register set-up around these:
  //   r = AttachDriver(Name); if (r != orOpened) return r;
  //   ... board registers ...; FillDeviceInfo(); ... defaults ...;
  //   StartInterrupts(); SetCaptureMode(...); return orOpened;
  // its Close: if (Opened) { ... registers ...; SetCaptureMode(0); DetachDriver(); }
  // and its destructor calls TearDown() before it frees anything of its own.

  // Open up to the board's registers: closes an open device (slot 18), takes
  // the board digit from Name by the build's rule, opens the kernel device,
  // checks the PCI identity and the driver's buffers against the build,
  // sets the PCI latency timer when the INI file asks for it, assigns the
  // buffer roles, takes the mapped areas and their bus addresses and
  // measures CpuFreq. Anything but orOpened leaves the device closed.
  TOpenResult AttachDriver(const char* Name);
  // DeviceInfo := the build's template with its names, model and revision.
  void FillDeviceInfo();
  // Open's end: the driver's timer (status bit 6, ticks of 10 us at CpuFreq)
  // and the build's DMA-list addresses; the interrupt thread attached to the
  // event and the soft trigger with the build's time-out, and resumed.
  void StartInterrupts();
  // Close's end: detaches the interrupt thread (waiting for a handler under
  // way), forgets the mapped areas, unmaps and closes the kernel device.
  void DetachDriver();
  // Destroy's start: stops the interrupt thread first, so that nothing it
  // still touches is freed under it, then closes an open device (slot 18).
  void TearDown();

  // Polls register Offset of the open board until (value and Mask) = Want
  // (PollBits below); false at once while closed. Reads go to the board
  // alone: the registers polled (status, flash and FPGA ports) are never
  // queued, so their shadow entries are left as they are.
  bool PollRegBits(std::uint32_t Offset, std::uint32_t Mask, std::uint32_t Want, std::uint32_t TimeoutMs,
                   std::uint32_t* Last = nullptr);
  // The boards' WaitIdle: status bit 6 clear within 120 ms, else the DMA
  // control register gets Abort (the image or 2) and the result is false.
  bool WaitBoardIdle(std::uint32_t Abort);
  // The interrupt handlers' flush watchdog: takes the kernel's flush count
  // each pass; while the kernel flushes, the deadline moves on, and when it
  // did not flush for PeriodMs the handler waits for the board to go idle
  // and applies the queued registers itself. True when it flushed.
  bool FlushWatchdog(std::uint32_t PeriodMs);
  // Calls the callback of Field, read once, with Status, Value and a
  // continue flag of 1; when the callback clears the flag, Field is cleared
  // unless the host has installed another callback meanwhile (not when the
  // host destroyed the device from inside it: see DeviceGone). False when
  // Field held none.
  bool CallHostCallback(THostCallback& Field, std::int32_t Status, std::int32_t Value);
  // True on the interrupt thread once this device's destruction has begun,
  // also from inside a host callback that the handler called. A handler asks
  // after every host callback it calls itself and then returns without
  // touching the object: its memory may already be gone.
  static bool DeviceGone();
  // A completion flag of FlagArea (word index): true when the kernel raised
  // it; it reads 0 afterwards. False on a closed device.
  bool TakeCompletionFlag(std::uint32_t Word);
  void ClearCompletionFlag(std::uint32_t Word);
  // Capture, strobe, output and pulse callbacks off.
  void ClearCallbacks();
  // The millisecond tick count, and a deadline Ms from now (rounded to the
  // nearest, halves to even; at most 2^31 - 1 ms, NaN and negatives now);
  // TickPassed is true once Now is past Deadline.
  static std::uint32_t Now();
  static std::uint32_t DeadlineAfter(double Ms);
  static constexpr bool TickPassed(std::uint32_t Now, std::uint32_t Deadline) {
    return static_cast<std::int32_t>(Now - Deadline) > 0;
  }

  // --- Plain operations ------------------------------------------------------
  std::int32_t CaptureMode() const { return FCaptureMode.load(std::memory_order_relaxed); }
  // The time-stamp counter now.
  static std::uint64_t CurrentCpuCount();
  // A fresh measurement of the time-stamp rate (ticks per second); ~110 ms.
  static double GetCpuFreq();
  // Time stamp of a channel: 0 the last frame, 1 the capture transfer; 0 for
  // any other channel or while nothing is mapped.
  std::uint64_t CpuCountOf(std::int32_t Channel) const;

  // The windows as their last fits left them, for what runs on the
  // interrupt thread (transfers, copies, the handlers): a fit publishes its
  // window whole once it is done, so a reader never takes one half way
  // through the host's change. The window hooks publish; the host's own
  // operations keep working on InWindow, StbWindow and OutWindow.
  struct TFittedWindows {
    TTvSignal In{}, Stb{}, Out{};
  };
  void PublishInWindow() { Publish(&TFittedWindows::In, InWindow); }
  void PublishStrobeWindow() { Publish(&TFittedWindows::Stb, StbWindow); }
  void PublishOutWindow() { Publish(&TFittedWindows::Out, OutWindow); }
  TFittedWindows FittedWindows() const;

  // Signal records and window centring (zq5xx_signal.cpp).
  // The line lengths the input (or, with Out, the output) window may take
  // around signal S: the sample clock's range at its period, the board's
  // limits and the tolerance band (held to at most 50 percent).
  void TakeLenLineBand(const TTvSignal& S, bool Out);
  void GetInSignal(TTvSignal* Dest) const;
  void GetOutSignal(TTvSignal* Dest) const;
  double InScale() const;
  double OutScale() const;
  void WinToCentre();
  void WinStbToCentre();
  void WinOutToCentre();

  // Per-input memory of the configuration body (zq5xx_cfg.cpp): entry n
  // (input n + 1) := the current levels, signal and windows; and the signal
  // and windows of entry n of B set again, the line length and width in the
  // order that keeps the window inside the line.
  void SaveInputEntry(int n);
  void RestoreInputWindows(const TCfgBody& B, int n);
  // The output part, which the body holds once for all inputs: saved from
  // the device, and set again in the same kind of order.
  void SaveOutputEntry();
  void RestoreOutputWindows(const TCfgBody& B);

  // Registers, the register shadow and shared variables (zq5xx_regs.cpp).
  // Register offsets are multiples of 4 below 0x800, variable offsets
  // multiples of 4 inside VarArea; on a device that is not open, or for any
  // other offset, the routines do nothing and return 0.
  std::uint32_t InReg(std::uint32_t Offset);
  // Status bit 4 clear on a mapped board; false without a register window,
  // where the status would read 0 and look like a signal.
  bool StatusShowsInput();
  void OutReg(std::uint32_t Value, std::uint32_t Offset);
  void QueueReg(std::uint32_t Value, std::uint32_t Offset);
  std::uint32_t ShadowReg(std::uint32_t Offset) const;
  void FlushRegs();
  void ClearQueuedRegs();
  std::uint32_t InVar(std::uint32_t Offset) const;
  std::int64_t InVar64(std::uint32_t Offset) const;
  volatile std::uint32_t* VarAddress(std::uint32_t Offset) const;
  void OutVar(std::uint32_t Value, std::uint32_t Offset);
  // The driver's 128-byte TDriverInfo into Info (zeros without a driver).
  void GetDriverInfo(void* Info) const;
  // 256 bytes of PCI configuration space; false unless the kernel device is open.
  bool GetPCIConfig(void* Config);

  // --- Fields -----------------------------------------------------------------
  bool Opened = false;
  const TBoardTraits* Traits = nullptr;  // the build's constants; nullptr on a bare device
  std::int32_t BoardDigit = -1;          // of the last AttachDriver
  std::unique_ptr<TZqDriverClass> Driver;         // created by the board constructor
  std::unique_ptr<TIrqThread> InterruptThread;    // created by the board constructor
  std::atomic<void*> RegWindow{nullptr};          // mapped areas, valid while open
  std::atomic<void*> RegShadow{nullptr};
  std::atomic<void*> VarArea{nullptr};
  std::array<std::uint32_t, 4> DmaBufferBus{};
  std::array<std::atomic<void*>, 4> DmaBuffer{};
  std::atomic<std::int32_t> DmaIndex{0};
  std::atomic<std::int32_t> DmaIndexStb{0};
  std::atomic<std::int32_t> DmaIndexOut{0};
  std::atomic<std::int32_t> DmaToggle{0};  // xor-ed into DmaIndex after each frame
  TCfgBody CfgBody{};
  TTvSignal InSignal{};
  TTvSignal InWindow{};
  TTvSignal StbWindow{};
  TTvSignal OutWindow{};
  TTvSignal OutSignal{};
  std::int32_t InFields = 0;
  std::int32_t OutFields = 0;
  std::int32_t InBank = 0;
  std::int32_t OutBank = 0;
  std::int32_t DmaBank = 0;
  std::int32_t DspBank = 0;
  std::int32_t StbBank = 0;
  std::int32_t DspBankStb = 0;
  TWindowLimits InLimits{};
  TWindowLimits OutLimits{};
  TWindowLimits StbLimits{};
  std::int32_t LenLineBandMin = 0;
  std::int32_t LenLineBandMax = 0;
  std::int32_t LenLineBandMinOut = 0;
  std::int32_t LenLineBandMaxOut = 0;
  std::int32_t LenLineTolerance = kDefaultLenLineTolerance;
  std::int32_t MaxPixels = 0;
  std::int32_t MaxPixelsStb = 0;
  std::int32_t MaxPixelsOut = 0;
  std::uint32_t SignalFlags = 0;  // bit 0: input signal accepted, bit 1: output
  std::int32_t FStatisticsChanel = 0;
  std::uint8_t FHistogramMode = 0;
  // The channel of the last software histogram; the interrupt thread's
  // copies set it too.
  std::atomic<bool> HistogramStb{false};
  std::vector<std::uint8_t> HistBuffer;      // 4 shl ADCMax bytes, sized by the board
  std::vector<std::uint8_t> HardHistBuffer;  // 1024 bytes on the boards that have one
  CopyScratch CopyTables;                    // the software histogram's working tables
  // The Boolean byte setters keep the byte as the host passed it; test with != 0.
  std::uint8_t PersonalMode = 0;
  std::atomic<std::int32_t> MinValue{0};
  std::atomic<std::int32_t> MaxValue{0};
  std::array<std::uint8_t, 4> AccumModeLimits{};
  std::int32_t FADCBits = 0;
  std::int32_t FADCBitsStb = 0;
  std::int32_t FDACBits = 0;
  std::int32_t PixelBytes = 0;
  std::int32_t PixelBytesOut = 0;
  std::int32_t PixelBytesStb = 0;
  std::int32_t FImageBits = 0;
  std::int32_t FImageBitsStb = 0;
  std::int32_t FImageBitsOut = 0;
  std::atomic<std::uint8_t> AccumMode{0};  // 2^AccumMode frames, 0 none
  std::atomic<std::uint8_t> AccumModeStb{0};
  std::int32_t FAccumValue = 0;
  std::int32_t RecurseIndex = 0;
  std::int32_t RecurseIndexStb = 0;
  // The handlers' deadlines read these (TimeCapture) on the interrupt thread.
  std::atomic<std::int32_t> AccumMethod{0};
  std::atomic<std::int32_t> AccumMethodStb{0};
  std::int32_t ContrastMul = 0;
  std::int32_t ContrastOfs = 0;
  std::int32_t ContrastMulStb = 0;
  std::int32_t ContrastOfsStb = 0;
  std::uint8_t DspOperation = 0;
  std::int32_t DspLevel = 0;
  std::uint8_t DspOperationStb = 0;
  std::int32_t DspLevelStb = 0;
  bool InverseOrderLines = false;
  std::uint8_t InverseOrderLinesOut = 0;
  bool SerialOrderFrames = false;
  std::uint8_t SerialOrderFramesOut = 0;
  std::uint8_t ScalingMode = 0;
  bool ThroughMode = false;
  bool ShowOut = false;
  bool OneFieldMode = false;
  TDeviceInfo DeviceInfo{};
  std::atomic<bool> ShowStrobeRect{false};  // also set by the interrupt thread (auto brightness/contrast)
  bool SyncInOutSignals = false;
  std::atomic<std::int32_t> FCaptureMode{kCaptureStopped};
  std::int32_t VideoIn = 0;
  std::atomic<std::int32_t> Brightness{0};
  std::int32_t BrightnessOut = 0;
  std::atomic<std::int32_t> Contrast{0};
  std::int32_t ContrastOut = 0;
  std::int32_t OffsetBlack = 0;
  std::int32_t IoDirection = 0;  // bit i: port line i+1 is an output
  std::int32_t FilterMode = 0;
  THostCallback CaptureCallback;
  THostCallback StrobeCallback;
  THostCallback OutCallback;
  THostCallback PulseCallback;
  std::array<THostCallback, 3> SavedCallbacks{};  // parked during auto adjust
  THostCallback AutoAdjustCallback;
  std::array<std::atomic<std::uint8_t>, 2> SavedAccumModes{};
  std::vector<std::uint8_t> SavedPrograms;  // saved kernel program table, kSavedProgramsSize bytes
  std::atomic<std::int32_t> AutoAdjustCount{0};
  std::atomic<std::int32_t> AutoAdjustState{0};
  std::atomic<std::int32_t> AutoAdjustStep{0};
  std::int32_t OutRectOffset = 0;
  std::atomic<std::uint32_t> PulseDeadline{0};  // tick counts; test with TickReached
  std::atomic<std::uint32_t> CaptureDeadline{0};
  std::atomic<std::uint32_t> StrobeDeadline{0};
  std::atomic<std::uint32_t> OutDeadline{0};
  std::int32_t PanelLeft = 0;
  std::int32_t PanelTop = 0;
  std::int32_t PanelPage = 0;
  double CpuFreq = 0.0;  // time-stamp ticks per second, measured at Open
  std::atomic<double> FTimeFrame{0.0};  // seconds
  std::atomic<double> FTimeFrameOut{0.0};
  std::atomic<std::uint32_t> FlushDeadline{0};
  std::int32_t CaptureRange = 0;
  std::atomic<void*> FlagArea{nullptr};
  std::atomic<TPanelCallback> PanelCallback{nullptr};
  std::atomic<std::int32_t> FieldsShowMode{0};  // 0..3; the handlers' field duplication reads it
  std::int32_t ExternalSyncMode = 0;
  std::int32_t DspWeight = 0;
  std::int32_t DspWeightStb = 0;
  std::atomic<std::int32_t> FreqDivider{1};
  TTvSignal DefaultSignal = kDefaultSignal;
  std::int32_t MirrorMode = 0;  // 0 normal, 2 lines bottom-up

 private:
  void Publish(TTvSignal TFittedWindows::*Which, const TTvSignal& Window);

  mutable std::mutex FWindowGuard;  // held only to copy the published windows in or out
  TFittedWindows FFittedWindows{};
};

// One step of a poll: under the manual test clock the poll itself moves
// time on; on a real clock it only lets others run.
void PollStep();

// Polls Read() until (value and Mask) = Want or TimeoutMs of the platform
// clock have passed since the first read, which always happens; true when the
// bits came. Last, when given, receives the last value read. A device that
// answers at once costs one read and no clock query: the byte-wide protocols
// (FPGA, flash) wait here twice per byte.
template <class Read>
bool PollBits(Read&& Read_, std::uint32_t Mask, std::uint32_t Want, std::uint32_t TimeoutMs,
              std::uint32_t* Last = nullptr) {
  std::uint32_t value = Read_();
  bool ok = (value & Mask) == Want;
  if (!ok) {
    const std::uint32_t deadline = TZq5xxDevice::Now() + TimeoutMs;
    while (!ok && !TZq5xxDevice::TickPassed(TZq5xxDevice::Now(), deadline)) {
      PollStep();
      value = Read_();
      ok = (value & Mask) == Want;
    }
  }
  if (Last != nullptr) *Last = value;
  return ok;
}

}  // namespace zq
