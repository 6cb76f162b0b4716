// Small boards for the tests: they open their kernel device through the base
// device's life cycle, as the real boards do, so the export layer can be
// tested end to end on the emulator. One board class per family, compiled
// once; each test library hands its class the traits record of its build.
#pragma once

#include "core/zq5xxclass.h"

namespace zq::testboard {

constexpr const char* kKernelName = "ZQTEST";
constexpr const char* kListedName = "ZQTest";
// The buffers of an emulated board as the tests plug it by default.
constexpr std::uint32_t kTestBufferSize = 0x100000;

// The builds: the video-processor test library and the camera test library.
extern const TBoardTraits kTestVpTraits;
extern const TBoardTraits kTestCamTraits;

// The signal limits both test boards declare: a PAL-like input and a
// narrower output, so that a record can fit one side and not the other.
void FillSignalLimits(TDeviceInfo& Info);

// Open and Close of a test board over either family's base class: the life
// cycle, with the default settings where the family's boards apply them
// (Defaults), and no registers of its own.
//
// Every class below, and every class a test derives from one, calls
// TearDown in its own destructor, as the boards do: the interrupt thread
// calls the device's handler virtually, and by the time a base destructor
// runs the object has already turned into that base.
template <class Base, bool Defaults>
class TTestBoard : public Base {
 public:
  explicit TTestBoard(const TBoardTraits& BoardTraits) : Base(BoardTraits) {}
  ~TTestBoard() override { this->TearDown(); }
  TOpenResult Open(const char* Name, const char* /*Param*/) override {
    const TOpenResult result = this->AttachDriver(Name);
    if (result != orOpened) return result;
    this->FillDeviceInfo();
    if constexpr (Defaults) this->SetCfgDefault();
    this->StartInterrupts();
    return orOpened;
  }
  void Close() override {
    if (this->Opened) this->DetachDriver();
    Base::Close();
  }
};

// The video-processor family's test board: the base device and nothing
// else; it keeps the neutral state the export tests start from.
class TZqTestDevice : public TTestBoard<TZq5xxDevice, false> {
 public:
  using TTestBoard::TTestBoard;
  ~TZqTestDevice() override { TearDown(); }
};

}  // namespace zq::testboard
